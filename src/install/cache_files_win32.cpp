#include "install/cache_files_win32.h"

#include <windows.h>

#include "install/plain_file_win32.h"
#include "install/win32_file_win32.h"
#include "molvane/built_in_names.h"
#include "molvane/win32/os_error.h"

namespace molvane {
namespace {

std::wstring joined(const std::wstring& directory, std::string_view name) {
  return directory + L"\\" + win32::wide(name);
}

Result<std::unique_ptr<win32::Win32File>> open_file(const std::wstring& path, DWORD access, DWORD sharing,
                                                    DWORD disposition) {
  auto file = open_plain_file(path, access, sharing, disposition);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::make_unique<win32::Win32File>(std::move(*file));
}

}  // namespace

Win32CacheFiles::Win32CacheFiles(std::wstring cache_directory, std::wstring installer_path,
                                 std::optional<std::wstring> base_executable)
    : cache_directory_(std::move(cache_directory)),
      installer_path_(std::move(installer_path)),
      base_executable_(std::move(base_executable)) {}

std::wstring Win32CacheFiles::path_of(CacheFile file) const {
  switch (file) {
    case CacheFile::Part:
      return joined(cache_directory_, kCachePackageFileName);
    case CacheFile::Delta:
      return joined(cache_directory_, kCacheDeltaFileName);
    case CacheFile::Rebuild:
      return joined(cache_directory_, kCacheRebuildFileName);
    case CacheFile::Installer:
      return installer_path_;
  }
  return installer_path_;
}

bool Win32CacheFiles::exists(CacheFile file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(path_of(file).c_str(), GetFileExInfoStandard, &data) != 0;
}

Result<std::unique_ptr<RandomAccessFile>> Win32CacheFiles::open_installer() {
  auto file = open_file(installer_path_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::unique_ptr<RandomAccessFile>(std::move(*file));
}

Result<std::unique_ptr<WritableFile>> Win32CacheFiles::open_part() {
  auto file = open_file(path_of(CacheFile::Part), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::unique_ptr<WritableFile>(std::move(*file));
}

Result<std::unique_ptr<WritableFile>> Win32CacheFiles::create_new(CacheFile which) {
  auto file = open_file(path_of(which), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::unique_ptr<WritableFile>(std::move(*file));
}

Result<std::unique_ptr<RandomAccessFile>> Win32CacheFiles::open_base() {
  if (!base_executable_) return std::unexpected(file_system_error(ERROR_FILE_NOT_FOUND));
  auto file = open_file(*base_executable_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::unique_ptr<RandomAccessFile>(std::move(*file));
}

Status Win32CacheFiles::remove(CacheFile file) {
  if (!DeleteFileW(path_of(file).c_str())) return std::unexpected(file_system_error(GetLastError()));
  return {};
}

Status Win32CacheFiles::rename_to_installer(CacheFile file) {
  if (!MoveFileExW(path_of(file).c_str(), installer_path_.c_str(), MOVEFILE_REPLACE_EXISTING))
    return std::unexpected(file_system_error(GetLastError()));
  return {};
}

}  // namespace molvane
