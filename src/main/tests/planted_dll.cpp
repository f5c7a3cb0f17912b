// A DLL an attacker would plant next to the setup program: when any process loads it, it
// leaves "<its own path>.planted" beside itself. The test copies it under the names of the
// system DLLs the program uses.
#include <windows.h>

#include <string>

#include "molvane/win32/unique_handle.h"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return TRUE;
  path.resize(length);
  path += L".planted";
  molvane::win32::UniqueFile marker(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return TRUE;
}
