// Pruning on a real file system.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "install/data_directory_win32.h"
#include "install/data_pruning_win32.h"
#include "install/protected_directory_win32.h"
#include "install/tests/junction_win32_test_support.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "support/test_servers.h"
#include "support/test_support.h"

namespace molvane {
namespace {

// One day in FILETIME units of 100 nanoseconds; signed, so that a negative number of days can be
// multiplied by it.
constexpr std::int64_t kDay = 86'400LL * 10'000'000LL;

// The attribute query gives the same value for every failure, so false means "could not be
// queried", not strictly "absent".
bool exists(const std::string& path) { return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Gives the open file or directory a last write `days` days before now (negative: in the future).
void set_last_write_days_ago(const win32::UniqueFile& entry, double days) {
  // A failed ASSERT returns from this helper only; the calling test goes on with an entry whose
  // age was not set.
  ASSERT_TRUE(entry);
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER value{};
  // The two halves are copied into one 64-bit value because FILETIME itself has no arithmetic.
  value.LowPart = now.dwLowDateTime;
  value.HighPart = now.dwHighDateTime;
  // Negative days rely on unsigned wrap-around: for -30 the product is negative, its unsigned form
  // is subtracted modulo 2^64, and the result lies 30 days ahead.
  value.QuadPart -= static_cast<std::uint64_t>(static_cast<std::int64_t>(days * static_cast<double>(kDay)));
  const FILETIME aged{value.LowPart, value.HighPart};
  // The null arguments leave the creation and access times as they are; only the last write
  // changes.
  ASSERT_TRUE(SetFileTime(entry.get(), nullptr, nullptr, &aged));
}

// A file whose last write lies `days` days before now.
void write_aged(const std::string& path, double days) {
  test::write_file(path, "x");
  // The handle is a temporary that closes at the end of this statement, so pruning later finds the
  // file unopened. Share mode 0 makes the open fail if anything else still has the file open.
  set_last_write_days_ago(win32::UniqueFile(CreateFileW(win32::wide(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
                          days);
}

void make_directory(const std::string& path) { ASSERT_TRUE(CreateDirectoryW(win32::wide(path).c_str(), nullptr)); }

// Prunes the directory `path` through a hold, as the job does.
void prune(const std::string& path, std::string_view current_cache_key) {
  auto canonical = canonical_path(win32::wide(path));
  ASSERT_TRUE(canonical) << canonical.error().message;
  auto held = hold_real_directory(*canonical);
  ASSERT_TRUE(held) << held.error().message;
  prune_data_directory(held->get(), current_cache_key);
}

// Gives the directory at `path` a last write `days` days before now.
void age_directory(const std::string& path, double days) {
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  set_last_write_days_ago(win32::UniqueFile(CreateFileW(win32::wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
                          days);
}

TEST(PruneDataDirectory, RemovesOnlyStaleFilesOfOtherReleasesAndOldHelpers) {
  test::TempDir dir;
  make_directory(dir.path("data"));
  const std::string data = dir.path("data") + "\\";
  const std::string current(64, 'a'), stale(64, 'b'), recent(64, 'c'), mixed(64, 'd');
  for (const auto& name : {current, stale, recent, mixed, std::string("update-helper-ab12CD"),
                           std::string("update-helper-zz99ZZ"), std::string("runtime")})
    make_directory(data + name);
  write_aged(data + current + "\\installer.part", 8);
  write_aged(data + stale + "\\installer.part", 8);
  write_aged(data + stale + "\\MOLVANE-2.0.0.exe", 30);
  write_aged(data + recent + "\\installer.part", 6);
  write_aged(data + mixed + "\\installer.tdelta", 8);
  write_aged(data + mixed + "\\installer.rebuild", -30);  // written "in the future"
  write_aged(data + mixed + "\\notes.txt", 30);
  write_aged(data + "update-helper-ab12CD\\MOLVANE-Update.exe", 0.01);
  write_aged(data + "update-helper-zz99ZZ\\MOLVANE-Update.exe", 8);
  write_aged(data + "runtime\\installer.part", 30);

  prune(dir.path("data"), current);

  EXPECT_TRUE(exists(data + current + "\\installer.part"));  // the current release is never touched
  EXPECT_FALSE(exists(data + stale));                        // emptied, then removed
  EXPECT_TRUE(exists(data + recent + "\\installer.part"));
  EXPECT_FALSE(exists(data + mixed + "\\installer.tdelta"));
  EXPECT_TRUE(exists(data + mixed + "\\installer.rebuild"));
  EXPECT_TRUE(exists(data + mixed + "\\notes.txt"));
  EXPECT_TRUE(exists(data + "update-helper-ab12CD\\MOLVANE-Update.exe"));  // a helper still running
  EXPECT_FALSE(exists(data + "update-helper-zz99ZZ"));
  EXPECT_TRUE(exists(data + "runtime\\installer.part"));
}

// A killed run leaves its payload's TEMP folder behind, with whatever the payload unpacked
// into it. A stale one is emptied only when the job made it (owner and DACL read back);
// one made by anybody else may hold a folder the user may move but not empty, and stays
// whole, as a recent one and the current release's do.
struct StaleRuntimes {
  test::TempDir dir;
  std::string data = dir.path("data") + "\\";
  std::string current = std::string(64, 'a'), stale = std::string(64, 'b'), recent = std::string(64, 'c'),
              with_part = std::string(64, 'd');
  // `made` makes "runtime" inside the given cache directory.
  explicit StaleRuntimes(const std::function<void(const std::string& cache)>& made) {
    make_directory(dir.path("data"));
    for (const auto& name : {current, stale, recent, with_part}) {
      make_directory(data + name);
      made(data + name);
      make_directory(data + name + "\\runtime\\nsA1B2.tmp");
      write_aged(data + name + "\\runtime\\nsA1B2.tmp\\System.dll", 30);
      write_aged(data + name + "\\runtime\\left.tmp", 30);
      age_directory(data + name + "\\runtime\\nsA1B2.tmp", 30);
    }
    write_aged(data + with_part + "\\installer.part", 1);
    for (const auto& name : {current, stale, with_part}) age_directory(data + name + "\\runtime", 8);
    age_directory(data + recent + "\\runtime", 6);
    prune(dir.path("data"), current);
  }
};

TEST(PruneDataDirectory, RemovesAStaleRuntimeDirectoryWithItsContentOnlyWhenTheJobMadeIt) {
  if (test::running_under_wine())
    GTEST_SKIP() << "Wine keeps no security descriptor for files, so no folder can be proven the job's there";
  StaleRuntimes runtimes([](const std::string& cache) {
    auto held = hold_real_directory(canonical_path(win32::wide(cache)).value());
    ASSERT_TRUE(held);
    ASSERT_TRUE(create_protected_directory(OwnedDirectory{std::move(*held), win32::wide(cache)}, L"runtime"));
  });
  EXPECT_TRUE(exists(runtimes.data + runtimes.current + "\\runtime\\left.tmp"));
  EXPECT_FALSE(exists(runtimes.data + runtimes.stale));  // the runtime went, then the emptied directory
  EXPECT_TRUE(exists(runtimes.data + runtimes.recent + "\\runtime\\nsA1B2.tmp\\System.dll"));
  EXPECT_FALSE(exists(runtimes.data + runtimes.with_part + "\\runtime"));
  EXPECT_TRUE(exists(runtimes.data + runtimes.with_part + "\\installer.part"));
}

TEST(PruneDataDirectory, AStaleRuntimeSomebodyElseMadeStaysWhole) {
  StaleRuntimes runtimes([](const std::string& cache) { make_directory(cache + "\\runtime"); });
  for (const auto& name : {runtimes.current, runtimes.stale, runtimes.recent, runtimes.with_part})
    EXPECT_TRUE(exists(runtimes.data + name + "\\runtime\\nsA1B2.tmp\\System.dll")) << name;
}

TEST(PruneDataDirectory, NeverFollowsAJunctionOutOfTheDataDirectory) {
  test::TempDir dir;
  make_directory(dir.path("data"));
  make_directory(dir.path("outside"));
  write_aged(dir.path("outside\\installer.part"), 30);
  if (!test::make_junction(win32::wide(dir.path("data\\" + std::string(64, 'b'))), win32::wide(dir.path("outside"))))
    GTEST_SKIP() << "this system cannot make junctions (Wine cannot make reparse points)";
  prune(dir.path("data"), std::string(64, 'a'));
  EXPECT_TRUE(exists(dir.path("outside\\installer.part")));
}

// A stale "runtime" that is a junction is skipped whole: neither the link nor what it
// points to is touched.
TEST(PruneDataDirectory, SkipsALinkedRuntime) {
  test::TempDir dir;
  const std::string stale(64, 'b');
  make_directory(dir.path("data"));
  make_directory(dir.path("data\\" + stale));
  make_directory(dir.path("outside"));
  write_aged(dir.path("outside\\System.dll"), 30);
  const std::wstring link = win32::wide(dir.path("data\\" + stale + "\\runtime"));
  if (!test::make_junction(link, win32::wide(dir.path("outside"))))
    GTEST_SKIP() << "this system cannot make junctions (Wine cannot make reparse points)";
  set_last_write_days_ago(win32::UniqueFile(CreateFileW(link.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)),
                          8);
  prune(dir.path("data"), std::string(64, 'a'));
  EXPECT_TRUE(exists(dir.path("data\\" + stale + "\\runtime")));
  EXPECT_TRUE(exists(dir.path("outside\\System.dll")));
}

}  // namespace
}  // namespace molvane
