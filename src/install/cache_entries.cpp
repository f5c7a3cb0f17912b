/*
 * Decides by kind first and then by exact name, so a directory named like a working file is not
 * kept, and neither is a link of whatever name.
 */
#include "install/cache_entries.h"

#include "molvane/built_in_names.h"

namespace molvane {

bool is_kept_cache_entry(std::string_view name, CacheEntryKind kind, std::string_view installer_name) {
  switch (kind) {
    case CacheEntryKind::File:
      return name == kCachePackageFileName || name == kCacheDeltaFileName || name == kCacheRebuildFileName ||
             name == installer_name;
    case CacheEntryKind::Directory:
      return name == kRuntimeDirectoryName;
    case CacheEntryKind::Link:
      return false;
  }
  // Reached only by a value outside the enumerators, which counts as not kept.
  return false;
}

}  // namespace molvane
