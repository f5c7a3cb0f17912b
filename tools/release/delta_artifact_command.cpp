// delta-artifact: appends the signed proof block (the base64 text of the proof's .minisig),
// its length and the trailer "MLVDSG01" to a delta container, giving the file the release
// server serves. With --manifest the result is checked as the setup program checks it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "release/commands.h"
#include "molvane/delta_proof.h"
#include "molvane/little_endian.h"
#include "molvane/base64.h"
#include "release/verify_support.h"

namespace molvane::release_tool {
namespace {

// Kept in step by hand with command_delta_artifact: the option names, the pairing of --manifest
// with --public-key, the 4-byte length and the exit statuses are all stated both here and in the
// code.
constexpr char kUsage[] =
    "usage: molvane-release delta-artifact --container DELTA --proof-signature PROOF.minisig\n"
    "                                      --output FILE [--manifest MANIFEST --public-key release.pub\n"
    "                                      [--public-key next.pub] [--base-url URL]]\n"
    "\n"
    "Writes FILE = DELTA, then the base64 text of PROOF.minisig (the minisign signature of the\n"
    "proof text that 'molvane-release delta' prints, with a trusted comment carrying\n"
    "file:MOLVANE-DELTA.txt), its length as a 32-bit little-endian number, and \"MLVDSG01\".\n"
    "With --manifest and --public-key the written file is checked as\n"
    "'molvane-setup.exe --verify-delta' checks it, and removed when the check fails.\n"
    "\n"
    "Where the server must serve FILE, for the setup program to find it:\n"
    "  beside the package, named PACKAGE_SHA256.BASE_SHA256.tdelta: the package's SHA-256 as the\n"
    "    manifest gives it, a full stop, the SHA-256 of the base (the installed client's main\n"
    "    executable) in lower case, and \".tdelta\"; e.g. for https://host/files/setup.exe it is\n"
    "    https://host/files/PACKAGE_SHA256.BASE_SHA256.tdelta (the package's query is dropped);\n"
    "  or, for a package whose path begins with /v1/updates/artifacts/, at the package's own\n"
    "    address with the query pair delta_from=BASE_SHA256 added (after \"&\" when it has a query).\n"
    "\n"
    "Exit status: 0 written (and accepted), 1 refused or failed (no file left), 2 usage error.\n";

// Bytes moved per read, so memory use stays the same however large the container is.
constexpr std::size_t kCopyBlock = 65536;

// The setup program's view of the written artefact: the release from the manifest, then the proof.
Status check_artefact(const std::vector<std::string>& public_key_paths, const std::string& base_url,
                      const std::string& manifest_path, const std::string& artefact_path) {
  // Each step feeds the next: the keys are needed to accept the manifest, and the manifest's
  // release is what the proof is checked against. The first error ends the check and goes to the
  // caller unchanged.
  auto config = release_config_from_key_files(public_key_paths, base_url, "--base-url");
  if (!config) return std::unexpected(std::move(config.error()));
  auto manifest = open_manifest_for_reading(manifest_path);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto release = read_release_manifest(*config, std::move(*manifest));
  if (!release) return std::unexpected(std::move(release.error()));
  auto artefact = open_artefact_for_reading(artefact_path);
  if (!artefact) return std::unexpected(std::move(artefact.error()));
  // The first star unwraps the Result, the second the pointer inside it. The proof's value is not
  // needed; only its acceptance counts.
  auto proof = verify_delta_proof(*config, *release, **artefact);
  if (!proof) return std::unexpected(std::move(proof.error()));
  return {};
}

}  // namespace

// All inputs are read and measured before the output is opened, so a refused signature or
// container leaves an existing output file as it was.
int command_delta_artifact(const Arguments& args) {
  auto start = start_command(
      args, {"--container", "--proof-signature", "--output", "--manifest", "--public-key", "--base-url"},
      {"--container", "--proof-signature", "--output"}, kUsage, {"--public-key"});
  // Without parsed arguments the exit code is already decided, and nothing further may run.
  if (!start.arguments) return start.exit_code;
  auto& parsed = start.arguments;
  auto& options = parsed->options;
  // True when exactly one of the two is given. A manifest can't be checked without a key, and a
  // key alone has nothing to check.
  if (options.contains("--manifest") != options.contains("--public-key")) {
    print_error("--manifest and --public-key go together (try --help)");
    return 2;
  }
  if (!parsed->operands.empty()) {
    print_error("unexpected operand " + parsed->operands.front() + " (try --help)");
    return 2;
  }

  const std::string& signature_path = options["--proof-signature"];
  const std::string& container_path = options["--container"];
  // The limit is applied here to the file's raw bytes and again below to the base64 text, which is
  // about a third longer. A file of 3,072 bytes gives 4,096 characters and passes; one byte more
  // is refused by the second test.
  auto signature = read_small_file(signature_path, kMaxDeltaProofSize);
  if (!signature) return fail(file_error(signature_path, signature.error()));
  // The whole .minisig text is encoded, comment lines included, not just the signature inside it.
  const std::string proof_block = encode_base64(*signature);
  // A proof length of 0 is refused by the setup program like a missing proof.
  if (proof_block.empty()) return fail(signature_path + ": the file is empty");
  if (proof_block.size() > kMaxDeltaProofSize)
    return fail(signature_path + ": its base64 text is " + std::to_string(proof_block.size()) +
                " bytes, more than the 4096 a proof block may hold");

  auto container = open_artefact_for_reading(container_path);
  if (!container) return fail(file_error(container_path, container.error()));
  auto payload_size = (*container)->length();
  if (!payload_size) return fail(file_error(container_path, payload_size.error()));
  // The trailer size covers the 4-byte length and the 8-byte magic. A payload of 1,000,000 bytes
  // with a proof block of 400 gives 1,000,412.
  const std::uint64_t total = *payload_size + proof_block.size() + kDeltaTrailerSize;
  // The lower bound looks at the payload alone, the upper one at the finished file, so a container
  // near the limit can be refused because of its proof.
  if (*payload_size < kMinDeltaPayloadSize || total > kMaxDeltaArtefactSize)
    return fail(container_path + ": " + std::to_string(*payload_size) + " bytes give an artefact of " + std::to_string(total) +
                " bytes; it must hold at least " + std::to_string(kMinDeltaPayloadSize) + " payload bytes and at most " +
                std::to_string(kMaxDeltaArtefactSize) + " bytes in all");

  const std::string& output_path = options["--output"];
  {
    // The inner block ends the stream's life before the file is opened again for checking. A
    // failed open or write is not tested here: the stream remembers it, and the single test after
    // close reports it.
    std::ofstream out(utf8_path(output_path), std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> buffer(kCopyBlock);
    std::uint64_t copied = 0;
    for (;;) {
      // A read may return less than a full block, so only the bytes it reports are written; 0
      // means the end.
      auto got = (*container)->read(buffer);
      if (!got) return fail(file_error(container_path, got.error()));
      if (*got == 0) break;
      copied += *got;
      out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(*got));
    }
    // The size limits were tested against the length taken before copying, so any other number of
    // bytes would make that test void.
    if (copied != *payload_size) return fail(container_path + ": it changed while it was copied");
    std::uint8_t length_bytes[kDeltaProofLengthSize];
    // The cast loses nothing, as the block is at most 4,096 bytes long. A block of 400 bytes is
    // stored as 90 01 00 00. Length and magic come last and have fixed sizes, so a reader starting
    // at the end of the file can find where the payload stops.
    store_le32(length_bytes, static_cast<std::uint32_t>(proof_block.size()));
    out.write(proof_block.data(), static_cast<std::streamsize>(proof_block.size()));
    out.write(reinterpret_cast<const char*>(length_bytes), sizeof length_bytes);
    out.write(kDeltaProofMagic.data(), static_cast<std::streamsize>(kDeltaProofMagic.size()));
    // Closed by hand because this flushes the last bytes, and a failure there must show in the
    // stream's state; the destructor would drop it.
    out.close();
    if (!out) return fail("cannot write " + output_path);
  }

  // Success here means written, not accepted: without a manifest, no signature has been verified.
  if (!options.contains("--manifest")) return 0;
  const std::string base_url = options.contains("--base-url") ? options["--base-url"] : std::string(kDefaultBaseUrl);
  // The artefact is closed again before a refused one is removed.
  if (auto checked = check_artefact(public_key_paths(*parsed), base_url, options["--manifest"], output_path);
      !checked) {
    std::error_code ignored;
    // The error_code form doesn't throw, so trouble with the removal can't hide the reason for the
    // refusal.
    std::filesystem::remove(utf8_path(output_path), ignored);
    return refuse("delta artefact", checked.error(), RefusalSubject::Delta);
  }
  return 0;
}

}  // namespace molvane::release_tool
