// check-server: fetches what a release server publishes and checks it with the setup
// program's own code (manifest validation, the resumable download, package verification,
// and with --base the delta proof and reconstruction), over libcurl. One line per step,
// then the verdict; exit 0 when the setup program would accept the release, else 1.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "release/commands.h"
#include "release/verify_support.h"

#ifndef _WIN32
#include <unistd.h>

#include "install/package_download.h"
#include "molvane/delta.h"
#include "molvane/delta_proof.h"
#include "molvane/package_verify.h"
#include "molvane/posix_file.h"
#include "molvane/release_fetch.h"
#include "molvane/semver.h"
#include "release/curl_transport.h"
#endif

namespace molvane::release_tool {

constexpr char kUsageCheckServer[] =
    "usage: molvane-release check-server --public-key release.pub [--base OLD_FILE] [--output DIR]\n"
    "                                    [--cafile CA.pem] BASE_URL\n"
    "\n"
    "Fetches BASE_URL/v1/updates/desktop/stable/latest.json, validates it, downloads the package\n"
    "it names and verifies it, exactly as the setup program would. With --base, also downloads the\n"
    "delta artefact for OLD_FILE as the base, checks its signed proof and rebuilds the package from\n"
    "it. One line per step with sizes and the download speed, then 'verdict OK' (exit 0) or\n"
    "'verdict FAILED: MESSAGE' (exit 1). --output keeps the downloads in DIR (a second run resumes\n"
    "an incomplete package there); otherwise they go to a temporary folder that is removed.\n"
    "--cafile trusts the CAs in a PEM file besides the system's (test servers). On a terminal,\n"
    "standard error shows a progress bar while downloading.\n";

#ifdef _WIN32
int command_check_server(const Arguments&) {
  print_error("check-server is part of the Linux build (it uses libcurl)");
  return 2;
}
#else
namespace {

void step(const char* name, const std::string& text) { std::printf("%-9s %s\n", name, text.c_str()); }

std::string megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

// The download's progress as a bar on standard error, when that is a terminal.
class TerminalProgress final : public DownloadProgress {
 public:
  TerminalProgress() : enabled_(isatty(STDERR_FILENO) != 0) {}
  ~TerminalProgress() override { finish(); }
  Status publish(const job::Downloading& progress) override {
    if (!enabled_) return {};
    constexpr int kWidth = 30;
    const int filled = progress.total && *progress.total != 0
                           ? static_cast<int>(kWidth * static_cast<double>(progress.downloaded) /
                                              static_cast<double>(*progress.total))
                           : 0;
    std::fprintf(stderr, "\r  [%-*s] %s of %s, %s/s   ", kWidth, std::string(std::min(filled, kWidth), '#').c_str(),
                 megabytes(static_cast<double>(progress.downloaded)).c_str(),
                 progress.total ? megabytes(static_cast<double>(*progress.total)).c_str() : "?",
                 megabytes(static_cast<double>(progress.bytes_per_second)).c_str());
    drawn_ = true;
    return {};
  }
  void finish() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  bool enabled_;
  bool drawn_ = false;
};

class FileSink final : public ByteSink {
 public:
  explicit FileSink(WritableFile& file) : file_(file) {}
  Status write(std::span<const std::uint8_t> bytes) override { return file_.write_all(bytes); }
  Status flush() override { return file_.flush(); }

 private:
  WritableFile& file_;
};

struct Downloaded {
  PosixFile file;
  std::uint64_t size = 0;
};

// download_package into `path`, then a line with the size, time and speed.
Result<Downloaded> download(const char* name, const std::string& address, const ReleaseConfig& config,
                            const VerifiedRelease& release, const BaseIdentity* base, const std::string& path,
                            HttpTransport& transport, bool start_afresh) {
  auto file = open_writable_posix_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (start_afresh) {
    if (auto truncated = file->truncate(); !truncated) return std::unexpected(std::move(truncated.error()));
  }
  if (auto at_end = file->length(); !at_end || !file->seek(*at_end)) {
    return std::unexpected(make_error(ErrorKind::OsError, "cannot read the length of " + path));
  }
  TerminalProgress progress;
  const auto started = std::chrono::steady_clock::now();
  auto outcome = download_package(config, release, base, *file, transport, progress);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.finish();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto size = file->length();
  if (!size) return std::unexpected(std::move(size.error()));
  step(name, address + ": " + std::to_string(*size) + " bytes in " + std::to_string(seconds).substr(0, 5) + " s (" +
                 megabytes(static_cast<double>(*size) / std::max(seconds, 1e-9)) + "/s)" +
                 (outcome->resumed ? ", resumed" : ""));
  if (auto rewound = file->seek(0); !rewound) return std::unexpected(std::move(rewound.error()));
  return Downloaded{std::move(*file), *size};
}

Status check_delta(const ReleaseConfig& config, const VerifiedRelease& release, const std::string& base_path,
                   const std::filesystem::path& folder, HttpTransport& transport) {
  auto base_file = open_plain_posix_file(base_path);
  if (!base_file) return std::unexpected(std::move(base_file.error()));
  auto base_size = base_file->length();
  if (!base_size) return std::unexpected(std::move(base_size.error()));
  auto base = compute_base_identity(std::make_unique<PosixFile>(std::move(*base_file)), *base_size);
  if (!base) return std::unexpected(std::move(base.error()));
  step("base", base_path + ": " + std::to_string(base->size) + " bytes, SHA-256 " + base->digest_text);
  auto address = delta_artifact_url(release, base->digest_text);
  if (!address) return std::unexpected(std::move(address.error()));

  auto delta = download("delta", address->href(), config, release, &*base, (folder / "installer.tdelta").string(),
                        transport, true);
  if (!delta) return std::unexpected(std::move(delta.error()));
  auto payload = verify_delta_proof(config, release, delta->file);
  if (!payload) return std::unexpected(std::move(payload.error()));
  step("proof", "signed by the release key for this release; payload " + std::to_string(*payload) + " bytes");

  const std::string rebuilt_path = (folder / "installer.rebuild").string();
  auto rebuilt = open_writable_posix_file(rebuilt_path);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  if (auto truncated = rebuilt->truncate(); !truncated) return truncated;
  FileSink sink(*rebuilt);
  BufferedByteSink writer(sink);
  auto descriptor = apply_delta(std::move(*base), std::make_unique<PosixFile>(std::move(delta->file)), *payload,
                                *release.package_digest, *release.package_size, writer);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  auto rebuilt_release = release_for_package(config, release, *descriptor);
  if (!rebuilt_release) return std::unexpected(std::move(rebuilt_release.error()));
  if (auto rewound = rebuilt->seek(0); !rewound) return rewound;
  if (auto verified = verify_open_package(config, *rebuilt_release, *rebuilt); !verified) return verified;
  step("rebuilt", std::to_string(descriptor->size) + " bytes from the delta; size, SHA-256 and signature verified");
  return {};
}

Status check(const ParsedArguments& parsed, const std::filesystem::path& folder) {
  const std::string& base_url = parsed.operands[0];
  auto config = release_config_from_key_file(parsed.options.at("--public-key"), base_url);
  if (!config) return std::unexpected(std::move(config.error()));
  const auto cafile = parsed.options.find("--cafile");
  CurlTransport transport({.extra_ca_file = cafile == parsed.options.end() ? std::string() : cafile->second});

  auto fetched = fetch_release(*config, transport);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (!*fetched) return std::unexpected(invalid_data("the server has no release (HTTP 204)"));
  const VerifiedRelease& release = **fetched;
  const std::string file_name = expected_package_file_name(config->product_name, release.version);
  step("manifest", config->manifest_address.href() + ": version " + canonical_text(release.version) + ", package " +
       (release.package_size ? std::to_string(*release.package_size) + " bytes" : "of unannounced size"));

  auto package = download("package", release.package_address.href(), *config, release, nullptr,
                          (folder / file_name).string(), transport, false);
  if (!package) return std::unexpected(std::move(package.error()));
  if (auto verified = verify_open_package(*config, release, package->file); !verified) return verified;
  step("verified", "package size, SHA-256 and signature: the setup program would run it");

  if (const auto base = parsed.options.find("--base"); base != parsed.options.end()) {
    return check_delta(*config, release, base->second, folder, transport);
  }
  return {};
}

}  // namespace

int command_check_server(const Arguments& args) {
  auto start = start_command(args, {"--public-key", "--base", "--output", "--cafile"}, {"--public-key"},
                             kUsageCheckServer);
  if (!start.arguments) return start.exit_code;
  if (start.arguments->operands.size() != 1) {
    print_error("check-server takes one BASE_URL (try --help)");
    return 2;
  }
  std::error_code error;
  std::filesystem::path folder;
  bool temporary = false;
  if (const auto output = start.arguments->options.find("--output"); output != start.arguments->options.end()) {
    folder = utf8_path(output->second);
    std::filesystem::create_directories(folder, error);
  } else {
    std::string pattern = (std::filesystem::temp_directory_path(error) / "molvane-check-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return fail("cannot make a temporary folder");
    folder = pattern;
    temporary = true;
  }
  const Status verdict = check(*start.arguments, folder);
  if (temporary) std::filesystem::remove_all(folder, error);
  if (!verdict) {
    step("verdict", "FAILED: " + verdict.error().message);
    return 1;
  }
  step("verdict", "OK: the setup program accepts what this server publishes");
  return 0;
}
#endif

}  // namespace molvane::release_tool
