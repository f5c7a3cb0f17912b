// The payload installer's contract on any host: names, command line, environment, steps,
// exit codes, and the loop that follows a running payload.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "main/tests/recording_job_state.h"
#include "molvane/utf.h"
#include "install/payload_launch.h"

namespace molvane {
namespace {

std::string utf8(std::u16string_view text) { return utf8_from_utf16_lossy(text); }

// The `Local\` prefix puts the events in the current session's namespace, and the process id keeps
// two installers that run at once apart.
TEST(PayloadEventNames, SessionLocalAndNamedForThisProcess) {
  const std::u16string base = payload_event_base_name(u"works.molvane.desktop.v2", 4242);
  EXPECT_EQ(base, u"Local\\works.molvane.desktop.v2.setup.4242");
  EXPECT_EQ(writing_event_name(base), u"Local\\works.molvane.desktop.v2.setup.4242.writing");
  EXPECT_EQ(finishing_event_name(base), u"Local\\works.molvane.desktop.v2.setup.4242.finishing");
  // The largest 32-bit id must come out as unsigned decimal, not as -1 or a shortened number. The
  // derived names only append a suffix, so the base is formed in one place.
  EXPECT_EQ(payload_event_base_name(u"x", 4294967295u), u"Local\\x.setup.4294967295");
}

// NSIS takes everything after `/D=` up to the end of the line as the folder, so that switch must
// come last and its value goes in without quotes, even with spaces or quotes inside. In the update
// flow the folder is dropped even when one is given, and `/UPDATE` takes its place.
TEST(PayloadCommandLine, SwitchOrderAndTheFolderVerbatimLast) {
  struct Case {
    bool update_flow;
    std::optional<std::u16string> location;
    std::u16string_view expected;
  };
  const Case cases[] = {
      {false, u"C:\\Program Files\\MOLVANE", u"\"C:\\cache dir\\MOLVANE-2.1.0.exe\" /S /R /D=C:\\Program Files\\MOLVANE"},
      {false, u"D:\\a \"odd\" name\\", u"\"C:\\cache dir\\MOLVANE-2.1.0.exe\" /S /R /D=D:\\a \"odd\" name\\"},
      {false, std::nullopt, u"\"C:\\cache dir\\MOLVANE-2.1.0.exe\" /S /R"},
      {true, u"C:\\Program Files\\MOLVANE", u"\"C:\\cache dir\\MOLVANE-2.1.0.exe\" /S /R /UPDATE"},
      {true, std::nullopt, u"\"C:\\cache dir\\MOLVANE-2.1.0.exe\" /S /R /UPDATE"},
  };
  for (const Case& c : cases) {
    const auto line = payload_command_line(u"C:\\cache dir\\MOLVANE-2.1.0.exe", c.update_flow, c.location);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, c.expected) << utf8(c.expected);
  }
  // A quote inside the program name cannot be escaped on a Windows command line, so the result is
  // empty instead of a line that would split wrongly.
  EXPECT_FALSE(payload_command_line(u"C:\\bad\"name.exe", false, std::nullopt));
}

TEST(PayloadEnvironment, ProgressRemovedEventAndTemporaryFoldersSet) {
  // The mixed spellings matter: the progress variable must be removed and `Tmp` replaced although
  // neither matches the case used by the changes.
  const std::vector<std::u16string> parent = {u"molvane_setup_progress=3", u"TEMP=C:\\t", u"Tmp=C:\\u", u"PATH=x"};
  // The parent's TEMP and TMP are passed as arguments and not looked up in the entries. TMP is
  // given here as absent, so its PARENT variable is expected to be present but empty, although the
  // list holds a `Tmp`.
  const auto changes = payload_environment_changes(u"Local\\id.setup.9", u"\\\\?\\C:\\data\\key\\runtime", u"C:\\t",
                                                   std::nullopt);
  EXPECT_EQ(environment_entries(build_environment_block(parent, changes)),
            (std::vector<std::u16string>{u"MOLVANE_SETUP_EVENT=Local\\id.setup.9",
                                         u"MOLVANE_SETUP_PARENT_TEMP=C:\\t", u"MOLVANE_SETUP_PARENT_TMP=",
                                         u"PATH=x", u"TEMP=\\\\?\\C:\\data\\key\\runtime",
                                         u"TMP=\\\\?\\C:\\data\\key\\runtime"}));
}

// The last pair is the one that matters: finishing without writing still gives Finishing, so a
// payload that skips the writing event, or sets both between two polls, is reported at its latest
// step.
TEST(InstallStepFromEvents, FinishingWinsOverWriting) {
  EXPECT_EQ(install_step_from_events(false, false), InstallStep::Preparing);
  EXPECT_EQ(install_step_from_events(true, false), InstallStep::WritingFiles);
  EXPECT_EQ(install_step_from_events(true, true), InstallStep::Finishing);
  EXPECT_EQ(install_step_from_events(false, true), InstallStep::Finishing);
}

TEST(PayloadExitStatus, TableOfCodes) {
  struct Case {
    std::uint32_t code;
    std::optional<ErrorKind> kind;
    std::string_view message;
  };
  // Codes with the top bit clear are shown in decimal and the others in hex: 0x7fffffff gives
  // 2147483647, while the next value, 0x80000000, stays in hex. Only 4 and 5 have messages of
  // their own; 3 and 1 fall through to the general form.
  constexpr Case kCases[] = {
      {0, std::nullopt, ""},
      {4, ErrorKind::Busy, "另一项 MOLVANE 安装操作正在进行"},
      {5, ErrorKind::InvalidData, "本机已安装较新版本"},
      {3, ErrorKind::Other, "安装程序返回 exit code: 3"},
      {1, ErrorKind::Other, "安装程序返回 exit code: 1"},
      {0x7fffffffu, ErrorKind::Other, "安装程序返回 exit code: 2147483647"},
      {0x80000000u, ErrorKind::Other, "安装程序返回 exit code: 0x80000000"},
      {0xC0000005u, ErrorKind::Other, "安装程序返回 exit code: 0xc0000005"},
      {0xffffffffu, ErrorKind::Other, "安装程序返回 exit code: 0xffffffff"},
  };
  for (const Case& c : kCases) {
    const Status status = payload_exit_status(c.code);
    // A case without a kind must be a success. The assertion also stops the test before `error()`
    // is read on a status that holds none.
    ASSERT_EQ(status.has_value(), !c.kind) << c.code;
    if (!c.kind) continue;
    EXPECT_EQ(status.error().kind, *c.kind) << c.code;
    EXPECT_EQ(status.error().message, c.message) << c.code;
  }
}

// A payload that goes through the given looks, one per poll: the events it has set by
// then, and its exit code once it has ended.
struct Look {
  // The events and the exit code sit in one look so that a single poll can show both, as happens
  // when a payload ends between two polls.
  bool writing = false;
  bool finishing = false;
  std::optional<std::uint32_t> exit_code;
};
constexpr Look kNothingSet{false, false, std::nullopt};
constexpr Look kWriting{true, false, std::nullopt};
constexpr Look kFinishingOnly{false, true, std::nullopt};
constexpr Look kBoth{true, true, std::nullopt};
// Takes the look by value, so the shared constants stay as they are and the final look keeps the
// events that were set before the end.
Look ended(Look events, std::uint32_t code) {
  events.exit_code = code;
  return events;
}

// Plays back a script to the loop. `exit_code()` fetches the current look and the two event
// queries answer from that copy, so within a round the loop has to ask for the exit code first;
// otherwise it would see the events of the round before. `pause()` moves the script on.
class ScriptedPayload final : public RunningPayload {
 public:
  // The list must hold at least one look, because `exit_code()` reads the front without checking.
  explicit ScriptedPayload(std::vector<Look> looks) : looks_(looks.begin(), looks.end()) {}
  Result<std::optional<std::uint32_t>> exit_code() override {
    current_ = looks_.front();
    return current_.exit_code;
  }
  bool writing_set() override { return current_.writing; }
  bool finishing_set() override { return current_.finishing; }
  void pause() override {
    ++pauses;
    // The last look is kept, so the front stays valid however often the loop pauses. A script must
    // therefore end in a look with an exit code if the loop is to finish by itself.
    if (looks_.size() > 1) looks_.pop_front();
  }
  int pauses = 0;

 private:
  std::deque<Look> looks_;
  // Holds no events and no exit code until the first call of `exit_code()`.
  Look current_;
};

TEST(FollowPayload, PublishesEachNewStepOnceAndMapsTheExitCode) {
  ScriptedPayload payload({kNothingSet, kWriting, kWriting, kBoth, ended(kBoth, 0)});
  test::RecordingJobState state;
  EXPECT_TRUE(follow_payload(payload, state));
  // The second look at the same step publishes nothing. Preparing is missing because the loop
  // reports only steps that the events bring; the caller publishes Preparing before it.
  EXPECT_EQ(state.published(), test::installing({InstallStep::WritingFiles, InstallStep::Finishing}));
  // Five looks need four pauses: the fifth carries the exit code, and the loop returns without
  // waiting again.
  EXPECT_EQ(payload.pauses, 4);
}

TEST(FollowPayload, FinishingWithoutWritingIsPublishedDirectly) {
  ScriptedPayload payload({kNothingSet, kFinishingOnly, ended(kFinishingOnly, 5)});
  test::RecordingJobState state;
  const Status status = follow_payload(payload, state);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "本机已安装较新版本");
  // The step published before the failing exit code stays on record; code 5 changes only the
  // returned status.
  EXPECT_EQ(state.published(), test::installing({InstallStep::Finishing}));
}

TEST(FollowPayload, AFastPayloadPublishesNothing) {
  // The only look carries both events and the exit code. The exit code is acted on first, so the
  // events are never turned into steps.
  ScriptedPayload payload({ended(kBoth, 0xC0000005u)});
  test::RecordingJobState state;
  const Status status = follow_payload(payload, state);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "安装程序返回 exit code: 0xc0000005");
  EXPECT_TRUE(state.published().empty());
  EXPECT_EQ(payload.pauses, 0);
}

TEST(FollowPayload, ARefusedPublicationLeavesTheLoopWithoutWaiting) {
  ScriptedPayload payload({kNothingSet, kWriting, kWriting, ended(kWriting, 0)});
  test::RecordingJobState state;
  // Refuses from the first publication on, which here is the WritingFiles of the second look.
  state.close_after(0);
  const Status status = follow_payload(payload, state);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ErrorKind::Cancelled);
  // The single pause is the one after the empty first look. Waiting after the refusal would make
  // it two.
  EXPECT_EQ(payload.pauses, 1);
}

// Its exit code query fails every time and its pause does nothing, so a loop that carried on after
// the error would spin forever.
class FailingWait final : public RunningPayload {
 public:
  Result<std::optional<std::uint32_t>> exit_code() override {
    return std::unexpected(make_error(ErrorKind::OsError, "Access denied. (os error 5)"));
  }
  bool writing_set() override { return false; }
  bool finishing_set() override { return false; }
  void pause() override {}
};

TEST(FollowPayload, AFailedWaitIsTheOutcome) {
  FailingWait payload;
  test::RecordingJobState state;
  const Status status = follow_payload(payload, state);
  ASSERT_FALSE(status);
  // The system's text must come through unchanged, not wrapped in the message used for exit codes.
  EXPECT_EQ(status.error().message, "Access denied. (os error 5)");
}

}  // namespace
}  // namespace molvane
