// The command line and environment forms against the system's own split and a real child
// that records what it was handed.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "install/process_launch.h"
#include "install/process_launch_win32.h"
#include "support/test_support.h"

namespace molvane {
namespace {

using win32::as_u16;
using win32::as_wide;

// The stand-in's path as this process opens it: the build gives a Linux path.
std::wstring stand_in_path() {
  // Wine maps drive Z: to the root of the Linux file system, so the prefix turns the absolute
  // build path into one that Windows calls accept.
  std::wstring path = L"Z:" + win32::wide(MOLVANE_PROCESS_RECORD_STAND_IN);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

using Record = std::vector<std::pair<std::string, std::string>>;

// Reads a flat run of pairs, each a key and a value closed by a NUL. A key may repeat, and the
// pairs keep the order of the file, which the comparisons of arguments and environment rely on.
Record read_record(const std::string& path) {
  const std::string bytes = test::read_file(path);
  Record out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t key_end = bytes.find('\0', at);
    const std::size_t value_end = bytes.find('\0', key_end + 1);
    // Stops at a pair that was cut short and keeps what came before. If the key has no end, the
    // search for the value started again from 0 because npos + 1 wraps, so its result is not used.
    if (key_end == std::string::npos || value_end == std::string::npos) break;
    out.emplace_back(bytes.substr(at, key_end - at), bytes.substr(key_end + 1, value_end - key_end - 1));
    at = value_end + 1;
  }
  return out;
}

// Gives an empty list for a key that is absent, and one element per occurrence otherwise.
std::vector<std::string> values(const Record& record, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& [k, v] : record)
    if (k == key) out.push_back(v);
  return out;
}

// Runs the stand-in to its end; its exit code, or -1.
int run_to_end(const ProcessLaunch& launch) {
  auto process = launch_process(launch);
  EXPECT_TRUE(process) << (process ? "" : process.error().message);
  if (!process) return -1;
  EXPECT_NE(process->process_id(), 0u);
  // The wait is bounded so that a hanging child fails the test instead of blocking the run. After
  // a timeout the code read below is STILL_ACTIVE (259), which matches none of the expected
  // values.
  EXPECT_EQ(WaitForSingleObject(process->process(), 30'000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process->process(), &code));
  return static_cast<int>(code);
}

// Covers the cases where quoting goes wrong: empty text, white space alone, backslashes before a
// closing quote or at the end of an unquoted argument, quotes inside, and text outside ASCII.
const std::vector<std::u16string> kTrickyArguments = {
    u"/S", u"", u"two words", u"C:\\Program Files\\", u"say \"hi\"", u"a\\\"b", u"\\\\server\\share\\", u"名前 で",
    u"\t", u"end\\\\",
};

TEST(QuoteArgumentOnWindows, TheSystemSplitGivesEveryArgumentBack) {
  const std::vector<std::u16string> arguments = kTrickyArguments;
  const auto line = build_command_line(u"C:\\Program Files\\x\\tool.exe", arguments);
  ASSERT_TRUE(line);
  int count = 0;
  // CommandLineToArgvW returns the pointers and the strings in one block to be freed with
  // LocalFree, so a single owner is enough and `argv` must not outlive it.
  win32::UniqueLocalMemory split(CommandLineToArgvW(as_wide(*line).c_str(), &count));
  ASSERT_TRUE(split);
  auto* const argv = static_cast<wchar_t**>(split.get());
  // One more than the arguments, because the program name comes first; the loop below is shifted
  // by one for the same reason.
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  EXPECT_EQ(std::wstring(argv[0]), L"C:\\Program Files\\x\\tool.exe");
  for (std::size_t i = 0; i < arguments.size(); ++i)
    EXPECT_EQ(as_u16(argv[i + 1]), arguments[i]) << "argument " << i;
}

TEST(LaunchProcess, TheChildGetsTheCommandLineAndTheEnvironmentBlockAsBuilt) {
  test::TempDir dir;
  const std::string record_path = dir.path("record");
  std::vector<std::u16string> arguments = {as_u16(win32::wide(record_path)), u"7"};
  arguments.insert(arguments.end(), kTrickyArguments.begin(), kTrickyArguments.end());
  const auto line = build_command_line(as_u16(stand_in_path()), arguments);
  ASSERT_TRUE(line);

  // The variable has to exist while the entries are read, so that the removal has something to act
  // on. It is cleared again right after the block is built, which no longer depends on it.
  ASSERT_TRUE(SetEnvironmentVariableW(L"MOLVANE_TEST_LAUNCH_GONE", L"1"));
  const std::vector<EnvironmentChange> changes = {{u"MOLVANE_TEST_LAUNCH_GONE", std::nullopt},
                                                  {u"MOLVANE_TEST_LAUNCH_EMPTY", u""},
                                                  {u"TEMP", u"C:\\run time"}};
  const std::u16string block = build_environment_block(current_environment_entries(), changes);
  SetEnvironmentVariableW(L"MOLVANE_TEST_LAUNCH_GONE", nullptr);

  ProcessLaunch launch;
  launch.program = stand_in_path();
  launch.command_line = as_wide(*line);
  launch.environment_block = as_wide(block);
  EXPECT_EQ(run_to_end(launch), 7);

  const Record record = read_record(record_path);
  EXPECT_EQ(values(record, "command_line"), std::vector<std::string>{win32::narrow(as_wide(*line))});
  std::vector<std::string> expected_arguments;
  for (const auto& argument : arguments) expected_arguments.push_back(win32::narrow(as_wide(argument)));
  EXPECT_EQ(values(record, "arg"), expected_arguments);
  std::vector<std::string> expected_environment;
  for (const auto& entry : environment_entries(block)) expected_environment.push_back(win32::narrow(as_wide(entry)));
  std::vector<std::string> got = values(record, "env");
  // Wine's process start-up sets SystemDrive, SystemRoot and its own WINE... variables
  // again, at the end of the block; everything else arrives in the order it was built.
  auto wine_moved = [](const std::string& entry) {
    return entry.starts_with("SystemDrive=") || entry.starts_with("SystemRoot=") || entry.starts_with("WINE");
  };
  // Compared twice: sorted, to show that nothing is lost or added, and then in the original order
  // without the entries that Wine moves.
  std::vector<std::string> got_sorted = got, expected_sorted = expected_environment;
  std::sort(got_sorted.begin(), got_sorted.end());
  std::sort(expected_sorted.begin(), expected_sorted.end());
  EXPECT_EQ(got_sorted, expected_sorted);
  std::erase_if(got, wine_moved);
  std::erase_if(expected_environment, wine_moved);
  EXPECT_EQ(got, expected_environment);
}

TEST(LaunchProcess, StandardHandlesAreTheOnlyHandlesInherited) {
  test::TempDir dir;
  const std::string record_path = dir.path("record");
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // The event is inheritable, so an ordinary start with inheritance on would pass it to the child.
  // Only a restriction to the standard handles can keep it out.
  win32::UniqueKernel probe(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(probe);
  // The child cannot know the handle by itself, so its numeric value travels as text in the
  // environment for the child to probe.
  const std::vector<EnvironmentChange> changes = {
      {u"MOLVANE_TEST_PROBE_HANDLE", as_u16(std::to_wstring(reinterpret_cast<std::uintptr_t>(probe.get())))}};
  const std::vector<std::u16string> arguments = {as_u16(win32::wide(record_path)), u"0"};

  ProcessLaunch launch;
  launch.program = stand_in_path();
  launch.command_line = as_wide(*build_command_line(as_u16(launch.program), arguments));
  launch.environment_block = as_wide(build_environment_block(current_environment_entries(), changes));
  launch.inherit_standard_handles = true;
  EXPECT_EQ(run_to_end(launch), 0);

  const Record record = read_record(record_path);
  const HANDLE own_error = GetStdHandle(STD_ERROR_HANDLE);
  // A test process without a standard error has nothing to compare, so the check is left out.
  // Otherwise the handle type seen by the child must equal the parent's own.
  if (own_error != nullptr && own_error != INVALID_HANDLE_VALUE) {
    EXPECT_EQ(values(record, "stderr_type"), std::vector<std::string>{std::to_string(GetFileType(own_error))});
  }
  const auto handle = values(record, "handle");
  ASSERT_EQ(handle.size(), 1u);
  // Wine is recognised by an export that the ntdll of Windows does not have. The test is skipped
  // only if the handle really was open there, so a Wine that honours the list is still checked.
  if (handle[0] == "open" && GetModuleHandleW(L"ntdll.dll") != nullptr &&
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
    GTEST_SKIP() << "Wine passes every inheritable handle, ignoring the inherited-handle list";
  EXPECT_EQ(handle[0], "closed");
}

TEST(LaunchProcess, AMissingProgramIsTheSystemError) {
  test::TempDir dir;
  ProcessLaunch launch;
  launch.program = win32::wide(dir.path("missing.exe"));
  launch.command_line = L"\"" + launch.program + L"\"";
  auto process = launch_process(launch);
  ASSERT_FALSE(process);
  // The kind stays OsError here, although `file_system_error` turns the same code into NotFound: a
  // program that cannot be started is not treated as a file already gone.
  EXPECT_EQ(process.error().kind, ErrorKind::OsError);
  EXPECT_EQ(process.error().os_code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(UniqueProcessInformation, WithoutAProcessHandleTheThreadFieldIsNotClosed) {
  // Wine's start of a Linux program: success, no process handle, junk in hThread.
  win32::UniqueKernel someone_elses(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(someone_elses);
  {
    // The inner scope ends the owner's life before the check, so its destructor has run by the
    // time the event is queried.
    win32::UniqueProcessInformation started;
    *started.put() = PROCESS_INFORMATION{nullptr, someone_elses.get(), 1234, 0};
  }
  DWORD flags = 0;
  // The query succeeds only on an open handle. Had the destructor closed the thread field, this
  // event, which belongs to someone else, would be gone.
  EXPECT_TRUE(GetHandleInformation(someone_elses.get(), &flags));
}

TEST(CurrentEnvironmentEntries, SeesThisProcessesChanges) {
  // The value contains an equals sign itself, to show that the entry comes back whole.
  ASSERT_TRUE(SetEnvironmentVariableW(L"MOLVANE_TEST_CURRENT", L"a=b"));
  const auto entries = current_environment_entries();
  // Cleared before the check, so the variable is gone from this process even if the expectation
  // fails; `entries` is a copy and still holds it.
  SetEnvironmentVariableW(L"MOLVANE_TEST_CURRENT", nullptr);
  EXPECT_NE(std::find(entries.begin(), entries.end(), u"MOLVANE_TEST_CURRENT=a=b"), entries.end());
}

}  // namespace
}  // namespace molvane
