#include "install/protected_directory_win32.h"

#include <aclapi.h>

#include <cstring>

#include "install/held_directory_win32.h"
#include "install/superseded_cache_win32.h"
#include "molvane/built_in_names.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"

namespace molvane {
namespace {

constexpr DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// The same entries in the same order, compared as the system stores them.
bool same_entries(PACL stored, PACL expected) {
  if (stored == nullptr || stored->AceCount != expected->AceCount) return false;
  for (DWORD i = 0; i < expected->AceCount; ++i) {
    void* left = nullptr;
    void* right = nullptr;
    if (!GetAce(stored, i, &left) || !GetAce(expected, i, &right)) return false;
    const auto size = static_cast<const ACE_HEADER*>(right)->AceSize;
    if (static_cast<const ACE_HEADER*>(left)->AceSize != size || std::memcmp(left, right, size) != 0) return false;
  }
  return true;
}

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

SECURITY_DESCRIPTOR ProtectedSecurity::descriptor() {
  SECURITY_DESCRIPTOR descriptor{};
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&descriptor, owner(), FALSE);
  SetSecurityDescriptorDacl(&descriptor, TRUE, dacl(), FALSE);
  SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  return descriptor;
}

bool made_by_the_job(HANDLE directory) {
  auto expected = ProtectedSecurity::make(true);
  if (!expected) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  win32::UniqueLocal<PSECURITY_DESCRIPTOR> stored;
  if (GetSecurityInfo(directory, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, stored.put()) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(stored.get(), &control, &revision) || (control & SE_DACL_PROTECTED) == 0)
    return false;
  return owner != nullptr && EqualSid(owner, expected->owner()) && same_entries(dacl, expected->dacl());
}

Result<OwnedDirectory> create_protected_directory(const OwnedDirectory& parent, const std::wstring& name) {
  auto security = ProtectedSecurity::make(true);
  if (!security) return std::unexpected(std::move(security.error()));
  SECURITY_DESCRIPTOR descriptor = security->descriptor();
  auto made = open_at(parent.handle.get(), name,
                      {kHoldAccess, kHoldShare, RelativeDisposition::CreateNew, RelativeKind::Directory, &descriptor});
  if (!made) return std::unexpected(std::move(made.error()));
  return OwnedDirectory{std::move(*made), parent.path + L"\\" + name};
}

Result<OwnedDirectory> ensure_protected_cache_directory(const OwnedDirectory& data_directory,
                                                        const std::wstring& cache_key,
                                                        std::string_view installer_name) {
  auto aside = move_aside(data_directory.handle.get(), cache_key, win32::wide(installer_name));
  if (!aside) return std::unexpected(std::move(aside.error()));
  auto cache = create_protected_directory(data_directory, cache_key);
  if (*aside) {
    if (cache) carry_over(data_directory.handle.get(), **aside, cache->handle.get(), win32::wide(installer_name));
    remove_superseded(data_directory.handle.get(), **aside);
  }
  return cache;
}

Result<OwnedDirectory> ensure_protected_runtime_directory(const OwnedDirectory& cache_directory) {
  return create_protected_directory(cache_directory, win32::wide(kRuntimeDirectoryName));
}

}  // namespace molvane
