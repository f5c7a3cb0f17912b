// The release's cache directory and the payload's "runtime" directory: the payload runs
// elevated from them, and they lie in the user's local application data folder, where
// unelevated code of the same user can write. So they get owner Administrators and a
// protected DACL (nothing inherited from that folder): SYSTEM and Administrators full
// control, the interactive user read and execute; every entry is inherited by what is
// created inside. The data directory and the staging directories stay as they are.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "install/data_directory_win32.h"
#include "molvane/setup_error.h"

namespace molvane {

// The owner SID and the DACL above, built in place (no allocation). For a directory the
// entries are inherited by files and subdirectories; for a file they are plain.
class ProtectedSecurity {
 public:
  [[nodiscard]] static Result<ProtectedSecurity> make(bool directory);
  [[nodiscard]] PSID owner() { return administrators_.data(); }
  [[nodiscard]] PACL dacl() { return reinterpret_cast<PACL>(acl_.data()); }

 private:
  static constexpr DWORD kAclSize = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);
  alignas(DWORD) std::array<BYTE, SECURITY_MAX_SID_SIZE> system_{};
  alignas(DWORD) std::array<BYTE, SECURITY_MAX_SID_SIZE> administrators_{};
  alignas(DWORD) std::array<BYTE, SECURITY_MAX_SID_SIZE> interactive_{};
  alignas(DWORD) std::array<BYTE, kAclSize> acl_{};
};

// Sets that owner and DACL, protected, on an open directory (WRITE_DAC and WRITE_OWNER).
// A failure is the system error (OsError).
[[nodiscard]] Status protect_directory(HANDLE directory);

// Creates `data_directory`\`cache_key` unless present, proves it a real directory inside
// the data directory (as check_owned_directory), protects it through the handle that proved
// it, then removes every entry but the working files, `installer_name` and "runtime"
// (cache_entries.h): links as links, real subdirectories with their content. Kept files are
// protected the same way, so no earlier grant on them survives.
// The directory stays held (OwnedDirectory): while the returned handle lives nobody can
// rename it away and put a folder of their own at its path, so every path through it keeps
// naming what was protected and checked. The caller keeps it until the job is done with
// the directory.
[[nodiscard]] Result<OwnedDirectory> ensure_protected_cache_directory(const std::wstring& data_directory,
                                                                      const std::wstring& cache_key,
                                                                      std::string_view installer_name);

// The same for "runtime" inside the held cache directory, opened or created through the
// cache directory's handle and emptied (the payload's TEMP folder starts with nothing
// someone else put there); held likewise for as long as the result lives.
[[nodiscard]] Result<OwnedDirectory> ensure_protected_runtime_directory(const OwnedDirectory& cache_directory);

}  // namespace molvane
