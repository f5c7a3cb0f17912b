// Fetching one artifact of a release (the installer package, or a delta artifact for a
// given base) into an open cache file, resuming what an earlier attempt left, checking
// every answer before a byte is written, and publishing Downloading progress.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "main/job_state.h"
#include "molvane/byte_source.h"
#include "molvane/delta.h"
#include "molvane/http.h"
#include "molvane/manifest.h"
#include "molvane/setup_error.h"

namespace molvane {

inline constexpr std::size_t kDownloadBufferSize = 65536;  // one buffer for the whole transfer
inline constexpr std::chrono::nanoseconds kProgressInterval = std::chrono::milliseconds(200);

// Where the progress goes. A failure ends the download with that error (Cancelled from
// the job state once the window has closed).
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  [[nodiscard]] virtual Status publish(const job::Downloading& progress) = 0;
};

// Publishes into a job state store (the program's shared one by default).
class JobStateProgress final : public DownloadProgress {
 public:
  explicit JobStateProgress(JobStateStore& store = shared_job_state()) : store_(store) {}
  [[nodiscard]] Status publish(const job::Downloading& progress) override { return store_.publish_state(progress); }

 private:
  JobStateStore& store_;
};

// A monotonic clock; tests inject their own.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  [[nodiscard]] virtual std::chrono::nanoseconds now() const = 0;
};
[[nodiscard]] const MonotonicClock& steady_clock();

// (bytes) ÷ (elapsed as whole seconds + nanoseconds ÷ 10^9, in double precision),
// truncated; a negative quotient gives 0, one beyond the range the largest value.
[[nodiscard]] std::uint64_t bytes_per_second(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

struct DownloadOutcome {
  // The bytes in the file before the call were kept (and completed, or confirmed whole).
  bool resumed = false;
};

// Full mode without `base`: the release's package address. Delta mode with `base`: the
// delta artifact address for the base's digest text. The target's length is the candidate
// resume offset; whatever was written before a failure stays in the file. Every response
// is closed before returning. Cancelled from a publication is passed on unchanged.
[[nodiscard]] Result<DownloadOutcome> download_package(const ReleaseConfig& config, const VerifiedRelease& release,
                                                       const BaseIdentity* base, WritableFile& target,
                                                       HttpTransport& transport, DownloadProgress& progress,
                                                       const MonotonicClock& clock = steady_clock());

}  // namespace molvane
