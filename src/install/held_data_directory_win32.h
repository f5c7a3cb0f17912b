// The data directory as the setup job holds it: the local application data folder held
// open, and "MOLVANE Installer" opened, or created, through that handle and held as well.
// While both holds live neither folder can be renamed or replaced, and at the end the data
// directory is removed through the parent's handle, never by a path whose folders someone
// could swap for links in between.
#pragma once

#include <windows.h>

#include <string>

#include "install/data_directory_win32.h"
#include "molvane/setup_error.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {

struct HeldDataDirectory {
  win32::UniqueFile parent;   // the folder it lies in
  std::wstring name;          // its name there
  OwnedDirectory directory;   // the data directory, held; its canonical path
};

// `name` inside the real directory `canonical_parent` (held first), opened as itself or
// created through the parent's handle; anything but a real directory there is
// "安装数据目录类型无效".
[[nodiscard]] Result<HeldDataDirectory> hold_data_subdirectory(const std::wstring& canonical_parent,
                                                               const std::wstring& name);

// The same for the local application data folder's "MOLVANE Installer".
[[nodiscard]] Result<HeldDataDirectory> hold_data_directory();

// Ends the data directory's hold and removes it through the parent's handle when it is
// empty (a link put in its place would go as the link); the parent's hold ends after.
void remove_data_directory_if_empty(HeldDataDirectory held);

}  // namespace molvane
