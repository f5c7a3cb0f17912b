// check-server: fetches what a release server publishes and checks it with the setup
// program's own code (manifest validation, the resumable download, package verification,
// and with --base the delta proof and reconstruction), over libcurl. One line per step,
// then the verdict; exit 0 when the setup program would accept the release, else 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <expected>
#include <optional>
#include <string>

#include "release/commands.h"
#include "release/refusal_hints.h"
#include "release/verify_support.h"

#ifndef _WIN32
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "install/package_download.h"
#include "molvane/delta.h"
#include "molvane/delta_proof.h"
#include "molvane/package_verify.h"
#include "molvane/posix_file.h"
#include "molvane/release_fetch.h"
#include "molvane/semver.h"
#include "molvane/text.h"
#include "release/curl_transport.h"
#endif

namespace molvane::release_tool {

// Checks a published release step by step and stops at the first refusal. command_check_server
// parses the arguments and picks a folder, then check fetches the manifest, checks the package
// and, with --base, the delta; a Failure from any step travels back up to report, which prints it
// under the verdict. Requests go through one NotingTransport, whose record covers just the latest
// answer, so a refused manifest has to be explained before another request is opened. Package and
// delta share download, which leaves its file open and rewound for the verifier that follows. A
// Windows build has only a stub that prints an error.
constexpr char kUsageCheckServer[] =
    "usage: molvane-release check-server --public-key release.pub [--public-key next.pub]\n"
    "                                    [--base OLD_FILE] [--output DIR] [--cafile CA.pem] BASE_URL\n"
    "\n"
    "Fetches BASE_URL/v1/updates/desktop/stable/latest.json, validates it, downloads the package\n"
    "it names and verifies it, exactly as the setup program would (a resumed download that fails\n"
    "verification is downloaded once more from byte 0). With --base, also downloads the delta\n"
    "artefact for OLD_FILE as the base (the installed client's main executable), checks its\n"
    "signed proof and rebuilds the package from it. The delta is fetched from\n"
    "PACKAGE_SHA256.BASE_SHA256.tdelta beside the package (the package's SHA-256 as the manifest\n"
    "gives it, the base's in lower case), or, for a package under /v1/updates/artifacts/, from the\n"
    "package's address with the query pair delta_from=BASE_SHA256 added.\n"
    "\n"
    "One line per step with sizes, the bytes this run moved and their speed, then 'verdict OK'\n"
    "(exit 0) or 'verdict FAILED: MESSAGE' (exit 1) with the setup program's message, followed by\n"
    "lines naming what failed (the manifest, the package or the delta, and its address) and what\n"
    "the message means. --output keeps the downloads in DIR (a second run resumes an incomplete\n"
    "package there); otherwise they go to a temporary folder that is removed. --cafile trusts the\n"
    "CAs in a PEM file besides the system's (test servers). The proxy variables libcurl reads\n"
    "(https_proxy, no_proxy) apply. On a terminal, standard error shows a progress bar while\n"
    "downloading.\n"
    "\n"
    "Exit status: 0 the setup program accepts the release, 1 it would not (or the check failed),\n"
    "2 usage error.\n";

#ifdef _WIN32
// Returns the usage-error code without looking at the arguments.
int command_check_server(const Arguments&) {
  print_error("check-server is part of the Linux build (it uses libcurl)");
  return 2;
}
#else
namespace {

// The setup program's refusal of a delta answer whose size no delta can have.
constexpr std::string_view kDeltaSizeRefusal = "增量包大小无效";

// Lines may carry what a server sent (a header, a trusted comment): control characters
// are shown escaped, so none reaches the terminal as a command.
std::string shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Without the unsigned conversion, a UTF-8 byte such as 0xE5 would be negative where char is
    // signed, compare below 0x20 and be escaped; as it is, Chinese messages print unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    // An escape takes five bytes with its terminator: 0x1b becomes a backslash, x, 1, b and the
    // zero.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
  }
  return out;
}
void step(const char* name, const std::string& text) { std::printf("%-9s %s\n", name, shown(text).c_str()); }
// The empty name is padded to the same nine columns as in step, so continuation lines align under
// the text above them.
void more(const std::string& text) { std::printf("%-9s %s\n", "", shown(text).c_str()); }

// Decimal megabytes: 1500000 gives "1.5 MB". Callers add "/s" themselves when the number is a
// speed.
std::string megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// What failed, for the lines under the verdict: the setup program's error, what it was
// about and the address fetched for it.
struct Failure {
  // Its message is more than text to print: check_delta and report compare it or pass it on to
  // choose an explanation, so it must reach them unaltered.
  SetupError error;
  RefusalSubject subject = RefusalSubject::Package;
  std::string what;     // "the manifest", "the package", "the delta", or a local file
  std::string address;  // empty when nothing was fetched for it
  std::optional<std::string> content_encoding;  // of the manifest's answer, when it had one
  std::optional<std::string> hint;              // in place of the message's usual explanation
};
using Checked = std::expected<void, Failure>;

// The empty address makes report name only the file or input, with no "fetched from". The subject
// is Package even for files of the delta check.
Failure local_failure(SetupError error, std::string what) {
  return Failure{std::move(error), RefusalSubject::Package, std::move(what), {}, std::nullopt, std::nullopt};
}

// A response passed through, with the first bytes of its body kept (a manifest's worth).
class KeepingResponse final : public HttpResponse {
 public:
  // Takes over the inner response but only refers to the kept text, which belongs to
  // NotingTransport; the transport must therefore outlive each response it hands out.
  KeepingResponse(std::unique_ptr<HttpResponse> inner, std::string& kept) : inner_(std::move(inner)), kept_(kept) {}
  Result<std::uint32_t> status_code() override { return inner_->status_code(); }
  std::optional<std::string> header_text(HttpHeader header) override { return inner_->header_text(header); }
  Result<std::size_t> read_body(std::span<std::uint8_t> buffer) override {
    auto got = inner_->read_body(buffer);
    // The cap keeps a package download from piling up in memory. With 100 bytes of room left and
    // 4096 read, 100 are copied here, while the caller still gets all 4096.
    if (got && kept_.size() < kManifestReadCap) {
      const std::size_t keep = std::min(*got, kManifestReadCap - kept_.size());
      kept_.append(reinterpret_cast<const char*>(buffer.data()), keep);
    }
    return got;
  }

 private:
  std::unique_ptr<HttpResponse> inner_;
  std::string& kept_;
};

// The transport as the setup program's, noting the Content-Encoding of each answer and
// the start of its body, so a refused manifest can be explained: by the coding it arrived
// in, or by what its signature's trusted comment holds.
class NotingTransport final : public HttpTransport {
 public:
  explicit NotingTransport(HttpTransport& inner) : inner_(inner) {}
  Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig& config, const Url& address,
                                                 std::uint64_t resume_offset) override {
    // Cleared before the request, so that one which fails to open leaves no encoding or body from
    // the answer before it.
    last_encoding.reset();
    last_body.clear();
    auto response = inner_.open_get(config, address, resume_offset);
    if (!response) return response;
    // Has to be read before the response is moved into the wrapper on the next line.
    last_encoding = (*response)->header_text(HttpHeader::ContentEncoding);
    return std::make_unique<KeepingResponse>(std::move(*response), last_body);
  }
  std::optional<std::string> last_encoding;
  std::string last_body;

 private:
  // Not owned: the wrapped transport must live longer than this object, as the declaration order
  // in check ensures.
  HttpTransport& inner_;
};

// For a manifest refused for its trusted comment: which field is wrong and what it holds,
// read from the manifest as served (object form; nothing when it cannot be read so).
std::optional<std::string> manifest_comment_hint(const SetupError& refusal, const std::string& manifest_text,
                                                 std::string_view product_name) {
  // With exceptions off, text that does not parse, such as a manifest cut at the cap, gives a
  // discarded value; that is not an object, so the next test returns nothing.
  const auto manifest = nlohmann::json::parse(manifest_text, nullptr, false);
  // Presence and type are tested before any access, because reading a missing key of a const
  // object is undefined and get<std::string> throws on another type.
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string() ||
      !manifest.contains("platforms") || !manifest["platforms"].is_object())
    return std::nullopt;
  const auto& platforms = manifest["platforms"];
  const auto entry = platforms.find(std::string(kWindowsPlatformKey));
  if (entry == platforms.end() || !entry->is_object() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string())
    return std::nullopt;
  // The message decides the hint together with the signature, version and product name, so a
  // refusal unrelated to the trusted comment can still come back without one.
  return comment_refusal_hint(refusal.message, (*entry)["signature"].get<std::string>(),
                              manifest["version"].get<std::string>(), product_name);
}

// The download's progress as a bar on standard error, when that is a terminal; also where
// the transfer started, for the bytes this run moved (a 416 that confirms a whole file
// publishes nothing and moves nothing).
class TerminalProgress final : public DownloadProgress {
 public:
  TerminalProgress() : enabled_(isatty(STDERR_FILENO) != 0) {}
  // Clears the bar on early returns as well; a second finish does nothing, since drawn_ is false
  // by then.
  ~TerminalProgress() override { finish(); }
  Status publish(const job::Downloading& progress) override {
    // Recorded before the terminal test, because download needs this count even when standard
    // error is a file or a pipe.
    if (!first_downloaded_) first_downloaded_ = progress.downloaded;
    if (!enabled_) return {};
    constexpr int kWidth = 30;
    // Rounds down: 25 of 100 bytes gives 7.5, so 7 marks. An unknown or zero total gives an empty
    // bar instead of a division by zero.
    const int filled = progress.total && *progress.total != 0
                           ? static_cast<int>(kWidth * static_cast<double>(progress.downloaded) /
                                              static_cast<double>(*progress.total))
                           : 0;
    // The carriage return redraws the same line, and the trailing spaces cover what a slightly
    // longer previous line left. The clamp keeps the bar at 30 marks if more arrives than the
    // total announced.
    std::fprintf(stderr, "\r  [%-*s] %s of %s, %s/s   ", kWidth, std::string(std::min(filled, kWidth), '#').c_str(),
                 megabytes(static_cast<double>(progress.downloaded)).c_str(),
                 progress.total ? megabytes(static_cast<double>(*progress.total)).c_str() : "?",
                 megabytes(static_cast<double>(progress.bytes_per_second)).c_str());
    drawn_ = true;
    return {};
  }
  void finish() {
    // Returns to the line's start and erases it, so the next step line does not share a row with
    // the bar.
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  // The count at the transfer's start: bytes kept from before (0 after a fresh start);
  // none when no transfer began.
  [[nodiscard]] std::optional<std::uint64_t> first_downloaded() const { return first_downloaded_; }

 private:
  bool enabled_;
  bool drawn_ = false;
  std::optional<std::uint64_t> first_downloaded_;
};

// The file is open and positioned at byte 0. check_package uses resumed to decide whether a failed
// verification earns a second download.
struct Downloaded {
  PosixFile file;
  bool resumed = false;
};

// One artefact to fetch: the package or the delta, at its address.
struct Artefact {
  const char* step_name;  // "package" or "delta"
  RefusalSubject subject;
  std::string address;
  // Not owned; the identity must stay intact until download returns.
  const BaseIdentity* base;  // the delta's base; none for the package
};

// The content encoding stays empty because only a manifest failure carries one.
Failure fetch_failure(const Artefact& artefact, SetupError error) {
  return Failure{std::move(error), artefact.subject, std::string("the ") + artefact.step_name, artefact.address,
                 std::nullopt, std::nullopt};
}

// download_package into `path`, then a line with the size, and the bytes moved in this run
// with their time and speed.
std::expected<Downloaded, Failure> download(const Artefact& artefact, const ReleaseConfig& config,
                                            const VerifiedRelease& release, const std::string& path,
                                            HttpTransport& transport, bool start_afresh) {
  auto file = open_writable_posix_file(path);
  if (!file) return std::unexpected(local_failure(std::move(file.error()), path));
  // Done before the length is read below, so a fresh start finds length 0 and nothing to resume;
  // otherwise the bytes of an earlier run stay in place.
  if (start_afresh) {
    if (auto truncated = file->truncate(); !truncated)
      return std::unexpected(local_failure(std::move(truncated.error()), path));
  }
  // Places the file position after the kept bytes; for a new or truncated file that is 0.
  if (auto at_end = file->length(); !at_end || !file->seek(*at_end)) {
    return std::unexpected(local_failure(make_error(ErrorKind::OsError, "cannot read the length of " + path), path));
  }
  TerminalProgress progress;
  const auto started = std::chrono::steady_clock::now();
  auto outcome = download_package(config, release, artefact.base, *file, transport, progress);
  // Covers the whole download_package call, connection and waiting included, so the printed speed
  // is lower than the raw transfer rate on short downloads.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Erases the bar before the step line or the verdict is printed.
  progress.finish();
  if (!outcome) return std::unexpected(fetch_failure(artefact, std::move(outcome.error())));
  auto size = file->length();
  if (!size) return std::unexpected(local_failure(std::move(size.error()), path));
  // When no progress was published, everything in the file counts as kept and the bytes moved come
  // to 0.
  const std::uint64_t kept = progress.first_downloaded().value_or(*size);
  // A start at 1000 and a final size of 5000 give 4000 moved. The min stops the unsigned
  // subtraction from wrapping if the file ended up shorter than it began.
  const std::uint64_t moved = *size - std::min(kept, *size);
  // The lower bound of 1e-9 seconds avoids dividing by zero when the clock shows no time passing.
  std::string line = artefact.address + ": " + std::to_string(*size) + " bytes; " + std::to_string(moved) +
                     " moved in " + seconds_text(seconds) + " (" +
                     megabytes(static_cast<double>(moved) / std::max(seconds, 1e-9)) + "/s)";
  // A resumed outcome with nothing moved means the file was complete already; otherwise the line
  // says how many bytes were reused.
  if (outcome->resumed) {
    line += moved == 0 ? ", already whole in " + path : ", resumed after the " + std::to_string(kept) + " bytes kept";
  }
  step(artefact.step_name, line);
  // The transfer left the position elsewhere; callers hand the file straight to a verifier, so it
  // goes back to the start here.
  if (auto rewound = file->seek(0); !rewound) return std::unexpected(local_failure(std::move(rewound.error()), path));
  return Downloaded{std::move(*file), outcome->resumed};
}

// Proves the delta in order: identify the base, derive the address from its digest, download,
// check the signed proof, rebuild, then verify the result as a package. No rebuilding starts
// before the proof has passed.
Checked check_delta(const ReleaseConfig& config, const VerifiedRelease& release, const std::string& base_path,
                    const std::filesystem::path& folder, HttpTransport& transport) {
  auto base_file = open_plain_posix_file(base_path);
  if (!base_file) return std::unexpected(local_failure(std::move(base_file.error()), base_path));
  auto base_size = base_file->length();
  if (!base_size) return std::unexpected(local_failure(std::move(base_size.error()), base_path));
  // The file is moved into the call, which is why its length was taken first.
  auto base = compute_base_identity(std::make_unique<PosixFile>(std::move(*base_file)), *base_size);
  if (!base) return std::unexpected(local_failure(std::move(base.error()), base_path));
  step("base", base_path + ": " + std::to_string(base->size) + " bytes, SHA-256 " + base->digest_text);
  auto address = delta_artifact_url(release, base->digest_text);
  if (!address) return std::unexpected(local_failure(std::move(address.error()), "the delta's address"));

  // Points into base, which is moved away when the delta is applied; after that only the name,
  // subject and address of this artefact may be used, and fetch_failure reads nothing else.
  const Artefact artefact{"delta", RefusalSubject::Delta, address->href(), &*base};
  // The final true discards any delta left in an --output folder, so unlike the package a delta is
  // not resumed across runs.
  auto delta = download(artefact, config, release, (folder / "installer.tdelta").string(), transport, true);
  if (!delta) {
    Failure failure = std::move(delta.error());
    // A plain static host answers ?delta_from= with the package itself, far too big for a delta.
    if (failure.error.message == kDeltaSizeRefusal && artefact.address.find("?delta_from=") != std::string::npos)
      failure.hint =
          "the server answered ?delta_from= with something the size of a package: it ignores the query, as a plain "
          "static host does; the artifacts layout (packages below /v1/updates/artifacts/) needs a server that maps "
          "it to the delta's file (the README's nginx example), or publish with --layout files";
    return std::unexpected(std::move(failure));
  }
  auto payload = verify_delta_proof(config, release, delta->file);
  if (!payload) return std::unexpected(fetch_failure(artefact, std::move(payload.error())));
  step("proof", "signed by the release key for this release; payload " + std::to_string(*payload) + " bytes");

  const std::string rebuilt_path = (folder / "installer.rebuild").string();
  auto rebuilt = open_writable_posix_file(rebuilt_path);
  if (!rebuilt) return std::unexpected(local_failure(std::move(rebuilt.error()), rebuilt_path));
  // An --output folder may hold a longer rebuild from an earlier run, whose tail would otherwise
  // remain after the new bytes.
  if (auto truncated = rebuilt->truncate(); !truncated)
    return std::unexpected(local_failure(std::move(truncated.error()), rebuilt_path));
  WritableFileSink sink(*rebuilt);
  BufferedByteSink writer(sink);
  // Consumes both the base and the delta file; the payload length comes from the proof check
  // above, not from the file's size.
  auto descriptor = apply_delta(std::move(*base), std::make_unique<PosixFile>(std::move(delta->file)), *payload,
                                *release.package_digest, *release.package_size, writer);
  if (!descriptor) return std::unexpected(fetch_failure(artefact, std::move(descriptor.error())));
  auto rebuilt_release = release_for_package(config, release, *descriptor);
  if (!rebuilt_release) return std::unexpected(fetch_failure(artefact, std::move(rebuilt_release.error())));
  // Writing left the position at the end, and the verification needs the file from its first byte.
  if (auto rewound = rebuilt->seek(0); !rewound)
    return std::unexpected(local_failure(std::move(rewound.error()), rebuilt_path));
  // The same check the downloaded package went through, now on the rebuilt file and the release
  // details derived from the descriptor.
  if (auto verified = verify_open_package(config, *rebuilt_release, *rebuilt); !verified)
    return std::unexpected(fetch_failure(artefact, std::move(verified.error())));
  step("rebuilt", std::to_string(descriptor->size) + " bytes from the delta; size, SHA-256 and signature verified");
  return {};
}

// The package as the setup program obtains it: a download that kept bytes from an earlier
// attempt and then fails verification is downloaded once more from byte 0.
Checked check_package(const ReleaseConfig& config, const VerifiedRelease& release, const std::string& path,
                      HttpTransport& transport) {
  const Artefact artefact{"package", RefusalSubject::Package, release.package_address.href(), nullptr};
  // Runs at most twice. The first pass keeps what is in the file, the second truncates it, and a
  // failure in the second always returns.
  for (bool first_attempt = true;; first_attempt = false) {
    auto package = download(artefact, config, release, path, transport, !first_attempt);
    // A failed download ends the check at once; only a failed verification can lead to another
    // attempt.
    if (!package) return std::unexpected(std::move(package.error()));
    auto verified = verify_open_package(config, release, package->file);
    if (verified) break;
    // A download that began at byte 0 is not repeated, since no old bytes could have spoiled it.
    if (!first_attempt || !package->resumed) return std::unexpected(fetch_failure(artefact, std::move(verified.error())));
    step("verified", "FAILED after a resumed download: " + verified.error().message +
                         "; the setup program downloads it once more from byte 0");
  }
  step("verified", "package size, SHA-256 and signature: the setup program would run it");
  return {};
}

Checked check(const ParsedArguments& parsed, const std::filesystem::path& folder) {
  const std::string& base_url = parsed.operands[0];
  auto config = release_config_from_key_files(public_key_paths(parsed), base_url, "BASE_URL");
  if (!config) return std::unexpected(local_failure(std::move(config.error()), "the release facts"));
  const auto cafile = parsed.options.find("--cafile");
  // Declared before the noting transport, which keeps a reference to it. An empty CA path leaves
  // libcurl's own trust settings as they are.
  CurlTransport curl({.extra_ca_file = cafile == parsed.options.end() ? std::string() : cafile->second});
  NotingTransport transport(curl);

  auto fetched = fetch_release(*config, transport);
  if (!fetched) {
    // The hint is worked out while the error is still intact; it is moved into the Failure below.
    auto hint = manifest_comment_hint(fetched.error(), transport.last_body, config->product_name);
    // Looked at only when the trusted comment offered no explanation, so that the more specific
    // hint wins.
    if (!hint && transport.last_body.starts_with("\xef\xbb\xbf"))
      hint = "the manifest begins with a byte-order mark (EF BB BF), which the setup program does not skip: save "
             "latest.json as UTF-8 without one (publish writes it so)";
    return std::unexpected(Failure{std::move(fetched.error()), RefusalSubject::Manifest, "the manifest",
                                   config->manifest_address.href(), transport.last_encoding, std::move(hint)});
  }
  // The fetch itself succeeded but held no release, which this check counts as a failure.
  if (!*fetched) {
    return std::unexpected(Failure{invalid_data("the server has no release (HTTP 204)"), RefusalSubject::Manifest,
                                   "the manifest", config->manifest_address.href(), std::nullopt, std::nullopt});
  }
  // The first star opens the expected, the second the optional. The reference stays valid because
  // fetched lives until check returns.
  const VerifiedRelease& release = **fetched;
  // Built from the product name and version, so a second run with --output finds the incomplete
  // package of the same release under the same name.
  const std::string file_name = expected_package_file_name(config->product_name, release.version);
  step("manifest", config->manifest_address.href() + ": version " + canonical_text(release.version) + ", package " +
       (release.package_size ? std::to_string(*release.package_size) + " bytes" : "of unannounced size"));

  // The package goes first: if it is refused, the delta is not tried, even with --base.
  if (auto package = check_package(*config, release, (folder / file_name).string(), transport); !package)
    return package;
  if (const auto base = parsed.options.find("--base"); base != parsed.options.end()) {
    return check_delta(*config, release, base->second, folder, transport);
  }
  return {};
}

void report(const Failure& failure) {
  step("verdict", "FAILED: " + failure.error.message);
  more(failure.address.empty() ? "in " + failure.what : "in " + failure.what + ", fetched from " + failure.address);
  // An explicit "identity", in whatever letter case, means the bytes were not coded and needs no
  // remark.
  if (failure.content_encoding && !equals_ignoring_ascii_case(*failure.content_encoding, "identity")) {
    more("the answer carried Content-Encoding: " + *failure.content_encoding +
         "; the setup program asks for identity and reads the bytes exactly as sent: serve latest.json "
         "uncompressed (compression off for it)");
  }
  // A TLS failure gets only this explanation. Otherwise a hint set where the failure arose takes
  // precedence over the general one for the message, and with neither nothing more is printed.
  if (is_tls_failure(failure.error)) {
    more("the TLS connection failed: the server's certificate must be valid, trusted by the system (or by "
         "--cafile for a test server's CA) and name the host of the address, and the server must speak TLS "
         "on that port");
  } else if (const auto hint = failure.hint ? failure.hint : refusal_hint(failure.error.message, failure.subject)) {
    more(*hint);
  }
}

}  // namespace

int command_check_server(const Arguments& args) {
  auto start = start_command(args, {"--public-key", "--base", "--output", "--cafile"}, {"--public-key"},
                             kUsageCheckServer, {"--public-key"});
  // Without arguments there is nothing to run, and the exit code start_command chose is passed on.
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
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // folder is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path(error) / "molvane-check-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return fail("cannot make a temporary folder");
    folder = pattern;
    temporary = true;
  }
  // The files opened by check are closed when it returns, and a Failure carries only text and
  // codes, so the folder can be removed before the report.
  const Checked verdict = check(*start.arguments, folder);
  // Runs for both outcomes, but leaves an --output folder alone so that a later run can resume in
  // it.
  if (temporary) std::filesystem::remove_all(folder, error);
  if (!verdict) {
    report(verdict.error());
    return 1;
  }
  step("verdict", "OK: the setup program accepts what this server publishes");
  return 0;
}
#endif

}  // namespace molvane::release_tool
