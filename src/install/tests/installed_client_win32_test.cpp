// The registration read from the real registry: each test writes a key of its own and
// removes it again.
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

// A key of this test program's own under both roots, never the product's Uninstall key:
// a real registration on the machine is neither read nor touched, and programs running
// at once never share a key.
class UninstallKeys {
 public:
  // Removing at the start as well clears what a killed earlier run with the same process id may
  // have left.
  UninstallKeys() { remove(); }
  ~UninstallKeys() { remove(); }
  UninstallKeys(const UninstallKeys&) = delete;
  UninstallKeys& operator=(const UninstallKeys&) = delete;

  // The tests pass this path to each function they call, which is what keeps those away from the
  // product's own key.
  static std::wstring path() { return parent() + L"\\Uninstall\\MOLVANE 2.0"; }

  static void set_text(HKEY root, const wchar_t* name, const std::wstring& text) {
    // The size is in bytes and includes the terminator: "2.0.0" gives (5 + 1) * 2 = 12.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    // RegSetKeyValueW creates the key when it is absent, so no test has to create it first.
    // Writing under the machine's root normally needs an elevated process.
    ASSERT_EQ(RegSetKeyValueW(root, path().c_str(), name, REG_SZ, text.c_str(), bytes), ERROR_SUCCESS);
  }
  static void set_number(HKEY root, const wchar_t* name, DWORD number) {
    ASSERT_EQ(RegSetKeyValueW(root, path().c_str(), name, REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
  }
  // Makes the key without any value, to tell a missing value from a missing key.
  static void create(HKEY root) {
    win32::UniqueRegistryKey key;
    ASSERT_EQ(RegCreateKeyExW(root, path().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
  }

 private:
  // The process id keeps test programs that run at the same time apart.
  static std::wstring parent() { return L"Software\\MOLVANE test\\" + std::to_wstring(GetCurrentProcessId()); }
  static void remove() {
    // The result is ignored because a root that was never written to has nothing to delete.
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, parent().c_str());
  }
};

// Absence is a success holding an empty optional, not an error, hence the two separate checks on
// each result.
TEST(InstalledClient, AbsentUntilEitherRootHasTheValue) {
  const UninstallKeys keys;
  auto none = read_uninstall_value(L"DisplayVersion", UninstallKeys::path());
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);

  // The machine's key exists without the value; the user's key has it.
  UninstallKeys::create(HKEY_LOCAL_MACHINE);
  // The search goes value by value, not key by key: the machine's key has a location but no
  // version, so the version comes from the user's key while the location still comes from the
  // machine's.
  UninstallKeys::set_text(HKEY_LOCAL_MACHINE, L"InstallLocation", L"C:\\Machine");
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", L"2.0.0");
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"InstallLocation", L"C:\\User");
  auto version = installed_client_version(UninstallKeys::path());
  ASSERT_TRUE(version) << version.error().message;
  ASSERT_TRUE(*version);
  EXPECT_EQ(canonical_text(**version), "2.0.0");
  EXPECT_EQ(read_uninstall_value(L"InstallLocation", UninstallKeys::path()).value(), L"C:\\Machine");  // the machine's root first
}

// Quotes go only as a surrounding pair: a lone quote or an opening one without its partner is
// kept, and a bare pair reads as empty text that is still present.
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
  const UninstallKeys keys;
  for (const auto& c : cases) {
    UninstallKeys::set_text(HKEY_CURRENT_USER, L"Probe", c.stored);
    auto value = read_uninstall_value(L"Probe", UninstallKeys::path());
    ASSERT_TRUE(value) << value.error().message;
    ASSERT_TRUE(*value);
    EXPECT_EQ(**value, c.read) << win32::narrow(c.stored);
  }
}

// The user's key holds a valid version throughout, so an error shows that a bad value under the
// machine's root is not skipped in favour of the next root.
TEST(InstalledClient, WrongTypeOrTooLongIsASystemErrorAndStopsAtTheFirstRoot) {
  const UninstallKeys keys;
  UninstallKeys::set_number(HKEY_LOCAL_MACHINE, L"DisplayVersion", 2);
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", L"2.0.0");
  auto number = installed_client_version(UninstallKeys::path());
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().kind, ErrorKind::OsError);
  EXPECT_NE(number.error().os_code, 0u);

  // Replaces the number, type included. 2,048 characters and the terminator take 4,098 bytes, one
  // character over the longest text that can be read.
  UninstallKeys::set_text(HKEY_LOCAL_MACHINE, L"DisplayVersion", std::wstring(2048, L'1'));
  auto too_long = read_uninstall_value(L"DisplayVersion", UninstallKeys::path());
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, ErrorKind::OsError);
  EXPECT_EQ(too_long.error().os_code, static_cast<std::uint32_t>(ERROR_MORE_DATA));
}

// Nothing is trimmed before parsing, and a value that is present but empty is invalid data, not an
// absent client.
TEST(InstalledClient, VersionTextsAreParsedStrictly) {
  const UninstallKeys keys;
  for (const wchar_t* text : {L"2.0", L"v2.0.0", L"2.0.0 ", L" 2.0.0", L""}) {
    UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", text);
    auto version = installed_client_version(UninstallKeys::path());
    ASSERT_FALSE(version) << win32::narrow(text);
    EXPECT_EQ(version.error().kind, ErrorKind::InvalidData);
    // The parser's own message has to come through unchanged.
    EXPECT_EQ(version.error().message, parse_semantic_version(win32::narrow(text)).error().message);
  }
}

// The steps depend on their order: each one repairs just what the previous check reported, so the
// next failure shows which check comes after it.
TEST(InstalledClient, VerifyRegistration) {
  const UninstallKeys keys;
  test::TempDir folder;
  const auto expected = parse_semantic_version("2.0.0").value();
  const auto check = [&] { return verify_registration(expected, UninstallKeys::path()); };
  // The ASSERT leaves only this lambda, so after a failure here the test still goes on to its
  // later steps.
  const auto fails_with = [&](std::string_view message) {
    auto verified = check();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(verified.error().message, message);
  };

  fails_with("安装程序没有注册预期版本");
  // Build metadata counts here: "2.0.0+build7" is not the expected "2.0.0", although the two rank
  // equally in semantic version order.
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", L"2.0.0+build7");
  fails_with("安装程序没有注册预期版本");
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"DisplayVersion", L"2.0.0");
  fails_with("找不到安装目录");
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"InstallLocation", win32::wide(folder.path("missing")));
  auto no_folder = check();
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, ErrorKind::NotFound);
  // The stored folder is quoted, so getting as far as the missing client name also shows that the
  // quotes were removed.
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"InstallLocation", L"\"" + win32::wide(folder.path()) + L"\"");
  fails_with("找不到客户端文件");

  test::write_file(folder.path("MOLVANE.exe"), "client");
  // The client file already exists at this point, so these names are refused for their form: one
  // has a folder in it, one names a stream, one is the parent directory.
  for (const wchar_t* name : {L"bin\\MOLVANE.exe", L"MOLVANE.exe:stream", L".."}) {
    UninstallKeys::set_text(HKEY_CURRENT_USER, L"MainBinaryName", name);
    fails_with("安装文件名无效");
  }
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"MainBinaryName", L"MOLVANE.exe");
  // The required files in order: the main executable, the updater, the uninstaller.
  for (const char* name : {"MOLVANE-Update.exe", "uninstall.exe"}) {
    auto missing = check();
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound) << name;
    EXPECT_EQ(missing.error().os_code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND)) << name;
    // Written only after the check, so the first round misses the updater and the second the
    // uninstaller. The content is plain text, so the final success does not depend on real
    // executables.
    test::write_file(folder.path(name), name);
  }
  auto verified = check();
  EXPECT_TRUE(verified) << verified.error().message;

  // A second hard link to any of the three is refused.
  for (const char* name : {"MOLVANE.exe", "MOLVANE-Update.exe", "uninstall.exe"}) {
    // The link lies in the same folder because a hard link cannot cross volumes.
    const std::wstring link = win32::wide(folder.path("second link"));
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), win32::wide(folder.path(name)).c_str(), nullptr)) << name;
    fails_with("安装文件类型无效");
    // The link must go before the next round: its name is used again, and the file just tested
    // would otherwise keep its second link and be refused in every later check.
    ASSERT_TRUE(DeleteFileW(link.c_str())) << name;
  }
  EXPECT_TRUE(check());
}

TEST(InstalledClient, DefaultInstallLocation) {
  const UninstallKeys keys;
  auto program_files = known_folder(FOLDERID_ProgramFiles);
  ASSERT_TRUE(program_files) << program_files.error().message;
  // The prefix is four characters long, and the function under test returns its folder without it.
  const std::string folder = win32::narrow(*program_files).substr(4) + "\\MOLVANE";  // without the extended-length prefix
  EXPECT_EQ(default_install_location(false, UninstallKeys::path()), folder);
  EXPECT_EQ(default_install_location(true, UninstallKeys::path()), folder);  // nothing registered
  // The registered folder counts only when the first argument is true; with false the same
  // registry content gives the program files folder.
  UninstallKeys::set_text(HKEY_CURRENT_USER, L"InstallLocation", L"D:\\Apps\\MOLVANE 2.0");
  EXPECT_EQ(default_install_location(true, UninstallKeys::path()), "D:\\Apps\\MOLVANE 2.0");
  EXPECT_EQ(default_install_location(false, UninstallKeys::path()), folder);
  // The error under the machine's root ends the search, so the valid folder under the user's root
  // is not used either.
  UninstallKeys::set_number(HKEY_LOCAL_MACHINE, L"InstallLocation", 1);  // unreadable: falls through
  EXPECT_EQ(default_install_location(true, UninstallKeys::path()), folder);
}

}  // namespace
}  // namespace molvane
