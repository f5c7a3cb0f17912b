/*
 * Runs reads, writes, seeks and resizing on one owned handle and turns Win32 failures into error
 * results. Reading and writing share the handle's file position, so a caller seeks first and then
 * transfers. Truncating leaves that position at 0, ready for a rewrite from the start.
 */
#include "install/win32_file_win32.h"

#include <algorithm>
#include <limits>

#include "molvane/win32/os_error.h"

namespace molvane::win32 {

Result<std::size_t> Win32File::read(std::span<std::uint8_t> buffer) {
  // ReadFile counts in 32 bits, so a larger span is cut to 4294967295 bytes; a short read is not
  // proof of the end.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  DWORD got = 0;
  if (!ReadFile(file_.get(), buffer.data(), want, &got, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return std::unexpected(os_error(code));
  }
  return static_cast<std::size_t>(got);
}

Result<std::uint64_t> Win32File::length() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file_.get(), &size)) return std::unexpected(last_os_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status Win32File::seek(std::uint64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file_.get(), distance, nullptr, FILE_BEGIN)) return std::unexpected(last_os_error());
  return {};
}

Status Win32File::truncate() {
  // SetEndOfFile cuts at the current position, so without this move only the tail would go.
  if (auto moved = seek(0); !moved) return moved;
  if (!SetEndOfFile(file_.get())) return std::unexpected(last_os_error());
  return {};
}

Status Win32File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD wrote = 0;
    if (!WriteFile(file_.get(), bytes.data(), want, &wrote, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_OPERATION_ABORTED) continue;  // an interrupted write is retried
      return std::unexpected(os_error(code));
    }
    if (wrote == 0) return std::unexpected(os_error(ERROR_WRITE_FAULT));  // no progress: never loop
    // A partial write goes on with the rest: 10 bytes with 4 written leaves 6.
    bytes = bytes.subspan(wrote);
  }
  return {};
}

Status Win32File::flush() {
  if (!FlushFileBuffers(file_.get())) return std::unexpected(last_os_error());
  return {};
}

}  // namespace molvane::win32
