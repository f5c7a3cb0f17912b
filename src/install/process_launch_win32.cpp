/*
 * Starts a child process through CreateProcessW and controls which handles it inherits: copies of
 * the standard ones, or none. launch_process makes the copies, names them in a thread-attribute
 * list and passes that list with the startup data. Both must live until CreateProcessW returns,
 * and both are released when the function ends. current_environment_entries reads the system's
 * environment block into separate entries.
 */
#include "install/process_launch_win32.h"

#include <array>
#include <memory>

#include "molvane/win32/os_error.h"
#include "install/process_launch.h"

namespace molvane {
namespace {

// A thread-attribute list in storage of its own; deleted before the storage goes.
class AttributeList {
 public:
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (initialized_) DeleteProcThreadAttributeList(get());
  }

  // The first initialising call has no buffer and is expected to fail; it only reports the bytes
  // needed. Dividing by eight and adding one gives whole words that hold and align the list: 48
  // bytes become 7 words, or 56 bytes.
  [[nodiscard]] Status initialize(DWORD attribute_count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, attribute_count, 0, &size);
    storage_ = std::make_unique<std::uint64_t[]>(size / sizeof(std::uint64_t) + 1);
    if (!InitializeProcThreadAttributeList(get(), attribute_count, 0, &size))
      return std::unexpected(win32::last_os_error());
    initialized_ = true;
    return {};
  }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::unique_ptr<std::uint64_t[]> storage_;
  // Set only once the list is initialised, so the destructor never deletes a list that was not set
  // up.
  bool initialized_ = false;
};

// Inheritable copies of the standard handles this process has (an absent one stays null).
struct StandardHandles {
  std::array<win32::UniqueKernel, 3> copies;
  // The non-null copies as one contiguous array, the form the handle list takes; `copies` owns
  // them.
  std::vector<HANDLE> present;
};

// A handle that cannot be duplicated is treated as absent, not as an error.
StandardHandles copy_standard_handles() {
  StandardHandles out;
  const std::array<DWORD, 3> ids = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const HANDLE own = GetStdHandle(ids[i]);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
      continue;
    out.copies[i].reset(copy);
    out.present.push_back(copy);
  }
  return out;
}

}  // namespace

Result<win32::UniqueProcessInformation> launch_process(const ProcessLaunch& launch) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = launch.creation_flags;
  if (launch.environment_block) flags |= CREATE_UNICODE_ENVIRONMENT;

  // Only the listed handles are inherited, so an inheritable handle that some other part of
  // the process holds never leaks into the child.
  StandardHandles standard;
  // Declared after `standard`, so destroyed before it: the list keeps a pointer to the array in
  // `present`, not a copy of it.
  AttributeList attributes;
  bool inherit = false;
  if (launch.inherit_standard_handles) {
    standard = copy_standard_handles();
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard.copies[0].get();
    startup.StartupInfo.hStdOutput = standard.copies[1].get();
    startup.StartupInfo.hStdError = standard.copies[2].get();
    if (!standard.present.empty()) {
      if (auto ready = attributes.initialize(1); !ready) return std::unexpected(std::move(ready.error()));
      if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, standard.present.data(),
                                     standard.present.size() * sizeof(HANDLE), nullptr, nullptr))
        return std::unexpected(win32::last_os_error());
      startup.lpAttributeList = attributes.get();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
      // Inheritance is turned on only together with the list; without one, every inheritable
      // handle would pass to the child. With no standard handle present, the child gets three null
      // ones and inherits nothing.
      inherit = true;
    }
  }

  std::wstring command_line = launch.command_line;  // CreateProcessW may write into it
  std::wstring environment = launch.environment_block.value_or(std::wstring());
  win32::UniqueProcessInformation started;
  if (!CreateProcessW(launch.program.c_str(), command_line.data(), nullptr, nullptr, inherit, flags,
                      launch.environment_block ? environment.data() : nullptr,
                      launch.current_directory ? launch.current_directory->c_str() : nullptr, &startup.StartupInfo,
                      started.put()))
    return std::unexpected(win32::last_os_error());
  return started;
}

std::vector<std::u16string> current_environment_entries() {
  win32::UniqueEnvironmentStrings block(GetEnvironmentStringsW());
  if (!block) return {};
  // The block ends with an empty entry; its length is found by walking the entries.
  const wchar_t* end = block.get();
  while (*end != L'\0') end += wcslen(end) + 1;
  // For "A=1\0B=2\0\0" the walk goes from 0 to 4 to 8; the 8 units passed on keep each entry's own
  // NUL but not the block's last one.
  const auto* text = reinterpret_cast<const char16_t*>(block.get());
  return environment_entries(std::u16string_view(text, static_cast<std::size_t>(end - block.get())));
}

}  // namespace molvane
