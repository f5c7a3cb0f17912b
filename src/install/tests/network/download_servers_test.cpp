// download_package against nginx and the fault server, through the real transport
// (WinHTTP under Wine, libcurl natively): one table of server behaviours and outcomes,
// and one interrupted download resumed end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_file.h"
#include "molvane/delta.h"
#include "install/package_download.h"
#include "support/release_fixture.h"
#include "support/test_servers.h"
#include "support/test_support.h"
#include "install/tests/network/transport_under_test.h"

namespace molvane {
namespace {

using test::artifact_bytes;
using test::kFaultArtifactSize;

constexpr std::size_t N = kFaultArtifactSize;
constexpr std::size_t K = 120000;  // bytes kept from an earlier attempt
// Parentheses matter: std::string{64, 'd'} would be the two characters "@d", not 64 times d.
// Neither digest is computed from any bytes; together they name the delta files SetUp writes, and
// the rows that succeed show that download_package does not hold the bytes against kDigest.
const std::string kDigest(64, 'd');
const std::string kBaseDigest(64, 'b');

// Keeps each report in the order it came and answers with success, so reporting never gives the
// download a reason to stop.
class RecordingProgress final : public DownloadProgress {
 public:
  Status publish(const job::Downloading& progress) override {
    published.push_back(progress);
    return {};
  }
  std::vector<job::Downloading> published;
};

enum class Server { Nginx, Fault };
// PrefixOfArtifact is for bodies that overrun the package: how much was written before the refusal
// may depend on the sizes of the reads, so no exact length can be expected.
enum class After { Exactly, PrefixOfArtifact };

// The defaults describe a plain success: one request, nothing resumed, the whole artifact in the
// file. A row names just what differs. Designated initializers must follow the order of
// declaration, so moving a field here breaks the rows that name it.
struct Row {
  // A view, like message and curl_refusal: rows() fills them from text with static storage. The
  // fields built from local or computed strings own their bytes, since the locals are gone when
  // rows() returns.
  std::string_view name;
  Server server;
  std::string path;
  std::string before;
  std::optional<std::uint64_t> package_size = N;
  std::string_view message = {};  // empty: success
  // Compared in rows that expect success; in a failing row it has no effect.
  bool resumed = false;
  std::size_t requests = 1;       // 2: the single plain retry of a refused range answer
  std::string after = artifact_bytes(0, N);
  After after_rule = After::Exactly;
  // Passes a base to download_package, which then asks for the delta beside the package's path
  // instead of the package.
  bool delta = false;
  // libcurl refuses some answers itself, before the response reaches the download: then
  // open_get fails with curl's error, whose text begins with this.
  std::string_view curl_refusal = {};
};

// Just the beginning, because curl's error goes on after it. Rows with this text also give a
// message, which is what WinHTTP builds expect for the same answer.
constexpr std::string_view kCurlBadLength = "Weird server reply: Invalid Content-Length";

std::vector<Row> rows() {
  // Both are prefixes of one artifact, so a resume and a rewrite from the start leave the same
  // bytes. What tells them apart is resumed and requests: an appended 206 is true and 1, a 200 to
  // a range request false and 1, a refused range answer false and 2.
  const std::string whole = artifact_bytes(0, N), kept = artifact_bytes(0, K);
  const std::string request_failed = "安装包请求失败（HTTP ";
  // The /short.bin row, traced: the file holds 1000 bytes, so the range starts at 1000, where the
  // served file ends, and the answer is 416 with a length of 1000 instead of N. The plain retry is
  // answered with 1000 bytes, again not N, so the call fails after two requests.
  return {
      // nginx: real ranges.
      {.name = "plain GET", .server = Server::Nginx, .path = "/pkg.bin", .before = ""},
      {.name = "resume: 206 appends", .server = Server::Nginx, .path = "/pkg.bin", .before = kept, .resumed = true},
      {.name = "resume without a known size", .server = Server::Nginx, .path = "/pkg.bin", .before = kept,
       .package_size = std::nullopt, .resumed = true},
      {.name = "416: the file is already whole", .server = Server::Nginx, .path = "/pkg.bin", .before = whole,
       .resumed = true},
      {.name = "file longer than the package: no range, rewritten", .server = Server::Nginx, .path = "/pkg.bin",
       .before = whole + "xyz"},
      {.name = "404", .server = Server::Nginx, .path = "/missing.bin", .before = "",
       .message = "安装包请求失败（HTTP 404）", .after = ""},
      {.name = "416 of a shorter file than the release: one plain retry", .server = Server::Nginx,
       .path = "/short.bin", .before = artifact_bytes(0, 1000), .message = "响应与发布包大小不一致", .requests = 2,
       .after = artifact_bytes(0, 1000)},
      {.name = "delta artifact", .server = Server::Nginx, .path = "/files/setup.exe", .before = "",
       .package_size = 1000, .after = artifact_bytes(0, 900), .delta = true},
      {.name = "delta above nine tenths", .server = Server::Nginx, .path = "/big/setup.exe", .before = "",
       .package_size = 1000, .message = "增量包大小无效", .after = "", .delta = true},
      // The fault server: what nginx will not do.
      {.name = "206 from another start: plain retry", .server = Server::Fault, .path = "/start-mismatch",
       .before = kept, .requests = 2},
      {.name = "206 whose length disagrees: plain retry", .server = Server::Fault, .path = "/length-mismatch",
       .before = kept, .requests = 2},
      {.name = "416 without Content-Range: plain retry", .server = Server::Fault, .path = "/416-no-range",
       .before = kept, .requests = 2},
      {.name = "416 with another length: plain retry", .server = Server::Fault, .path = "/416-other", .before = kept,
       .requests = 2},
      {.name = "200 to a range request: rewritten", .server = Server::Fault, .path = "/ignore-range",
       .before = kept},
      {.name = "206 to a plain request", .server = Server::Fault, .path = "/206-always", .before = "",
       .message = "安装包请求失败（HTTP 206）", .after = ""},
      {.name = "gzip on a range request: no retry, the kept bytes stay", .server = Server::Fault, .path = "/gzip",
       .before = kept, .message = "服务器对安装包使用了不支持的传输编码", .after = kept},
      {.name = "IDENTITY in capitals", .server = Server::Fault, .path = "/identity-caps", .before = ""},
      {.name = "Content-Length +N", .server = Server::Fault, .path = "/content-length/plus", .before = ""},
      {.name = "Content-Length empty", .server = Server::Fault, .path = "/content-length/empty", .before = "",
       .message = "cannot parse integer from empty string", .after = "", .curl_refusal = kCurlBadLength},
      {.name = "Content-Length with a letter", .server = Server::Fault, .path = "/content-length/letters",
       .before = "", .message = "invalid digit found in string", .after = ""},
      {.name = "Content-Length -1", .server = Server::Fault, .path = "/content-length/minus", .before = "",
       .message = "invalid digit found in string", .after = "", .curl_refusal = kCurlBadLength},
      {.name = "Content-Length 2^64", .server = Server::Fault, .path = "/content-length/huge", .before = "",
       .message = "number too large to fit in target type", .after = ""},
      {.name = "body cut one byte short", .server = Server::Fault, .path = "/cut", .before = "",
       .message = "下载中断，可重试", .after = artifact_bytes(0, N - 1)},
      {.name = "body longer than its Content-Length: the length ends it", .server = Server::Fault,
       .path = "/longer-than-length", .before = ""},
      {.name = "body without a length, longer than the package", .server = Server::Fault, .path = "/longer",
       .before = "", .message = "安装包超过预期大小", .after_rule = After::PrefixOfArtifact},
      {.name = "endless body", .server = Server::Fault, .path = "/endless", .before = "",
       .message = "安装包超过预期大小", .after_rule = After::PrefixOfArtifact},
      {.name = "slow drip", .server = Server::Fault, .path = "/drip", .before = ""},
      {.name = "500", .server = Server::Fault, .path = "/500", .before = "", .message = "安装包请求失败（HTTP 500）",
       .after = ""},
      {.name = "Content-Range of 127 characters", .server = Server::Fault, .path = "/range-width/127",
       .before = kept, .resumed = true},
      {.name = "Content-Range of 128 characters is absent: plain retry", .server = Server::Fault,
       .path = "/range-width/128", .before = kept, .requests = 2},
      {.name = "Content-Range of 200 characters is absent: plain retry", .server = Server::Fault,
       .path = "/range-width/200", .before = kept, .requests = 2},
      {.name = "redirect to https is followed", .server = Server::Fault, .path = "/redirect-https/pkg.bin",
       .before = ""},
  };
}

class DownloadServers : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, and writes the same files again each time. A skip here
  // returns at once and keeps the test body from running, so the bodies may use servers_ and
  // transport_ without checking them.
  void SetUp() override {
    servers_ = test::test_servers();
    if (!servers_) GTEST_SKIP() << "needs the test servers (run through test_servers.py)";
    transport_ = test::transport_under_test(*servers_);
    const std::string site = servers_->site;
    test::write_file(site + "/pkg.bin", artifact_bytes(0, N));
    test::write_file(site + "/short.bin", artifact_bytes(0, 1000));
    // An existing directory is no error, which the repeated runs need.
    std::filesystem::create_directories(site + "/files");
    std::filesystem::create_directories(site + "/big");
    // The delta rows ask for /files/setup.exe, which is not written: the request goes to this name
    // in the same directory. With a package size of 1000, 900 bytes is exactly nine tenths and
    // still accepted.
    test::write_file(site + "/files/" + kDigest + "." + kBaseDigest + ".tdelta", artifact_bytes(0, 900));
    // One byte over nine tenths of 1000, so the row expects a refusal with nothing written.
    test::write_file(site + "/big/" + kDigest + "." + kBaseDigest + ".tdelta", artifact_bytes(0, 901));
  }

  // Needs servers_ to be set. The fault rows use it too, so a package need not come from the
  // address of the manifest.
  [[nodiscard]] ReleaseConfig config() const {
    return ReleaseConfig{.manifest_address = parse_url(servers_->nginx_url + "/latest.json").value(),
                         .product_name = std::string(kProductName),
                         .public_key = {}};
  }

  std::optional<test::TestServers> servers_;
  std::unique_ptr<HttpTransport> transport_;
};

// A failed ASSERT leaves the whole test, so the rows after it do not run; a failed EXPECT lets
// them go on.
TEST_F(DownloadServers, Table) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(std::string(row.name) + " (" + row.path + ")");
    const bool fault = row.server == Server::Fault;
    const std::string base_url = fault ? servers_->fault_url : servers_->nginx_url;
    const std::string log = fault ? servers_->fault_log : servers_->nginx_log;
    // The logs keep growing from row to row, so the count has to be taken before the download and
    // subtracted afterwards.
    const std::size_t logged_before =
        fault ? test::log_lines(log).size() : test::nginx_log_lines(*transport_, *servers_).size();

    const VerifiedRelease release = test::unsigned_release(base_url + row.path, row.package_size, kDigest);
    // The file is then moved to its end, the position a caller is left with after an earlier
    // attempt wrote those bytes.
    test::MemoryFile file(row.before);
    (void)file.seek(row.before.size());
    RecordingProgress progress;
    // No file to read is needed: the delta is fetched but not applied, as the expected result is
    // the delta's own 900 bytes.
    BaseIdentity base{.digest_text = kBaseDigest, .file = nullptr, .size = 1};
    const auto outcome =
        download_package(config(), release, row.delta ? &base : nullptr, file, *transport_, progress);

    if (row.message.empty()) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      EXPECT_EQ(outcome->resumed, row.resumed);
    } else if (!test::kWinHttp && !row.curl_refusal.empty()) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_TRUE(outcome.error().message.starts_with(row.curl_refusal)) << outcome.error().message;
      EXPECT_EQ(outcome.error().kind, ErrorKind::OsError);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().message, row.message);
      EXPECT_EQ(outcome.error().kind, ErrorKind::InvalidData);
    }
    // A request more than expected shows too: its line is not later than the last expected one.
    const auto lines = fault ? test::wait_for_log_lines(log, logged_before + row.requests)
                             : test::nginx_log_lines(*transport_, *servers_);
    // With 7 lines logged before, a row with one retry must end at 9.
    EXPECT_EQ(lines.size() - logged_before, row.requests);
    if (row.after_rule == After::Exactly) {
      EXPECT_EQ(file.bytes().size(), row.after.size());
      // Compared inside EXPECT_TRUE so that a mismatch does not print two whole artifacts; the
      // sizes above give the numbers.
      EXPECT_TRUE(file.bytes() == row.after) << "the file holds other bytes";
    } else {
      // Even an endless body must not put a byte past the package size into the file. An empty
      // file would pass both checks.
      EXPECT_LE(file.bytes().size(), N);
      EXPECT_TRUE(file.bytes() == artifact_bytes(0, file.bytes().size())) << "not a prefix of the artifact";
    }
  }
}

// What every request carries besides its target and range, as the server logs it.
constexpr std::string_view kRequestHeaders = " identity \"MOLVANE Setup\"";

TEST_F(DownloadServers, RequestsAsTheServerSeesThem) {
  // The query goes with the path; offset 0 sends no range, 1234 an open range from 1234.
  const VerifiedRelease release = test::unsigned_release(servers_->nginx_url + "/pkg.bin?channel=x", N, kDigest);
  const std::size_t logged_before = test::nginx_log_lines(*transport_, *servers_).size();
  for (const std::size_t kept : {std::size_t{0}, std::size_t{1234}}) {
    test::MemoryFile file(artifact_bytes(0, kept));
    (void)file.seek(kept);
    RecordingProgress progress;
    ASSERT_TRUE(download_package(config(), release, nullptr, file, *transport_, progress).has_value());
  }
  const auto lines = test::nginx_log_lines(*transport_, *servers_);
  // Stops here on another count, since the next lines index into the log.
  ASSERT_EQ(lines.size(), logged_before + 2);
  // The fields are the request line, the range or "-" for none, the status, then the common
  // headers.
  EXPECT_EQ(lines[logged_before], "GET /pkg.bin?channel=x - 200" + std::string(kRequestHeaders));
  EXPECT_EQ(lines[logged_before + 1], "GET /pkg.bin?channel=x bytes=1234- 206" + std::string(kRequestHeaders));
}

TEST_F(DownloadServers, AnInterruptedDownloadResumesWhereItStopped) {
  // /story hangs up a plain GET after kFaultStoryCut bytes and honours ranges.
  const std::size_t cut = test::kFaultStoryCut;
  const VerifiedRelease release = test::unsigned_release(servers_->fault_url + "/story", N, kDigest);
  // One file object serves both calls, and nothing seeks between them: the second call has to find
  // its offset from the file alone.
  test::MemoryFile file("");
  RecordingProgress first_progress;
  const auto first = download_package(config(), release, nullptr, file, *transport_, first_progress);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "下载中断，可重试");
  ASSERT_EQ(file.bytes().size(), cut);
  EXPECT_TRUE(file.bytes() == artifact_bytes(0, cut));

  // The caller keeps the file; the next call starts at its end.
  RecordingProgress progress;
  const auto second = download_package(config(), release, nullptr, file, *transport_, progress);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_TRUE(second->resumed);
  EXPECT_TRUE(file.bytes() == artifact_bytes(0, N));
  // The count covers both calls, so the interrupted and the completed attempt make one flush
  // between them.
  EXPECT_EQ(file.flushes(), 1);
  ASSERT_FALSE(progress.published.empty());
  // The kept bytes count as downloaded from the first report on, but not towards the speed, which
  // starts at 0.
  EXPECT_EQ(progress.published.front(), (job::Downloading{.total = N, .downloaded = cut, .bytes_per_second = 0}));
  const auto lines = test::wait_for_log_lines(servers_->fault_log, 2);
  // Guards the subtraction below, which would wrap around on a shorter log.
  ASSERT_GE(lines.size(), 2u);
  // Taken from the end, as other tests may have logged before. The status is 200 although the body
  // was cut, because it was sent ahead of the body.
  EXPECT_EQ(lines[lines.size() - 2], "GET /story - 200" + std::string(kRequestHeaders));
  EXPECT_EQ(lines.back(), "GET /story bytes=" + std::to_string(cut) + "- 206" + std::string(kRequestHeaders));
}

TEST_F(DownloadServers, AnAddressOutsideThePolicyReachesNoServer) {
  // Drops the five characters of "https" and puts "http" in front of the rest, so the address
  // differs from an accepted one in nothing but its scheme.
  const std::string plain = "http" + servers_->nginx_url.substr(5);
  const std::size_t logged_before = test::nginx_log_lines(*transport_, *servers_).size();
  const VerifiedRelease release = test::unsigned_release(plain + "/pkg.bin", N, kDigest);
  test::MemoryFile file("");
  RecordingProgress progress;
  const auto outcome = download_package(config(), release, nullptr, file, *transport_, progress);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "发布地址无效");
  // The unchanged count shows that the refusal comes before any request, not from an answer of the
  // server.
  EXPECT_EQ(test::nginx_log_lines(*transport_, *servers_).size(), logged_before);
}

}  // namespace
}  // namespace molvane
