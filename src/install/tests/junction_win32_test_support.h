// Making a junction (a mount-point reparse point) for tests that must see one refused.
#pragma once

#include <windows.h>

#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "molvane/win32/unique_handle.h"

namespace molvane::test {

// `link` becomes a new directory that is a junction to `target` (an absolute DOS path).
// False where the system cannot make one.
inline bool make_junction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  win32::UniqueFile directory(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  bool made = false;
  if (directory) {
    const std::wstring substitute = L"\\??\\" + target;
    const auto substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto print_bytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
    // Tag, data length, reserved; then the mount-point fields and both names, each ended by NUL.
    const WORD data_length = static_cast<WORD>(8 + substitute_bytes + 2 + print_bytes + 2);
    std::vector<unsigned char> buffer(8 + data_length, 0);
    const auto put_word = [&](std::size_t at, WORD value) { std::memcpy(buffer.data() + at, &value, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    put_word(4, data_length);
    put_word(8, 0);
    put_word(10, substitute_bytes);
    put_word(12, static_cast<WORD>(substitute_bytes + 2));
    put_word(14, print_bytes);
    std::memcpy(buffer.data() + 16, substitute.data(), substitute_bytes);
    std::memcpy(buffer.data() + 16 + substitute_bytes + 2, target.data(), print_bytes);
    DWORD returned = 0;
    made = DeviceIoControl(directory.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                           nullptr, 0, &returned, nullptr) != 0;
    if (made) {
      const DWORD attributes = GetFileAttributesW(link.c_str());
      made = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
  }
  directory.reset();
  if (!made) RemoveDirectoryW(link.c_str());
  return made;
}

}  // namespace molvane::test
