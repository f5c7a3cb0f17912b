/*
 * Prepares the cache directory and its "runtime" subdirectory so that an ordinary process of the
 * user can read and run their content but not change it. Both follow one order: open and hold the
 * directory, protect it through that handle, then remove unwanted entries. Clearing before
 * protecting would let new entries appear in between. ProtectedSecurity supplies the owner and
 * DACL for directories and for kept files alike. The cache directory comes first, because the
 * runtime directory is opened relative to its handle.
 */
#include "install/protected_directory_win32.h"

#include <aclapi.h>

#include "install/cache_entries.h"
#include "install/data_directory_win32.h"
#include "install/directory_tree_win32.h"
#include "install/held_directory_win32.h"
#include "install/plain_file_win32.h"
#include "molvane/built_in_names.h"
#include "molvane/utf.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/wide_text.h"

namespace molvane {
namespace {

constexpr DWORD kSecurityAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER;
constexpr DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

// The owner is replaced along with the DACL because an owner may rewrite a DACL whatever it
// grants. The PROTECTED flag cuts off entries inherited from the parent. SetSecurityInfo returns
// its error code directly, so GetLastError is not consulted.
Status protect(HANDLE object, bool directory) {
  auto security = ProtectedSecurity::make(directory);
  if (!security) return std::unexpected(std::move(security.error()));
  const DWORD result = SetSecurityInfo(
      object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      security->owner(), nullptr, security->dacl(), nullptr);
  if (result != ERROR_SUCCESS) return std::unexpected(win32::os_error(result));
  return {};
}

// The reparse test must come first: a junction carries both attributes (0x410 = 0x400 | 0x10) and
// would otherwise count as a real directory.
CacheEntryKind entry_kind(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return CacheEntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return CacheEntryKind::Directory;
  return CacheEntryKind::File;
}

// A kept file is protected too; one that is no plain file (a second hard link) or cannot
// be protected is removed instead.
bool keep_protected_file(HANDLE directory, std::wstring_view name) {
  // The handle closes on return, so it is no longer open when a false result leads to the file's
  // removal.
  auto file = open_plain_file_at(directory, name, kSecurityAccess, kShareAll);
  return file && protect(file->get(), false).has_value();
}

// One handle serves for listing, reading attributes, opening entries relative to it and changing
// the security, so all of these act on the same directory object.
constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | kSecurityAccess;

}  // namespace

// The result can be returned by value: each ACL entry holds its own copy of a SID, and owner() and
// dacl() take their addresses from the object they are called on.
Result<ProtectedSecurity> ProtectedSecurity::make(bool directory) {
  ProtectedSecurity security;
  for (auto [type, sid] : {std::pair{WinLocalSystemSid, &security.system_},
                           std::pair{WinBuiltinAdministratorsSid, &security.administrators_},
                           std::pair{WinInteractiveSid, &security.interactive_}}) {
    // In and out parameter: it must hold the full capacity again for each SID, as the call
    // overwrites it with the length used.
    DWORD size = static_cast<DWORD>(sid->size());
    if (!CreateWellKnownSid(type, nullptr, sid->data(), &size)) return std::unexpected(win32::os_error(GetLastError()));
  }
  if (!InitializeAcl(security.dacl(), kAclSize, ACL_REVISION)) return std::unexpected(win32::os_error(GetLastError()));
  // Zero for a file, which has no children to pass the entries on to.
  const DWORD inheritance = directory ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  for (auto [mask, sid] : {std::pair{DWORD{FILE_ALL_ACCESS}, &security.system_},
                           std::pair{DWORD{FILE_ALL_ACCESS}, &security.administrators_},
                           std::pair{kReadAndExecute, &security.interactive_}}) {
    if (!AddAccessAllowedAceEx(security.dacl(), ACL_REVISION, inheritance, mask, sid->data()))
      return std::unexpected(win32::os_error(GetLastError()));
  }
  return security;
}

Status protect_directory(HANDLE directory) { return protect(directory, true); }

Result<OwnedDirectory> ensure_protected_cache_directory(const std::wstring& data_directory, const std::wstring& cache_key,
                                                        std::string_view installer_name) {
  if (auto made = ensure_data_subdirectory(data_directory, cache_key); !made) return std::unexpected(std::move(made.error()));
  auto cache = open_owned_directory(data_directory, cache_key, kHoldAccess);
  if (!cache) return cache;
  // If this or the clearing fails, the hold ends with the return, but the directory stays on disk.
  if (auto protected_now = protect(cache->handle.get(), true); !protected_now)
    return std::unexpected(std::move(protected_now.error()));
  // From here on only the protection's holders can add entries; what was there before goes.
  auto cleared = remove_entries_at(cache->handle.get(), [&](std::wstring_view name, DWORD attributes) {
    // A name that does not convert to UTF-8 cannot be compared with the kept names, so its entry
    // is removed.
    const auto utf8_name = utf8_from_utf16(win32::as_u16(name));
    const CacheEntryKind kind = entry_kind(attributes);
    if (!utf8_name || !is_kept_cache_entry(*utf8_name, kind, installer_name)) return false;
    // True keeps the entry. A kept directory is not protected here;
    // ensure_protected_runtime_directory does that for "runtime" and empties it.
    return kind != CacheEntryKind::File || keep_protected_file(cache->handle.get(), name);
  });
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  return cache;
}

Result<OwnedDirectory> ensure_protected_runtime_directory(const OwnedDirectory& cache_directory) {
  const std::wstring name = win32::wide(kRuntimeDirectoryName);
  // Opening or creating is a single request, so there is no gap between a check for existence and
  // the creation.
  auto runtime = open_at(cache_directory.handle.get(), name,
                         {kHoldAccess, kHoldShare, RelativeDisposition::OpenOrCreate, RelativeKind::Directory});
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto attributes = attributes_of(runtime->get());
  if (!attributes) return std::unexpected(std::move(attributes.error()));
  // Opened as itself: a junction or link in its place is refused, never entered.
  if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::unexpected(invalid_data(kDataEntryTypeMessage));
  // Comes after the link check, so the security of a link is never changed.
  if (auto protected_now = protect(runtime->get(), true); !protected_now)
    return std::unexpected(std::move(protected_now.error()));
  // Keeps nothing, whatever the name or kind.
  auto emptied = remove_entries_at(runtime->get(), [](std::wstring_view, DWORD) { return false; });
  if (!emptied) return std::unexpected(std::move(emptied.error()));
  // The path runs through the cache directory, so the caller must keep that hold as well.
  return OwnedDirectory{std::move(*runtime), cache_directory.path + L"\\" + name};
}

}  // namespace molvane
