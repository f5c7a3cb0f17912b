/*
 * Checks the rules that decide what pruning may delete, without touching a disk: an entry's name
 * gives its kind, the kind and a name inside it say whether a file or directory may go, and a
 * separate age rule compares two time stamps. Each test runs a table of near misses around the
 * accepted form, so a loosened rule shows up as a wrongly deletable name. The last test pins the
 * exact shape of the cleanup script's text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "install/data_pruning.h"
#include "install/staged_helper_script.h"

namespace molvane {
namespace {

const std::string kKey(64, 'a');

// A helper directory needs exactly six letters or digits after its prefix, so five, seven or an
// underscore give no kind. A cache name is 64 hexadecimal digits other than the current key, which
// gets no kind and is thereby kept.
TEST(DataPruning, ClassifiesEntries) {
  struct Case {
    std::string name;
    std::optional<DataEntryKind> kind;
  };
  const Case cases[] = {
      {"update-helper-ab12CD", DataEntryKind::Staging},
      {"update-helper-abc_12", std::nullopt},
      {"update-helper-abcdefg", std::nullopt},
      {"update-helper-abcde", std::nullopt},
      {"Update-helper-abc123", std::nullopt},
      {std::string(64, 'b'), DataEntryKind::Cache},
      {std::string(64, 'A'), DataEntryKind::Cache},  // the current key in upper case: another release
      {kKey, std::nullopt},
      {std::string(63, 'b'), std::nullopt},
      {std::string(65, 'b'), std::nullopt},
      {std::string(63, 'b') + "g", std::nullopt},
      {"runtime", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_data_entry(c.name, kKey), c.kind) << c.name;
}

// The same name can be deletable under one kind and not under the other: "installer.part" goes
// from a cache directory but stays in a staging one.
TEST(DataPruning, DeletableFiles) {
  struct Case {
    DataEntryKind kind;
    std::string_view name;
    bool deletable;
  };
  const Case cases[] = {
      {DataEntryKind::Staging, "MOLVANE-Update.exe", true},
      {DataEntryKind::Staging, "molvane-update.exe", false},
      {DataEntryKind::Staging, "installer.part", false},
      {DataEntryKind::Cache, "installer.part", true},
      {DataEntryKind::Cache, "installer.tdelta", true},
      {DataEntryKind::Cache, "installer.rebuild", true},
      {DataEntryKind::Cache, "MOLVANE-2.0.0.exe", true},
      {DataEntryKind::Cache, "MOLVANE-2.0.0-beta.1+build7.exe", true},
      {DataEntryKind::Cache, "MOLVANE-2.0.exe", false},
      {DataEntryKind::Cache, "MOLVANE-.exe", false},
      {DataEntryKind::Cache, "MOLVANE-Update.exe", false},
      {DataEntryKind::Cache, "installer.part.old", false},
      {DataEntryKind::Cache, "notes.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_prunable_file(c.kind, c.name), c.deletable) << c.name;
}

// A cache directory's "runtime", left by a run killed while its payload ran, goes with
// everything in it; no other directory does, and a staging directory holds none.
TEST(DataPruning, RemovableDirectories) {
  struct Case {
    DataEntryKind kind;
    std::string_view name;
    bool removable;
  };
  constexpr Case kCases[] = {
      {DataEntryKind::Cache, "runtime", true},     {DataEntryKind::Cache, "Runtime", false},
      {DataEntryKind::Cache, "runtime2", false},   {DataEntryKind::Cache, "nsis", false},
      {DataEntryKind::Staging, "runtime", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_prunable_directory(c.kind, c.name), c.removable) << c.name;
}

// Times are counted in units of 100 nanoseconds, 864,000,000,000 to a day. The limit is strict:
// exactly seven days is still too young, one unit more is old enough. A last write after `now`
// must also count as young, where a plain unsigned subtraction would wrap to a huge age.
TEST(DataPruning, SevenDayRule) {
  constexpr std::uint64_t day = 86'400ULL * 10'000'000ULL;
  constexpr std::uint64_t now = 1'000 * day;
  struct Case {
    std::uint64_t last_write;
    bool old_enough;
  };
  const Case cases[] = {
      {now - 8 * day, true},     {now - 7 * day - 1, true}, {now - 7 * day, false},
      {now - 6 * day, false},    {now, false},              {now + day, false},
  };
  for (const auto& c : cases) EXPECT_EQ(old_enough_to_prune(c.last_write, now), c.old_enough) << c.last_write;
}

// Any edit to the script's text changes these figures, so they must be updated together with it.
TEST(StagedHelperCleanupScript, SixteenLinesOfSpacesAndLineFeeds) {
  const std::string_view script = kStagedHelperCleanupScript;
  EXPECT_EQ(script.size(), 491u);
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 16);
  EXPECT_EQ(script.front(), '\n');
  EXPECT_EQ(script.back(), '\n');
  EXPECT_EQ(script.find_first_of("\r\t\"\\"), std::string_view::npos);
}

}  // namespace
}  // namespace molvane
