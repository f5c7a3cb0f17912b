/*
 * Keeps the job's current stage and the close request behind one mutex. The job learns of a close
 * through the error from its next publish_state, and a failure is worded from the stage stored
 * last. The free functions forward to a single process-wide store.
 */
#include "main/job_state.h"

#include "main/update_request.h"

namespace molvane {

std::string_view failure_headline(ErrorKind kind, const JobState& state_at_failure, bool update_mode) {
  // Busy is tested first, so it wins whatever stage was reached.
  if (kind == ErrorKind::Busy) return headline::busy;
  if (std::holds_alternative<job::Connecting>(state_at_failure)) return headline::connecting;
  if (std::holds_alternative<job::Downloading>(state_at_failure)) return headline::downloading;
  if (std::holds_alternative<job::Verifying>(state_at_failure)) return headline::verifying;
  return update_mode ? headline::update_unfinished : headline::install_unfinished;
}

Status JobStateStore::publish_state(const JobState& state) {
  std::lock_guard guard(lock_);
  // Test and store share one lock hold, so no stage can slip in through here after a close was
  // accepted.
  if (close_requested_) return std::unexpected(make_error(ErrorKind::Cancelled, "cancelled"));
  state_ = state;
  return {};
}

JobState JobStateStore::snapshot() const {
  std::lock_guard guard(lock_);
  return state_;
}

void JobStateStore::request_close() {
  std::lock_guard guard(lock_);
  close_requested_ = true;
}

// The callback runs with the mutex held, so it must not call back into this store: the mutex is
// not recursive.
bool JobStateStore::request_close_if(bool (*allowed)(const JobState&)) {
  std::lock_guard guard(lock_);
  if (!allowed(state_)) return false;
  close_requested_ = true;
  return true;
}

bool JobStateStore::close_requested() const {
  std::lock_guard guard(lock_);
  return close_requested_;
}

void JobStateStore::record_failure(const SetupError& error, bool update_mode) {
  std::lock_guard guard(lock_);
  // The headline is worked out from the old state before the assignment replaces it.
  state_ = job::Failed{failure_headline(error.kind, state_, update_mode)};
}

JobStateStore& shared_job_state() {
  static JobStateStore store;
  return store;
}

Status publish_state(const JobState& state) { return shared_job_state().publish_state(state); }
JobState snapshot() { return shared_job_state().snapshot(); }
void record_failure(const SetupError& error) {
  shared_job_state().record_failure(error, update_request().has_value());
}

}  // namespace molvane
