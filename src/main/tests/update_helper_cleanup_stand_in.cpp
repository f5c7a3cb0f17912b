// Stands in for Windows PowerShell where there is none (Wine): records the contract the
// update helper's deferred clean-up was handed, then does what the clean-up script says.
// The record goes to the folder named by MOLVANE_TEST_CLEANUP_RECORD: "argc", "arg0"...,
// and the values of the two variables the script reads.
#include <windows.h>

#include <shellapi.h>

#include <string>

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
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::wstring directory_of(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

}  // namespace

int wmain() {
  bool has_record = false, has_file = false, has_flag = false;
  const std::wstring folder = variable(L"MOLVANE_TEST_CLEANUP_RECORD", has_record);
  const std::wstring file = variable(L"MOLVANE_CLEANUP_HELPER_FILE", has_file);
  const std::wstring remove_parent = variable(L"MOLVANE_CLEANUP_REMOVE_EMPTY_PARENT", has_flag);
  if (has_record) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    record(folder, L"argc", std::to_string(count));
    for (int i = 0; args != nullptr && i < count; ++i) record(folder, L"arg" + std::to_wstring(i), utf8(args[i]));
    if (args != nullptr) LocalFree(args);
    if (has_file) record(folder, L"MOLVANE_CLEANUP_HELPER_FILE", utf8(file));
    if (has_flag) record(folder, L"MOLVANE_CLEANUP_REMOVE_EMPTY_PARENT", utf8(remove_parent));
  }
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
