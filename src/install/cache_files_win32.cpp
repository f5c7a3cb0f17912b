/*
 * Opens, creates, renames and removes the acquisition flow's files by name, relative to one
 * directory handle that the object uses but does not close. The base executable is the exception:
 * it is opened by its own path. name_of maps a CacheFile to its name, and as_file turns an opened
 * handle into the interface the caller asked for. Files opened for reading let others read; files
 * opened for writing are not shared at all.
 */
#include "install/cache_files_win32.h"

#include "install/held_directory_win32.h"
#include "install/plain_file_win32.h"
#include "install/win32_file_win32.h"
#include "molvane/built_in_names.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/wide_text.h"

namespace molvane {
namespace {

// Passes an open error on unchanged; on success the Win32File takes over the handle and is
// returned through its base type File.
template <class File>
Result<std::unique_ptr<File>> as_file(Result<win32::UniqueFile> opened) {
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::unique_ptr<File>(std::make_unique<win32::Win32File>(std::move(*opened)));
}

}  // namespace

Win32CacheFiles::Win32CacheFiles(HANDLE cache_directory, std::wstring installer_name,
                                 std::optional<std::wstring> base_executable)
    : cache_directory_(cache_directory),
      installer_name_(std::move(installer_name)),
      base_executable_(std::move(base_executable)) {}

std::wstring Win32CacheFiles::name_of(CacheFile file) const {
  switch (file) {
    case CacheFile::Part:
      return win32::wide(kCachePackageFileName);
    case CacheFile::Delta:
      return win32::wide(kCacheDeltaFileName);
    case CacheFile::Rebuild:
      return win32::wide(kCacheRebuildFileName);
    case CacheFile::Installer:
      return installer_name_;
  }
  return installer_name_;
}

// Asks only for attributes and shares everything, so a file in use can still be seen. Any failure
// to open counts as absent, not just a missing file.
bool Win32CacheFiles::exists(CacheFile file) {
  return open_at(cache_directory_, name_of(file), {FILE_READ_ATTRIBUTES, kShareAll}).has_value();
}

Result<std::unique_ptr<RandomAccessFile>> Win32CacheFiles::open_installer() {
  return as_file<RandomAccessFile>(open_plain_file_at(cache_directory_, installer_name_, GENERIC_READ, FILE_SHARE_READ));
}

// An existing part file is opened rather than refused, unlike in create_new, so the caller may
// find bytes in it from before.
Result<std::unique_ptr<WritableFile>> Win32CacheFiles::open_part() {
  return as_file<WritableFile>(open_plain_file_at(cache_directory_, name_of(CacheFile::Part),
                                                  GENERIC_READ | GENERIC_WRITE, 0, RelativeDisposition::OpenOrCreate));
}

Result<std::unique_ptr<WritableFile>> Win32CacheFiles::create_new(CacheFile which) {
  return as_file<WritableFile>(
      open_plain_file_at(cache_directory_, name_of(which), GENERIC_READ | GENERIC_WRITE, 0, RelativeDisposition::CreateNew));
}

Result<std::unique_ptr<RandomAccessFile>> Win32CacheFiles::open_base() {
  // Having no base executable gives the same error as a missing file, so callers need only one
  // path for both.
  if (!base_executable_) return std::unexpected(file_system_error(ERROR_FILE_NOT_FOUND));
  return as_file<RandomAccessFile>(open_plain_file(*base_executable_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
}

Status Win32CacheFiles::remove(CacheFile file) { return delete_at(cache_directory_, name_of(file)); }

Status Win32CacheFiles::rename_to_installer(CacheFile file) {
  // Shared as MoveFileExW shares its source; only the protection's holders can open it.
  auto source = open_plain_file_at(cache_directory_, name_of(file), DELETE, kShareAll);
  if (!source) return std::unexpected(std::move(source.error()));
  return rename_within(source->get(), cache_directory_, installer_name_);
}

}  // namespace molvane
