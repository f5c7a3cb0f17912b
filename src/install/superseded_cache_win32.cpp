#include "install/superseded_cache_win32.h"

#include <array>
#include <vector>

#include "install/directory_tree_win32.h"
#include "install/held_directory_win32.h"
#include "install/plain_file_win32.h"
#include "install/protected_directory_win32.h"
#include "install/setup_lock.h"
#include "molvane/built_in_names.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"

namespace molvane {
namespace {

constexpr DWORD kLookAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr int kDeepestLook = 8;

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_directory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A running image, and a file held open without write sharing, refuse an open for writing
// with a sharing violation, on Windows and under Wine; the open changes nothing.
bool file_in_use(HANDLE directory, std::wstring_view name) {
  auto file = open_at(directory, name, {FILE_WRITE_DATA | DELETE, kShareAll});
  return !file && file.error().os_code == ERROR_SHARING_VIOLATION;
}

// Any file in use below the held `directory`; links are never entered.
bool anything_in_use(HANDLE directory, int depth) {
  auto entries = list_at(directory);
  if (!entries) return false;
  for (const HeldEntry& entry : *entries) {
    if (is_link(entry.attributes)) continue;
    if (!is_directory(entry.attributes)) {
      if (file_in_use(directory, entry.name)) return true;
      continue;
    }
    if (depth >= kDeepestLook) continue;
    auto inner = open_at(directory, entry.name, {kLookAccess, kShareAll, RelativeDisposition::Open, RelativeKind::Directory});
    if (!inner) continue;
    auto attributes = attributes_of(inner->get());
    if (attributes && !is_link(*attributes) && anything_in_use(inner->get(), depth + 1)) return true;
  }
  return false;
}

bool payload_may_run_from(HANDLE cache, const std::wstring& installer_name) {
  if (file_in_use(cache, installer_name)) return true;
  auto runtime = open_at(cache, win32::wide(kRuntimeDirectoryName),
                         {kLookAccess, kShareAll, RelativeDisposition::Open, RelativeKind::Directory});
  if (!runtime) return false;
  auto attributes = attributes_of(runtime->get());
  return attributes && !is_link(*attributes) && anything_in_use(runtime->get(), 0);
}

// A name no earlier run has used: the key, ".old-", this process and the moment.
std::wstring aside_name_for(const std::wstring& name) {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out = name + L".old-";
  for (const std::uint64_t value : {std::uint64_t{GetCurrentProcessId()}, static_cast<std::uint64_t>(now.QuadPart)}) {
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
  }
  return out;
}

SetupError in_use_error(const SetupError& cause) {
  SetupError error = make_error(ErrorKind::OsError, std::string(kCacheDirectoryInUseMessage) + ": " + cause.message);
  error.os_code = cause.os_code;
  return error;
}

// Copies all of `name` from one held directory into a new file of the other.
Status copy_file(HANDLE from, HANDLE to, std::wstring_view name) {
  auto source = open_plain_file_at(from, name, GENERIC_READ, FILE_SHARE_READ);
  if (!source) return std::unexpected(std::move(source.error()));
  auto target = open_plain_file_at(to, name, GENERIC_WRITE, 0, RelativeDisposition::CreateNew);
  if (!target) return std::unexpected(std::move(target.error()));
  std::vector<std::uint8_t> buffer(1 << 20);
  while (true) {
    DWORD got = 0;
    if (!ReadFile(source->get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return std::unexpected(file_system_error(GetLastError()));
    if (got == 0) return {};
    DWORD written = 0;
    if (!WriteFile(target->get(), buffer.data(), got, &written, nullptr) || written != got)
      return std::unexpected(file_system_error(GetLastError()));
  }
}

}  // namespace

Result<std::optional<std::wstring>> move_aside(HANDLE data_directory, const std::wstring& name,
                                               const std::wstring& installer_name) {
  // Delete access for the rename (or a deletion), shared as a hold is: nobody else may move
  // or delete it meanwhile, and a holder that shares no deletion makes the open fail.
  auto existing = open_at(data_directory, name, {kLookAccess | FILE_WRITE_ATTRIBUTES | DELETE, kHoldShare});
  if (!existing) {
    if (existing.error().kind == ErrorKind::NotFound) return std::optional<std::wstring>();
    return std::unexpected(in_use_error(existing.error()));
  }
  auto attributes = attributes_of(existing->get());
  if (!attributes) return std::unexpected(std::move(attributes.error()));
  if (!is_directory(*attributes) || is_link(*attributes)) {
    if (auto deleted = delete_open_entry(existing->get()); !deleted) return std::unexpected(std::move(deleted.error()));
    return std::optional<std::wstring>();
  }
  if (payload_may_run_from(existing->get(), installer_name))
    return std::unexpected(make_error(ErrorKind::Busy, std::string(kSetupBusyMessage)));
  const std::wstring aside = aside_name_for(name);
  if (auto moved = rename_within(existing->get(), data_directory, aside); !moved)
    return std::unexpected(in_use_error(moved.error()));
  return std::optional<std::wstring>(aside);
}

void carry_over(HANDLE data_directory, const std::wstring& aside_name, HANDLE fresh,
                const std::wstring& installer_name) {
  // Opened again under its new name: Wine acts on the path a handle was opened by.
  auto aside = open_at(data_directory, aside_name, {kLookAccess, kShareAll, RelativeDisposition::Open, RelativeKind::Directory});
  if (!aside) return;
  for (const std::wstring& name : {win32::wide(kCachePackageFileName), installer_name}) {
    if (!copy_file(aside->get(), fresh, name)) (void)delete_at(fresh, name);
  }
}

void remove_superseded(HANDLE data_directory, const std::wstring& aside_name) {
  {
    auto aside = open_at(data_directory, aside_name, {kLookAccess, kShareAll, RelativeDisposition::Open, RelativeKind::Directory});
    if (!aside) return;
    auto entries = list_at(aside->get());
    if (!entries) return;
    for (const HeldEntry& entry : *entries)
      (void)remove_tree_at_if(aside->get(), entry.name, [](HANDLE directory) { return made_by_the_job(directory); });
  }
  (void)delete_at(data_directory, aside_name);  // only an empty directory goes
}

}  // namespace molvane
