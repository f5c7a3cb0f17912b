// The acquisition flow's files in a real cache directory: every open through
// open_plain_file with the access and sharing each file is due.
#pragma once

#include <optional>
#include <string>

#include "install/package_acquisition.h"

namespace molvane {

class Win32CacheFiles final : public CacheFiles {
 public:
  // `cache_directory` is canonical; `installer_path` lies inside it.
  Win32CacheFiles(std::wstring cache_directory, std::wstring installer_path, std::optional<std::wstring> base_executable);

  [[nodiscard]] bool exists(CacheFile file) override;
  [[nodiscard]] Result<std::unique_ptr<RandomAccessFile>> open_installer() override;
  [[nodiscard]] Result<std::unique_ptr<WritableFile>> open_part() override;
  [[nodiscard]] Result<std::unique_ptr<WritableFile>> create_new(CacheFile file) override;
  [[nodiscard]] Result<std::unique_ptr<RandomAccessFile>> open_base() override;
  [[nodiscard]] Status remove(CacheFile file) override;
  [[nodiscard]] Status rename_to_installer(CacheFile file) override;

 private:
  [[nodiscard]] std::wstring path_of(CacheFile file) const;

  std::wstring cache_directory_;
  std::wstring installer_path_;
  std::optional<std::wstring> base_executable_;
};

}  // namespace molvane
