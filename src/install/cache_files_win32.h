// The acquisition flow's files in a real cache directory, which the job holds open: every
// working file and the installer are opened, renamed and removed through the directory's
// handle (never by a path that someone could redirect), with open_plain_file's checks and
// the access and sharing each file is due.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "install/package_acquisition.h"

namespace molvane {

class Win32CacheFiles final : public CacheFiles {
 public:
  // `cache_directory` is the held cache directory's handle, which must outlive this object;
  // `installer_name` is the installer's file name inside it.
  Win32CacheFiles(HANDLE cache_directory, std::wstring installer_name, std::optional<std::wstring> base_executable);

  [[nodiscard]] bool exists(CacheFile file) override;
  [[nodiscard]] Result<std::unique_ptr<RandomAccessFile>> open_installer() override;
  [[nodiscard]] Result<std::unique_ptr<WritableFile>> open_part() override;
  [[nodiscard]] Result<std::unique_ptr<WritableFile>> create_new(CacheFile file) override;
  [[nodiscard]] Result<std::unique_ptr<RandomAccessFile>> open_base() override;
  [[nodiscard]] Status remove(CacheFile file) override;
  [[nodiscard]] Status rename_to_installer(CacheFile file) override;

 private:
  [[nodiscard]] std::wstring name_of(CacheFile file) const;

  HANDLE cache_directory_;
  std::wstring installer_name_;
  std::optional<std::wstring> base_executable_;
};

}  // namespace molvane
