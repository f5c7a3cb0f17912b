// molvane-release delta: makes the delta container that rebuilds a new package from a base
// file, and the proof text the publisher signs for it. Never touches a secret key.
#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "release/commands.h"
#include "molvane/base64.h"
#include "release/delta_container.h"
#include "release/delta_files.h"
#include "release/delta_fit.h"
#include "release/delta_matcher.h"
#include "release/verify_support.h"
#include "molvane/crypto.h"
#include "molvane/delta.h"
#include "molvane/delta_proof.h"
#include "molvane/utf.h"

namespace molvane::release_tool {
namespace {

// The limits named here (512 MiB, 192 MiB, nine tenths) are plain text. A change to
// kMaxDeltaBaseSize, kMaxDeltaOutputSize or max_delta_size has to be repeated here and in the
// messages of make_delta.
constexpr char kHelp[] =
    "usage: molvane-release delta --base FILE --package FILE --output FILE\n"
    "                             [--signature FILE.minisig] [--proof FILE]\n"
    "       molvane-release delta --apply BASE CONTAINER OUTPUT\n"
    "\n"
    "Makes a delta container (\"MLVDLT01\") that rebuilds the new package from the base file:\n"
    "the installed client's main executable as the setup program finds it on a user's machine\n"
    "(e.g. MOLVANE.exe of the release before), not the old release's setup package. Copies\n"
    "of base ranges and inserted bytes, found by matching the two files, compressed as one\n"
    "zlib stream at level 9. It carries the package's SHA-256 digest as both target and\n"
    "output digest, its size, and its minisign signature file as base64 metadata, so a rebuilt\n"
    "package passes the same checks as a downloaded one. It maps both files and needs a quarter\n"
    "to a half of the base's size besides (a 192 MiB pair: under 500 MiB in all).\n"
    "\n"
    "It then writes the five-line proof text that binds the container to the release. Sign it\n"
    "with the release key and append the proof with delta-artifact:\n"
    "  minisign -S -s release.key -m MOLVANE-DELTA.txt -t \"file:MOLVANE-DELTA.txt\"\n"
    "\n"
    "options:\n"
    "  --base FILE        the delta base, 1 byte to 512 MiB: the installed client's main\n"
    "                     executable, not the old package\n"
    "  --package FILE     the new package, 1 byte to 192 MiB\n"
    "  --signature FILE   the package's minisign signature file, the one the manifest carries\n"
    "                     (default: PACKAGE.minisig); its SHA-256 is the release cache key\n"
    "  --output FILE      where the container is written\n"
    "  --proof FILE       write the proof text to FILE (default: standard output)\n"
    "  --apply BASE CONTAINER OUTPUT\n"
    "                     rebuild OUTPUT from a container the way the setup program does\n"
    "                     (streaming, bounded memory) and check it; for tests and benchmarks\n"
    "  --help             this text\n"
    "\n"
    "The container must stay within nine tenths of the package size; otherwise the command\n"
    "fails, since the setup program would refuse it and download the package whole.\n"
    "Exit status: 0 written (or rebuilt and checked), 1 failure, 2 usage error.\n";

// The 2 is the exit status the help text gives for usage errors; callers return it unchanged.
int usage_error(const std::string& message) {
  print_error("delta: " + message + " (try 'molvane-release delta --help')");
  return 2;
}

int fail(const std::string& message) {
  print_error("delta: " + message);
  return 1;
}

// The error_code overload reports through its argument instead of throwing, so a failed removal
// cannot hide the error the caller is about to print.
void remove_quietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(utf8_path(path), ignored);
}

// Keeps the instruction count within what the setup program accepts.
std::vector<DeltaInstruction> match_within_limit(std::span<const std::uint8_t> base,
                                                 std::span<const std::uint8_t> target) {
  auto instructions = match_delta(base, target);
  fit_to_limit(instructions, target, kMaxDeltaInstructions);
  return instructions;
}

// Every input is checked and matched before the output is opened, so a refused input leaves an
// existing output file as it was. After that point a failed or oversized container is removed, and
// the proof is made only from a container that was written whole.
int make_delta(std::map<std::string, std::string>& options) {
  // Once this loop has passed, the lookups with operator[] below find existing entries and never
  // insert empty ones.
  for (const char* required : {"--base", "--package", "--output"})
    if (!options.contains(required)) return missing_option(required);
  // Without --signature, a package "new.exe" is paired with "new.exe.minisig".
  const std::string signature_path =
      options.contains("--signature") ? options["--signature"] : options["--package"] + ".minisig";

  const std::string& base_path = options["--base"];
  const std::string& package_path = options["--package"];
  const std::string& output_path = options["--output"];
  // Both inputs are mapped: writing over one of them would pull the bytes from under the matcher.
  for (const std::string* input : {&base_path, &package_path}) {
    std::error_code code;
    // Compares the files themselves, not the spelling of the paths, so a link or a relative path
    // to an input is caught too. An output that does not exist yet gives false, and the error code
    // is left unread for that reason.
    if (std::filesystem::equivalent(utf8_path(output_path), utf8_path(*input), code))
      return fail(output_path + ": the output would overwrite " + (input == &base_path ? "the base" : "the package"));
  }
  auto base_file = MappedFile::open(base_path);
  if (!base_file) return fail(base_path + ": " + base_file.error().message);
  // The span borrows from base_file, which must stay alive until matching and hashing are done;
  // the same holds for package and package_file.
  const std::span<const std::uint8_t> base = base_file->bytes();
  if (base.empty() || base.size() > kMaxDeltaBaseSize) return fail(base_path + ": size must be 1 byte to 512 MiB");
  auto package_file = MappedFile::open(package_path);
  if (!package_file) return fail(package_path + ": " + package_file.error().message);
  const std::span<const std::uint8_t> package = package_file->bytes();
  if (package.empty() || package.size() > kMaxDeltaOutputSize)
    return fail(package_path + ": size must be 1 byte to 192 MiB");
  auto signature = read_whole_file(signature_path);
  if (!signature) return fail(signature_path + ": " + signature.error().message);
  if (auto utf8 = check_utf8(*signature); !utf8 || signature->empty())
    return fail(signature_path + ": not a minisign signature file (empty or not UTF-8)");
  const std::string metadata = encode_base64({reinterpret_cast<const char*>(signature->data()), signature->size()});
  // Base64 turns 3 bytes into 4 characters, so 4,096 characters hold a signature file of 3,072
  // bytes, and one of 3,073 bytes is refused.
  if (metadata.size() > kMaxDeltaMetadataSize)
    return fail(signature_path + ": its base64 text is longer than 4,096 bytes");

  // Hashed once and used three times: as target digest, as output digest and in the proof text.
  const Sha256Digest package_digest = sha256_of(package);
  const auto instructions = match_within_limit(base, package);
  ContainerFacts facts;
  facts.base_digest = sha256_of(base);
  // Target and output are the same here because the instructions produce the release's package
  // itself.
  facts.target_digest = package_digest;
  facts.output_digest = package_digest;
  facts.output_size = package.size();
  // ContainerFacts keeps only a view, so the metadata string must outlive the
  // write_delta_container call.
  facts.metadata = metadata;
  // Opening with 'w' empties an existing file, so this comes after the last check on the inputs.
  auto output_file = ToolFile::open(output_path, 'w');
  if (!output_file) return fail(output_path + ": " + output_file.error().message);
  ToolSink sink(std::move(*output_file));
  const std::uint64_t limit = max_delta_size(package.size());
  auto container = write_delta_container(facts, instructions, package, limit, sink);
  // Closed whatever the writer returned: an error on closing also means a broken container, and
  // Windows does not remove a file that is still open.
  auto closed = sink.close();
  // The write error is reported before the close error, since the second may only follow from the
  // first. A container that stopped at the limit has no digest filled in, so it must not get past
  // this block to the proof.
  if (!container || !closed || container->above_limit) {
    remove_quietly(output_path);  // no container is better than a broken one
    if (!container) return fail(output_path + ": " + container.error().message);
    if (!closed) return fail(output_path + ": " + closed.error().message);
    return fail("the delta (more than " + std::to_string(limit) +
                " bytes) is above nine tenths of the package; publish the package alone");
  }
  // The artefact adds the proof block (up to 4,096 bytes) and a 12-byte trailer, and must
  // stay within the same nine tenths.
  const std::uint64_t room = limit - container->size;
  // The subtraction above cannot wrap, because a container over the limit has already returned.
  // With 4,096 and 12 bytes to add, 4,107 bytes of room give the warning and 4,108 do not. It is
  // only a warning, as a real proof may be shorter than the maximum.
  if (room < kMaxDeltaProofSize + kDeltaTrailerSize)
    std::fprintf(stderr, "molvane-release: delta: warning: only %llu bytes are left for the signed proof\n",
                 static_cast<unsigned long long>(room));

  // The text a publisher signs: it binds the container to this package and this release.
  const std::string proof =
      delta_proof_text(package.size(), digest_text(package_digest),
                       std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()),
                       container->digest);
  if (options.contains("--proof")) {
    // The container is complete by now and stays in place if the proof cannot be written, though
    // the command still ends with status 1.
    if (auto written = write_whole_file(options["--proof"], as_bytes(proof)); !written)
      return fail(options["--proof"] + ": " + written.error().message);
  } else {
    // Written without any addition, since these exact bytes are what gets signed.
    std::fputs(proof.c_str(), stdout);
  }
  // The summary goes to stderr so that a redirected stdout holds the proof text alone.
  std::fprintf(stderr, "molvane-release: delta: %llu bytes, %zu instructions, package %zu bytes\n",
               static_cast<unsigned long long>(container->size), instructions.size(), package.size());
  return 0;
}

// Rebuilds a package with the setup program's own reconstruction; the container's own
// target digest stands in for the release's.
int apply(const std::string& base_path, const std::string& container_path, const std::string& output_path) {
  // Base and container are opened as files with a read position, not mapped as in make_delta, so
  // that the rebuild can stream them.
  auto base_file = ToolFile::open(base_path, 'r');
  if (!base_file) return fail(base_path + ": " + base_file.error().message);
  auto base = std::make_unique<ToolRandomAccessFile>(std::move(*base_file));
  auto base_size = base->length();
  if (!base_size) return fail(base_path + ": " + base_size.error().message);
  // The length was taken beforehand because the base is given away here. The identity that comes
  // back is in turn moved into apply_delta, so neither can be used again afterwards.
  auto identity = compute_base_identity(std::move(base), *base_size);
  if (!identity) return fail(base_path + ": " + identity.error().message);

  auto delta_file = ToolFile::open(container_path, 'r');
  if (!delta_file) return fail(container_path + ": " + delta_file.error().message);
  auto delta = std::make_unique<ToolRandomAccessFile>(std::move(*delta_file));
  // The whole file counts as payload: make_delta writes the bare container, without proof block or
  // trailer.
  auto payload_length = delta->length();
  if (!payload_length) return fail(container_path + ": " + payload_length.error().message);
  // Just enough of the header to reach the end of the target digest, which lies directly before
  // the output digest.
  std::array<std::uint8_t, kDeltaOutputDigestOffset> head{};
  // A failed read and a file shorter than the head end in the same message.
  if (auto got = delta->read(head); !got || *got != head.size()) return fail(container_path + ": too short");
  Sha256Digest target{};
  // The two offsets must stay exactly one digest (32 bytes) apart, or this copy would not match
  // the size of target.
  std::copy(head.begin() + kDeltaTargetDigestOffset, head.begin() + kDeltaOutputDigestOffset, target.begin());
  // Reading the head moved the position, and the container has to be handed over from its first
  // byte.
  if (auto back = delta->seek(0); !back) return fail(container_path + ": " + back.error().message);

  auto output_file = ToolFile::open(output_path, 'w');
  if (!output_file) return fail(output_path + ": " + output_file.error().message);
  ToolSink file_sink(std::move(*output_file));
  BufferedByteSink writer(file_sink);
  // As the expected digest comes from the container's own header, success shows that base and
  // container fit together, not that they belong to a certain release.
  auto descriptor = apply_delta(std::move(*identity), std::move(delta), *payload_length, digest_text(target),
                                std::numeric_limits<std::uint64_t>::max(), writer);
  // As in make_delta, the file is closed before the result is looked at, so that it can be removed
  // and a close error counts as failure.
  auto closed = file_sink.close();
  if (!descriptor || !closed) {
    remove_quietly(output_path);  // a refused rebuild leaves no partial file behind
    return fail(descriptor ? output_path + ": " + closed.error().message : descriptor.error().message);
  }
  return 0;
}

}  // namespace

// Walks the arguments as pairs of name and value and leaves it to make_delta to find missing ones.
// Arguments are judged from left to right, so an unknown option before --help is still an error,
// while anything after --help is not looked at.
int command_delta(const Arguments& args) {
  std::map<std::string, std::string> options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (name == "--apply") {
      // Four arguments are --apply and its three paths. The test on i is needed as well: "--base A
      // --apply B" also has four, but there --apply stands at index 2.
      if (args.size() != 4 || i != 0) return usage_error("--apply takes BASE CONTAINER OUTPUT and nothing else");
      return apply(args[1], args[2], args[3]);
    }
    // A new option has to be added to this list as well as to the help text, or it is refused
    // here.
    if (name != "--base" && name != "--package" && name != "--signature" && name != "--output" && name != "--proof")
      return usage_error("unknown option '" + name + "'");
    if (i + 1 >= args.size()) return usage_error(name + " needs a value");
    // A repeated option is refused instead of letting the last one win unnoticed.
    if (options.contains(name)) return usage_error(name + " given twice");
    // The increment steps over the value, which is taken as it stands: in "--output --help" the
    // second word is a file name, not a request for help.
    options[name] = args[++i];
  }
  return make_delta(options);
}

}  // namespace molvane::release_tool
