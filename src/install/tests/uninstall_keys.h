// Owning the product's Uninstall key for one test, in both roots, so tests that read or
// write a registration never touch a real one.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "install/installed_client_win32.h"
#include "molvane/win32/unique_handle.h"

namespace molvane::test {

inline constexpr const wchar_t* kOwnerMarkerKey = L"Software\\MOLVANE test\\owns the Uninstall key";

inline bool key_exists(HKEY root, const wchar_t* path) {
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
    // Only the marker: other tests keep keys of their own under "Software\MOLVANE test".
    RegDeleteTreeW(HKEY_CURRENT_USER, kOwnerMarkerKey);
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

#define OWN_UNINSTALL_KEYS(keys)  \
  ::molvane::test::UninstallKeys keys; \
  if (!keys.owned()) GTEST_SKIP() << "a real MOLVANE 2.0 registration is present; left alone"

}  // namespace molvane::test
