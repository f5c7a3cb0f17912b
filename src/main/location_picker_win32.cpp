/*
 * Shows the system's folder dialog and returns the chosen folder as normalised text, or nothing
 * when the user cancels or a needed step fails. The dialog opens at the nearest real folder on the
 * current path, found by walking up through its parents. COM is held just for the call, and Show
 * blocks until the dialog closes.
 */
#include "main/location_picker_win32.h"

#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "install/install_location.h"
#include "install/windows_path.h"
#include "main/com_apartment_win32.h"
#include "main/page_texts.h"
#include "molvane/utf.h"
#include "molvane/win32/wide_text.h"
#include "molvane/win32/unique_handle.h"

namespace molvane::ui {
namespace {

using Microsoft::WRL::ComPtr;

// Junctions and symbolic links carry the reparse attribute and are refused, so the search moves on
// to their parent.
bool is_real_directory(std::u16string_view path) {
  const DWORD attributes = GetFileAttributesW(win32::as_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::optional<std::string> show_dialog(IFileOpenDialog* dialog, HWND owner, std::string_view current_path) {
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return std::nullopt;
  // The flags are added to the dialog's defaults. FOS_NOCHANGEDIR keeps browsing from changing the
  // process's working directory, and FOS_FORCEFILESYSTEM limits the choice to items that have a
  // file system path, which GetDisplayName needs below.
  if (FAILED(dialog->SetOptions(options | FOS_NOCHANGEDIR | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST)))
    return std::nullopt;
  if (FAILED(dialog->SetTitle(win32::wide(texts::picker_title).c_str()))) return std::nullopt;

  // The start folder is a convenience: when none is found or it can't be set, the dialog still
  // opens.
  if (const auto start = nearest_existing_folder(utf16_from_utf8(current_path))) {
    ComPtr<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(win32::as_wide(*start).c_str(), nullptr, IID_PPV_ARGS(&folder))))
      (void)dialog->SetFolder(folder.Get());  // otherwise the dialog's own default folder
  }

  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled, or failed
  ComPtr<IShellItem> result;
  if (FAILED(dialog->GetResult(&result))) return std::nullopt;
  // The shell allocates this text with the COM task allocator, so its owner must release it the
  // same way.
  win32::UniqueCoTaskText chosen;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, chosen.put())) || !chosen) return std::nullopt;
  const std::u16string_view chosen_text(reinterpret_cast<const char16_t*>(chosen.get()));
  if (!utf8_from_utf16(chosen_text)) return std::nullopt;  // an unpaired surrogate
  return normalize_chosen_location(chosen_text);
}

}  // namespace

std::optional<std::u16string> nearest_existing_folder(std::u16string_view path) {
  // The candidates are views into the caller's text; the match is copied on return, so the result
  // outlives it. With only C:\Apps present, C:\Apps\New\Sub is tried first, then C:\Apps\New, then
  // C:\Apps.
  std::optional<std::u16string_view> candidate = path;
  while (candidate && !candidate->empty()) {
    if (is_real_directory(*candidate)) return std::u16string(*candidate);
    candidate = parent_path(*candidate);
  }
  return std::nullopt;
}

std::optional<std::string> pick_install_location(HWND owner, std::string_view current_path) {
  // Declared before the dialog pointer, so on every return path it is destroyed after it.
  const ComApartment apartment;  // for the length of this one call
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
    return std::nullopt;
  auto location = show_dialog(dialog.Get(), owner, current_path);
  dialog.Reset();  // released before COM is uninitialised
  return location;
}

}  // namespace molvane::ui
