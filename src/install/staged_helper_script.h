// The hidden PowerShell script that removes the staged update helper after the helper
// process has ended: up to 40 tries, 125 ms apart, to delete the file and then its
// directory (and, when asked, the emptied data directory above it).
#pragma once

#include <string_view>

namespace molvane {

inline constexpr std::string_view kCleanupHelperFileVariable = "MOLVANE_CLEANUP_HELPER_FILE";
inline constexpr std::string_view kCleanupRemoveEmptyParentVariable = "MOLVANE_CLEANUP_REMOVE_EMPTY_PARENT";

inline constexpr std::string_view kStagedHelperCleanupScript =
    "\n"
    "$file = $env:MOLVANE_CLEANUP_HELPER_FILE\n"
    "$directory = [IO.Path]::GetDirectoryName($file)\n"
    "for ($attempt = 0; $attempt -lt 40; $attempt++) {\n"
    "    try {\n"
    "        [IO.File]::Delete($file)\n"
    "        [IO.Directory]::Delete($directory, $false)\n"
    "        if ($env:MOLVANE_CLEANUP_REMOVE_EMPTY_PARENT -eq '1') {\n"
    "            try { [IO.Directory]::Delete([IO.Path]::GetDirectoryName($directory), $false) } catch {}\n"
    "        }\n"
    "        exit 0\n"
    "    } catch {\n"
    "        Start-Sleep -Milliseconds 125\n"
    "    }\n"
    "}\n"
    "exit 2\n";

static_assert(kStagedHelperCleanupScript.size() == 491);

}  // namespace molvane
