// The download's checks of an answer, its file rules, its progress and its speed, over a
// scripted transport, an in-memory file and an injected clock. The same behaviours against
// real servers are in the server tables (network tests).
#include "install/package_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "install/download_response.h"
#include "support/memory_file.h"
#include "support/release_fixture.h"
#include "support/scripted_http.h"

namespace molvane {
namespace {

using test::ScriptedResponse;
using test::ScriptedTransport;
using H = HttpHeader;

// The tests compare these texts with error().message character by character, so a change of
// wording in the download has to be repeated here.
constexpr std::string_view kUnsupportedEncoding = "服务器对安装包使用了不支持的传输编码";
constexpr std::string_view kBadRange = "服务器返回了无效的续传区间";
constexpr std::string_view kRangeLength = "续传响应长度不一致";
constexpr std::string_view kCacheSize = "缓存与发布包大小不一致";
constexpr std::string_view kTotal = "响应与发布包大小不一致";
constexpr std::string_view kDeltaSize = "增量包大小无效";
constexpr std::string_view kTooLong = "安装包超过预期大小";
constexpr std::string_view kCut = "下载中断，可重试";

// Two different letters keep the digests distinguishable: the delta address joins both, and
// swapping them would change the expected string.
const std::string kDigest(64, 'a');
const std::string kBaseDigest(64, 'b');

// Nothing here is verified: any key and signature serve.
ReleaseConfig config() {
  // value() throws if the address does not parse, so a bad literal fails the test at once instead
  // of passing an empty address on. The manifest lies under /v1/updates while the package lies at
  // the root, so an address derived from the wrong one would show.
  return ReleaseConfig{.manifest_address = parse_url("https://localhost:8443/v1/updates/desktop/stable/latest.json").value(),
                       .product_name = std::string(kProductName),
                       .public_key = {}};
}

// An empty size is a release that does not state how large its package is. The download then has
// to take the total from the answer's headers, or do without one and hold the count to the
// ceiling.
VerifiedRelease release_with(std::optional<std::uint64_t> size) {
  return test::unsigned_release("https://localhost:8443/p.exe", size, kDigest);
}

// Records every publication; fails with Cancelled from the publication numbered cancel_at.
class RecordingProgress final : public DownloadProgress {
 public:
  // The check runs before the push, so published.size() is the index of the publication being
  // offered. With cancel_at = 1 the first is stored and the second refused. A refused one is not
  // stored, so the size stays at 1 and later calls are refused too.
  Status publish(const job::Downloading& progress) override {
    if (cancel_at && published.size() == *cancel_at) return std::unexpected(make_error(ErrorKind::Cancelled, "cancelled"));
    published.push_back(progress);
    return {};
  }
  std::vector<job::Downloading> published;
  // Counted from zero; empty means that no publication is refused.
  std::optional<std::size_t> cancel_at;
};

// Each reading of the clock moves it on by `step`.
class SteppingClock final : public MonotonicClock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
  // Returns the reading from before the step. With 70 ms the readings are 1.00 s, 1.07 s, 1.14 s,
  // so the n-th call after the first lies exactly n steps after it. An additional clock call
  // anywhere in the download would shift the expected publications.
  std::chrono::nanoseconds now() const override {
    const auto now = now_;
    now_ += step_;
    return now;
  }

 private:
  std::chrono::nanoseconds step_;
  // Mutable because now() is const in the interface, yet must advance the time. The start is not
  // zero, so code that took the raw reading for elapsed time would give wrong results.
  mutable std::chrono::nanoseconds now_{1'000'000'000};
};

// The pattern repeats after 26 bytes: index 25 gives 'z' and index 26 gives 'a' again. 65,536 is
// 26 * 2520 + 16, so neighbouring download chunks start at different letters, and a repeated or
// swapped chunk changes the comparison. Another `first` makes a kept prefix differ from the body.
std::string bytes_of(std::size_t count, char first = 'a') {
  std::string text(count, ' ');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>(first + i % 26);
  return text;
}

TEST(PackageDownload, ContentLengthNumberRule) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
    std::string_view message;
  };
  // One leading plus and leading zeros are allowed, spaces and a minus are not. The largest
  // accepted value is 2^64 - 1, and one more is too large. The last row fixes the order of errors:
  // twenty nines overflow at the twentieth digit, before the x is reached, so the overflow is
  // reported and not the bad digit.
  const Case cases[] = {
      {"5", 5, ""},
      {"+5", 5, ""},
      {"0", 0, ""},
      {"007", 7, ""},
      {"18446744073709551615", 18446744073709551615u, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"5 ", std::nullopt, "invalid digit found in string"},
      {" 5", std::nullopt, "invalid digit found in string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"++5", std::nullopt, "invalid digit found in string"},
      {"0x10", std::nullopt, "invalid digit found in string"},
      {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"99999999999999999999x", std::nullopt, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_decimal_u64(c.text);
    if (c.value) {
      // The streamed parsed.error() is evaluated only when the assertion fails. That matters
      // because error() may not be called on a result that holds a value.
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
      EXPECT_EQ(*parsed, *c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().message, c.message) << c.text;
      EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidData);
    }
  }
}

TEST(PackageDownload, ResumeOffsetRule) {
  struct Case {
    std::uint64_t length;
    std::optional<std::uint64_t> size;
    bool delta;
    std::uint64_t offset;
  };
  // A file up to and including the package size is resumed: 100 of 100 asks from offset 100, which
  // a 416 can then confirm. 101 of 100 cannot be a prefix, so the offset is 0. Without a size the
  // ceiling takes its place. For a delta the package size says nothing about the length of the
  // cached file, so 101 stays 101.
  const Case cases[] = {
      {0, 100, false, 0},           {40, 100, false, 40},
      {100, 100, false, 100},       {101, 100, false, 0},
      {101, std::nullopt, false, 101}, {kDownloadSizeCeiling, std::nullopt, false, kDownloadSizeCeiling},
      {kDownloadSizeCeiling + 1, std::nullopt, false, 0}, {101, 100, true, 101},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resume_offset_for(c.length, {.package_size = c.size, .delta = c.delta}), c.offset) << c.length;
  }
}

// One row: the file before, the release's size, the mode, what the server answers; the
// outcome, the requests sent (their offsets), what the file holds afterwards.
struct Row {
  std::string_view name;
  std::string before;
  std::optional<std::uint64_t> package_size;
  // Decides whether AnswersTable passes a base to the download, which turns the request into one
  // for a delta.
  bool delta;
  // Served in the order of the requests. A second answer is there either for the fallback to a
  // whole download or to show, through `offsets`, that no second request is made.
  std::vector<ScriptedResponse> answers;
  std::string_view message;  // empty: success
  // Compared in successful rows only; in failing rows the value has no effect.
  bool resumed;
  // Also fixes the number of requests: {40, 0} is a range request followed by a fallback for the
  // whole file, {40} is a range request whose result stands.
  std::vector<std::uint64_t> offsets;
  // Checked after failures as well. In the failing fallback rows it equals `before`, which shows
  // that the cached bytes are not discarded until an answer has been accepted.
  std::string after;
};

const std::string kPackage = bytes_of(100);
// Sets the header alone, independently of the body, so a row can announce 100 bytes and deliver 99
// or 101.
std::map<H, std::string> length(std::size_t n) { return {{H::ContentLength, std::to_string(n)}}; }
// Without `n` the answer has no Content-Length, and the range alone has to supply the total.
std::map<H, std::string> range(std::string value, std::optional<std::size_t> n = std::nullopt) {
  std::map<H, std::string> headers{{H::ContentRange, std::move(value)}};
  if (n) headers[H::ContentLength] = std::to_string(*n);
  return headers;
}

std::vector<Row> rows() {
  // The cut at 40 matches the good range: bytes 40-99/100 has 99 - 40 + 1 = 60 bytes, the length
  // of tail, and 99 is the total less one. The refused 206 rows change one of these numbers or the
  // spelling of the header.
  const std::string head = kPackage.substr(0, 40), tail = kPackage.substr(40);
  const ScriptedResponse whole{200, length(100), kPackage};
  // A range answer that does not fit the cached file leads to one whole request, and if that fails
  // too, its error is the result. In the bad range texts row the second 206 is well formed but
  // answers a plain request, hence HTTP 206. A refused encoding ends the download without a
  // fallback. For a package of 1000 bytes a delta passes from 116 up to 900 bytes. For one of 1
  // GiB nine tenths would be about 966 million bytes, so there the 512 MiB limit is what refuses
  // 536,870,913.
  return {
      {"plain download", "", 100, false, {whole}, "", false, {0}, kPackage},
      {"resumed with 206", head, 100, false, {{206, range("bytes 40-99/100", 60), tail}}, "", true, {40}, kPackage},
      {"206 without Content-Length", head, 100, false, {{206, range("bytes 40-99/100"), tail}}, "", true, {40}, kPackage},
      {"206 start not the offset falls back", head, 100, false,
       {{206, range("bytes 41-99/100", 59), tail}, whole}, "", false, {40, 0}, kPackage},
      {"206 length disagrees, fallback fails too", head, 100, false,
       {{206, range("bytes 40-99/100", 61), tail}, {404, {}, ""}}, "安装包请求失败（HTTP 404）", false, {40, 0}, head},
      {"206 bad range texts", head, 100, false,
       {{206, range("Bytes 40-99/100"), tail}, {206, range("bytes 40-99/100"), tail}}, "安装包请求失败（HTTP 206）",
       false, {40, 0}, head},
      {"206 end not total - 1", head, 100, false, {{206, range("bytes 40-98/100"), tail}, whole}, "", false, {40, 0},
       kPackage},
      {"206 star total", head, 100, false, {{206, range("bytes 40-99/*"), tail}, whole}, "", false, {40, 0}, kPackage},
      {"206 total disagrees with the release", head, 100, false,
       {{206, range("bytes 40-100/101"), tail}, {404, {}, ""}}, "安装包请求失败（HTTP 404）", false, {40, 0}, head},
      {"416 confirms the whole file", kPackage, 100, false, {{416, range("bytes */100"), ""}}, "", true, {100},
       kPackage},
      {"416 another total", kPackage, 100, false, {{416, range("bytes */99"), ""}, whole}, "", false, {100, 0},
       kPackage},
      {"416 smaller than the package", head, 100, false, {{416, range("bytes */40"), ""}, whole}, "", false, {40, 0},
       kPackage},
      {"416 without Content-Range", head, 100, false, {{416, {}, ""}, {416, {}, ""}}, "安装包请求失败（HTTP 416）",
       false, {40, 0}, head},
      {"server ignores the range", head, 100, false, {whole}, "", false, {40}, kPackage},
      {"file longer than the package: no range", bytes_of(150), 100, false, {whole}, "", false, {0}, kPackage},
      {"gzip on a range request: no fallback", head, 100, false,
       {{206, {{H::ContentEncoding, "gzip"}, {H::ContentRange, "bytes 40-99/100"}}, tail}}, kUnsupportedEncoding,
       false, {40}, head},
      {"IDENTITY accepted", "", 100, false, {{200, {{H::ContentEncoding, "IDENTITY"}}, kPackage}}, "", false, {0},
       kPackage},
      {"identity with a space refused", "", 100, false, {{200, {{H::ContentEncoding, "identity "}}, kPackage}},
       kUnsupportedEncoding, false, {0}, ""},
      {"Content-Length +100", "", 100, false, {{200, {{H::ContentLength, "+100"}}, kPackage}}, "", false, {0},
       kPackage},
      {"Content-Length empty", "", 100, false, {{200, {{H::ContentLength, ""}}, kPackage}},
       "cannot parse integer from empty string", false, {0}, ""},
      {"bad Content-Length on a 404 names the parser", "", 100, false, {{404, {{H::ContentLength, "5 "}}, ""}},
       "invalid digit found in string", false, {0}, ""},
      {"bad Content-Length on a 206 falls back", head, 100, false,
       {{206, {{H::ContentLength, "-1"}, {H::ContentRange, "bytes 40-99/100"}}, tail}, whole}, "", false, {40, 0},
       kPackage},
      // Only a 206 or a 416 answers the range: any other status keeps its error, offsets {40}.
      {"200 to a range request, bad Content-Length: no fallback", head, 100, false,
       {{200, {{H::ContentLength, "5 "}}, kPackage}, whole}, "invalid digit found in string", false, {40}, head},
      {"404 to a range request, bad Content-Length: no fallback", head, 100, false,
       {{404, {{H::ContentLength, "-1"}}, ""}, whole}, "invalid digit found in string", false, {40}, head},
      {"200 to a range request, another total: no fallback", head, 100, false,
       {{200, length(101), kPackage + "x"}, whole}, kTotal, false, {40}, head},
      // END + 1 = TOTAL and START = the offset, but nothing lies after START.
      {"206 total not above start falls back", head, std::nullopt, false,
       {{206, range("bytes 40-39/40"), ""}, whole}, "", false, {40, 0}, kPackage},
      {"206 to a plain request", "", 100, false, {{206, range("bytes 0-99/100"), kPackage}},
       "安装包请求失败（HTTP 206）", false, {0}, ""},
      {"404", "", 100, false, {{404, {}, ""}}, "安装包请求失败（HTTP 404）", false, {0}, ""},
      {"announced total differs from the package", "", 100, false, {{200, length(101), kPackage + "x"}}, kTotal,
       false, {0}, ""},
      {"announced total 0", "", std::nullopt, false, {{200, length(0), ""}}, kTotal, false, {0}, ""},
      {"announced total above 1 GiB", "", std::nullopt, false, {{200, length(kDownloadSizeCeiling + 1), ""}}, kTotal,
       false, {0}, ""},
      {"body one byte short", "", 100, false, {{200, length(100), kPackage.substr(0, 99)}}, kCut, false, {0},
       kPackage.substr(0, 99)},
      {"body longer than announced", "", 100, false, {{200, length(100), kPackage + "x"}}, kTooLong, false, {0}, ""},
      {"no length, size known: the size is the total", "", 100, false, {{200, {}, kPackage.substr(0, 99)}}, kCut,
       false, {0}, kPackage.substr(0, 99)},
      {"no length, no size: the body is the artifact", "", std::nullopt, false, {{200, {}, kPackage}}, "", false, {0},
       kPackage},
      {"empty body", "", std::nullopt, false, {{200, {}, ""}}, kCut, false, {0}, ""},
      {"delta 115 bytes", "", 1000, true, {{200, length(115), bytes_of(115)}}, kDeltaSize, false, {0}, ""},
      {"delta 116 bytes", "", 1000, true, {{200, length(116), bytes_of(116)}}, "", false, {0}, bytes_of(116)},
      {"delta nine tenths", "", 1000, true, {{200, length(900), bytes_of(900)}}, "", false, {0}, bytes_of(900)},
      {"delta above nine tenths", "", 1000, true, {{200, length(901), bytes_of(901)}}, kDeltaSize, false, {0}, ""},
      {"delta of unknown length", "", 1000, true, {{200, {}, bytes_of(200)}}, kDeltaSize, false, {0}, ""},
      {"delta above 512 MiB", "", kDownloadSizeCeiling, true, {{200, length(536870913), ""}}, kDeltaSize, false, {0},
       ""},
  };
}

TEST(PackageDownload, AnswersTable) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(std::string(row.name));
    const ReleaseConfig cfg = config();
    const VerifiedRelease release = release_with(row.package_size);
    test::MemoryFile file(row.before);
    (void)file.seek(row.before.size());  // an opened cache file is at its end
    ScriptedTransport transport(row.answers);
    RecordingProgress progress;
    // The base has no file: the rows expect the download to manage with its identity alone, and a
    // non-null pointer is what selects the delta.
    BaseIdentity base{.digest_text = kBaseDigest, .file = nullptr, .size = 1};
    const auto outcome = download_package(cfg, release, row.delta ? &base : nullptr, file, transport, progress);
    if (row.message.empty()) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      // A 200 to a range request succeeds with resumed false, because the file is rewritten from
      // the start; a confirming 416 counts as resumed although no body follows.
      EXPECT_EQ(outcome->resumed, row.resumed);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().message, row.message);
    }
    std::vector<std::uint64_t> offsets;
    for (const auto& sent : transport.sent()) offsets.push_back(sent.resume_offset);
    EXPECT_EQ(offsets, row.offsets);
    EXPECT_EQ(file.bytes(), row.after);
    // Counts responses still alive after the return. This includes a refused range answer, which
    // must be released as well as the fallback's.
    EXPECT_EQ(transport.open_responses(), 0);
  }
}

TEST(PackageDownload, DeltaAddressAndItsFailure) {
  const ReleaseConfig cfg = config();
  BaseIdentity base{.digest_text = kBaseDigest, .file = nullptr, .size = 1};
  {
    test::MemoryFile file("");
    ScriptedTransport transport({{200, length(116), bytes_of(116)}});
    RecordingProgress progress;
    // 116 bytes is the smallest delta accepted for a package of 1000, so this answer passes the
    // size rule and the test is about the address.
    ASSERT_TRUE(download_package(cfg, release_with(1000), &base, file, transport, progress).has_value());
    ASSERT_EQ(transport.sent().size(), 1u);
    EXPECT_EQ(transport.sent()[0].address, "https://localhost:8443/" + kDigest + "." + kBaseDigest + ".tdelta");
  }
  VerifiedRelease no_digest = release_with(1000);
  // The delta's name begins with the package digest, so without one no address can be formed. The
  // download has to stop before the transport is used, which the empty list of sent requests
  // confirms.
  no_digest.package_digest.reset();
  test::MemoryFile file("");
  ScriptedTransport transport({});
  RecordingProgress progress;
  const auto outcome = download_package(cfg, no_digest, &base, file, transport, progress);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "missing installer hash");
  EXPECT_TRUE(transport.sent().empty());
}

TEST(PackageDownload, FailuresOfTheLayersBelowPassUnchanged) {
  const ReleaseConfig cfg = config();
  const SetupError os = os_error_from_text(12002, "The operation timed out");
  struct Case {
    std::string_view name;
    ScriptedResponse answer;
  };
  // Both answers announce 100 bytes. One fails when the status is asked for, the other carries 30
  // bytes and a read error. The system error has to come through in both cases, not the text for
  // an interrupted download that a merely short body gives.
  ScriptedResponse status_fails{200, length(100), ""};
  status_fails.status_error = os;
  ScriptedResponse read_fails{200, length(100), kPackage.substr(0, 30)};
  read_fails.read_error = os;
  for (const auto& c : {Case{"status", status_fails}, Case{"read", read_fails}}) {
    SCOPED_TRACE(std::string(c.name));
    // Ten cached bytes make this a range request, the situation in which a fallback is possible at
    // all. The single sent request then shows that a system error does not trigger one.
    test::MemoryFile file(kPackage.substr(0, 10));
    (void)file.seek(10);
    ScriptedTransport transport({c.answer});
    RecordingProgress progress;
    const auto outcome = download_package(cfg, release_with(100), nullptr, file, transport, progress);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, ErrorKind::OsError);
    EXPECT_EQ(outcome.error().os_code, 12002u);
    EXPECT_EQ(transport.sent().size(), 1u) << "no fallback";
    EXPECT_EQ(transport.open_responses(), 0);
  }
  // A refused address reaches no server.
  VerifiedRelease plain_http = release_with(100);
  // parse_url accepts this address, since value() would throw otherwise, so the refusal comes from
  // the download itself.
  plain_http.package_address = parse_url("http://localhost/p.exe").value();
  test::MemoryFile file("");
  ScriptedTransport transport({});
  RecordingProgress progress;
  const auto outcome = download_package(cfg, plain_http, nullptr, file, transport, progress);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "发布地址无效");
}

TEST(PackageDownload, ProgressAtMostEvery200MillisecondsWithTheSpeedFormula) {
  // 10 reads of 65,536 bytes (the buffer size), each taking 70 ms by the clock: a
  // publication at the start and then after every third read.
  const std::size_t kChunks = 10;
  const std::string body = bytes_of(kDownloadBufferSize * kChunks);
  const std::string kept = bytes_of(1000, 'k');
  test::MemoryFile file(kept);
  (void)file.seek(kept.size());
  // 1000 kept bytes plus 655,360 in the body give 656,360, so the range header below reads bytes
  // 1000-656359/656360.
  const std::uint64_t total = kept.size() + body.size();
  ScriptedTransport transport(
      {{206, range("bytes 1000-" + std::to_string(total - 1) + "/" + std::to_string(total), body.size()), body}});
  RecordingProgress progress;
  SteppingClock clock(std::chrono::milliseconds(70));
  // The release states no size, so the published total can only come from the answer.
  const auto outcome =
      download_package(config(), release_with(std::nullopt), nullptr, file, transport, progress, clock);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_TRUE(outcome->resumed);
  // One flush for the whole download, not one per chunk.
  EXPECT_EQ(file.flushes(), 1);

  // Clock readings: the start, then one per read of data. Read k (from 1) reads at
  // 70 ms * k; a publication happens when that is at least 200 ms after the last one.
  ASSERT_EQ(progress.published.size(), 1u + 3u);
  // The bytes already in the file count as downloaded from the start, but the speed is 0 because
  // nothing has been transferred yet.
  EXPECT_EQ(progress.published[0], (job::Downloading{.total = total, .downloaded = 1000, .bytes_per_second = 0}));
  const std::uint64_t per_210ms = bytes_per_second(3 * kDownloadBufferSize, std::chrono::milliseconds(210));
  EXPECT_EQ(per_210ms, 936228u);  // 196,608 bytes / 0.21 s, truncated
  for (std::size_t i = 1; i < progress.published.size(); ++i) {
    // Reads 3, 6 and 9 fall at 210, 420 and 630 ms, giving 197,608, then 394,216, then 590,824
    // bytes. Read 10 comes at 700 ms, only 70 ms after the last publication, so the final count of
    // 656,360 is not published even though the download succeeds.
    EXPECT_EQ(progress.published[i].downloaded, 1000 + 3 * i * kDownloadBufferSize);
    EXPECT_EQ(progress.published[i].total, total);
    // The pace is steady, so the speed is the same whether it is taken since the start or since
    // the previous publication. The 1000 kept bytes must not enter it, or the first value would be
    // higher.
    EXPECT_EQ(progress.published[i].bytes_per_second, per_210ms);
  }
}

TEST(PackageDownload, SpeedFormula) {
  using std::chrono::nanoseconds;
  // The division is by seconds: 1 byte in 0.2 s is 5 bytes per second. The last three checks fix
  // the ends of the range. Converting a negative, infinite or too large floating-point value to an
  // unsigned integer is undefined in C++, so the result has to be clamped first.
  EXPECT_EQ(bytes_per_second(1000, std::chrono::seconds(1)), 1000u);
  EXPECT_EQ(bytes_per_second(1, nanoseconds(200'000'000)), 5u);
  EXPECT_EQ(bytes_per_second(3, nanoseconds(1'500'000'000)), 2u);  // 2.0
  EXPECT_EQ(bytes_per_second(0, nanoseconds(250'000'000)), 0u);
  EXPECT_EQ(bytes_per_second(1, nanoseconds(-1)), 0u);  // negative gives 0
  EXPECT_EQ(bytes_per_second(~0ull, nanoseconds(1)), ~0ull);  // beyond the range: the maximum
  EXPECT_EQ(bytes_per_second(1, nanoseconds(0)), ~0ull);  // 1 / 0 is +infinity
}

TEST(PackageDownload, CancelledAtAPublicationKeepsThePartialFile) {
  const std::string body = bytes_of(kDownloadBufferSize * 4);
  test::MemoryFile file("");
  ScriptedTransport transport({{200, length(body.size()), body}});
  RecordingProgress progress;
  progress.cancel_at = 1;  // the start is published, the first progress publication is refused
  SteppingClock clock(std::chrono::milliseconds(150));
  const auto outcome = download_package(config(), release_with(body.size()), nullptr, file, transport, progress, clock);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
  // The second chunk is in the file although the publication after it was refused: a chunk is
  // written before progress is reported. The bytes kept match the count that was offered, and a
  // later run can resume from them.
  EXPECT_EQ(file.bytes(), body.substr(0, 2 * kDownloadBufferSize));  // 150 ms, then 300 ms: publish
  // A cancelled download returns before the flush that ends a successful one.
  EXPECT_EQ(file.flushes(), 0);
  EXPECT_EQ(transport.open_responses(), 0);
}

TEST(PackageDownload, CancelledBeforeTheFirstReadWritesNothing) {
  test::MemoryFile file(kPackage.substr(0, 40));
  (void)file.seek(40);
  ScriptedTransport transport({{206, range("bytes 40-99/100"), kPackage.substr(40)}});
  RecordingProgress progress;
  // Refuses the publication at the start, which comes after the 206 has been accepted and before
  // any body is read. The 40 cached bytes therefore have to survive unchanged.
  progress.cancel_at = 0;
  const auto outcome = download_package(config(), release_with(100), nullptr, file, transport, progress);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(file.bytes(), kPackage.substr(0, 40));
}

TEST(PackageDownload, PublishesIntoTheJobState) {
  JobStateStore store;
  JobStateProgress progress(store);
  ASSERT_TRUE(progress.publish({.total = 5, .downloaded = 2, .bytes_per_second = 1}).has_value());
  EXPECT_EQ(store.snapshot(), JobState(job::Downloading{.total = 5, .downloaded = 2, .bytes_per_second = 1}));
  // After a close request the store refuses further progress with Cancelled. This is the real
  // counterpart of cancel_at in RecordingProgress: publishing is the point at which a running
  // download learns that it should stop.
  store.request_close();
  const auto refused = progress.publish({.total = 5, .downloaded = 3, .bytes_per_second = 1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Cancelled);
}

// The size rules at their edges, on the answer alone (a body of 1 GiB is not needed to
// see which totals are allowed).
TEST(PackageDownload, TotalsAtTheCeilingAndDeltasAt512MiB) {
  constexpr std::uint64_t kGiB = kDownloadSizeCeiling;
  constexpr std::uint64_t kDeltaMax = 536870912;
  // Ties the ceiling to the figure in the case names, so changing the constant stops the build
  // here instead of leaving the names wrong.
  static_assert(kGiB == 1073741824);
  struct Case {
    std::string_view name;
    ScriptedResponse answer;
    std::uint64_t offset;
    ExpectedArtifact expected;
    std::optional<std::uint64_t> total;  // nothing: refused with `message`
    std::string_view message;
  };
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  // An empty ExpectedArtifact has no package size, leaving the ceiling as the limit. The accepted
  // range ends at 1073741823 for a total of 1073741824. The 416 case needs an offset equal to its
  // total, because it confirms that the file is already complete.
  const Case cases[] = {
      {"200 of exactly 1 GiB", {200, {{H::ContentLength, n(kGiB)}}}, 0, {}, kGiB, ""},
      {"200 of 1 GiB + 1", {200, {{H::ContentLength, n(kGiB + 1)}}}, 0, {}, std::nullopt, kTotal},
      {"206 up to exactly 1 GiB", {206, range("bytes 40-" + n(kGiB - 1) + "/" + n(kGiB))}, 40, {}, kGiB, ""},
      {"206 up to 1 GiB + 1", {206, range("bytes 40-" + n(kGiB) + "/" + n(kGiB + 1))}, 40, {}, std::nullopt, kTotal},
      {"416 confirming exactly 1 GiB", {416, range("bytes */" + n(kGiB))}, kGiB, {}, kGiB, ""},
      {"package of exactly 1 GiB", {200, {{H::ContentLength, n(kGiB)}}}, 0, {.package_size = kGiB}, kGiB, ""},
      {"delta of exactly 512 MiB", {200, {{H::ContentLength, n(kDeltaMax)}}}, 0,
       {.package_size = kGiB, .delta = true}, kDeltaMax, ""},
      {"delta of 512 MiB + 1", {200, {{H::ContentLength, n(kDeltaMax + 1)}}}, 0,
       {.package_size = kGiB, .delta = true}, std::nullopt, kDeltaSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    ScriptedTransport transport({c.answer});
    // The response is opened directly and then examined without download_package, so no fallback
    // can replace the first refusal. That makes the text for a 206 above the ceiling visible,
    // whereas a table row shows the outcome of the second request.
    auto response = transport.open_get(config(), parse_url("https://localhost:8443/p.exe").value(), c.offset);
    ASSERT_TRUE(response.has_value());
    const auto plan = examine_response(**response, c.offset, c.expected);
    if (c.total) {
      ASSERT_TRUE(plan.has_value()) << plan.error().error.message;
      EXPECT_EQ(plan->total, c.total);
    } else {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().error.message, c.message);
    }
  }
}

// A 200 whose body is `size` bytes of no particular content, handed out without being held.
class UnstoredBodyTransport final : public HttpTransport {
 public:
  explicit UnstoredBodyTransport(std::uint64_t size) : size_(size) {}
  Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig&, const Url&, std::uint64_t) override {
    return std::make_unique<Body>(size_);
  }

 private:
  class Body final : public HttpResponse {
   public:
    explicit Body(std::uint64_t size) : remaining_(size) {}
    Result<std::uint32_t> status_code() override { return 200; }
    // With no headers at all there is neither a total nor a content encoding to check.
    std::optional<std::string> header_text(HttpHeader) override { return std::nullopt; }
    // Leaves the buffer's contents alone and reports only a count. Once `remaining_` is 0 it
    // returns 0, which ends the body. The minimum is taken in 64 bits before the cast, so a large
    // remainder is not cut off where size_t is narrower.
    Result<std::size_t> read_body(std::span<std::uint8_t> buffer) override {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
      remaining_ -= count;
      return count;
    }

   private:
    std::uint64_t remaining_;
  };
  std::uint64_t size_;
};

// Counts what is written and keeps nothing.
class CountingFile final : public WritableFile {
 public:
  Result<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
  // A length of 0 matches a fresh cache file, so there is nothing to resume.
  Result<std::uint64_t> length() override { return std::uint64_t{0}; }
  Status seek(std::uint64_t) override { return {}; }
  Status truncate() override { return {}; }
  Status write_all(std::span<const std::uint8_t> data) override {
    written += data.size();
    return {};
  }
  Status flush() override { return {}; }
  std::uint64_t written = 0;
};

TEST(PackageDownload, WithoutATotalTheCountStopsAt1GiB) {
  // Neither Content-Length nor a package size: the running count is held to the ceiling.
  for (const std::uint64_t size : {kDownloadSizeCeiling, kDownloadSizeCeiling + 1}) {
    SCOPED_TRACE(size);
    UnstoredBodyTransport transport(size);
    CountingFile file;
    RecordingProgress progress;
    // 1 GiB is exactly 16,384 buffers of 65,536 bytes. One byte more arrives as a chunk of its
    // own, and since that chunk is refused before writing, the file still counts exactly 1 GiB.
    const auto outcome = download_package(config(), release_with(std::nullopt), nullptr, file, transport, progress);
    if (size == kDownloadSizeCeiling) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      EXPECT_EQ(file.written, size);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().message, kTooLong);
      EXPECT_EQ(file.written, kDownloadSizeCeiling) << "the chunk that crossed the ceiling is not written";
    }
  }
}

// Hands out the given readings in order.
class ScriptedClock final : public MonotonicClock {
 public:
  explicit ScriptedClock(std::vector<std::chrono::nanoseconds> readings) : readings_(std::move(readings)) {}
  // Running past the script is a test failure, but the last reading is repeated so that the
  // download can finish. The list must hold at least one reading, as back() on an empty vector is
  // undefined. Too few calls are not noticed here.
  std::chrono::nanoseconds now() const override {
    EXPECT_LT(next_, readings_.size()) << "more clock readings than scripted";
    return next_ < readings_.size() ? readings_[next_++] : readings_.back();
  }

 private:
  std::vector<std::chrono::nanoseconds> readings_;
  mutable std::size_t next_ = 0;
};

TEST(PackageDownload, APublicationOnceAtLeast200MillisecondsHavePassed) {
  using std::chrono::nanoseconds;
  // The start, then one reading per read of data: 1 ns short of 200 ms, exactly 200 ms,
  // 1 ns short of 200 ms after that, exactly 200 ms after that, and 100 ms more.
  ScriptedClock clock({nanoseconds(0), nanoseconds(199'999'999), nanoseconds(200'000'000), nanoseconds(399'999'999),
                       nanoseconds(400'000'000), nanoseconds(500'000'000)});
  const std::size_t kChunks = 5;
  // Five full chunks and the start use up the six readings, so a further call of the clock, for
  // instance at the end of the body, would fail the test.
  const std::string body = bytes_of(kDownloadBufferSize * kChunks);
  test::MemoryFile file("");
  ScriptedTransport transport({{200, length(body.size()), body}});
  RecordingProgress progress;
  const auto outcome = download_package(config(), release_with(body.size()), nullptr, file, transport, progress, clock);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const std::uint64_t total = body.size();
  // 131,072 bytes in 0.2 s are 655,360 bytes per second.
  const std::uint64_t two_chunks_in_200ms = bytes_per_second(2 * kDownloadBufferSize, nanoseconds(200'000'000));
  EXPECT_EQ(two_chunks_in_200ms, 655360u);
  // Chunk 1 is 1 ns early, chunk 2 is due. Chunk 3 is again 1 ns early, because the wait counts
  // from the publication at 200 ms, and chunk 4 is due at 400 ms. Chunk 5 follows after 100 ms and
  // gets none.
  const std::vector<job::Downloading> expected = {
      {.total = total, .downloaded = 0, .bytes_per_second = 0},
      {.total = total, .downloaded = 2 * kDownloadBufferSize, .bytes_per_second = two_chunks_in_200ms},
      {.total = total, .downloaded = 4 * kDownloadBufferSize, .bytes_per_second = two_chunks_in_200ms},
  };
  EXPECT_EQ(progress.published, expected);
}

// A file whose one named operation fails with a system error; the rest as MemoryFile.
class FailingFile final : public WritableFile {
 public:
  enum class Operation { Truncate, Seek, Write, Flush };
  FailingFile(std::string bytes, Operation failing) : file_(std::move(bytes)), failing_(failing) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return file_.read(buffer); }
  Result<std::uint64_t> length() override { return file_.length(); }
  // The failing operation does not reach file_, so the in-memory contents and position stay as
  // they were.
  Status seek(std::uint64_t offset) override { return fail(Operation::Seek) ? failure() : file_.seek(offset); }
  Status truncate() override { return fail(Operation::Truncate) ? failure() : file_.truncate(); }
  Status write_all(std::span<const std::uint8_t> data) override {
    return fail(Operation::Write) ? failure() : file_.write_all(data);
  }
  Status flush() override { return fail(Operation::Flush) ? failure() : file_.flush(); }
  static SetupError error() { return os_error_from_text(112, "There is not enough space on the disk."); }

 private:
  [[nodiscard]] bool fail(Operation operation) const { return operation == failing_; }
  static Status failure() { return std::unexpected(error()); }
  test::MemoryFile file_;
  Operation failing_;
};

TEST(PackageDownload, AFailingFileOperationIsTheDownloadsError) {
  using Op = FailingFile::Operation;
  const std::pair<std::string_view, Op> cases[] = {
      {"truncate", Op::Truncate}, {"seek", Op::Seek}, {"write", Op::Write}, {"flush", Op::Flush}};
  for (const auto& [name, failing] : cases) {
    SCOPED_TRACE(std::string(name));
    // Even with an empty file and a plain 200 the download has to truncate, seek, write and flush.
    // If one of these calls were skipped, its case would succeed and fail the assertion below.
    FailingFile file("", failing);
    ScriptedTransport transport({{200, length(100), kPackage}});
    RecordingProgress progress;
    const auto outcome = download_package(config(), release_with(100), nullptr, file, transport, progress);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, ErrorKind::OsError);
    EXPECT_EQ(outcome.error().os_code, 112u);
    EXPECT_EQ(outcome.error().message, FailingFile::error().message);
    EXPECT_EQ(transport.open_responses(), 0);
  }
}

}  // namespace
}  // namespace molvane
