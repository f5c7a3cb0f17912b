#include "install/held_data_directory_win32.h"

#include <knownfolders.h>

#include "install/held_directory_win32.h"
#include "molvane/built_in_names.h"
#include "molvane/win32/wide_text.h"

namespace molvane {
namespace {

constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

Result<win32::UniqueFile> open_or_create(HANDLE parent, const std::wstring& name) {
  // Opened as whatever it is first, so a file of that name is refused rather than created over.
  auto existing = open_at(parent, name, {kHoldAccess, kHoldShare});
  if (existing || existing.error().kind != ErrorKind::NotFound) return existing;
  return open_at(parent, name, {kHoldAccess, kHoldShare, RelativeDisposition::CreateNew, RelativeKind::Directory});
}

}  // namespace

Result<HeldDataDirectory> hold_data_subdirectory(const std::wstring& canonical_parent, const std::wstring& name) {
  auto joined = checked_child_path(canonical_parent, name);
  if (!joined) return std::unexpected(std::move(joined.error()));
  auto parent = hold_real_directory(canonical_parent);
  if (!parent) return std::unexpected(std::move(parent.error()));
  auto child = open_or_create(parent->get(), name);
  if (!child) return std::unexpected(std::move(child.error()));
  auto attributes = attributes_of(child->get());
  if (!attributes) return std::unexpected(std::move(attributes.error()));
  if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::unexpected(invalid_data(kDataEntryTypeMessage));
  auto canonical = final_path_of(child->get());
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return HeldDataDirectory{std::move(*parent), name, OwnedDirectory{std::move(*child), std::move(*canonical)}};
}

Result<HeldDataDirectory> hold_data_directory() {
  auto local = known_folder(FOLDERID_LocalAppData);
  if (!local) return std::unexpected(std::move(local.error()));
  return hold_data_subdirectory(*local, win32::wide(kDataDirectoryName));
}

void remove_data_directory_if_empty(HeldDataDirectory held) {
  held.directory.handle.reset();  // its hold shares no deletion
  (void)delete_at(held.parent.get(), held.name);
}

}  // namespace molvane
