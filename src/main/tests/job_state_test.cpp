/*
 * Pins the choice of failure headline and the store through which the setup worker and the window
 * share one job state. The worker publishes stages, the window takes snapshots and may request a
 * close, and a recorded failure turns the stored stage into Failed. The stage must be published
 * before the failure is recorded, because the store picks the headline from the stage it holds at
 * that moment.
 */
#include "main/job_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace molvane {
namespace {

TEST(JobState, HeadlineTable) {
  struct Case { ErrorKind kind; JobState state; bool update_mode; std::string_view headline; };
  const Case kCases[] = {
      // The busy row comes first: it wins over every stage row.
      {ErrorKind::Busy, job::Installing{}, false, headline::busy},
      {ErrorKind::Busy, job::Ready{}, true, headline::busy},
      {ErrorKind::Busy, job::Connecting{}, false, headline::busy},
      {ErrorKind::Busy, job::Downloading{100, 5, 1}, true, headline::busy},
      {ErrorKind::Busy, job::Verifying{}, false, headline::busy},
      {ErrorKind::OsError, job::Connecting{}, false, headline::connecting},
      {ErrorKind::InvalidData, job::Downloading{100, 5, 1}, true, headline::downloading},
      {ErrorKind::InvalidData, job::Verifying{}, false, headline::verifying},
      {ErrorKind::Other, job::Installing{InstallStep::WritingFiles}, false, headline::install_unfinished},
      {ErrorKind::Other, job::Installing{InstallStep::Finishing}, true, headline::update_unfinished},
      {ErrorKind::NotFound, job::Ready{}, false, headline::install_unfinished},
      {ErrorKind::NotFound, job::Completed{}, true, headline::update_unfinished},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    EXPECT_EQ(failure_headline(c.kind, c.state, c.update_mode), c.headline) << "case " << i;
    JobStateStore store;
    // record_failure takes no stage argument, so the row's stage has to be in the store first. A
    // fresh store for each row keeps an earlier Failed state from deciding the next headline.
    ASSERT_TRUE(store.publish_state(c.state));
    store.record_failure(make_error(c.kind, "x"), c.update_mode);
    EXPECT_EQ(store.snapshot(), JobState{job::Failed{c.headline}}) << "case " << i;
  }
}

// The failure page knows the failure by these bytes alone, so each headline is written out
// here once, literally, rather than through the constants the code uses.
TEST(JobState, HeadlinesAreTheseExactTexts) {
  // The byte count catches a wrong source encoding, which would change the literal here and the
  // constant alike and still compare equal. Each of these characters takes 3 bytes in UTF-8, so
  // the five of the 下载未完成 row give 15.
  struct Case { ErrorKind kind; JobState state; bool update_mode; std::string_view text; std::size_t bytes; };
  const Case kCases[] = {
      {ErrorKind::Busy, job::Installing{}, false, "有安装操作正在进行", 27},
      {ErrorKind::OsError, job::Connecting{}, false, "无法获取安装包", 21},
      {ErrorKind::InvalidData, job::Downloading{}, false, "下载未完成", 15},
      {ErrorKind::InvalidData, job::Verifying{}, true, "安装包校验失败", 21},
      {ErrorKind::Other, job::Installing{InstallStep::Finishing}, true, "更新未完成", 15},
      {ErrorKind::Other, job::Installing{InstallStep::Finishing}, false, "安装未完成", 15},
  };
  for (const auto& c : kCases) {
    const std::string_view chosen = failure_headline(c.kind, c.state, c.update_mode);
    EXPECT_EQ(chosen, c.text);
    EXPECT_EQ(chosen.size(), c.bytes) << c.text;
  }
}

TEST(JobState, CloseRequestCancelsLaterPublishesButNotTheFailure) {
  JobStateStore store;
  EXPECT_EQ(store.snapshot(), JobState{job::Ready{}});
  ASSERT_TRUE(store.publish_state(job::Downloading{std::nullopt, 10, 2}));
  store.request_close();
  const auto refused = store.publish_state(job::Downloading{std::nullopt, 20, 2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(store.snapshot(), (JobState{job::Downloading{std::nullopt, 10, 2}}));
  // The failure still gets through after the close, and its headline comes from the last accepted
  // stage, the 10-byte Downloading.
  store.record_failure(make_error(ErrorKind::OsError, "x"), false);
  EXPECT_EQ(store.snapshot(), JobState{job::Failed{headline::downloading}});
}

// A worker publishing while the window reads and then closes: every snapshot is a value
// some publish stored, and nothing is stored after the close was accepted.
TEST(JobState, WorkerAndWindowThreads) {
  JobStateStore store;
  std::atomic<bool> worker_stopped{false};
  // A plain integer is enough: the worker alone writes it, and this thread reads it only after
  // join.
  std::uint64_t last_stored = 0;
  std::thread worker([&] {
    for (std::uint64_t i = 1;; ++i) {
      if (!store.publish_state(job::Downloading{1000000, i, 7})) break;
      // Reached only after an accepted publish, so the refused value that ends the loop is not
      // counted.
      last_stored = i;
    }
    worker_stopped = true;
  });
  std::uint64_t seen = 0;
  // Reading on until 1000 makes both threads use the store at once before the close. Early
  // snapshots may still be Ready and are skipped.
  while (seen < 1000) {
    const JobState state = store.snapshot();
    if (const auto* d = std::get_if<job::Downloading>(&state)) {
      // Equal values are allowed because the window may read twice between two publishes; a
      // smaller one would mean the state went backwards.
      EXPECT_GE(d->downloaded, seen);
      seen = d->downloaded;
    }
  }
  store.request_close();
  worker.join();
  EXPECT_TRUE(worker_stopped);
  EXPECT_EQ(store.snapshot(), (JobState{job::Downloading{1000000, last_stored, 7}}));
}

}  // namespace
}  // namespace molvane
