// The program's entry: split the command line, choose the mode, end with its exit code.
#include <windows.h>

#include <string>
#include <vector>

#include "main/command_line.h"
#include "main/mode_dispatch.h"
#include "main/program_modes.h"
#include "main/update_request.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The program runs elevated, often from a Downloads folder where anyone may have put a DLL:
  // from here on every DLL loaded later (delay-loaded system DLLs, COM servers, the DLLs
  // that system DLLs load themselves) comes from System32 only. The import table names only
  // KnownDLLs, so nothing was taken from the executable's folder before this line.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A system DLL that resolves a delay-loaded import of its own by bare name may still get
  // the executable's folder searched first: measured under Wine, whose winhttp loads
  // crypt32 and secur32 that way at the first TLS connection. Loaded here from System32
  // and pinned, the names are taken before anyone asks for them.
  for (const wchar_t* name : {L"crypt32.dll", L"secur32.dll"}) {
    HMODULE pinned = nullptr;
    if (LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr)
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &pinned);
  }
  using namespace molvane;
  const wchar_t* raw = GetCommandLineW();
  int exit_code = 2;
  {
    std::vector<std::u16string> args = split_command_line(reinterpret_cast<const char16_t*>(raw));
    ModeChoice choice = choose_mode(args);
    args.clear();  // nothing below reads the argument list again
    exit_code = std::visit([](auto& chosen) { return run_mode(chosen); }, choice);
  }
  ExitProcess(static_cast<UINT>(exit_code));
}
