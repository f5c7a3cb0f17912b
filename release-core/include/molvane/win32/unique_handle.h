// One owner per Windows handle (Windows builds only). Traits name the raw type, its
// invalid value and how it is closed; the two kinds of "invalid" stay apart.
#pragma once

#include <windows.h>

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

struct FileTraits {  // CreateFileW, FindFirstFileW's sibling opens
  using Raw = HANDLE;
  static Raw invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Raw h) noexcept { CloseHandle(h); }
};

struct KernelTraits {  // events, mutexes, processes, threads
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

struct EnvironmentStringsTraits {  // GetEnvironmentStringsW
  using Raw = wchar_t*;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw h) noexcept { FreeEnvironmentStringsW(h); }
};

struct LocalMemoryTraits {  // LocalAlloc, and what the system allocates that way
  using Raw = HLOCAL;
  static Raw invalid() noexcept { return nullptr; }
  static void close(Raw h) noexcept { LocalFree(h); }
};

using UniqueFile = UniqueHandle<FileTraits>;
using UniqueKernel = UniqueHandle<KernelTraits>;
using UniqueFind = UniqueHandle<FindTraits>;
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;
using UniqueEnvironmentStrings = UniqueHandle<EnvironmentStringsTraits>;
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits>;

// Both handles CreateProcessW returns, owned together from the line after the call, so no
// early return can leak either. The thread handle is closed first.
class UniqueProcessInformation {
 public:
  UniqueProcessInformation() noexcept = default;
  explicit UniqueProcessInformation(const PROCESS_INFORMATION& started) noexcept
      : process_(started.hProcess), thread_(started.hThread), process_id_(started.dwProcessId) {}
  UniqueProcessInformation(UniqueProcessInformation&& other) noexcept
      : process_(std::move(other.process_)),
        thread_(std::move(other.thread_)),
        process_id_(std::exchange(other.process_id_, 0)) {}
  UniqueProcessInformation& operator=(UniqueProcessInformation&& other) noexcept {
    if (this != &other) {
      reset();
      process_ = std::move(other.process_);
      thread_ = std::move(other.thread_);
      process_id_ = std::exchange(other.process_id_, 0);
    }
    return *this;
  }
  ~UniqueProcessInformation() { reset(); }

  [[nodiscard]] HANDLE process() const noexcept { return process_.get(); }
  [[nodiscard]] HANDLE thread() const noexcept { return thread_.get(); }
  [[nodiscard]] DWORD process_id() const noexcept { return process_id_; }
  explicit operator bool() const noexcept { return static_cast<bool>(process_); }
  void reset() noexcept {
    thread_.reset();
    process_.reset();
    process_id_ = 0;
  }

 private:
  UniqueKernel process_;
  UniqueKernel thread_;
  DWORD process_id_ = 0;
};

}  // namespace molvane::win32
