// The payload launch with a real NSIS installer: what it was handed, the steps its events
// produce, its exit codes, and the runtime directory that exists only while it runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/tests/recording_job_state.h"
#include "install/data_directory_win32.h"
#include "molvane/win32/os_error.h"
#include "install/tests/nsis_payload.h"
#include "install/tests/scoped_variable_win32.h"
#include "install/payload_launch.h"
#include "install/payload_launch_win32.h"
#include "install/process_launch.h"
#include "molvane/utf.h"
#include "support/test_support.h"

namespace molvane {
namespace {

// True for files and directories alike; any failure to read the attributes counts as absent.
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

using test::ScopedVariable;

// A cache directory, held as the job holds it.
OwnedDirectory held_directory(const std::wstring& path) {
  // Both steps report with EXPECT and fall back to an empty handle and path, as ASSERT cannot be
  // used in a function that returns a value. A test that goes on after this has already failed.
  auto canonical = canonical_path(path);
  EXPECT_TRUE(canonical);
  if (!canonical) return {win32::UniqueFile(), std::wstring()};
  auto hold = hold_real_directory(*canonical);
  EXPECT_TRUE(hold);
  if (!hold) return {win32::UniqueFile(), std::wstring()};
  return {std::move(*hold), *canonical};
}

// A cache directory with the payload in it under the installer's name, and the record file.
struct PayloadRun {
  // Declared first and so destroyed last: the handle in cache is closed before the TempDir's
  // destructor runs.
  test::TempDir dir;
  OwnedDirectory cache;
  std::wstring installer_path;
  std::string record_path;

  explicit PayloadRun(const test::PayloadSpec& base_spec) {
    // Copied because main_binary is set here whatever the caller gave; the name must match the
    // file written just below, which makensis packs.
    test::PayloadSpec spec = base_spec;
    spec.main_binary = "main.bin";
    test::write_file(dir.path("main.bin"), test::main_binary_bytes(spec.version, 4096));
    CreateDirectoryW(win32::wide(dir.path("cache")).c_str(), nullptr);
    cache = held_directory(win32::wide(dir.path("cache")));
    // Built from the canonical path that held_directory returned, so cache has to be filled first.
    // Version "2.1.0" gives "MOLVANE-2.1.0.exe" in the cache directory.
    installer_path = cache.path + L"\\MOLVANE-" + win32::wide(spec.version) + L".exe";
    const std::string built = test::build_payload(dir, "payload.exe", spec);
    if (!built.empty()) {
      // TRUE makes the copy fail if the name is already taken. After a failed build there is
      // nothing to copy, and installer_path names no file.
      EXPECT_TRUE(CopyFileW(win32::wide(built).c_str(), installer_path.c_str(), TRUE));
    }
    // Only a name so far: the payload makes the file, and only when the test sets
    // MOLVANE_TEST_PAYLOAD_RECORD to it.
    record_path = dir.path("record.txt");
  }
  [[nodiscard]] std::wstring runtime_directory() const { return cache.path + L"\\runtime"; }
};

// A folder of its own: without /D= the payload installs where the prefix's registration
// says, over the files of whichever test has a client registered at that moment.
std::string own_location(const PayloadRun& run) { return run.dir.path("Program Files") + "\\MOLVANE"; }

test::PayloadSpec payload_spec(std::string events, std::int64_t exit_code = 0, int step_pause_ms = 0) {
  test::PayloadSpec spec;
  spec.events = std::move(events);
  spec.exit_code = exit_code;
  spec.step_pause_ms = step_pause_ms;
  return spec;
}

// The full path of a fresh install: the command line, the environment block, the published steps
// and the clean-up are all checked from one run, using the payload's own record for what it
// received.
TEST(RunPayloadInstaller, InstallFlowHandsOverTheContractAndPublishesEachStep) {
  // The 400 ms pause after each event leaves time for that step to be published before the payload
  // goes on or exits.
  PayloadRun run(payload_spec("both", 0, 400));
  const std::string location = run.dir.path("Program Files") + "\\MOLVANE";
  ScopedVariable record(L"MOLVANE_TEST_PAYLOAD_RECORD", win32::wide(run.record_path).c_str());
  // Set in this process to show that it is not handed on: the payload's record must not contain
  // it.
  ScopedVariable progress(L"MOLVANE_SETUP_PROGRESS", L"1");
  // Two different values, so that a mix-up of TEMP and TMP would show. The payload must see the
  // runtime directory under both names and these texts under MOLVANE_SETUP_PARENT_TEMP and
  // MOLVANE_SETUP_PARENT_TMP.
  ScopedVariable temp(L"TEMP", L"C:\\parent temp");
  ScopedVariable tmp(L"TMP", L"C:\\parent tmp");
  test::RecordingJobState state;

  const Status status = run_payload_installer(run.cache, run.installer_path, false, location, state);
  ASSERT_TRUE(status) << status.error().message;

  EXPECT_EQ(state.published(),
            test::installing({InstallStep::Preparing, InstallStep::WritingFiles, InstallStep::Finishing}));
  const test::PayloadRecord payload = test::read_payload_record(run.record_path);
  // NSIS takes everything after /D= as the folder, so it has to come last and without quotes, even
  // though this location has a space in it. The program's own path is quoted.
  EXPECT_EQ(payload.command_line, "\"" + win32::narrow(run.installer_path) + "\" /S /R /D=" + location);
  EXPECT_TRUE(payload.silent);
  EXPECT_EQ(payload.install_directory, location);
  EXPECT_TRUE(exists(win32::wide(location + "\\MOLVANE.exe")));
  EXPECT_EQ(payload.variable("MOLVANE_SETUP_PROGRESS"), std::nullopt);
  // The name ends in the id of the process that launches, which is this test process, and not in
  // the payload's id. The payload adds ".writing" and ".finishing" to name the events it sets.
  EXPECT_EQ(payload.variable("MOLVANE_SETUP_EVENT"),
            "Local\\works.molvane.desktop.v2.setup." + std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(payload.variable("MOLVANE_SETUP_PARENT_TEMP"), "C:\\parent temp");
  EXPECT_EQ(payload.variable("MOLVANE_SETUP_PARENT_TMP"), "C:\\parent tmp");
  EXPECT_EQ(payload.variable("TEMP"), win32::narrow(run.runtime_directory()));
  EXPECT_EQ(payload.variable("TMP"), win32::narrow(run.runtime_directory()));
  EXPECT_EQ(payload.events, (std::vector<std::string>{".writing set", ".finishing set"}));
  // Sorted as Windows keeps a block; Wine's start-up puts SystemDrive, SystemRoot and its
  // own WINE... variables back at the end.
  std::vector<std::u16string> names;
  for (const std::string& entry : payload.environment) {
    if (entry.starts_with("SystemDrive=") || entry.starts_with("SystemRoot=") || entry.starts_with("WINE")) continue;
    // Only the names are compared, since the block is ordered by name and a value must not affect
    // the result.
    names.push_back(std::u16string(environment_name(utf16_from_utf8(entry))));
  }
  // compare_environment_names is three-way, while is_sorted needs a strict less-than, hence the
  // test against 0. Equal neighbours would pass.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    return compare_environment_names(a, b) < 0;
  }));
  EXPECT_FALSE(exists(run.runtime_directory()));
}

// An update run that ends with a failure code: the folder given to the call must not reach the
// command line, and the exit code must come back as the error after the steps were published.
TEST(RunPayloadInstaller, UpdateFlowPassesNoFolderAndAnEmptyParentTempWhenUnset) {
  PayloadRun run(payload_spec("finishing", 3, 400));
  ScopedVariable record(L"MOLVANE_TEST_PAYLOAD_RECORD", win32::wide(run.record_path).c_str());
  // A null value stands for an unset variable here, unlike an empty one.
  ScopedVariable temp(L"TEMP", nullptr);
  test::RecordingJobState state;

  const Status status =
      run_payload_installer(run.cache, run.installer_path, true, std::string("C:\\ignored"), state);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ErrorKind::Other);
  EXPECT_EQ(status.error().message, "安装程序返回 exit code: 3");

  // The payload sets only the finishing event, so WritingFiles is skipped and not filled in.
  EXPECT_EQ(state.published(), test::installing({InstallStep::Preparing, InstallStep::Finishing}));
  const test::PayloadRecord payload = test::read_payload_record(run.record_path);
  EXPECT_EQ(payload.command_line, "\"" + win32::narrow(run.installer_path) + "\" /S /R /UPDATE");
  // The variable is present with an empty value; were it left out, variable would give nullopt and
  // this would fail.
  EXPECT_EQ(payload.variable("MOLVANE_SETUP_PARENT_TEMP"), "");
  EXPECT_EQ(payload.variable("TEMP"), win32::narrow(run.runtime_directory()));
  EXPECT_FALSE(exists(run.runtime_directory()));
}

// Codes 4 and 5 have meanings of their own, and the rest become ErrorKind::Other with the code in
// the message. Small codes are shown in decimal, as with 3 above, while -1073741819 is read as the
// unsigned 3221225477 and shown as 0xc0000005.
TEST(RunPayloadInstaller, ExitCodesOfARealInstaller) {
  struct Case {
    std::int64_t exit_code;
    ErrorKind kind;
    std::string_view message;
  };
  constexpr Case kCases[] = {
      {4, ErrorKind::Busy, "另一项 MOLVANE 安装操作正在进行"},
      {5, ErrorKind::InvalidData, "本机已安装较新版本"},
      {-1073741819, ErrorKind::Other, "安装程序返回 exit code: 0xc0000005"},
  };
  for (const Case& c : kCases) {
    // A new run for each case, because the exit code is compiled into the installer. The loop's
    // checks carry the code, so a failure names its case.
    PayloadRun run(payload_spec("none", c.exit_code));
    test::RecordingJobState state;
    const Status status = run_payload_installer(run.cache, run.installer_path, false, std::nullopt, state);
    ASSERT_FALSE(status) << c.exit_code;
    EXPECT_EQ(status.error().kind, c.kind) << c.exit_code;
    EXPECT_EQ(status.error().message, c.message) << c.exit_code;
    EXPECT_EQ(state.published(), test::installing({InstallStep::Preparing})) << c.exit_code;
    EXPECT_FALSE(exists(run.runtime_directory())) << c.exit_code;
  }
}

// Preparing is published before the process is started, so it appears even though nothing ran. The
// start fails with the system's own code, and the runtime directory must be gone on this path too.
TEST(RunPayloadInstaller, AnInstallerThatCannotStartIsTheSystemErrorAndLeavesNoRuntimeDirectory) {
  test::TempDir dir;
  const OwnedDirectory cache = held_directory(win32::wide(dir.path()));
  test::RecordingJobState state;
  const Status status = run_payload_installer(cache, cache.path + L"\\missing.exe", false, std::nullopt, state);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().os_code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(state.published(), test::installing({InstallStep::Preparing}));
  EXPECT_FALSE(exists(cache.path + L"\\runtime"));
}

// The payload succeeded, but its TEMP folder cannot be removed (a file in it is still held
// open without delete sharing): the call fails with that error.
TEST(RunPayloadInstaller, ARuntimeDirectoryThatCannotBeRemovedFailsASuccessfulPayload) {
  PayloadRun run(payload_spec("both", 0, 300));
  test::RecordingJobState state;
  win32::UniqueFile held;
  state.on_publish([&](const JobState& published) {
    const auto* installing = std::get_if<job::Installing>(&published);
    // Acts once, at the first step after Preparing: by then the payload is running, so the runtime
    // directory exists. Later publications find held set and return.
    if (held || installing == nullptr || installing->step == InstallStep::Preparing) return;
    // Share mode 0 refuses every other open of the file, deletion included, for as long as held
    // keeps it.
    held.reset(CreateFileW((run.runtime_directory() + L"\\held.tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  });
  const Status status = run_payload_installer(run.cache, run.installer_path, false, own_location(run), state);
  // Checked before the status: without the held file, a failure would say nothing about the
  // removal.
  ASSERT_TRUE(held) << "the file inside could not be made while the payload ran";
  ASSERT_FALSE(status);
  // The held file refuses the removal's open, which lists the folder as it is now.
  EXPECT_EQ(status.error().os_code, std::uint32_t{ERROR_SHARING_VIOLATION}) << status.error().message;
  held.reset();
}

// Whatever the payload left in its TEMP, files and folders, goes with the folder.
TEST(RunPayloadInstaller, APayloadThatLeavesFilesAndAFolderInItsTempSucceedsAndLeavesNoRuntime) {
  PayloadRun run(payload_spec("none"));
  // Set in this process and read by the payload, which inherits it; without it the payload is not
  // asked to leave anything behind.
  ScopedVariable leave(L"MOLVANE_TEST_PAYLOAD_TEMP", L"leave");
  test::RecordingJobState state;
  const Status status = run_payload_installer(run.cache, run.installer_path, false, own_location(run), state);
  EXPECT_TRUE(status) << status.error().message;
  EXPECT_FALSE(exists(run.runtime_directory()));
}

// The runtime directory goes through the cache directory's handle, never by its path: here
// the path names another folder with a "runtime" of its own, which stays as it was.
TEST(RunPayloadInstaller, TheRuntimeDirectoryIsRemovedThroughTheCacheDirectorysHandle) {
  PayloadRun run(payload_spec("none"));
  const std::wstring decoy = win32::wide(run.dir.path("decoy"));
  ASSERT_TRUE(CreateDirectoryW(decoy.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((decoy + L"\\runtime").c_str(), nullptr));
  test::write_file(win32::narrow(decoy + L"\\runtime\\victim.txt"), "not the job's");
  // Taken while run.cache still describes the real directory; this is where the handle leads,
  // whatever path is passed along with it.
  const std::wstring real_runtime = run.runtime_directory();
  // The real cache directory's handle paired with the decoy's path. Code that went by the path
  // would work on the decoy's "runtime" and touch victim.txt; code that goes by the handle leaves
  // it alone.
  const OwnedDirectory elsewhere{std::move(run.cache.handle), canonical_path(decoy).value()};
  test::RecordingJobState state;
  const Status status = run_payload_installer(elsewhere, run.installer_path, false, own_location(run), state);
  EXPECT_TRUE(status) << status.error().message;
  EXPECT_FALSE(exists(real_runtime));
  EXPECT_EQ(test::read_file(win32::narrow(decoy + L"\\runtime\\victim.txt")), "not the job's");
}

// The first publication comes before the payload is started, so refusing it must end the call as
// Cancelled with nothing left on disk.
TEST(RunPayloadInstaller, ARefusedFirstPublicationStartsNothing) {
  PayloadRun run(payload_spec("none"));
  ScopedVariable record(L"MOLVANE_TEST_PAYLOAD_RECORD", win32::wide(run.record_path).c_str());
  test::RecordingJobState state;
  // Zero publications are accepted, so Preparing itself is refused.
  state.close_after(0);
  const Status status = run_payload_installer(run.cache, run.installer_path, false, std::nullopt, state);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ErrorKind::Cancelled);
  EXPECT_FALSE(exists(run.runtime_directory()));
  // The record variable is set, so a payload that had run would have left this file; its absence
  // shows that none was started.
  EXPECT_FALSE(exists(win32::wide(run.record_path)));
}

}  // namespace
}  // namespace molvane
