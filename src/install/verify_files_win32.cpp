/*
 * Opens two files for reading and returns each as an owned random-access file; they differ in what
 * other processes may do meanwhile and in what sort of file is accepted.
 */
#include "install/verify_files_win32.h"

#include <windows.h>

#include "install/plain_file_win32.h"
#include "install/win32_file_win32.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {

Result<std::unique_ptr<RandomAccessFile>> open_verify_manifest(const std::wstring& path) {
  win32::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_os_error());
  return std::make_unique<win32::Win32File>(std::move(file));
}

Result<std::unique_ptr<RandomAccessFile>> open_verify_artefact(const std::wstring& path) {
  // Sharing reads alone makes another process's open for writing or deleting fail while the
  // returned object holds the handle.
  auto file = open_plain_file(path, GENERIC_READ, FILE_SHARE_READ);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::make_unique<win32::Win32File>(std::move(*file));
}

}  // namespace molvane
