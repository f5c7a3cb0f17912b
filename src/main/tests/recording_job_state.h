// A job state store that also keeps every state published into it, in order, and can be
// told to refuse publications from a given one on (as after the window closed).
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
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
      std::function<void(const JobState&)> observer;
      {
        std::lock_guard guard(record_lock_);
        published_.push_back(state);
        observer = observer_;
      }
      if (observer) observer(state);
    }
    return stored;
  }

  // Called after each stored publication, on the publishing thread.
  void on_publish(std::function<void(const JobState&)> observer) {
    std::lock_guard guard(record_lock_);
    observer_ = std::move(observer);
  }

  // Publications number `count` and later are refused with Cancelled.
  void close_after(std::size_t count) {
    std::lock_guard guard(record_lock_);
    close_at_ = count;
  }

  // Forgets what was published so far (the stored state stays).
  void clear_record() {
    std::lock_guard guard(record_lock_);
    published_.clear();
  }

  [[nodiscard]] std::vector<JobState> published() const {
    std::lock_guard guard(record_lock_);
    return published_;
  }

 private:
  mutable std::mutex record_lock_;
  std::vector<JobState> published_;
  std::optional<std::size_t> close_at_;
  std::function<void(const JobState&)> observer_;
};

// The Installing states of the given steps, in order.
inline std::vector<JobState> installing(std::initializer_list<InstallStep> steps) {
  std::vector<JobState> out;
  for (const InstallStep step : steps) out.emplace_back(job::Installing{step});
  return out;
}

}  // namespace molvane::test
