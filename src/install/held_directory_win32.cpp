#include "install/held_directory_win32.h"

#include <winternl.h>

#include <cstring>

#include "install/plain_file_win32.h"
#include "install/windows_path.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/wide_text.h"

namespace molvane {
namespace {

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                      FILE_INFORMATION_CLASS);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(NTSTATUS);

// ntdll is mapped into every process before any of its code runs, so looking these up
// loads nothing (and needs no import the executable's import check would refuse).
struct Native {
  // A pointer stays null when its function is not found. open_at and rename_within test theirs
  // before calling, and status_error falls back to a general error code.
  NtCreateFileFunction create_file = nullptr;
  NtSetInformationFileFunction set_information = nullptr;
  RtlNtStatusToDosErrorFunction to_dos_error = nullptr;
};

template <class Function>
Function lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Native& native() {
  // A local static is initialised once, even when several threads arrive together, so later calls
  // read the table without a lock.
  static const Native functions = [] {
    Native found;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return found;
    found.create_file = lookup<NtCreateFileFunction>(ntdll, "NtCreateFile");
    found.set_information = lookup<NtSetInformationFileFunction>(ntdll, "NtSetInformationFile");
    found.to_dos_error = lookup<RtlNtStatusToDosErrorFunction>(ntdll, "RtlNtStatusToDosError");
    return found;
  }();
  return functions;
}

SetupError status_error(NTSTATUS status) {
  const ULONG code = native().to_dos_error ? native().to_dos_error(status) : ERROR_GEN_FAILURE;
  // Zero is the success code in Win32, so it is replaced: a failed call must not be reported with
  // it.
  return file_system_error(code == 0 ? ERROR_GEN_FAILURE : code);
}

ULONG native_disposition(RelativeDisposition disposition) {
  switch (disposition) {
    case RelativeDisposition::Open:
      return FILE_OPEN;
    case RelativeDisposition::CreateNew:
      return FILE_CREATE;
    case RelativeDisposition::OpenOrCreate:
      return FILE_OPEN_IF;
  }
  // Reached just for a value outside the enumeration; opening is the choice that creates nothing.
  return FILE_OPEN;
}

ULONG kind_option(RelativeKind kind) {
  switch (kind) {
    case RelativeKind::Any:
      // With no option set, files and directories both open, which removal needs because it learns
      // the type from the handle afterwards.
      return 0;
    case RelativeKind::Directory:
      return FILE_DIRECTORY_FILE;
  }
  return 0;
}

}  // namespace

Result<win32::UniqueFile> open_at(HANDLE directory, std::wstring_view name, const RelativeOpen& how) {
  if (!is_plain_file_name(win32::as_u16(name))) return std::unexpected(invalid_data(kInvalidFileNameMessage));
  if (native().create_file == nullptr) return std::unexpected(win32::os_error(ERROR_PROC_NOT_FOUND));
  UNICODE_STRING text{};
  text.Buffer = const_cast<PWSTR>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, directory, how.security);
  IO_STATUS_BLOCK io{};
  HANDLE raw = INVALID_HANDLE_VALUE;
  const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | kind_option(how.kind);
  const NTSTATUS status = native().create_file(&raw, how.access | SYNCHRONIZE, &attributes, &io, nullptr,
                                               FILE_ATTRIBUTE_NORMAL, how.share, native_disposition(how.disposition),
                                               options, nullptr, 0);
  if (!NT_SUCCESS(status)) return std::unexpected(status_error(status));
  return win32::UniqueFile(raw);
}

Result<DWORD> attributes_of(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
    return std::unexpected(file_system_error(GetLastError()));
  return basic.FileAttributes;
}

Status delete_open_entry(HANDLE handle) {
  auto attributes = attributes_of(handle);
  if (!attributes) return std::unexpected(std::move(attributes.error()));
  if ((*attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // A read-only entry refuses deletion; the flag goes first, through the same handle.
    FILE_BASIC_INFO basic{};
    // Zero attributes would mean "leave unchanged", so an entry whose sole flag is read-only would
    // keep it; adding NORMAL makes the value nonzero. The times left at zero in the structure are
    // not changed.
    basic.FileAttributes = (*attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) | FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic))
      return std::unexpected(file_system_error(GetLastError()));
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  // A directory that still has entries fails here, so remove_open_entry empties it first.
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    return std::unexpected(file_system_error(GetLastError()));
  return {};
}

Status delete_at(HANDLE directory, std::wstring_view name) {
  auto entry = open_at(directory, name, {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll});
  if (!entry) return std::unexpected(std::move(entry.error()));
  return delete_open_entry(entry->get());
}

Status rename_within(HANDLE file, HANDLE directory, std::wstring_view new_name) {
  if (!is_plain_file_name(win32::as_u16(new_name))) return std::unexpected(invalid_data(kInvalidFileNameMessage));
  if (native().set_information == nullptr) return std::unexpected(win32::os_error(ERROR_PROC_NOT_FOUND));
  // The name goes straight to the native call: the Win32 wrapper would turn a bare name
  // into a path below the current directory.
  const std::size_t name_bytes = new_name.size() * sizeof(wchar_t);
  // Eight-byte units give the structure its alignment, and the size is rounded up with one unit to
  // spare. In a 64-bit build the structure takes 24 bytes, so a name of five characters gives (24
  // + 10 + 7) / 8 + 1 = 6 units, or 48 bytes.
  std::vector<std::uint64_t> storage((sizeof(FILE_RENAME_INFO) + name_bytes + 7) / 8 + 1, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = directory;
  // Counts bytes without a terminator; this, not the rounded buffer size passed below, tells where
  // the name ends.
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, new_name.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = native().set_information(file, &io, info, static_cast<ULONG>(storage.size() * 8),
                                                   FileRenameInformation);
  if (!NT_SUCCESS(status)) return std::unexpected(status_error(status));
  return {};
}

Result<std::vector<HeldEntry>> list_at(HANDLE directory) {
  std::vector<HeldEntry> entries;
  // 8192 units of eight bytes make 64 KiB for each batch, aligned for the 64-bit fields of the
  // records.
  std::vector<std::uint64_t> buffer(8192);
  // The first request starts from the beginning even if this handle was listed before; the
  // following ones continue where the last batch ended.
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  while (true) {
    if (!GetFileInformationByHandleEx(directory, request, buffer.data(), static_cast<DWORD>(buffer.size() * 8))) {
      const DWORD code = GetLastError();
      // This code is the normal end of the listing. Any other one drops the entries gathered so
      // far, so a caller does not take a partial list for a whole one. As the list is complete
      // before it is returned, callers may delete entries while going through it.
      if (code == ERROR_NO_MORE_FILES) return entries;
      return std::unexpected(file_system_error(code));
    }
    request = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      // The name in a record has no terminating null, and its length is in bytes.
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..")
        entries.push_back({name, entry->FileAttributes, static_cast<std::uint64_t>(entry->LastWriteTime.QuadPart)});
      if (entry->NextEntryOffset == 0) break;
      // The offset is relative to the current record, not to the start of the buffer.
      at += entry->NextEntryOffset;
    }
  }
}

}  // namespace molvane
