/*
 * Turns the server's answer into a TransferPlan, which says where writing starts, how long the
 * artifact is and whether it is already complete, or into a refusal that says whether a plain
 * request may follow. The offset comes from resume_offset_for, and examine_response must be given
 * the one the request was sent with: at zero it refuses 206 and 416, otherwise it compares their
 * ranges with it. Numbers in the headers go through parse_decimal_u64, so a malformed one cannot
 * slip in as zero.
 */
#include "install/download_response.h"

#include <limits>
#include <string>

#include "molvane/delta.h"
#include "molvane/delta_proof.h"
#include "molvane/text.h"

namespace molvane {
namespace {

constexpr std::string_view kUnsupportedEncoding = "服务器对安装包使用了不支持的传输编码";
constexpr std::string_view kBadResumeRange = "服务器返回了无效的续传区间";
constexpr std::string_view kResumeLengthMismatch = "续传响应长度不一致";
constexpr std::string_view kCacheSizeMismatch = "缓存与发布包大小不一致";
constexpr std::string_view kTotalMismatch = "响应与发布包大小不一致";
constexpr std::string_view kBadDeltaSize = "增量包大小无效";

std::unexpected<ResponseRefusal> refuse(std::string_view message, bool retry_without_range) {
  return std::unexpected(ResponseRefusal{invalid_data(std::string(message)), retry_without_range});
}

// "bytes START-END/TOTAL", answering a request from resume_offset.
std::optional<TransferPlan> parse_partial_range(std::string_view range, std::uint64_t resume_offset) {
  constexpr std::string_view kPrefix = "bytes ";
  if (range.size() < kPrefix.size() || !range.starts_with(kPrefix)) return std::nullopt;
  range.remove_prefix(kPrefix.size());
  const std::size_t slash = range.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view span = range.substr(0, slash);
  const std::size_t dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_decimal_u64(span.substr(0, dash));
  const auto end = parse_decimal_u64(span.substr(dash + 1));
  const auto total = parse_decimal_u64(range.substr(slash + 1));
  if (!start || !end || !total) return std::nullopt;
  // Any other start would join the new bytes to the kept ones at the wrong place.
  if (*start != resume_offset) return std::nullopt;
  // END is inclusive, and the answer must run to the end of the artifact: from offset 100, "bytes
  // 100-999/1000" passes, while "bytes 100-499/1000" does not. The test against the maximum comes
  // first because adding 1 to it would wrap to 0.
  if (*end == std::numeric_limits<std::uint64_t>::max() || *end + 1 != *total) return std::nullopt;
  // Catches an empty range: at offset 1000, "bytes 1000-999/1000" satisfies the test above but
  // holds no byte.
  if (*total <= *start) return std::nullopt;
  return TransferPlan{.start = *start, .total = *total, .complete = false};
}

// "bytes */TOTAL" with TOTAL equal to the offset: the file already holds everything.
bool confirms_complete_file(std::string_view range, std::uint64_t resume_offset) {
  constexpr std::string_view kPrefix = "bytes */";
  if (range.size() < kPrefix.size() || !range.starts_with(kPrefix)) return false;
  const auto total = parse_decimal_u64(range.substr(kPrefix.size()));
  return total && *total == resume_offset;
}

}  // namespace

Result<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(invalid_data("cannot parse integer from empty string"));
  // Just one sign is taken off, so "++5" fails at its second plus, and a lone "+" fails the next
  // test.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(invalid_data("invalid digit found in string"));
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(invalid_data("invalid digit found in string"));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit of
    // 5 gives exactly the maximum and passes; a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (kMax - digit) / 10) return std::unexpected(invalid_data("number too large to fit in target type"));
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t resume_offset_for(std::uint64_t file_length, const ExpectedArtifact& expected) {
  if (file_length > kDownloadSizeCeiling) return 0;
  // A delta is not measured against package_size, which describes the package it rebuilds. A file
  // of exactly the package size keeps its offset, so that a 416 can confirm it as complete.
  if (!expected.delta && expected.package_size && file_length > *expected.package_size) return 0;
  return file_length;
}

std::expected<TransferPlan, ResponseRefusal> examine_response(HttpResponse& response, std::uint64_t resume_offset,
                                                             const ExpectedArtifact& expected) {
  // 1. The status; a failed query is the system's error, never retried.
  const auto status = response.status_code();
  if (!status) return std::unexpected(ResponseRefusal{status.error(), false});

  // 2. The body must arrive as the server stored it.
  if (const auto encoding = response.header_text(HttpHeader::ContentEncoding)) {
    // With an encoded body, lengths and offsets would not count the artifact's own bytes. A
    // missing header passes.
    if (!equals_ignoring_ascii_case(*encoding, "identity")) return refuse(kUnsupportedEncoding, false);
  }

  // 3 and 4. Content-Length is a number whatever the status says.
  const bool range_answer = resume_offset != 0 && (*status == 206 || *status == 416);
  const auto content_range = response.header_text(HttpHeader::ContentRange);
  std::optional<std::uint64_t> content_length;
  if (const auto text = response.header_text(HttpHeader::ContentLength)) {
    const auto parsed = parse_decimal_u64(*text);
    if (!parsed) return std::unexpected(ResponseRefusal{parsed.error(), range_answer});
    content_length = *parsed;
  }

  // 5. What the status means for the file.
  TransferPlan plan;
  if (*status == 200) {
    // A 200 carries the whole artifact even when a range was asked for, so nothing of the file is
    // kept.
    plan.start = 0;
    plan.total = content_length;
    // The promised size stands in for a missing Content-Length. A delta gets no such substitute
    // and is refused in step 8.
    if (!plan.total && !expected.delta) plan.total = expected.package_size;
  } else if (*status == 206 && resume_offset != 0) {
    const auto partial = content_range ? parse_partial_range(*content_range, resume_offset) : std::nullopt;
    if (!partial) return refuse(kBadResumeRange, true);
    // On a 206, Content-Length counts just the remaining part: 900 for a total of 1000 resumed at
    // 100.
    if (content_length && *content_length != *partial->total - partial->start) {
      return refuse(kResumeLengthMismatch, true);
    }
    plan = *partial;
  } else if (*status == 416 && resume_offset != 0) {
    if (!content_range || !confirms_complete_file(*content_range, resume_offset)) {
      return refuse(kCacheSizeMismatch, true);
    }
    plan = TransferPlan{.start = resume_offset, .total = resume_offset, .complete = true};
  } else {
    return refuse("安装包请求失败（HTTP " + std::to_string(*status) + "）", false);
  }

  // 6. The total against the ceiling and the release.
  if (plan.total) {
    // A total that is still unknown skips these checks; that happens for a 200 with neither
    // Content-Length nor a promised package size.
    const bool out_of_range = *plan.total == 0 || *plan.total > kDownloadSizeCeiling;
    const bool not_the_package = !expected.delta && expected.package_size && *plan.total != *expected.package_size;
    if (out_of_range || not_the_package) return refuse(kTotalMismatch, range_answer);
  }

  // 8. A delta must be known, bounded, and clearly smaller than the package it rebuilds.
  if (expected.delta) {
    // Without the package size there is no bound to hold the delta to, so that is refused too. No
    // retry is offered, even after a range answer.
    const bool fits = plan.total && expected.package_size && *plan.total >= kMinDeltaArtefactSize &&
                      *plan.total <= kMaxDeltaArtefactSize && *plan.total <= max_delta_size(*expected.package_size);
    if (!fits) return refuse(kBadDeltaSize, false);
  }
  return plan;
}

}  // namespace molvane
