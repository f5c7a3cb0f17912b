// One owner per Windows resource (Windows builds only). Traits name the raw type, its
// invalid value and how it is freed; the two kinds of "invalid" handle stay apart. This
// is the only place that frees a handle, key or Windows-allocated block by hand.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <shtypes.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <utility>

namespace molvane::win32 {

template <class Traits>
class UniqueHandle {
 public:
  using Raw = typename Traits::Raw;

  explicit UniqueHandle(Raw handle = Traits::invalid()) noexcept : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  [[nodiscard]] Raw get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }
  [[nodiscard]] Raw release() noexcept { return std::exchange(handle_, Traits::invalid()); }

  // For an API that writes the handle through an out-parameter: frees what is held first.
  [[nodiscard]] Raw* put() noexcept {
    reset();
    return &handle_;
  }

  // Closing keeps the thread's last error, so a caller may read it after a reset.
  void reset(Raw handle = Traits::invalid()) noexcept {
    if (handle_ != Traits::invalid()) {
      const DWORD saved = GetLastError();
      Traits::close(handle_);
      SetLastError(saved);
    }
    handle_ = handle;
  }

 private:
  Raw handle_;
};

struct FileTraits {  // CreateFileW, CreateToolhelp32Snapshot: INVALID_HANDLE_VALUE on failure
  using Raw = HANDLE;
  static Raw invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Raw h) noexcept { CloseHandle(h); }
};

struct KernelTraits {  // events, mutexes, processes, threads: null on failure
  using Raw = HANDLE;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw h) noexcept { CloseHandle(h); }
};

struct FindTraits {  // FindFirstFileW
  using Raw = HANDLE;
  static Raw invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Raw h) noexcept { FindClose(h); }
};

struct RegistryKeyTraits {
  using Raw = HKEY;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw h) noexcept { RegCloseKey(h); }
};

template <class T = HLOCAL>
struct LocalMemoryTraits {  // LocalAlloc, FormatMessageW's text, CommandLineToArgvW's array
  using Raw = T;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw h) noexcept { LocalFree(h); }
};

template <class T>
struct CoTaskMemoryTraits {  // SHGetKnownFolderPath's text, shell item ID lists
  using Raw = T;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw h) noexcept { CoTaskMemFree(h); }
};

struct EnvironmentStringsTraits {  // GetEnvironmentStringsW
  using Raw = wchar_t*;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw h) noexcept { FreeEnvironmentStringsW(h); }
};

struct InternetTraits {  // WinHttpOpen, WinHttpConnect, WinHttpOpenRequest
  using Raw = HINTERNET;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw h) noexcept { WinHttpCloseHandle(h); }
};

struct CertStoreTraits {  // CertOpenStore
  using Raw = HCERTSTORE;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw h) noexcept { CertCloseStore(h, 0); }
};

struct MemoryDcTraits {  // CreateCompatibleDC
  using Raw = HDC;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw dc) noexcept { DeleteDC(dc); }
};

struct GdiObjectTraits {  // CreateDIBSection, CreateSolidBrush
  using Raw = HGDIOBJ;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw object) noexcept { DeleteObject(object); }
};

struct BstrTraits {  // SysAllocString, and the BSTRs an interface hands its caller
  using Raw = BSTR;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw text) noexcept { SysFreeString(text); }
};

struct MappedViewTraits {  // MapViewOfFile
  using Raw = void*;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw view) noexcept { UnmapViewOfFile(view); }
};

using UniqueFile = UniqueHandle<FileTraits>;
using UniqueKernel = UniqueHandle<KernelTraits>;
using UniqueFind = UniqueHandle<FindTraits>;
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;
template <class T>
using UniqueLocal = UniqueHandle<LocalMemoryTraits<T>>;
using UniqueLocalMemory = UniqueLocal<HLOCAL>;
using UniqueLocalText = UniqueLocal<wchar_t*>;
using UniqueCoTaskText = UniqueHandle<CoTaskMemoryTraits<wchar_t*>>;
using UniqueItemIdList = UniqueHandle<CoTaskMemoryTraits<PIDLIST_ABSOLUTE>>;
using UniqueInternet = UniqueHandle<InternetTraits>;
using UniqueCertStore = UniqueHandle<CertStoreTraits>;
using UniqueEnvironmentStrings = UniqueHandle<EnvironmentStringsTraits>;
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;
using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
using UniqueBstr = UniqueHandle<BstrTraits>;
using UniqueMappedView = UniqueHandle<MappedViewTraits>;

// A VARIANT an interface filled in: whatever it holds (a BSTR, an interface pointer) is
// released once, by VariantClear, when the owner goes.
class UniqueVariant {
 public:
  UniqueVariant() noexcept { VariantInit(&value_); }
  ~UniqueVariant() { reset(); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;

  [[nodiscard]] const VARIANT& get() const noexcept { return value_; }
  // For an out-parameter: clears what is held first.
  [[nodiscard]] VARIANT* put() noexcept {
    reset();
    return &value_;
  }
  void reset() noexcept {
    const DWORD saved = GetLastError();
    VariantClear(&value_);
    SetLastError(saved);
  }

 private:
  VARIANT value_;
};

// An object selected into a DC: the one it replaced is selected back on destruction, so
// the selected object can then be deleted.
class ScopedSelection {
 public:
  ScopedSelection() noexcept = default;
  ScopedSelection(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(SelectObject(dc, object)) {}
  ~ScopedSelection() { reset(); }
  ScopedSelection(ScopedSelection&& other) noexcept
      : dc_(std::exchange(other.dc_, nullptr)), previous_(std::exchange(other.previous_, nullptr)) {}
  ScopedSelection& operator=(ScopedSelection&& other) noexcept {
    if (this != &other) {
      reset();
      dc_ = std::exchange(other.dc_, nullptr);
      previous_ = std::exchange(other.previous_, nullptr);
    }
    return *this;
  }
  ScopedSelection(const ScopedSelection&) = delete;
  ScopedSelection& operator=(const ScopedSelection&) = delete;
  explicit operator bool() const noexcept { return previous_ != nullptr && previous_ != HGDI_ERROR; }
  void reset() noexcept {
    if (dc_ != nullptr && previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
    dc_ = nullptr;
    previous_ = nullptr;
  }

 private:
  HDC dc_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// Both handles CreateProcessW returns, owned together: CreateProcessW writes them through
// put(), so no early return can leak either. The thread handle is closed first.
class UniqueProcessInformation {
 public:
  UniqueProcessInformation() noexcept = default;
  ~UniqueProcessInformation() { reset(); }
  UniqueProcessInformation(UniqueProcessInformation&& other) noexcept
      : info_(std::exchange(other.info_, PROCESS_INFORMATION{})) {}
  UniqueProcessInformation& operator=(UniqueProcessInformation&& other) noexcept {
    if (this != &other) {
      reset();
      info_ = std::exchange(other.info_, PROCESS_INFORMATION{});
    }
    return *this;
  }
  UniqueProcessInformation(const UniqueProcessInformation&) = delete;
  UniqueProcessInformation& operator=(const UniqueProcessInformation&) = delete;

  [[nodiscard]] HANDLE process() const noexcept { return info_.hProcess; }
  [[nodiscard]] HANDLE thread() const noexcept { return info_.hThread; }
  [[nodiscard]] DWORD process_id() const noexcept { return info_.dwProcessId; }
  explicit operator bool() const noexcept { return info_.hProcess != nullptr; }

  [[nodiscard]] PROCESS_INFORMATION* put() noexcept {
    reset();
    return &info_;
  }

  // Closing keeps the thread's last error, as UniqueHandle does. Without a process handle
  // there is no thread handle either: Wine, starting a Linux program, reports success with
  // a null process handle and leaves junk in hThread, which may be the number of a handle
  // someone else owns.
  void reset() noexcept {
    const DWORD saved = GetLastError();
    if (info_.hProcess != nullptr) {
      if (info_.hThread != nullptr) CloseHandle(info_.hThread);
      CloseHandle(info_.hProcess);
    }
    info_ = PROCESS_INFORMATION{};
    SetLastError(saved);
  }

 private:
  PROCESS_INFORMATION info_{};
};

}  // namespace molvane::win32
