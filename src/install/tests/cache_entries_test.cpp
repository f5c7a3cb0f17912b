/*
 * Runs one table of name, kind and expected verdict through is_kept_cache_entry, with the same
 * installer name for each row.
 */
#include "install/cache_entries.h"

#include <gtest/gtest.h>

namespace molvane {
namespace {

TEST(CacheEntries, OnlyTheWorkingFilesTheInstallerAndTheRuntimeDirectoryStay) {
  using Kind = CacheEntryKind;
  struct Case {
    std::string_view name;
    Kind kind;
    bool kept;
  };
  // The rows depend on this exact name: as a file, 26.1214.30001 stays while 26.1214.30000 goes.
  constexpr std::string_view installer = "MOLVANE-26.1214.30001.exe";
  // Some names come back under another kind, because the verdict needs both: "runtime" stays as a
  // Directory but goes as a File or a Link.
  constexpr Case kCases[] = {
      {"installer.part", Kind::File, true},
      {"installer.tdelta", Kind::File, true},
      {"installer.rebuild", Kind::File, true},
      {"MOLVANE-26.1214.30001.exe", Kind::File, true},
      {"runtime", Kind::Directory, true},
      // Another release's installer, a planted DLL, other case, a name as the wrong kind.
      {"MOLVANE-26.1214.30000.exe", Kind::File, false},
      {"version.dll", Kind::File, false},
      {"INSTALLER.PART", Kind::File, false},
      {"Runtime", Kind::Directory, false},
      {"runtime", Kind::File, false},
      {"installer.part", Kind::Directory, false},
      {"runtime", Kind::Link, false},
      {"installer.part", Kind::Link, false},
      {"MOLVANE-26.1214.30001.exe", Kind::Link, false},
      {"", Kind::File, false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_kept_cache_entry(c.name, c.kind, installer), c.kept) << c.name;
}

}  // namespace
}  // namespace molvane
