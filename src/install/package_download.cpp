/*
 * Downloads one artifact into an already open file. The file's current length suggests a resume
 * offset, the request is sent with it, and the examined answer becomes a plan that says where
 * writing starts, what total to expect, or that the file is already complete. The transfer then
 * appends chunk by chunk, with a size limit and timed progress records. Errors leave the written
 * bytes in place, which is what a later call resumes from.
 */
#include "install/package_download.h"

#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "install/download_response.h"
#include "molvane/release_fetch.h"

namespace molvane {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

// Writes the body from plan.start on, counting against the total (or the ceiling) and
// publishing progress at most every 200 ms.
Result<DownloadOutcome> transfer(HttpResponse& response, const TransferPlan& plan, WritableFile& target,
                                 DownloadProgress& progress, const MonotonicClock& clock) {
  // Starting over must empty the file first: a 600-byte body written over 900 old bytes would
  // otherwise leave a 300-byte tail.
  if (plan.start == 0) {
    if (auto truncated = target.truncate(); !truncated) return std::unexpected(std::move(truncated.error()));
  }
  if (auto moved = target.seek(plan.start); !moved) return std::unexpected(std::move(moved.error()));

  std::chrono::nanoseconds noted = clock.now();
  // Kept bytes count as downloaded, so the total applies to the whole file: with a start of 400
  // and a total of 1,000, the body must bring 600. The publication mark starts at the same value,
  // which keeps the old bytes out of the first rate.
  std::uint64_t downloaded = plan.start;
  std::uint64_t downloaded_at_last_publication = downloaded;
  if (auto published = progress.publish({.total = plan.total, .downloaded = downloaded, .bytes_per_second = 0});
      !published) {
    return std::unexpected(std::move(published.error()));
  }

  const std::uint64_t limit = plan.total.value_or(kDownloadSizeCeiling);
  std::vector<std::uint8_t> buffer(kDownloadBufferSize);
  for (;;) {
    const auto count = response.read_body(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    downloaded += *count;
    // The check comes before the write, so nothing past the limit reaches the file. With a limit
    // of 1,000, 990 bytes written and a chunk of 20, the count becomes 1,010 and the file stays at
    // 990.
    if (downloaded > limit) return std::unexpected(invalid_data("安装包超过预期大小"));
    if (auto wrote = target.write_all(std::span(buffer).first(*count)); !wrote) {
      return std::unexpected(std::move(wrote.error()));
    }
    const std::chrono::nanoseconds now = clock.now();
    // The rate covers only the time since the last timed record, not the whole transfer: 131,072
    // bytes in 250 ms show as 524,288 per second. Chunks that arrive sooner add to the next
    // record, and the end of the body publishes none of its own.
    if (now - noted >= kProgressInterval) {
      const job::Downloading record{.total = plan.total,
                                    .downloaded = downloaded,
                                    .bytes_per_second =
                                        bytes_per_second(downloaded - downloaded_at_last_publication, now - noted)};
      if (auto published = progress.publish(record); !published) return std::unexpected(std::move(published.error()));
      noted = now;
      downloaded_at_last_publication = downloaded;
    }
  }
  // With a known total, a short body is an interruption. Without one, the end of the body is taken
  // as the end of the file, provided the file is not empty.
  if (downloaded == 0 || (plan.total && downloaded != *plan.total)) {
    return std::unexpected(invalid_data("下载中断，可重试"));
  }
  if (auto flushed = target.flush(); !flushed) return std::unexpected(std::move(flushed.error()));
  return DownloadOutcome{.resumed = plan.start != 0};
}

}  // namespace

const MonotonicClock& steady_clock() {
  // Built on the first call and shared from then on, so the returned reference stays valid as a
  // default argument.
  static const SteadyClock clock;
  return clock;
}

// For example, 3,000 bytes in 1.5 s are divided by 1 + 0.5 and give 2,000. A zero elapsed time
// does not trap in floating point: some bytes give infinity and so the largest value, no bytes
// give not-a-number and so 0.
std::uint64_t bytes_per_second(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
  constexpr std::int64_t kNanosPerSecond = 1000000000;
  const std::int64_t nanos = elapsed.count();
  const double seconds =
      static_cast<double>(nanos / kNanosPerSecond) + static_cast<double>(nanos % kNanosPerSecond) / 1e9;
  const double rate = static_cast<double>(bytes) / seconds;
  if (!(rate > 0.0)) return 0;  // negative, zero, or not a number
  // The bound is 2^64, the first double too large for the result type; converting it or anything
  // above would be undefined.
  if (rate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

Result<DownloadOutcome> download_package(const ReleaseConfig& config, const VerifiedRelease& release,
                                         const BaseIdentity* base, WritableFile& target, HttpTransport& transport,
                                         DownloadProgress& progress, const MonotonicClock& clock) {
  Url address = release.package_address;
  if (base != nullptr) {
    auto delta_address = delta_artifact_url(release, base->digest_text);
    if (!delta_address) return std::unexpected(std::move(delta_address.error()));
    address = std::move(*delta_address);
  }
  const auto length = target.length();
  if (!length) return std::unexpected(length.error());

  // The flag goes with the size into both the offset choice and the response check, so they can
  // tell a delta from the package itself.
  const ExpectedArtifact expected{.package_size = release.package_size, .delta = base != nullptr};
  const std::uint64_t offset = resume_offset_for(*length, expected);
  auto opened = transport.open_get(config, address, offset);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::unique_ptr<HttpResponse> response = std::move(*opened);

  auto plan = examine_response(*response, offset, expected);
  if (!plan && plan.error().retry_without_range) {
    // The range answer was unusable: one plain GET, examined with offset 0, so this
    // happens at most once.
    close_response(response);
    auto reopened = transport.open_get(config, address, 0);
    if (!reopened) return std::unexpected(std::move(reopened.error()));
    response = std::move(*reopened);
    plan = examine_response(*response, 0, expected);
  }
  if (!plan) return std::unexpected(std::move(plan.error().error));
  // Nothing is transferred or published here. Reporting the file as resumed matters to
  // cached_or_downloaded, which then allows one fresh download if the kept bytes fail
  // verification.
  if (plan->complete) return DownloadOutcome{.resumed = true};
  return transfer(*response, *plan, target, progress, clock);
}

}  // namespace molvane
