// The control for the planted-DLL test: a program that imports winhttp the ordinary way,
// so the Windows loader takes winhttp.dll from the program's own folder when one is there.
#include <windows.h>
#include <winhttp.h>

int wmain(int argc, wchar_t**) {
  // Never called (a planted stand-in has no such function); the import is what counts.
  if (argc > 100) return WinHttpCheckPlatform() ? 0 : 1;
  return 0;
}
