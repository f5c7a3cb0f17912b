// What may stay in a release's cache directory when a job finds it already there (it may
// have been made, and filled, by unelevated code): the three working files, the verified
// installer and the payload's runtime directory. Anything else is removed before anything
// runs from the directory; what stays is verified before it is trusted anyway.
#pragma once

#include <string_view>

namespace molvane {

enum class CacheEntryKind { File, Directory, Link };

// True for "installer.part", "installer.tdelta", "installer.rebuild" and `installer_name`
// as plain files and "runtime" as a real directory; names compared exactly.
[[nodiscard]] bool is_kept_cache_entry(std::string_view name, CacheEntryKind kind, std::string_view installer_name);

}  // namespace molvane
