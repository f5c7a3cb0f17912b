#include "release/tests/support/tool_run.h"

#include <algorithm>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include "install/process_launch.h"
#include "molvane/utf.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"
#endif

namespace molvane::test {

ToolRun run_release_tool(const TempDir& dir, const std::vector<std::string>& args) {
  ToolRun run;
#ifdef _WIN32
  std::string tool = std::string("Z:") + MOLVANE_RELEASE_TOOL;
  std::replace(tool.begin(), tool.end(), '/', '\\');
  std::vector<std::u16string> arguments;
  for (const auto& arg : args) arguments.push_back(utf16_from_utf8(arg));
  const auto line = build_command_line(utf16_from_utf8(tool), arguments);
  if (!line) return run;
  std::wstring command_line = win32::as_wide(*line);
  // The child's standard error is a file of its own; launch_process hands a child only
  // this process's standard handles, so the start is spelled out here.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::wstring error_path = win32::wide(dir.path("tool.err"));
  win32::UniqueFile error_file(CreateFileW(error_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!error_file) return run;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = error_file.get();
  win32::UniqueProcessInformation process;
  if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     process.put())) {
    WaitForSingleObject(process.process(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.process(), &code);
    run.status = static_cast<int>(code);
  }
  error_file.reset();  // closed before the error text is read back
#else
  std::vector<std::string> argv = {"/bin/sh", "-c", "e=$1; shift; exec \"$0\" \"$@\" 2>\"$e\"", MOLVANE_RELEASE_TOOL,
                                   dir.unix_path("tool.err")};
  argv.insert(argv.end(), args.begin(), args.end());
  run.status = run_linux_program(argv);
#endif
  run.error = read_file(dir.path("tool.err"));
  // The Windows build's standard error is in text mode and ends each line with CR LF.
  std::erase(run.error, '\r');
  if (run.error.ends_with('\n')) run.error.pop_back();
  return run;
}

}  // namespace molvane::test
