// A child for tests that start programs: records what it was handed and exits with the
// code it was told. Usage: process_record_stand_in RECORD-FILE EXIT-CODE [ARGUMENT...]
// The record is NUL-separated pairs of key and value: "command_line" (the raw line),
// "arg" for each argument as the C runtime split it (RECORD-FILE and EXIT-CODE too), "env"
// for each environment entry in the block's order, "stderr_type" (GetFileType of the
// standard error handle, or "none"), and "handle" with "open" or "closed" for the value
// given in MOLVANE_TEST_PROBE_HANDLE, if set.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "molvane/win32/unique_handle.h"

namespace {

using molvane::win32::UniqueEnvironmentStrings;
using molvane::win32::UniqueFile;

std::string utf8(const wchar_t* text, std::size_t length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}
std::string utf8(const wchar_t* text) { return utf8(text, wcslen(text)); }

void add(std::string& record, std::string_view key, const std::string& value) {
  record.append(key).push_back('\0');
  record.append(value).push_back('\0');
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 100;
  std::string record;
  add(record, "command_line", utf8(GetCommandLineW()));
  for (int i = 1; i < argc; ++i) add(record, "arg", utf8(argv[i]));
  if (const UniqueEnvironmentStrings block(GetEnvironmentStringsW()); block) {
    for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += wcslen(entry) + 1)
      add(record, "env", utf8(entry));
  }
  const HANDLE error_stream = GetStdHandle(STD_ERROR_HANDLE);
  add(record, "stderr_type",
      error_stream == nullptr || error_stream == INVALID_HANDLE_VALUE ? "none"
                                                                      : std::to_string(GetFileType(error_stream)));
  wchar_t probe[32];
  if (GetEnvironmentVariableW(L"MOLVANE_TEST_PROBE_HANDLE", probe, 32) != 0) {
    DWORD flags = 0;
    const auto value = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(probe, nullptr, 10)));
    add(record, "handle", GetHandleInformation(value, &flags) ? "open" : "closed");
  }

  const UniqueFile file(CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 101;
  DWORD written = 0;
  if (!WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr)) return 102;
  return static_cast<int>(std::wcstoul(argv[2], nullptr, 0));
}
