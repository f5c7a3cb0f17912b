// The one value the worker thread and the window share: the job's stage, the close
// request, and the failure rule that turns an error into the failure page's headline.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "molvane/setup_error.h"

namespace molvane {

enum class InstallStep : std::uint8_t { Preparing = 0, WritingFiles = 1, Finishing = 2 };

namespace job {
struct Ready { friend bool operator==(Ready, Ready) = default; };
struct Connecting { friend bool operator==(Connecting, Connecting) = default; };
struct Downloading {
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  std::uint64_t bytes_per_second = 0;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Verifying { friend bool operator==(Verifying, Verifying) = default; };
struct Installing {
  InstallStep step = InstallStep::Preparing;
  friend bool operator==(Installing, Installing) = default;
};
struct AlreadyCurrent { friend bool operator==(AlreadyCurrent, AlreadyCurrent) = default; };
struct Completed { friend bool operator==(Completed, Completed) = default; };
struct Failed {
  std::string_view headline;  // always one of the static texts below
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace job

using JobState = std::variant<job::Ready, job::Connecting, job::Downloading, job::Verifying,
                              job::Installing, job::AlreadyCurrent, job::Completed, job::Failed>;

// The failure page recognises the failure by these exact texts.
namespace headline {
inline constexpr std::string_view busy = "有安装操作正在进行";
inline constexpr std::string_view connecting = "无法获取安装包";
inline constexpr std::string_view downloading = "下载未完成";
inline constexpr std::string_view verifying = "安装包校验失败";
inline constexpr std::string_view update_unfinished = "更新未完成";
inline constexpr std::string_view install_unfinished = "安装未完成";
}  // namespace headline

[[nodiscard]] std::string_view failure_headline(ErrorKind kind, const JobState& state_at_failure,
                                                bool update_mode);

// The shared state and its lock. The program has one (shared_job_state); tests make their
// own, and a test's store may also record every state published.
class JobStateStore {
 public:
  virtual ~JobStateStore() = default;
  // Replaces the state, unless the window has asked to close: then nothing is stored and
  // the caller gets Cancelled, which ends the job.
  [[nodiscard]] virtual Status publish_state(const JobState& state);
  [[nodiscard]] JobState snapshot() const;
  // Set by the window when it accepts a close; never cleared.
  void request_close();
  // The window's close rule in one step under the lock: refused (false, nothing set) when
  // `allowed` says the current stage may not close; otherwise the close request is set.
  [[nodiscard]] bool request_close_if(bool (*allowed)(const JobState&));
  [[nodiscard]] bool close_requested() const;
  // Stores Failed with the headline for the error and the last published stage. This
  // write ignores the close request. Never called with a Cancelled error.
  void record_failure(const SetupError& error, bool update_mode);

 private:
  mutable std::mutex lock_;
  JobState state_ = job::Ready{};
  bool close_requested_ = false;
};

[[nodiscard]] JobStateStore& shared_job_state();

// The process-wide store, with update mode taken from the UpdateRequest.
[[nodiscard]] Status publish_state(const JobState& state);
[[nodiscard]] JobState snapshot();
void record_failure(const SetupError& error);

}  // namespace molvane
