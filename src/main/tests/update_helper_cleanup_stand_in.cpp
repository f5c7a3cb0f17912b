// Stands in for Windows PowerShell where there is none (Wine): records the contract the
// update helper's deferred clean-up was handed, then does what the clean-up script says.
// The record goes to the folder named by MOLVANE_TEST_CLEANUP_RECORD: "argc", "arg0"...,
// the values of the two variables the script reads, whether its standard error is the
// helper's pipe, and whether the helper had ended before the removal.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <string>

#include "molvane/win32/unique_handle.h"

namespace {

std::string utf8(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring variable(const wchar_t* name, bool& present) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  present = length != 0 && length < 32768;
  return present ? std::wstring(buffer, length) : std::wstring();
}

void record(const std::wstring& folder, const std::wstring& name, const std::string& bytes) {
  const std::wstring path = folder + L"\\" + name;
  const molvane::win32::UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring directory_of(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// The process that started this one, the update helper: "ended" once it has ended (it may
// be gone already), "running" if it outlives the wait, "not found" without a parent.
std::string wait_for_parent_process() {
  DWORD parent = 0;
  {
    const molvane::win32::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return "not found";
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
      if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  if (parent == 0) return "not found";
  const molvane::win32::UniqueKernel process(OpenProcess(SYNCHRONIZE, FALSE, parent));
  if (!process) return "ended";
  return WaitForSingleObject(process.get(), 30'000) == WAIT_OBJECT_0 ? "ended" : "running";
}

}  // namespace

int wmain() {
  // Like the script, which keeps trying until the helper has ended.
  const std::string helper = wait_for_parent_process();
  bool has_record = false, has_file = false, has_flag = false;
  const std::wstring folder = variable(L"MOLVANE_TEST_CLEANUP_RECORD", has_record);
  const std::wstring file = variable(L"MOLVANE_CLEANUP_HELPER_FILE", has_file);
  const std::wstring remove_parent = variable(L"MOLVANE_CLEANUP_REMOVE_EMPTY_PARENT", has_flag);
  if (has_record) {
    int count = 0;
    const molvane::win32::UniqueLocal<wchar_t**> args(CommandLineToArgvW(GetCommandLineW(), &count));
    record(folder, L"argc", std::to_string(count));
    for (int i = 0; args && i < count; ++i) record(folder, L"arg" + std::to_wstring(i), utf8(args.get()[i]));
    if (has_file) record(folder, L"MOLVANE_CLEANUP_HELPER_FILE", utf8(file));
    if (has_flag) record(folder, L"MOLVANE_CLEANUP_REMOVE_EMPTY_PARENT", utf8(remove_parent));
    const HANDLE error_stream = GetStdHandle(STD_ERROR_HANDLE);
    const bool piped = error_stream != nullptr && error_stream != INVALID_HANDLE_VALUE &&
                       GetFileType(error_stream) == FILE_TYPE_PIPE;
    record(folder, L"stderr", piped ? "pipe" : "other");
  }
  if (has_record) record(folder, L"helper", helper);
  if (!has_file) return 2;
  // The script's loop: delete the file (a missing one is no failure), then its directory;
  // then, when asked, the directory above if it is empty.
  const std::wstring directory = directory_of(file);
  for (int attempt = 0; attempt < 40; ++attempt) {
    const bool file_gone = DeleteFileW(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    if (file_gone && RemoveDirectoryW(directory.c_str())) {
      if (remove_parent == L"1") RemoveDirectoryW(directory_of(directory).c_str());
      if (has_record) record(folder, L"done", "0");
      return 0;
    }
    Sleep(125);
  }
  if (has_record) record(folder, L"done", "2");
  return 2;
}
