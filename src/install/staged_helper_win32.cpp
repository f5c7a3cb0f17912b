#include "install/staged_helper_win32.h"

#include <windows.h>

#include <knownfolders.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "install/data_directory_win32.h"
#include "install/data_pruning.h"
#include "molvane/utf.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "install/plain_file_win32.h"
#include "install/staged_helper_script.h"
#include "install/windows_path.h"

namespace molvane {
namespace {

// The extended disposition class and its flags, which the toolchain's headers offer only
// for newer Windows targets than ours.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct DispositionInfoEx {
  DWORD flags;
};

constexpr std::wstring_view kPowerShellRelativePath = L"WindowsPowerShell\\v1.0\\powershell.exe";

// Quotes one argument so the standard command-line split gives it back unchanged.
std::wstring quoted_argument(std::wstring_view argument, bool always) {
  if (!always && !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring_view variable_name(std::wstring_view entry) {
  // Entries such as "=C:=C:\x" begin with "=": the name's "=" is the next one.
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// This process's environment with `added` set, sorted by name as Windows keeps it.
std::wstring environment_block_with(const std::vector<std::wstring>& added) {
  std::vector<std::wstring> entries;
  if (const win32::UniqueEnvironmentStrings block(GetEnvironmentStringsW()); block) {
    for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
  }
  for (const std::wstring& entry : added) {
    std::erase_if(entries, [&](const std::wstring& existing) {
      return compare_names(variable_name(existing), variable_name(entry)) == CSTR_EQUAL;
    });
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(variable_name(a), variable_name(b)) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const std::wstring& entry : entries) out.append(entry).push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

// Starts the hidden clean-up script for `helper_file` and does not wait for it.
Status start_deferred_cleanup(const std::wstring& helper_file, bool remove_empty_parent) {
  auto system_folder = known_folder(FOLDERID_System);
  if (!system_folder) return std::unexpected(std::move(system_folder.error()));
  const std::wstring program = as_wide(join_path(as_u16(*system_folder), as_u16(kPowerShellRelativePath)));

  std::wstring command_line = quoted_argument(program, true);
  for (const std::wstring_view argument : {L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-Command"})
    command_line.append(L" ").append(quoted_argument(argument, false));
  command_line.append(L" ").append(quoted_argument(win32::wide(kStagedHelperCleanupScript), false));

  std::wstring environment = environment_block_with({
      win32::wide(kCleanupHelperFileVariable) + L"=" + helper_file,
      win32::wide(kCleanupRemoveEmptyParentVariable) + (remove_empty_parent ? L"=1" : L"=0"),
  });

  // The standard handles, as inheritable copies, are the only handles the script gets.
  std::vector<win32::UniqueKernel> standard_handles;
  HANDLE inherited[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> handle_list;
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const HANDLE own = GetStdHandle(ids[i]);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
      continue;
    standard_handles.emplace_back(copy);
    inherited[i] = copy;
    handle_list.push_back(copy);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  win32::UniqueAttributeList attributes;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (!handle_list.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    win32::UniqueHeapBlock memory(HeapAlloc(GetProcessHeap(), 0, size));
    if (!memory) return std::unexpected(win32::os_error(ERROR_NOT_ENOUGH_MEMORY));
    auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(win32::last_os_error());
    attributes.reset(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.release()));
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handle_list.data(),
                                   handle_list.size() * sizeof(HANDLE), nullptr, nullptr))
      return std::unexpected(win32::last_os_error());
    startup.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  win32::UniqueProcessInformation started;
  // The script runs in the system folder: a working directory inside the staging
  // directory would keep that directory from being removed.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, !handle_list.empty(), flags,
                      environment.data(), system_folder->c_str(), &startup.StartupInfo, started.put()))
    return std::unexpected(win32::last_os_error());
  return {};
}

std::uint64_t as_integer(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

struct ListedFile {
  std::wstring name;
  DWORD attributes;
  std::uint64_t last_write;
};

// The entries of `directory` except "." and ".."; nothing when it cannot be listed.
std::vector<ListedFile> list_directory(const std::wstring& directory) {
  std::vector<ListedFile> out;
  const std::wstring pattern = as_wide(join_path(as_u16(directory), u"*"));
  WIN32_FIND_DATAW data{};
  win32::UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!find) return out;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back({std::wstring(name), data.dwFileAttributes, as_integer(data.ftLastWriteTime)});
  } while (FindNextFileW(find.get(), &data));
  return out;
}

// Deletes the name `path` itself (a link as a link), never a directory.
void delete_plain_name(const std::wstring& path) {
  win32::UniqueFile file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

std::uint64_t current_file_time() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return as_integer(now);
}

}  // namespace

Status delete_with_posix_semantics(const std::wstring& path) {
  win32::UniqueFile file(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return std::unexpected(file_system_error(GetLastError()));
  DispositionInfoEx disposition{kDispositionDelete | kDispositionPosixSemantics};
  if (!SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &disposition, sizeof disposition))
    return std::unexpected(win32::last_os_error());
  return {};
}

Status remove_staged_helper(const std::wstring& canonical_staging_directory, bool remove_empty_parent) {
  auto executable = running_executable_path();
  if (!executable) return std::unexpected(std::move(executable.error()));
  const std::u16string executable_text = as_u16(*executable);
  const auto staging = parent_path(executable_text);
  if (!staging || !paths_equal(*staging, as_u16(canonical_staging_directory)))
    return std::unexpected(invalid_data(std::string(kHelperOutsideStagingMessage)));

  // A working directory inside the staging directory would keep it from being removed.
  const std::u16string staging_text = as_u16(canonical_staging_directory);
  const auto data_directory = parent_path(staging_text);
  if (data_directory) {
    if (const auto above = parent_path(*data_directory)) SetCurrentDirectoryW(as_wide(*above).c_str());
  }

  if (!delete_with_posix_semantics(*executable)) return start_deferred_cleanup(*executable, remove_empty_parent);
  // The directory is empty now unless something else was put there; RemoveDirectoryW
  // removes only an empty directory, or a link itself, never what a link points to.
  if (!RemoveDirectoryW(canonical_staging_directory.c_str())) return std::unexpected(file_system_error(GetLastError()));
  if (remove_empty_parent && data_directory) RemoveDirectoryW(as_wide(*data_directory).c_str());
  return {};
}

void prune_data_directory(const std::wstring& data_directory, std::string_view current_cache_key) {
  // Held open, the data directory cannot be renamed and replaced by a link meanwhile.
  auto held = hold_real_directory(data_directory);
  if (!held) return;
  const std::uint64_t now = current_file_time();
  for (const ListedFile& entry : list_directory(data_directory)) {
    const auto entry_name = utf8_from_utf16(as_u16(entry.name));
    if (!entry_name) continue;
    const auto kind = classify_data_entry(*entry_name, current_cache_key);
    if (!kind) continue;
    // Refuses links and junctions; the held handle keeps the entry in place while its
    // files are deleted by paths through it.
    auto owned = open_owned_directory(data_directory, entry.name);
    if (!owned) continue;
    for (const ListedFile& file : list_directory(owned->path)) {
      if ((file.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      const auto file_name = utf8_from_utf16(as_u16(file.name));
      if (!file_name || !is_prunable_file(*kind, *file_name) || !old_enough_to_prune(file.last_write, now)) continue;
      auto path = checked_child_path(owned->path, file.name);
      if (path) delete_plain_name(*path);
    }
    // Only an empty directory goes. Should the entry be swapped for a link once the handle
    // is closed, RemoveDirectoryW removes the link itself, never what it points to.
    owned->handle.reset();
    RemoveDirectoryW(owned->path.c_str());
  }
}

}  // namespace molvane
