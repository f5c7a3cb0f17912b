// verify-release / verify-delta: the setup program's verification command, with the
// release key given as a file, so a Linux pipeline gets the program's verdict and line.
#include <cstdio>
#include <string>

#include "release/commands.h"
#include "install/verify_command.h"
#include "release/verify_support.h"

namespace molvane::release_tool {
namespace {

// Runs both verification commands along one path. The two public functions at the end only choose
// a target; run_verify parses the options, packs the release facts and the two file opens into
// callables, and hands them to verify_release_command. The Status that comes back becomes exit
// status 0 with no output, or one prefixed line on standard error and exit status 1. Option
// mistakes end earlier, inside start_command, with status 2.
constexpr char kUsageRelease[] =
    "usage: molvane-release verify-release --public-key release.pub [--public-key next.pub]\n"
    "                                      [--base-url URL] MANIFEST PACKAGE\n"
    "\n"
    "Checks MANIFEST and PACKAGE exactly as 'molvane-setup.exe --verify-release' does, with the\n"
    "release public key read from a minisign .pub file instead of the built-in one (twice: the\n"
    "two keys a build carries during a key change, the current and the next). --base-url is\n"
    "the release server's address (checked, never contacted; default https://localhost:8443).\n"
    "Silent with exit status 0 when every check passes; otherwise one line\n"
    "'MOLVANE release verification: MESSAGE' on standard error and exit status 1, the same line\n"
    "the setup program writes (also for a wrong number of operands).\n"
    "\n"
    "Exit status: 0 accepted, 1 refused, 2 usage error (an unknown or missing option).\n";

constexpr char kUsageDelta[] =
    "usage: molvane-release verify-delta --public-key release.pub [--public-key next.pub]\n"
    "                                    [--base-url URL] MANIFEST DELTA\n"
    "\n"
    "Checks the signed proof of the delta artefact DELTA against the release MANIFEST exactly as\n"
    "'molvane-setup.exe --verify-delta' does, with the release public key read from a minisign\n"
    ".pub file (or two, as for verify-release). Output as for verify-release.\n"
    "\n"
    "Exit status: 0 accepted, 1 refused, 2 usage error (an unknown or missing option).\n";

void print_verification_failure(const std::string& message) {
  // The prefix is a string_view, which need not end in a NUL, so its length goes in as the
  // precision, and that argument has to be an int.
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kVerifierPrefix.size()), kVerifierPrefix.data(),
               message.c_str());
}

int run_verify(const Arguments& args, VerifyTarget target) {
  const char* usage = target == VerifyTarget::Package ? kUsageRelease : kUsageDelta;
  // --public-key is listed three times: as known, as required and as repeatable. Leaving it out of
  // the last set would make a second key an error and leave public_key_paths with nothing to
  // return.
  auto start = start_command(args, {"--public-key", "--base-url"}, {"--public-key"}, usage, {"--public-key"});
  if (!start.arguments) return start.exit_code;
  auto& parsed = start.arguments;
  // A wrong operand count is answered with the verifier's own line and status 1, not status 2,
  // because the setup program treats it as a refusal too.
  if (parsed->operands.size() != 2) {
    print_verification_failure(std::string(kVerifierUsageMessage));
    return 1;
  }
  const auto base = parsed->options.find("--base-url");
  const std::string base_url = base == parsed->options.end() ? std::string(kDefaultBaseUrl) : base->second;
  const std::string& manifest_path = parsed->operands[0];
  const std::string& artefact_path = parsed->operands[1];
  // The callables capture by reference, and the paths refer to strings held inside start, so start
  // and base_url must outlive the call below. Building this struct opens and reads nothing; a key
  // file or address error appears only when make_config is called.
  const VerifyCommandInputs inputs{
      .make_config = [&] { return release_config_from_key_files(public_key_paths(*parsed), base_url, "--base-url"); },
      .open_manifest = [&] { return open_manifest_for_reading(manifest_path); },
      .open_artefact = [&] { return open_artefact_for_reading(artefact_path); },
  };
  const Status verdict = verify_release_command(inputs, target);
  if (verdict) return 0;
  print_verification_failure(verdict.error().message);
  return 1;
}

}  // namespace

int command_verify_release(const Arguments& args) { return run_verify(args, VerifyTarget::Package); }
int command_verify_delta(const Arguments& args) { return run_verify(args, VerifyTarget::Delta); }

}  // namespace molvane::release_tool
