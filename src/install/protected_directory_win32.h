// The release's cache directory and the payload's "runtime" directory: the payload runs
// elevated from them, and they lie in the user's local application data folder, where
// unelevated code of the same user can write. So they get owner Administrators and a
// protected DACL (nothing inherited from that folder): SYSTEM and Administrators full
// control, the interactive user read and execute; every entry is inherited by what is
// created inside. Both are created by the job with that descriptor in the creating call:
// a folder someone else made is never taken over, since rights they held before (an open
// handle with WRITE_DAC, a mapping of a file inside) would outlive any protection set
// afterwards. The data directory and the staging directories stay as they are.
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
  // An absolute descriptor with that owner and DACL, marked protected; it points into this
  // object, which must outlive it and stay where it is.
  [[nodiscard]] SECURITY_DESCRIPTOR descriptor();

 private:
  static constexpr DWORD kAclSize = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);
  alignas(DWORD) std::array<BYTE, SECURITY_MAX_SID_SIZE> system_{};
  alignas(DWORD) std::array<BYTE, SECURITY_MAX_SID_SIZE> administrators_{};
  alignas(DWORD) std::array<BYTE, SECURITY_MAX_SID_SIZE> interactive_{};
  alignas(DWORD) std::array<BYTE, kAclSize> acl_{};
};

// Whether the open directory (opened with READ_CONTROL) reads back with owner
// Administrators and exactly the protected directory DACL: a folder the job made. False
// whenever that cannot be read, and where the system keeps no such descriptor (Wine makes
// one up from the Unix mode bits), so nothing is ever taken for the job's own on trust.
[[nodiscard]] bool made_by_the_job(HANDLE directory);

// The release's cache directory `cache_key`, created fresh inside the held data directory
// with the protected descriptor, and held (OwnedDirectory) so that nobody can rename it
// away and put a folder of their own at its path while the job uses it. Whatever was at
// that name is moved aside first (superseded_cache_win32.h): its kept "installer.part"
// and installer are copied into new files of the fresh directory, so resuming a download
// still works, and the rest is removed as far as it is provably the job's. A payload that
// may still run from the old directory ends the call Busy with the lock's message, the
// old directory untouched; one that cannot be moved aside fails it.
[[nodiscard]] Result<OwnedDirectory> ensure_protected_cache_directory(const OwnedDirectory& data_directory,
                                                                      const std::wstring& cache_key,
                                                                      std::string_view installer_name);

// "runtime" inside the held cache directory, created new through its handle with the
// protected descriptor (an existing entry of that name is refused), and held likewise for
// as long as the result lives.
[[nodiscard]] Result<OwnedDirectory> ensure_protected_runtime_directory(const OwnedDirectory& cache_directory);

// Creates `name` new inside the held `parent` with the protected descriptor and holds it.
[[nodiscard]] Result<OwnedDirectory> create_protected_directory(const OwnedDirectory& parent, const std::wstring& name);

}  // namespace molvane
