/*
 * Turns an Asset into a resource name and returns a view of that resource's bytes in the loaded
 * image, without copying them. A failed lookup, a failed load and a zero size all give an empty
 * span, so callers have one case to test.
 */
#include "surface/embedded_assets_win32.h"

#include <windows.h>

namespace molvane::surface {
namespace {

const wchar_t* resource_name(Asset asset) {
  switch (asset) {
    case Asset::RegularFont: return L"NOTO_SANS_SC_REGULAR";
    case Asset::MediumFont: return L"NOTO_SANS_SC_MEDIUM";
    case Asset::SemiBoldFont: return L"NOTO_SANS_SC_SEMIBOLD";
    case Asset::BoldFont: return L"NOTO_SANS_SC_BOLD";
    case Asset::Picture: return L"BACKGROUND_PICTURE";
  }
  // Reached only by a value outside the enum, since the switch covers all five assets.
  return L"";
}

}  // namespace

std::span<const std::uint8_t> embedded_asset(Asset asset) {
  // Resources of the image itself stay mapped for the life of the process: nothing to free.
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, resource_name(asset), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (info == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, info);
  const DWORD size = SizeofResource(module, info);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr || size == 0) return {};
  return {static_cast<const std::uint8_t*>(bytes), size};
}

}  // namespace molvane::surface
