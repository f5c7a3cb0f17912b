/*
 * Reads string values of the client's uninstall key from the registry and uses them to confirm
 * that an installation took effect. Each value is looked up on its own, machine root first and
 * then user root, and absence is a successful empty result, separate from a failed read. The
 * registration check builds on the same lookups: version first, then install folder, then the
 * files inside that folder. It stops at the first thing that does not hold.
 */
#include "install/installed_client_win32.h"

#include <windows.h>

#include "install/data_directory_win32.h"
#include "molvane/built_in_names.h"
#include "molvane/win32/os_error.h"
#include "install/plain_file_win32.h"

namespace molvane {
namespace {

constexpr DWORD kValueBufferBytes = 4096;

enum class ReadOutcome { Found, Missing, Failed };

ReadOutcome read_value(HKEY root, std::wstring_view key_path, const std::wstring& value_name, std::wstring& text,
                       DWORD& failure) {
  // The buffer holds 2,048 wide characters, while `size` counts bytes both on the way in and on
  // the way out.
  wchar_t buffer[kValueBufferBytes / sizeof(wchar_t)];
  DWORD size = kValueBufferBytes;
  const std::wstring key(key_path);
  const LSTATUS status = RegGetValueW(root, key.c_str(), value_name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return ReadOutcome::Missing;
  if (status != ERROR_SUCCESS) {
    failure = static_cast<DWORD>(status);
    return ReadOutcome::Failed;
  }
  // RegGetValueW reports a byte count that includes the terminator, so "2.0" arrives as 8 bytes
  // and becomes 4 characters, the last of them NUL; normalized() drops it.
  text.assign(buffer, size / sizeof(wchar_t));
  return ReadOutcome::Found;
}

// The NUL has to go first, or the closing quote would not be the last character. A text that is a
// single quote stays as it is, because the pair needs two characters.
std::wstring normalized(std::wstring text) {
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

Result<std::optional<std::wstring>> read_uninstall_value(const std::wstring& value_name, std::wstring_view key_path) {
  for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::wstring text;
    DWORD failure = 0;
    switch (read_value(root, key_path, value_name, text, failure)) {
      case ReadOutcome::Found:
        return normalized(std::move(text));
      case ReadOutcome::Failed:
        return std::unexpected(win32::os_error(failure));
      case ReadOutcome::Missing:
        break;
    }
  }
  return std::optional<std::wstring>();
}

Result<std::optional<SemanticVersion>> installed_client_version(std::wstring_view key_path) {
  auto text = read_uninstall_value(L"DisplayVersion", key_path);
  if (!text) return std::unexpected(std::move(text.error()));
  // No value under either root is not an error here; verify_registration turns that case into one.
  if (!*text) return std::optional<SemanticVersion>();
  auto version = parse_semantic_version(win32::narrow(**text));
  if (!version) return std::unexpected(invalid_data(std::move(version.error().message)));
  return std::optional<SemanticVersion>(std::move(*version));
}

Status verify_registration(const SemanticVersion& expected, std::wstring_view key_path) {
  auto installed = installed_client_version(key_path);
  if (!installed) return std::unexpected(std::move(installed.error()));
  // A missing registration and a different version give the same error.
  if (!*installed || !(**installed == expected)) return std::unexpected(invalid_data("安装程序没有注册预期版本"));

  auto location = read_uninstall_value(L"InstallLocation", key_path);
  if (!location) return std::unexpected(std::move(location.error()));
  if (!*location) return std::unexpected(invalid_data("找不到安装目录"));
  auto folder = canonical_path(**location);
  if (!folder) return std::unexpected(std::move(folder.error()));

  auto main_binary = read_uninstall_value(L"MainBinaryName", key_path);
  if (!main_binary) return std::unexpected(std::move(main_binary.error()));
  if (!*main_binary) return std::unexpected(invalid_data("找不到客户端文件"));

  // The main executable's name comes from the registry and the other two are built in; all three
  // take the same path check before anything is opened. The opened file is dropped at the end of
  // each turn.
  for (const std::wstring& name : {**main_binary, win32::wide(kUpdateHelperName), win32::wide(kUninstallerName)}) {
    auto path = checked_child_path(*folder, name);
    if (!path) return std::unexpected(std::move(path.error()));
    auto file = open_plain_file(*path, GENERIC_READ, FILE_SHARE_READ);
    if (!file) return std::unexpected(std::move(file.error()));
  }
  return {};
}

}  // namespace molvane
