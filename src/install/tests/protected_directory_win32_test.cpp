// The cache and runtime directories: the security descriptor the program sets (owner
// Administrators, the protected three-entry DACL) and what it grants an unelevated token,
// by AccessCheck; planted entries of an existing cache directory removed; and the security
// read back with GetSecurityInfo where the file system keeps it (Windows; Wine 8 keeps none).
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "install/data_directory_win32.h"
#include "install/held_directory_win32.h"
#include "install/protected_directory_win32.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"
#include "support/test_support.h"

namespace molvane {
namespace {

// Two functions that secure the cache directory and its runtime folder are run here, and the
// outcome is compared with fixed expectations. The same descriptor is judged as text, by
// AccessCheck against a restricted token, and as read back from disk. DataDirectory supplies a
// fresh parent folder, and PlantedCache builds on it a cache that is already open to Everyone and
// holds foreign files. The cache call has to come first, because the runtime call takes its
// result. Tests that depend on the file system storing or enforcing security skip under Wine.
constexpr std::string_view kInstaller = "MOLVANE-26.1214.30001.exe";
// 0x120089 for read combined with 0x1200a0 for execute gives 0x1200a9, the mask that the SDDL
// strings below spell as a number.
constexpr DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// Files inherit through the object flag and subfolders through the container flag, so an entry
// needs both to reach whatever is created inside.
constexpr DWORD kBothInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The comparison is exact in every field: an entry with the right SID and mask still differs if it
// is inherited where an explicit one is expected.
struct Ace {
  std::wstring sid;
  DWORD mask;
  DWORD flags;
  friend bool operator==(const Ace&, const Ace&) = default;
};

struct Security {
  std::wstring owner;
  bool dacl_protected = false;
  std::vector<Ace> aces;  // allowed entries in order
};

// A SID that cannot be converted becomes "?", which equals no expected SID, so the failure
// surfaces as a mismatch in the caller's comparison.
std::wstring sid_text(PSID sid) {
  win32::UniqueLocalText text;
  if (!ConvertSidToStringSidW(sid, text.put())) return L"?";
  return text.get();
}

std::optional<Security> read_security(const std::wstring& path) {
  // READ_CONTROL is the right that reading the owner and DACL needs. CreateFileW opens a directory
  // only with FILE_FLAG_BACKUP_SEMANTICS, and the wide sharing lets this open coexist with handles
  // the secured directory's result still holds.
  win32::UniqueFile object(CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!object) return std::nullopt;
  // GetSecurityInfo points owner and dacl into the memory of descriptor, so neither may be used
  // once that is released; the results are copied into Security before returning.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  win32::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
  if (GetSecurityInfo(object.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, descriptor.put()) != ERROR_SUCCESS)
    return std::nullopt;
  Security security;
  security.owner = owner ? sid_text(owner) : L"";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // If the control bits cannot be read the field stays false, and expect_protected then reports a
  // failure.
  if (GetSecurityDescriptorControl(descriptor.get(), &control, &revision)) security.dacl_protected = (control & SE_DACL_PROTECTED) != 0;
  // A null DACL and one without entries both leave the list empty, which differs from the three
  // entries the callers expect.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) return std::nullopt;
    const auto* header = static_cast<ACE_HEADER*>(raw);
    // Every entry starts with an ACE_HEADER, so its type can be checked before the cast. Other
    // types are recorded with a zero mask instead of being dropped: a deny entry, type 1, appears
    // as "type 1" and makes the comparison fail.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      security.aces.push_back({L"type " + std::to_wstring(header->AceType), 0, header->AceFlags});
      continue;
    }
    // SidStart is the first DWORD of a SID of variable length stored in the entry itself, so its
    // address serves as the SID pointer.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    security.aces.push_back({sid_text(&allowed->SidStart), allowed->Mask, header->AceFlags});
  }
  return security;
}

// Wine's ntdll exports this function and the one in Windows does not. The library is loaded in
// every process, so looking up its handle is enough.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

constexpr const char* kWineKeepsNoFileSecurity =
    "Wine 8 keeps no security descriptor for files: SetSecurityInfo succeeds, and GetSecurityInfo gives back a "
    "DACL made from the Unix mode bits, so the directories' owner and DACL can be read back only on Windows";

// The requested parts leave out the group, so the one Descriptor sets never shows: the text goes
// straight from O:BA to D:P.
std::wstring sddl_of(PSECURITY_DESCRIPTOR descriptor) {
  win32::UniqueLocalText text;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, text.put(), nullptr))
    return L"?";
  return text.get();
}

// An absolute descriptor over ProtectedSecurity's owner and DACL, as SetSecurityInfo sets
// them; the group (Administrators) is there for AccessCheck, which needs one.
struct Descriptor {
  // The descriptor below stores the pointers from owner() and dacl(), not copies, so this member
  // must live at least as long. Being declared first, it is also destroyed last.
  ProtectedSecurity security;
  SECURITY_DESCRIPTOR descriptor{};
  explicit Descriptor(bool directory) : security(ProtectedSecurity::make(directory).value()) {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&descriptor, security.owner(), FALSE);
    SetSecurityDescriptorGroup(&descriptor, security.owner(), FALSE);
    // TRUE marks the DACL as present; the last FALSE says it was set explicitly rather than by
    // default.
    SetSecurityDescriptorDacl(&descriptor, TRUE, security.dacl(), FALSE);
    // The first argument selects the bits that may change and the second gives their values. This
    // is what puts the P in "D:P" and keeps a parent's entries from being merged in.
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
};

// SYSTEM, Administrators and INTERACTIVE, in that order, since vectors compare by position.
// Callers vary the flags: both inherit bits for a directory, 0 for a kept file, INHERITED_ACE for
// a file created inside.
std::vector<Ace> protected_aces(DWORD flags) {
  return {{L"S-1-5-18", FILE_ALL_ACCESS, flags}, {L"S-1-5-32-544", FILE_ALL_ACCESS, flags},
          {L"S-1-5-4", kReadAndExecute, flags}};
}

// A failed ASSERT leaves this function but not the calling test, which goes on to its next check.
void expect_protected(const std::wstring& path, DWORD flags) {
  const auto security = read_security(path);
  ASSERT_TRUE(security) << "GetSecurityInfo failed on " << win32::narrow(path);
  EXPECT_EQ(security->owner, L"S-1-5-32-544") << win32::narrow(path);
  EXPECT_TRUE(security->dacl_protected) << win32::narrow(path);
  EXPECT_EQ(security->aces, protected_aces(flags)) << win32::narrow(path);
}

// Owner the current user, Everyone full control, inheritance left on: what unelevated code
// would leave.
void make_permissive(const std::wstring& path) {
  win32::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
  // The text has a DACL part alone and the call below applies just that, so the owner remains
  // whoever created the object.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                   descriptor.put(), nullptr));
  ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.get()));
}

// Lists names one level deep, folders included, and the set makes the order of enumeration
// irrelevant. A directory that cannot be listed also gives an empty set.
std::set<std::wstring> entries_of(const std::wstring& directory) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW data{};
  win32::UniqueFind find(FindFirstFileW((directory + L"\\*").c_str(), &data));
  if (!find) return names;
  // FindFirstFileW has already filled data with the first entry, so the body must run before the
  // next one is fetched.
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(find.get(), &data));
  return names;
}

// A data directory, held as the job holds it.
struct DataDirectory {
  test::TempDir dir;
  OwnedDirectory held;
  std::wstring path;
  DataDirectory() {
    const std::wstring raw = win32::wide(dir.path("data"));
    CreateDirectoryW(raw.c_str(), nullptr);
    path = canonical_path(raw).value();
    held = OwnedDirectory{hold_real_directory(path).value(), path};
  }
  // The entries but the cache directory "abc123": what was moved aside.
  [[nodiscard]] std::vector<std::wstring> moved_aside() const {
    std::vector<std::wstring> names;
    for (const std::wstring& name : entries_of(path))
      if (name != L"abc123") names.push_back(name);
    return names;
  }
};

TEST(ProtectedDirectory, TheDescriptorIsOwnerAdministratorsAndThreeProtectedEntries) {
  Descriptor directory(true);
  // BA is Administrators, SY is SYSTEM and IU is INTERACTIVE. The file variant below has an empty
  // flags field, because nothing inherits from a file.
  EXPECT_EQ(sddl_of(&directory.descriptor), L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;IU)");
  Descriptor file(false);
  EXPECT_EQ(sddl_of(&file.descriptor), L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;IU)");
}

// The process token with Administrators made deny-only: the token UAC gives the same user's
// unelevated programs; nothing when this system cannot make one.
win32::UniqueKernel unelevated_token() {
  win32::UniqueKernel process_token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, process_token.put())) return win32::UniqueKernel();
  // A SID contains DWORD values, hence the alignment; the maximum size fits any SID, and size is
  // passed in as the capacity.
  alignas(DWORD) BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return win32::UniqueKernel();
  // A deny-only group still matches deny entries but no longer allow entries, so full control for
  // Administrators gives this token nothing.
  SID_AND_ATTRIBUTES deny_only{administrators, 0};
  win32::UniqueKernel restricted;
  // Dropping privileges matters as well: an enabled take-ownership privilege could yield
  // WRITE_OWNER whatever the DACL says.
  if (!CreateRestrictedToken(process_token.get(), DISABLE_MAX_PRIVILEGE, 1, &deny_only, 0, nullptr, 0, nullptr,
                             restricted.put()))
    return win32::UniqueKernel();
  win32::UniqueKernel impersonation;
  // The restricted token is a primary one like its source, while AccessCheck and SetThreadToken
  // both require an impersonation token.
  if (!DuplicateToken(restricted.get(), SecurityImpersonation, impersonation.put())) return win32::UniqueKernel();
  return impersonation;
}

TEST(ProtectedDirectory, TheCacheAndRuntimeDirectoriesAreMadeInsideTheirParents) {
  DataDirectory data;
  auto cache = ensure_protected_cache_directory(data.held, L"abc123", kInstaller);
  ASSERT_TRUE(cache) << cache.error().message;
  EXPECT_EQ(cache->path, data.path + L"\\abc123");
  {
    auto runtime = ensure_protected_runtime_directory(*cache);
    ASSERT_TRUE(runtime) << runtime.error().message;
    EXPECT_EQ(runtime->path, cache->path + L"\\runtime");
  }
  // Made new, never adopted: a second one is refused while the first is there.
  EXPECT_FALSE(ensure_protected_runtime_directory(*cache));
  cache->handle.reset();
  // A second job moves the whole directory aside and makes its own.
  auto again = ensure_protected_cache_directory(data.held, L"abc123", kInstaller);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(entries_of(again->path).empty());
  EXPECT_TRUE(ensure_protected_runtime_directory(*again));
  EXPECT_FALSE(ensure_protected_cache_directory(data.held, L"a:b", kInstaller));
}

// A cache directory unelevated code made: Everyone full control, files planted beside the
// working files and in the payload's TEMP folder, and a handle it keeps with WRITE_DAC and
// the right to add files.
struct PlantedCache {
  DataDirectory data;
  std::wstring cache = data.path + L"\\abc123";
  std::wstring outside = data.path + L"\\outside.txt";
  win32::UniqueFile kept;
  PlantedCache() {
    EXPECT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
    make_permissive(cache);
    for (const char* name : {"installer.part", "installer.tdelta", "MOLVANE-26.1214.30001.exe"})
      test::write_file(win32::narrow(cache + L"\\" + win32::wide(name)), name);
    make_permissive(cache + L"\\installer.part");
    EXPECT_TRUE(CreateDirectoryW((cache + L"\\runtime").c_str(), nullptr));
    test::write_file(win32::narrow(cache + L"\\runtime\\plugin.dll"), "planted in the payload's TEMP");
    for (const char* planted : {"version.dll", "MOLVANE-26.1214.30000.exe"})
      test::write_file(win32::narrow(cache + L"\\" + win32::wide(planted)), "planted");
    EXPECT_TRUE(CreateDirectoryW((cache + L"\\nsis").c_str(), nullptr));
    test::write_file(win32::narrow(cache + L"\\nsis\\System.dll"), "planted");
    // A kept name that is a second hard link of a file elsewhere.
    test::write_file(win32::narrow(outside), "the user's own file");
    EXPECT_TRUE(CreateHardLinkW((cache + L"\\installer.rebuild").c_str(), outside.c_str(), nullptr));
    kept.reset(CreateFileW(cache.c_str(), READ_CONTROL | WRITE_DAC | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    EXPECT_TRUE(kept);
  }
  // A file made through the kept handle, as its holder can whatever the folder's DACL says now.
  bool plant_through_kept_handle(std::wstring_view name) const {
    return open_at(kept.get(), name, {GENERIC_WRITE, 0, RelativeDisposition::CreateNew}).has_value();
  }
};

TEST(ProtectedDirectory, AnExistingCacheDirectoryIsMovedAsideAndOnlyTheDownloadCarriedOver) {
  PlantedCache planted;
  auto fresh = ensure_protected_cache_directory(planted.data.held, L"abc123", kInstaller);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(entries_of(planted.cache), (std::set<std::wstring>{L"installer.part", L"MOLVANE-26.1214.30001.exe"}));
  EXPECT_EQ(test::read_file(win32::narrow(planted.cache + L"\\installer.part")), "installer.part");
  EXPECT_EQ(test::read_file(win32::narrow(planted.cache + L"\\MOLVANE-26.1214.30001.exe")),
            "MOLVANE-26.1214.30001.exe");
  // What the old handle reaches now is the folder moved aside, never the fresh one.
  EXPECT_TRUE(planted.plant_through_kept_handle(L"late.dll"));
  auto runtime = ensure_protected_runtime_directory(*fresh);
  ASSERT_TRUE(runtime) << runtime.error().message;
  EXPECT_TRUE(entries_of(runtime->path).empty());
  EXPECT_EQ(entries_of(planted.cache), (std::set<std::wstring>{L"installer.part", L"MOLVANE-26.1214.30001.exe", L"runtime"}));

  // The folder moved aside lost its files and links; its subdirectories were nobody's to
  // empty but their maker's, so they stay for the user.
  const auto aside = planted.data.moved_aside();
  ASSERT_EQ(aside.size(), 2u);  // and "outside.txt"
  const std::wstring moved = planted.data.path + L"\\" + (aside[0] == L"outside.txt" ? aside[1] : aside[0]);
  EXPECT_TRUE(moved.starts_with(planted.cache + L".old-")) << win32::narrow(moved);
  EXPECT_EQ(entries_of(moved), (std::set<std::wstring>{L"late.dll", L"nsis", L"runtime"}));
  EXPECT_EQ(test::read_file(win32::narrow(moved + L"\\runtime\\plugin.dll")), "planted in the payload's TEMP");
  // The second hard link went as a name; the file it shared stays as it was.
  EXPECT_EQ(test::read_file(win32::narrow(planted.outside)), "the user's own file");
}

// A writable mapping the user made of a kept "installer.part" outlives its file handle and
// that handle's sharing: the job's copy is a file of its own, which the mapping never
// reaches (Wine counts the mapping as a writer and refuses the copy's read, so there the
// download starts afresh instead).
TEST(ProtectedDirectory, AKeptDownloadIsCopiedSoAnOldMappingCannotChangeIt) {
  PlantedCache planted;
  win32::UniqueKernel mapping;
  {
    const win32::UniqueFile part(CreateFileW((planted.cache + L"\\installer.part").c_str(), GENERIC_READ | GENERIC_WRITE,
                                             kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(part);
    mapping.reset(CreateFileMappingW(part.get(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
  }
  ASSERT_TRUE(mapping);
  const win32::UniqueMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  auto fresh = ensure_protected_cache_directory(planted.data.held, L"abc123", kInstaller);
  if (!fresh) {
    // A file system that will not move a folder while a file inside is mapped: then nothing
    // of that folder is used at all, which keeps the rule as well.
    EXPECT_TRUE(fresh.error().message.starts_with("旧的安装缓存目录正被其他程序使用")) << fresh.error().message;
    return;
  }
  std::memcpy(view.get(), "CHANGED", 7);
  FlushViewOfFile(view.get(), 0);
  const std::wstring copy = planted.cache + L"\\installer.part";
  if (GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES) {
    EXPECT_EQ(test::read_file(win32::narrow(copy)), "installer.part");
  }
}

// A file in the old "runtime" held the way a running payload holds its plug-ins: the job
// ends Busy and leaves everything where it is.
TEST(ProtectedDirectory, AnOldRuntimeInUseEndsBusyAndIsLeftIntact) {
  PlantedCache planted;
  win32::UniqueFile held(CreateFileW((planted.cache + L"\\runtime\\plugin.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  auto busy = ensure_protected_cache_directory(planted.data.held, L"abc123", kInstaller);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, ErrorKind::Busy);
  EXPECT_EQ(busy.error().message, "另一项 MOLVANE 安装操作正在进行");
  EXPECT_TRUE(entries_of(planted.cache).contains(L"version.dll"));
  EXPECT_EQ(planted.data.moved_aside(), std::vector<std::wstring>{L"outside.txt"});
}

TEST(ProtectedDirectory, AnOldDirectoryThatCannotMoveFailsWithItsReason) {
  PlantedCache planted;
  // Held without delete sharing, as another program may hold it.
  win32::UniqueFile held(CreateFileW(planted.cache.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(held);
  auto refused = ensure_protected_cache_directory(planted.data.held, L"abc123", kInstaller);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("旧的安装缓存目录正被其他程序使用，无法移开")) << refused.error().message;
  EXPECT_TRUE(entries_of(planted.cache).contains(L"version.dll"));
}

TEST(ProtectedDirectory, OnlyWhatTheJobMadeIsProvenItsOwn) {
  DataDirectory data;
  auto made = create_protected_directory(data.held, L"made");
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(CreateDirectoryW((data.path + L"\\other").c_str(), nullptr));
  const auto proven = [&](const wchar_t* name) {
    auto opened = open_at(data.held.handle.get(), name, {READ_CONTROL, kShareAll});
    return opened && made_by_the_job(opened->get());
  };
  // Where the system keeps no descriptors nothing is taken for the job's own.
  EXPECT_EQ(proven(L"made"), !under_wine());
  EXPECT_FALSE(proven(L"other"));
}

TEST(ProtectedDirectory, TheOwnerAndDaclReadBackFromTheFileSystem) {
  if (under_wine()) GTEST_SKIP() << kWineKeepsNoFileSecurity;
  PlantedCache planted;
  auto fresh = ensure_protected_cache_directory(planted.data.held, L"abc123", kInstaller);
  ASSERT_TRUE(fresh);
  expect_protected(planted.cache, kBothInherit);
  // A copied file carries the three entries as inherited ones; nothing of an earlier grant.
  EXPECT_EQ(read_security(planted.cache + L"\\installer.part")->aces, protected_aces(INHERITED_ACE));
  auto runtime = ensure_protected_runtime_directory(*fresh);
  ASSERT_TRUE(runtime);
  expect_protected(runtime->path, kBothInherit);
  const std::wstring file = runtime->path + L"\\new.tmp";
  test::write_file(win32::narrow(file), "new");
  const auto inherited = read_security(file);
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->aces, protected_aces(INHERITED_ACE));
}

TEST(ProtectedDirectory, TheDaclGrantsAnUnelevatedTokenReadAndExecuteOnly) {
  Descriptor directory(true);
  const win32::UniqueKernel impersonation = unelevated_token();
  if (!impersonation) GTEST_SKIP() << "this system cannot make a restricted token (error " << GetLastError() << ")";
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  // AccessCheck returns whether the call worked and puts the verdict in status; both failures come
  // out as false.
  auto granted = [&](DWORD wanted) {
    PRIVILEGE_SET privileges{};
    DWORD privileges_size = sizeof privileges;
    DWORD granted_access = 0;
    BOOL status = FALSE;
    if (!AccessCheck(&directory.descriptor, impersonation.get(), wanted, &mapping, &privileges, &privileges_size,
                     &granted_access, &status))
      return false;
    return status == TRUE;
  };
  // Because a failed call also reads as a refusal, one right must be seen granted before the
  // refusals below mean anything.
  if (!granted(FILE_LIST_DIRECTORY))
    GTEST_SKIP() << "this token is not a member of INTERACTIVE (S-1-5-4) here, so AccessCheck cannot show the grant";
  // A combined request succeeds only if every right in it is granted.
  EXPECT_TRUE(granted(FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES));
  EXPECT_FALSE(granted(FILE_ADD_FILE));
  EXPECT_FALSE(granted(FILE_ADD_SUBDIRECTORY));
  EXPECT_FALSE(granted(DELETE));
  // An owner receives WRITE_DAC implicitly. Administrators is the owner and is deny-only in this
  // token, so that route is closed as well.
  EXPECT_FALSE(granted(WRITE_DAC));
  EXPECT_FALSE(granted(WRITE_OWNER));
}

TEST(ProtectedDirectory, AnUnelevatedProcessCannotPlantAFileInTheCacheDirectory) {
  if (under_wine())
    GTEST_SKIP() << "Wine does not enforce access checks on files: that an unelevated process of the same user "
                    "cannot create a file in the protected directory is only observable on Windows";
  const win32::UniqueKernel impersonation = unelevated_token();
  ASSERT_TRUE(impersonation);
  DataDirectory data;
  auto cache = ensure_protected_cache_directory(data.held, L"abc123", kInstaller);
  ASSERT_TRUE(cache) << cache.error().message;
  ASSERT_TRUE(SetThreadToken(nullptr, impersonation.get()));
  win32::UniqueFile planted(CreateFileW((cache->path + L"\\version.dll").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD code = GetLastError();
  RevertToSelf();
  EXPECT_FALSE(planted);
  EXPECT_EQ(code, DWORD{ERROR_ACCESS_DENIED});
}

}  // namespace
}  // namespace molvane
