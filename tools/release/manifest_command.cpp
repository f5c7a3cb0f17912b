// manifest: writes the release manifest for one signed package and refuses any input the
// setup program would refuse, by validating its own output and verifying the package
// against it with the given public key before anything is written.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "release/commands.h"
#include "molvane/crypto.h"
#include "molvane/package_verify.h"
#include "molvane/utf.h"
#include "molvane/base64.h"
#include "release/verify_support.h"
#include "client_floor.h"

namespace molvane::release_tool {
namespace {

constexpr char kUsage[] =
    "usage: molvane-release manifest --version VERSION --url PACKAGE_URL --package FILE\n"
    "                                --signature FILE.minisig --public-key release.pub\n"
    "                                [--public-key next.pub]\n"
    "                                [--min-client VERSION] [--notes TEXT] [--base-url URL]\n"
    "                                [--output FILE]\n"
    "\n"
    "Writes the release manifest (JSON) naming the Windows x64 package FILE at PACKAGE_URL: its\n"
    "size, its SHA-256 digest and the base64 text of its minisign signature FILE.minisig, whose\n"
    "trusted comment must read version:VERSION<TAB>file:MOLVANE 2.0_VERSION_x64-setup.exe.\n"
    "Before writing, the manifest is validated as the setup program validates it and the package\n"
    "is verified against it with release.pub (or either of two keys, as a build carries them during\n"
    "a key change); any refusal is reported and nothing is written.\n"
    "--base-url is the release server's address (checked only; default https://localhost:8443).\n"
    "Without --output the manifest goes to standard output.\n"
    "\n"
    "The client version floor is FLOOR: the setup program withdraws a release whose VERSION is\n"
    "below it or is not a plain client version (three numbers, each at most 65535).\n"
    "\n"
    "Exit status: 0 written, 1 refused or failed (nothing written), 2 usage error.\n";

// The usage text with the floor this build checks against.
const std::string& usage() {
  // Built on the first call and kept until the program ends, so the c_str() pointer taken from it
  // in command_manifest stays valid.
  static const std::string text = [] {
    std::string out = kUsage;
    // Replaces the first "FLOOR" only, and kUsage must contain it: without it find returns npos
    // and replace throws std::out_of_range.
    out.replace(out.find("FLOOR"), 5, CLIENT_FLOOR);
    return out;
  }();
  return text;
}

constexpr std::size_t kSignatureFileCap = 16384;

// Hashes from the current position to the end one block at a time, so memory use does not grow
// with the package. The file is left at its end, and a caller that reads it again has to seek back
// first.
Result<std::string> package_digest_text(RandomAccessFile& package) {
  Sha256 digest;
  std::vector<std::uint8_t> buffer(kPackageReadBlock);
  for (;;) {
    auto got = package.read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    // A read may fill only part of the buffer, as the last one usually does; the bytes after *got
    // are left over from an earlier block and must stay out of the digest.
    digest.update({buffer.data(), *got});
  }
  return digest_text(digest.finish());
}

}  // namespace

// publish calls this too, with an argument list it builds itself, and passes a status other than 0
// on as its own. The options and exit statuses therefore matter to more than the command line.
int command_manifest(const Arguments& args) {
  auto start = start_command(args,
                             {"--version", "--url", "--package", "--signature", "--public-key", "--min-client",
                              "--notes", "--base-url", "--output"},
                             {"--version", "--url", "--package", "--signature", "--public-key"}, usage().c_str(),
                             {"--public-key"});
  // Without arguments to work on, start_command has already settled the outcome and exit_code
  // carries it.
  if (!start.arguments) return start.exit_code;
  auto& parsed = start.arguments;
  auto& options = parsed->options;
  if (!parsed->operands.empty()) {
    print_error("unexpected operand " + parsed->operands.front() + " (try --help)");
    return 2;
  }
  // These four texts go into the JSON as they are, and nlohmann's dump throws on invalid UTF-8 by
  // default. Checking here gives a message that names the option instead.
  for (const char* text : {"--version", "--url", "--min-client", "--notes"}) {
    if (const auto it = options.find(text); it != options.end()) {
      if (auto utf8 = check_utf8(it->second); !utf8) return fail(std::string(text) + ": " + utf8.error().message);
    }
  }

  const std::string base_url = options.contains("--base-url") ? options["--base-url"] : std::string(kDefaultBaseUrl);
  auto config = release_config_from_key_files(public_key_paths(*parsed), base_url, "--base-url");
  if (!config) return fail(config.error().message);
  auto signature = read_small_file(options["--signature"], kSignatureFileCap);
  if (!signature) return fail(file_error(options["--signature"], signature.error()));

  const std::string& package_path = options["--package"];
  auto package = open_artefact_for_reading(package_path);
  if (!package) return fail(file_error(package_path, package.error()));
  // Size, digest and verification all use this one open file, so they describe the same package
  // even if another file is put at the path meanwhile.
  auto size = (*package)->length();
  if (!size) return fail(file_error(package_path, size.error()));
  auto digest = package_digest_text(**package);
  if (!digest) return fail(file_error(package_path, digest.error()));

  // ordered_json writes keys in the order they are added, where plain nlohmann::json would sort
  // them; that keeps version at the top and platforms at the end.
  nlohmann::ordered_json manifest;
  manifest["version"] = options["--version"];
  // An option that was not given leaves its key out altogether; no empty string or null is written
  // for it.
  if (options.contains("--min-client")) manifest["min_client"] = options["--min-client"];
  if (options.contains("--notes")) manifest["notes"] = options["--notes"];
  // The signature file goes in byte for byte: its SHA-256 is what a delta proof binds.
  manifest["platforms"]["windows-x86_64"] = {
      {"url", options["--url"]}, {"signature", encode_base64(*signature)}, {"sha256", *digest}, {"size", *size}};
  // This string is both what gets validated and what gets written. Changing it after
  // validate_manifest would put out text that was never checked.
  const std::string text = manifest.dump(2) + "\n";

  auto release = validate_manifest(*config, as_bytes(text));
  if (!release) {
    return refuse("manifest", release.error(), RefusalSubject::Manifest,
                  comment_refusal_hint(release.error().message, encode_base64(*signature), options["--version"],
                                       kProductName));
  }
  // The digest pass left the file at its end; without this the verification would start there and
  // find no bytes.
  if (auto moved = (*package)->seek(0); !moved) return fail(file_error(package_path, moved.error()));
  if (auto verified = verify_open_package(*config, *release, **package, HashThreads::Two); !verified)
    return refuse("package", verified.error());

  if (!options.contains("--output")) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write the manifest to standard output");
  }
  // Reached only after the manifest and the package have both passed, so a refusal leaves an
  // existing output file as it was.
  if (auto written = write_text_file(options["--output"], text); !written) return fail(written.error().message);
  return 0;
}

}  // namespace molvane::release_tool
