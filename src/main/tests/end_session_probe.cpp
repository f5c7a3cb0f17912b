// Asks the running setup window what a session end would: sends it WM_QUERYENDSESSION and
// reads the reason it registered for holding the shutdown back. Prints two lines:
//   answer 1|0
//   reason TEXT | reason none | reason unreadable: WHY
// Exit 0, or 1 when no setup window is found.
#include <windows.h>

#include <cstdio>
#include <string>

#include "molvane/win32/wide_text.h"

int wmain() {
  const HWND window = FindWindowW(L"MolvaneSetupWindow", nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "end_session_probe: no setup window\n");
    return 1;
  }
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer) == 0) {
    std::fprintf(stderr, "end_session_probe: the window did not answer (%lu)\n", GetLastError());
    return 1;
  }
  std::printf("answer %d\n", answer != 0 ? 1 : 0);
  // Wine exports ShutdownBlockReasonQuery as a stub that ends the process when called.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) {
    std::printf("reason unreadable: Wine has no ShutdownBlockReasonQuery\n");
    return 0;
  }
  wchar_t reason[256] = {};
  DWORD length = static_cast<DWORD>(std::size(reason));
  if (ShutdownBlockReasonQuery(window, reason, &length) != FALSE) {
    std::printf("reason %s\n", molvane::win32::narrow(reason).c_str());
  } else if (GetLastError() == ERROR_NOT_FOUND || GetLastError() == ERROR_SUCCESS) {
    std::printf("reason none\n");
  } else {
    std::printf("reason unreadable: error %lu\n", GetLastError());
  }
  return 0;
}
