// The names this program shares with the installed client, the release and the machine.
// Each is written here once; the code names it by its constant.
#pragma once

#include <string_view>

namespace molvane {

// The product the releases are of, as the release's signatures and the Uninstall key name it.
inline constexpr std::string_view kProductName = "MOLVANE 2.0";
// Names the machine-wide setup lock ("Global\" + this + ".transfer").
inline constexpr std::string_view kApplicationIdentifier = "works.molvane.desktop.v2";
// The installed client's updater and uninstaller, directly in the install folder; the
// updater's copy in a staging directory runs this program in update-helper mode.
inline constexpr std::string_view kUpdateHelperName = "MOLVANE-Update.exe";
inline constexpr std::string_view kUninstallerName = "uninstall.exe";
// The data directory in the user's local application data folder, and its entries.
inline constexpr std::string_view kDataDirectoryName = "MOLVANE Installer";
inline constexpr std::string_view kStagingPrefix = "update-helper-";
inline constexpr std::string_view kRuntimeDirectoryName = "runtime";  // the payload installer's temporary folder
// The working files of a download in a release's cache directory.
inline constexpr std::string_view kCachePackageFileName = "installer.part";
inline constexpr std::string_view kCacheDeltaFileName = "installer.tdelta";
inline constexpr std::string_view kCacheRebuildFileName = "installer.rebuild";
// The folder an install goes to inside the chosen or default parent folder.
inline constexpr std::string_view kProductFolderName = "MOLVANE";

}  // namespace molvane
