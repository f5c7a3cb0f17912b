// The acquisition flow's order of preference, its working files and its fallbacks, over
// a scripted server and a cache directory in memory, with a release signed by the real
// minisign tool and a delta made by the release tool.
#include "install/package_acquisition.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/tests/delta_artefact.h"
#include "main/tests/recording_job_state.h"
#include "molvane/crypto.h"
#include "molvane/delta.h"
#include "support/scripted_http.h"
#include "support/signed_release.h"
#include "support/test_support.h"

namespace molvane {
namespace {

using H = HttpHeader;
using test::ScriptedResponse;
using test::ScriptedTransport;

// A file whose bytes live in the cache below, so they outlast the open file.
class SharedFile final : public WritableFile {
 public:
  // Shares ownership of the bytes, so a handle stays usable after its name is removed from the
  // cache, and handles on the same file see each other's writes.
  explicit SharedFile(std::shared_ptr<std::string> bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // Clamping the position first keeps the subtraction from wrapping: at position 50 of 40 bytes
    // it gives 40 - 40 = 0, which reads as the end of the file.
    const std::size_t count = std::min(buffer.size(), bytes_->size() - std::min(position_, bytes_->size()));
    std::copy_n(bytes_->data() + position_, count, reinterpret_cast<char*>(buffer.data()));
    position_ += count;
    return count;
  }
  Result<std::uint64_t> length() override { return bytes_->size(); }
  Status seek(std::uint64_t offset) override {
    position_ = static_cast<std::size_t>(offset);
    return {};
  }
  // Empties the file but leaves the position where it was, so a caller that wants to start over
  // must also seek to 0; otherwise the next write fills the gap with zero bytes.
  Status truncate() override {
    bytes_->clear();
    return {};
  }
  Status write_all(std::span<const std::uint8_t> data) override {
    // Grows the file only as far as the write reaches and overwrites what is already there: 10,000
    // bytes written at 30,000 make a file of 40,000.
    if (bytes_->size() < position_ + data.size()) bytes_->resize(position_ + data.size());
    std::copy(data.begin(), data.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += data.size();
    return {};
  }
  Status flush() override { return {}; }

 private:
  std::shared_ptr<std::string> bytes_;
  std::size_t position_ = 0;
};

// The NotFound kind matters: the flow treats it as an absent file, whereas other errors from
// opening the installer end the job.
SetupError missing() { return make_error(ErrorKind::NotFound, "The system cannot find the file specified. (os error 2)"); }

// A cache directory in memory; it notes every file ever created in it.
class MemoryCache final : public CacheFiles {
 public:
  // A file exists exactly when it has an entry here. Open handles share the same bytes, so a test
  // can change content beneath them.
  std::map<CacheFile, std::shared_ptr<std::string>> files;
  // Kept apart from files, so a check that files is empty says nothing about the delta base.
  std::optional<std::string> base;
  std::vector<CacheFile> created;
  std::optional<SetupError> installer_open_error;     // every open of the installer fails so
  std::function<void(std::string&)> after_rename;      // changes the installer's bytes once renamed

  // Puts new bytes under the name instead of changing the old ones, so a handle opened earlier
  // keeps reading the former content.
  void put(CacheFile file, std::string bytes) { files[file] = std::make_shared<std::string>(std::move(bytes)); }
  [[nodiscard]] std::optional<std::string> content(CacheFile file) const {
    const auto found = files.find(file);
    if (found == files.end()) return std::nullopt;
    return *found->second;
  }

  bool exists(CacheFile file) override { return files.contains(file); }
  Result<std::unique_ptr<RandomAccessFile>> open_installer() override {
    // Comes before the existence check, so a test can have a file that is present and yet cannot
    // be opened.
    if (installer_open_error) return std::unexpected(*installer_open_error);
    if (!exists(CacheFile::Installer)) return std::unexpected(missing());
    return std::make_unique<SharedFile>(files[CacheFile::Installer]);
  }
  // Opens or creates: an existing part file keeps its bytes, which is what lets a download resume,
  // and only a real creation is noted in created.
  Result<std::unique_ptr<WritableFile>> open_part() override {
    if (!exists(CacheFile::Part)) {
      put(CacheFile::Part, "");
      created.push_back(CacheFile::Part);
    }
    return std::make_unique<SharedFile>(files[CacheFile::Part]);
  }
  Result<std::unique_ptr<WritableFile>> create_new(CacheFile file) override {
    // An existing name is refused, so a working file left by an earlier run has to be removed
    // before the flow can create its own.
    if (exists(file)) return std::unexpected(make_error(ErrorKind::OsError, "The file exists. (os error 80)"));
    put(file, "");
    created.push_back(file);
    return std::make_unique<SharedFile>(files[file]);
  }
  Result<std::unique_ptr<RandomAccessFile>> open_base() override {
    if (!base) return std::unexpected(missing());
    // Each open gets its own copy, so nothing done through the handle can alter the base a test
    // set.
    return std::make_unique<SharedFile>(std::make_shared<std::string>(*base));
  }
  Status remove(CacheFile file) override {
    if (files.erase(file) == 0) return std::unexpected(missing());
    return {};
  }
  // Replaces any installer already there. The bytes move by pointer and not by copy, so a handle
  // opened before the rename still refers to the same content, including whatever after_rename
  // does to it.
  Status rename_to_installer(CacheFile file) override {
    if (!exists(file)) return std::unexpected(missing());
    files[CacheFile::Installer] = files[file];
    files.erase(file);
    if (after_rename) after_rename(*files[CacheFile::Installer]);
    return {};
  }
};

// The character only seeds the generator and is not the first byte of the result. The same seed
// and size give the same bytes each time, and different letters give unrelated content.
std::string package_bytes(char first, std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = static_cast<unsigned char>(first);
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return out;
}

constexpr std::string_view kPackageUrl = "https://localhost:8443/MOLVANE-26.1214.30002.exe";

// One signed release of a 40,000-byte package, and a base that shares most of it.
class PackageAcquisition : public ::testing::Test {
 protected:
  // One key and one signed release serve the whole suite. The tests must leave the shared package
  // unchanged and corrupt copies of it, or later tests would compare against wrong bytes.
  static void SetUpTestSuite() {
    shared_ = new Shared;
    shared_->key = test::make_minisign_key(shared_->dir, "release");
    shared_->package = package_bytes('p', 40'000);
    shared_->signed_release = test::sign_release(shared_->key, shared_->dir, "package.exe", shared_->package,
                                                 kPackageUrl, "26.1214.30002");
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  // Repeats the path of a real run: the configuration carries the public key that
  // validate_manifest needs, so it has to be made first. A failed assertion here keeps the test
  // body from running, so config_ and release_ hold values in every test.
  void SetUp() override {
    auto made = make_release_config("https://localhost:8443/v1/updates/desktop/stable/latest.json",
                                    shared_->key.public_key_text(), kProductName);
    ASSERT_TRUE(made) << made.error().message;
    config_ = std::move(*made);
    const ReleaseConfig& config = *config_;
    const std::string& manifest = shared_->signed_release.manifest;
    auto validated = validate_manifest(config, {reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()});
    ASSERT_TRUE(validated) << validated.error().message;
    release_ = std::move(*validated);
  }

  // Runs the flow on the fixture's own cache and state. Tests that loop over cases call
  // acquire_package themselves, with a new cache and state for each case.
  Result<std::unique_ptr<RandomAccessFile>> acquire(ScriptedTransport& transport, bool has_base) {
    return acquire_package({*config_, *release_, cache_, has_base, transport, state_});
  }
  static std::string read_all(RandomAccessFile& file) {
    std::string out;
    // Rewinds because the flow may have left the handle anywhere while verifying. A failed seek or
    // read yields a shorter text, which then fails the comparison with the package.
    if (!file.seek(0)) return out;
    std::uint8_t buffer[4096];
    while (true) {
      auto got = file.read(buffer);
      if (!got || *got == 0) return out;
      out.append(reinterpret_cast<const char*>(buffer), *got);
    }
  }
  // The resume offset of each request in the order sent; 0 means a download from the start.
  [[nodiscard]] std::vector<std::uint64_t> offsets(const ScriptedTransport& transport) const {
    std::vector<std::uint64_t> out;
    for (const auto& sent : transport.sent()) out.push_back(sent.resume_offset);
    return out;
  }
  // Whether the published states include `state`, and where the first one is.
  [[nodiscard]] std::vector<std::size_t> positions_of(const JobState& state) const {
    std::vector<std::size_t> out;
    const auto published = state_.published();
    for (std::size_t i = 0; i < published.size(); ++i)
      if (published[i].index() == state.index()) out.push_back(i);
    return out;
  }
  static ScriptedResponse whole(std::string body) {
    // Measured before the body is moved into the response, where the order of evaluating the
    // arguments would otherwise decide the length.
    const std::string length = std::to_string(body.size());
    return ScriptedResponse(200, {{H::ContentLength, length}}, std::move(body));
  }
  // The installed client's main executable (most of the new package, a few bytes changed)
  // as the cache's delta base, and the delta artefact from it to the package; empty when the
  // native release tool that makes it is missing or fails.
  std::string delta_artefact_from_a_base() {
    const std::string tool = test::native_release_tool();
    if (tool.empty()) return {};
    std::string base = shared_->package.substr(0, 36'000);
    // Flips bits at 1000, 8000, 15000, 22000 and 29000; the next step, 36000, is already the end.
    // The base is thus five bytes off and 4,000 bytes short of the package.
    for (std::size_t at = 1000; at < base.size(); at += 7000) base[at] ^= 0x55;
    test::write_file(shared_->dir.path("base.exe"), base);
    if (!test::make_delta_artefact(tool, shared_->key, shared_->dir, "base.exe", "package.exe", "x.tdelta")) return {};
    // Set only once the artefact exists, so a failure leaves the cache without a base.
    cache_.base = base;
    return test::read_file(shared_->dir.path("x.tdelta"));
  }

  struct Shared {
    test::TempDir dir;
    test::MinisignKey key;
    std::string package;
    test::SignedRelease signed_release;
  };
  // Null outside the suite's run. Held by pointer so that the temporary directory goes in
  // TearDownTestSuite and not at program exit.
  static inline Shared* shared_ = nullptr;
  std::optional<ReleaseConfig> config_;
  std::optional<VerifiedRelease> release_;
  // googletest builds a new fixture object for each test, so the cache and the recorded states
  // start empty every time.
  MemoryCache cache_;
  test::RecordingJobState state_;
};

TEST_F(PackageAcquisition, AValidCachedInstallerCostsNoRequest) {
  cache_.put(CacheFile::Installer, shared_->package);
  // No answer is scripted: the cached file alone must satisfy the flow, even though a delta base
  // is announced.
  ScriptedTransport transport({});
  auto installer = acquire(transport, true);
  ASSERT_TRUE(installer) << installer.error().message;
  EXPECT_TRUE(read_all(**installer) == shared_->package);
  EXPECT_TRUE(transport.sent().empty());
  EXPECT_EQ(state_.published(), std::vector<JobState>{job::Verifying{}});
  EXPECT_TRUE(cache_.created.empty());
}

TEST_F(PackageAcquisition, ACorruptCachedInstallerAndItsPartGoAndTheWholePackageIsFetched) {
  std::string corrupt = shared_->package;
  // One flipped bit leaves the size right, so only checking the content can reveal the damage.
  corrupt[100] ^= 1;
  cache_.put(CacheFile::Installer, corrupt);
  cache_.put(CacheFile::Part, shared_->package.substr(0, 1000));
  ScriptedTransport transport({whole(shared_->package)});
  auto installer = acquire(transport, true);
  ASSERT_TRUE(installer) << installer.error().message;
  EXPECT_TRUE(read_all(**installer) == shared_->package);
  // The 1,000 part bytes are a correct beginning, yet the request starts at 0: a bad installer
  // takes its part file with it.
  EXPECT_EQ(offsets(transport), std::vector<std::uint64_t>{0});
  EXPECT_EQ(transport.sent()[0].address, kPackageUrl);
  EXPECT_FALSE(cache_.exists(CacheFile::Part));
  // Once for the cached installer that failed and once for the downloaded one.
  EXPECT_EQ(positions_of(job::Verifying{}).size(), 2u);
}

TEST_F(PackageAcquisition, AnInterruptedDownloadIsResumedAndTheDeltaSkipped) {
  // A base is present and announced, so a delta would be possible; the part file has to win over
  // it.
  cache_.base = shared_->package;
  cache_.put(CacheFile::Part, shared_->package.substr(0, 30'000));
  ScriptedTransport transport({ScriptedResponse(
      206, {{H::ContentRange, "bytes 30000-39999/40000"}, {H::ContentLength, "10000"}}, shared_->package.substr(30'000))});
  auto installer = acquire(transport, true);
  ASSERT_TRUE(installer) << installer.error().message;
  EXPECT_TRUE(read_all(**installer) == shared_->package);
  EXPECT_EQ(offsets(transport), std::vector<std::uint64_t>{30'000});
  EXPECT_EQ(transport.sent()[0].address, kPackageUrl);
  EXPECT_FALSE(cache_.exists(CacheFile::Part));
}

TEST_F(PackageAcquisition, AResumedDownloadThatFailsVerificationIsFetchedOnceMoreFromTheStart) {
  std::string wrong_head = shared_->package.substr(0, 30'000);
  // The damage lies in the kept part, so the resumed tail is correct and the length comes out
  // right, but the digest does not. Starting again from 0 is the only way to replace the bad byte.
  wrong_head[5] ^= 1;
  cache_.put(CacheFile::Part, wrong_head);
  ScriptedTransport transport({ScriptedResponse(206,
                                                {{H::ContentRange, "bytes 30000-39999/40000"}, {H::ContentLength, "10000"}},
                                                shared_->package.substr(30'000)),
                               whole(shared_->package)});
  auto installer = acquire(transport, false);
  ASSERT_TRUE(installer) << installer.error().message;
  EXPECT_TRUE(read_all(**installer) == shared_->package);
  // One resumed request and one from the start; the second attempt does not build on the rejected
  // bytes.
  EXPECT_EQ(offsets(transport), (std::vector<std::uint64_t>{30'000, 0}));
}

TEST_F(PackageAcquisition, AFreshDownloadThatFailsVerificationIsNotFetchedAgain) {
  std::string wrong = shared_->package;
  wrong[20'000] ^= 1;
  // A good second answer stands ready, so the single request below shows that the flow chose not
  // to ask again. Unlike a resumed download, this one had no old bytes to blame.
  ScriptedTransport transport({whole(wrong), whole(shared_->package)});
  auto installer = acquire(transport, false);
  ASSERT_FALSE(installer);
  EXPECT_EQ(installer.error().message, "安装包摘要不符");
  EXPECT_EQ(offsets(transport), std::vector<std::uint64_t>{0});
  EXPECT_TRUE(cache_.files.empty());  // neither the installer nor a part file remains
  // The last state stays Verifying: the error goes back to the caller, and the flow itself
  // publishes no state for it.
  EXPECT_EQ(state_.snapshot(), JobState{job::Verifying{}});
}

TEST_F(PackageAcquisition, AFailedDownloadKeepsThePartFileForTheNextAttempt) {
  ScriptedTransport transport({ScriptedResponse(503, {}, "")});
  auto installer = acquire(transport, false);
  ASSERT_FALSE(installer);
  EXPECT_EQ(installer.error().message, "安装包请求失败（HTTP 503）");
  // The cache began empty, so this attempt created the part file, and it stays although the server
  // sent no package bytes.
  EXPECT_TRUE(cache_.exists(CacheFile::Part));
  EXPECT_FALSE(cache_.exists(CacheFile::Installer));
}

TEST_F(PackageAcquisition, AnUnusableDeltaFallsBackSilentlyToTheFullPackage) {
  struct Case {
    std::string name;
    ScriptedResponse delta_answer;
  };
  const std::string garbage = package_bytes('g', 2000);
  const Case cases[] = {
      {"404", ScriptedResponse(404, {}, "")},
      {"not a delta artefact", whole(garbage)},
  };
  for (const Case& c : cases) {
    // Each case needs its own cache: with a shared one, the installer fetched in the first case
    // would satisfy the second without any request.
    MemoryCache cache;
    cache.base = package_bytes('b', 30'000);
    cache.put(CacheFile::Delta, "stale");  // left by a killed process: removed first
    test::RecordingJobState state;
    // Answers are listed in the order the requests are expected: the delta first, then the whole
    // package.
    ScriptedTransport transport({c.delta_answer, whole(shared_->package)});
    auto installer = acquire_package({*config_, *release_, cache, true, transport, state});
    ASSERT_TRUE(installer) << c.name << ": " << installer.error().message;
    EXPECT_TRUE(read_all(**installer) == shared_->package) << c.name;
    ASSERT_EQ(transport.sent().size(), 2u) << c.name;
    EXPECT_NE(transport.sent()[0].address.find("tdelta"), std::string::npos) << transport.sent()[0].address;
    EXPECT_EQ(transport.sent()[1].address, kPackageUrl) << c.name;
    EXPECT_FALSE(cache.exists(CacheFile::Delta)) << c.name;
    EXPECT_FALSE(cache.exists(CacheFile::Rebuild)) << c.name;
    // Connecting again between the abandoned delta and the full download.
    const auto published = state.published();
    // The extra Connecting state marks the fallback; the test of a valid delta checks that it is
    // absent there.
    EXPECT_NE(std::find(published.begin(), published.end(), JobState{job::Connecting{}}), published.end()) << c.name;
    EXPECT_EQ(published.back(), JobState{job::Verifying{}}) << c.name;
  }
}

TEST_F(PackageAcquisition, AValidDeltaRebuildsThePackageAndLeavesNoWorkingFile) {
  if (test::native_release_tool().empty()) GTEST_SKIP() << "no native build of the release tool beside this one";
  const std::string artefact = delta_artefact_from_a_base();
  ASSERT_FALSE(artefact.empty());

  cache_.put(CacheFile::Rebuild, "stale");  // left by a killed process: removed first
  // Only the artefact is scripted, with no full package to fall back on, so success has to come
  // from the rebuild.
  ScriptedTransport transport({whole(artefact)});
  auto installer = acquire(transport, true);
  ASSERT_TRUE(installer) << installer.error().message;
  EXPECT_TRUE(read_all(**installer) == shared_->package);
  ASSERT_EQ(transport.sent().size(), 1u);
  EXPECT_NE(transport.sent()[0].address.find("tdelta"), std::string::npos) << transport.sent()[0].address;
  EXPECT_FALSE(cache_.exists(CacheFile::Delta));
  EXPECT_FALSE(cache_.exists(CacheFile::Rebuild));
  EXPECT_FALSE(cache_.exists(CacheFile::Part));
  const auto published = state_.published();
  // Connecting is published when a delta is abandoned, so a count of zero confirms that the
  // rebuild succeeded at the first try.
  EXPECT_EQ(std::count(published.begin(), published.end(), JobState{job::Connecting{}}), 0);
  EXPECT_EQ(published.back(), JobState{job::Verifying{}});
}

// The rebuilt package is verified once more after its rename, through the handle that is
// returned: what lies at the installer's name then is what runs. Here it changed in
// between, so the delta counts as failed and the full package is fetched.
TEST_F(PackageAcquisition, TheRebuiltPackageIsVerifiedAgainAfterItsRename) {
  if (test::native_release_tool().empty()) GTEST_SKIP() << "no native build of the release tool beside this one";
  const std::string artefact = delta_artefact_from_a_base();
  ASSERT_FALSE(artefact.empty());
  bool changed = false;
  cache_.after_rename = [&](std::string& installer) {
    // exchange returns the old value: false on the first rename, which goes on to flip a bit, and
    // true on the second, which leaves the downloaded package intact.
    if (std::exchange(changed, true)) return;  // only the rebuilt file, not the download after it
    installer[20'000] ^= 1;
  };
  ScriptedTransport transport({whole(artefact), whole(shared_->package)});
  auto installer = acquire(transport, true);
  ASSERT_TRUE(installer) << installer.error().message;
  EXPECT_TRUE(read_all(**installer) == shared_->package);
  // Two requests, the delta and then the full package, show that the change made after the rename
  // was noticed.
  ASSERT_EQ(transport.sent().size(), 2u);
  EXPECT_EQ(transport.sent()[1].address, kPackageUrl);
  EXPECT_TRUE(changed);
}

// Only a missing installer leads to a download; any other failure to open a cached one
// (held by someone else, no plain file) is the job's error, and nothing is fetched.
TEST_F(PackageAcquisition, ACachedInstallerThatCannotBeOpenedIsTheError) {
  struct Case {
    std::string name;
    SetupError error;
  };
  const Case cases[] = {
      {"sharing violation",
       make_error(ErrorKind::OsError, "The process cannot access the file because it is being used by another process. (os error 32)")},
      {"no plain file", make_error(ErrorKind::InvalidData, "安装文件类型无效")},
  };
  for (const Case& c : cases) {
    MemoryCache cache;
    // The cached bytes are valid, so the failure can come only from opening the file.
    cache.put(CacheFile::Installer, shared_->package);
    cache.installer_open_error = c.error;
    test::RecordingJobState state;
    // A full package is on offer, so an empty list of requests means that the flow declined to
    // download and did not merely run out of answers.
    ScriptedTransport transport({whole(shared_->package)});
    auto installer = acquire_package({*config_, *release_, cache, false, transport, state});
    ASSERT_FALSE(installer) << c.name;
    EXPECT_EQ(installer.error().kind, c.error.kind) << c.name;
    EXPECT_EQ(installer.error().message, c.error.message) << c.name;
    EXPECT_TRUE(transport.sent().empty()) << c.name;
    EXPECT_TRUE(cache.created.empty()) << c.name;
  }
}

// A cancelled delta must not be mistaken for an unusable one, which would start the full download
// after the user had closed the window.
TEST_F(PackageAcquisition, ClosingDuringTheDeltaDownloadEndsWithoutFallingBack) {
  cache_.base = package_bytes('b', 30'000);
  state_.close_after(0);
  ScriptedTransport transport({whole(package_bytes('d', 3000)), whole(shared_->package)});
  auto installer = acquire(transport, true);
  ASSERT_FALSE(installer);
  EXPECT_EQ(installer.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(transport.sent().size(), 1u);
  // The delta's working file is removed on cancelling too, and no part file was begun.
  EXPECT_TRUE(cache_.files.empty());
}

TEST_F(PackageAcquisition, TheDeltaIsNeverTriedWithoutBaseSizeOrDigest) {
  struct Case {
    std::string name;
    bool has_base;
    bool drop_size;
    bool drop_digest;
  };
  const Case cases[] = {{"install flow", false, false, false},
                        {"no size", true, true, false},
                        {"no digest", true, false, true}};
  for (const Case& c : cases) {
    MemoryCache cache;
    // A base is present in every case, even where has_base is false, so the flag, the size or the
    // digest alone must rule the delta out.
    cache.base = package_bytes('b', 30'000);
    // A copy, so that dropping a field for one case leaves the fixture's release whole for the
    // next.
    VerifiedRelease release = *release_;
    if (c.drop_size) release.package_size.reset();
    if (c.drop_digest) release.package_digest.reset();
    test::RecordingJobState state;
    ScriptedTransport transport({whole(shared_->package)});
    auto installer = acquire_package({*config_, release, cache, c.has_base, transport, state});
    ASSERT_TRUE(installer) << c.name << ": " << installer.error().message;
    ASSERT_EQ(transport.sent().size(), 1u) << c.name;
    EXPECT_EQ(transport.sent()[0].address, kPackageUrl) << c.name;
    // The request list shows that no delta was asked for; this adds that not even its working file
    // was created.
    EXPECT_TRUE(std::find(cache.created.begin(), cache.created.end(), CacheFile::Delta) == cache.created.end());
  }
}

}  // namespace
}  // namespace molvane
