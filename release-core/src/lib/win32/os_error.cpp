#include "molvane/win32/os_error.h"

#include "molvane/utf.h"
#include "molvane/win32/unique_handle.h"

namespace molvane::win32 {

SetupError os_error(DWORD code, ErrorKind kind) {
  if (code == 0) code = ERROR_GEN_FAILURE;
  UniqueLocalText text;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the text's address.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
  // WinHTTP's own codes (12001-12199) have their texts in winhttp.dll, not in the system's table.
  const HMODULE winhttp = code > 12000 && code < 12200 ? GetModuleHandleW(L"winhttp.dll") : nullptr;
  if (length == 0 && winhttp != nullptr) {
    length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, winhttp,
        code, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
  }
  std::string message = length != 0 && text ? narrow({text.get(), length}) : "Unknown error";
  return os_error_from_text(code, message, kind);
}

SetupError last_os_error() {
  const DWORD code = GetLastError();
  return os_error(code);
}

}  // namespace molvane::win32
