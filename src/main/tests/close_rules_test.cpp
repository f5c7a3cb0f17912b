#include <gtest/gtest.h>

#include "main/job_state.h"
#include "main/stage_rules.h"

namespace molvane::ui {
namespace {

// The window's close: refused while the job verifies or installs, and once accepted the
// worker's next publish fails with Cancelled, so the job ends without a failure page.
TEST(CloseRules, RefusedWhileVerifyingOrInstallingAcceptedOtherwise) {
  struct Case {
    JobState state;
    bool accepted;
  };
  const Case kCases[] = {
      {job::Ready{}, true},         {job::Connecting{}, true},       {job::Downloading{10, 5, 1}, true},
      {job::Verifying{}, false},    {job::Installing{}, false},      {job::AlreadyCurrent{}, true},
      {job::Completed{}, true},     {job::Failed{headline::busy}, true},
  };
  for (const auto& c : kCases) {
    JobStateStore store;
    ASSERT_TRUE(store.publish_state(c.state));
    EXPECT_EQ(store.request_close_if(close_allowed), c.accepted) << c.state.index();
    EXPECT_EQ(store.close_requested(), c.accepted) << c.state.index();
    const auto next = store.publish_state(job::Connecting{});
    EXPECT_EQ(next.has_value(), !c.accepted) << c.state.index();
    if (!next) {
      EXPECT_EQ(next.error().kind, ErrorKind::Cancelled);
    }
  }
}

TEST(CloseRules, ADownloadClosedStaysAtItsLastState) {
  JobStateStore store;
  const JobState downloading = job::Downloading{100, 40, 10};
  ASSERT_TRUE(store.publish_state(downloading));
  ASSERT_TRUE(store.request_close_if(close_allowed));
  EXPECT_FALSE(store.publish_state(job::Downloading{100, 50, 10}));
  EXPECT_EQ(store.snapshot(), downloading);
}

}  // namespace
}  // namespace molvane::ui
