// A job state store that also keeps every state published into it, in order, and can be
// told to refuse publications from a given one on (as after the window closed).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "main/job_state.h"

namespace molvane::test {

class RecordingJobState final : public JobStateStore {
 public:
  [[nodiscard]] Status publish_state(const JobState& state) override {
    {
      std::lock_guard guard(record_lock_);
      if (close_at_ && published_.size() >= *close_at_) request_close();
    }
    auto stored = JobStateStore::publish_state(state);
    if (stored) {
      std::lock_guard guard(record_lock_);
      published_.push_back(state);
    }
    return stored;
  }

  // Publications number `count` and later are refused with Cancelled.
  void close_after(std::size_t count) {
    std::lock_guard guard(record_lock_);
    close_at_ = count;
  }

  [[nodiscard]] std::vector<JobState> published() const {
    std::lock_guard guard(record_lock_);
    return published_;
  }

 private:
  mutable std::mutex record_lock_;
  std::vector<JobState> published_;
  std::optional<std::size_t> close_at_;
};

}  // namespace molvane::test
