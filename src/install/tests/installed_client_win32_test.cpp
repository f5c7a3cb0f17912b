// The Uninstall key read for real: each test writes its keys and removes them again.
#include <gtest/gtest.h>

#include <windows.h>

#include "install/data_directory_win32.h"
#include "install/install_location_win32.h"
#include "install/installed_client_win32.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "support/test_support.h"

namespace molvane {
namespace {

constexpr const wchar_t* kOwnerMarkerKey = L"Software\\MOLVANE test\\owns the Uninstall key";

bool key_exists(HKEY root, const wchar_t* path) {
  win32::UniqueRegistryKey key;
  return RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Owns the product's Uninstall key in both roots for one test: removes it before and
// after. A key this test did not write (a real installation) is never touched: the test
// is skipped instead. A marker key tells a leftover of an interrupted run from a real one.
class UninstallKeys {
 public:
  UninstallKeys() {
    const std::wstring path(kUninstallKeyPath);
    const bool present = key_exists(HKEY_LOCAL_MACHINE, path.c_str()) || key_exists(HKEY_CURRENT_USER, path.c_str());
    if (present && !key_exists(HKEY_CURRENT_USER, kOwnerMarkerKey)) return;
    win32::UniqueRegistryKey marker;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kOwnerMarkerKey, 0, nullptr, 0, KEY_READ, nullptr, marker.put(),
                        nullptr) != ERROR_SUCCESS)
      return;
    owned_ = true;
    remove();
  }
  ~UninstallKeys() {
    if (!owned_) return;
    remove();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MOLVANE test");
  }
  UninstallKeys(const UninstallKeys&) = delete;
  UninstallKeys& operator=(const UninstallKeys&) = delete;

  // False when a real registration is present; the test must then skip.
  [[nodiscard]] bool owned() const { return owned_; }

  static void set_text(HKEY root, const wchar_t* name, const std::wstring& text) {
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetKeyValueW(root, std::wstring(kUninstallKeyPath).c_str(), name, REG_SZ, text.c_str(), bytes),
              ERROR_SUCCESS);
  }
  static void set_number(HKEY root, const wchar_t* name, DWORD number) {
    ASSERT_EQ(RegSetKeyValueW(root, std::wstring(kUninstallKeyPath).c_str(), name, REG_DWORD, &number, sizeof number),
              ERROR_SUCCESS);
  }
  static void create(HKEY root) {
    win32::UniqueRegistryKey key;
    ASSERT_EQ(RegCreateKeyExW(root, std::wstring(kUninstallKeyPath).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
  }

 private:
  static void remove() {
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      RegDeleteTreeW(root, std::wstring(kUninstallKeyPath).c_str());
  }
  bool owned_ = false;
};

#define OWN_UNINSTALL_KEYS(keys)                                                          \
  UninstallKeys keys;                                                                     \
  if (!keys.owned()) GTEST_SKIP() << "a real MOLVANE 2.0 registration is present; left alone"

TEST(InstalledClient, AbsentUntilEitherRootHasTheValue) {
  OWN_UNINSTALL_KEYS(keys);
  auto none = read_uninstall_value(L"DisplayVersion");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);

  // The machine's key exists without the value; the user's key has it.
  UninstallKeys::create(HKEY_LOCAL_MACHINE);
  UninstallKeys::set_text(HKEY_LOCAL_MACHINE, L"InstallLocation", L"C:\\Machine");
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", L"2.0.0");
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"InstallLocation", L"C:\\User");
  auto version = installed_client_version();
  ASSERT_TRUE(version) << version.error().message;
  ASSERT_TRUE(*version);
  EXPECT_EQ(canonical_text(**version), "2.0.0");
  EXPECT_EQ(read_uninstall_value(L"InstallLocation").value(), L"C:\\Machine");  // the machine's root first
}

TEST(InstalledClient, TextNormalisation) {
  struct Case {
    std::wstring stored, read;
  };
  const Case cases[] = {
      {L"\"2.0.0\"", L"2.0.0"},
      {L"\"\"2.0.0\"\"", L"\"2.0.0\""},  // one pair only
      {L"\"", L"\""},
      {L"\"\"", L""},
      {L"\"2.0.0", L"\"2.0.0"},
      {std::wstring(2047, L'x'), std::wstring(2047, L'x')},  // 4,096 bytes with the terminator
  };
  OWN_UNINSTALL_KEYS(keys);
  for (const auto& c : cases) {
    UninstallKeys::set_text(HKEY_CURRENT_USER, L"Probe", c.stored);
    auto value = read_uninstall_value(L"Probe");
    ASSERT_TRUE(value) << value.error().message;
    ASSERT_TRUE(*value);
    EXPECT_EQ(**value, c.read) << win32::narrow(c.stored);
  }
}

TEST(InstalledClient, WrongTypeOrTooLongIsASystemErrorAndStopsAtTheFirstRoot) {
  OWN_UNINSTALL_KEYS(keys);
  UninstallKeys::set_number(HKEY_LOCAL_MACHINE, L"DisplayVersion", 2);
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", L"2.0.0");
  auto number = installed_client_version();
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().kind, ErrorKind::OsError);
  EXPECT_NE(number.error().os_code, 0u);

  UninstallKeys::set_text(HKEY_LOCAL_MACHINE, L"DisplayVersion", std::wstring(2048, L'1'));
  auto too_long = read_uninstall_value(L"DisplayVersion");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, ErrorKind::OsError);
  EXPECT_EQ(too_long.error().os_code, static_cast<std::uint32_t>(ERROR_MORE_DATA));
}

TEST(InstalledClient, VersionTextsAreParsedStrictly) {
  OWN_UNINSTALL_KEYS(keys);
  for (const wchar_t* text : {L"2.0", L"v2.0.0", L"2.0.0 ", L" 2.0.0", L""}) {
    UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", text);
    auto version = installed_client_version();
    ASSERT_FALSE(version) << win32::narrow(text);
    EXPECT_EQ(version.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(version.error().message, parse_semantic_version(win32::narrow(text)).error().message);
  }
}

TEST(InstalledClient, VerifyRegistration) {
  OWN_UNINSTALL_KEYS(keys);
  test::TempDir folder;
  const auto expected = parse_semantic_version("2.0.0").value();
  const auto check = [&] { return verify_registration(expected); };
  const auto fails_with = [&](std::string_view message) {
    auto verified = check();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(verified.error().message, message);
  };

  fails_with("安装程序没有注册预期版本");
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", L"2.0.0+build7");
  fails_with("安装程序没有注册预期版本");
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", L"2.0.0");
  fails_with("找不到安装目录");
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"InstallLocation", win32::wide(folder.path("missing")));
  auto no_folder = check();
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, ErrorKind::NotFound);
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"InstallLocation", L"\"" + win32::wide(folder.path()) + L"\"");
  fails_with("找不到客户端文件");

  test::write_file(folder.path("MOLVANE.exe"), "client");
  test::write_file(folder.path("MOLVANE-Update.exe"), "helper");
  for (const wchar_t* name : {L"bin\\MOLVANE.exe", L"MOLVANE.exe:stream", L".."}) {
    UninstallKeys::set_text(HKEY_CURRENT_USER, L"MainBinaryName", name);
    fails_with("安装文件名无效");
  }
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"MainBinaryName", L"MOLVANE.exe");
  auto no_uninstaller = check();
  ASSERT_FALSE(no_uninstaller);
  EXPECT_EQ(no_uninstaller.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(no_uninstaller.error().os_code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));

  test::write_file(folder.path("uninstall.exe"), "uninstaller");
  auto verified = check();
  EXPECT_TRUE(verified) << verified.error().message;

  ASSERT_TRUE(CreateHardLinkW(win32::wide(folder.path("copy.exe")).c_str(),
                              win32::wide(folder.path("MOLVANE.exe")).c_str(), nullptr));
  fails_with("安装文件类型无效");
}

TEST(InstalledClient, DefaultInstallLocation) {
  OWN_UNINSTALL_KEYS(keys);
  auto program_files = known_folder(FOLDERID_ProgramFiles);
  ASSERT_TRUE(program_files) << program_files.error().message;
  const std::string folder = win32::narrow(*program_files).substr(4) + "\\MOLVANE";  // without the extended-length prefix
  EXPECT_EQ(default_install_location(false), folder);
  EXPECT_EQ(default_install_location(true), folder);  // nothing registered
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"InstallLocation", L"D:\\Apps\\MOLVANE 2.0");
  EXPECT_EQ(default_install_location(true), "D:\\Apps\\MOLVANE 2.0");
  EXPECT_EQ(default_install_location(false), folder);
  UninstallKeys::set_number(HKEY_LOCAL_MACHINE, L"InstallLocation", 1);  // unreadable: falls through
  EXPECT_EQ(default_install_location(true), folder);
}

}  // namespace
}  // namespace molvane
