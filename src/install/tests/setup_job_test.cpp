// The job's decisions: the flow for each pair of installed and released version in both
// modes, the cache key, the installer name and the retried deletion.
#include "install/setup_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "molvane/crypto.h"
#include "support/release_fixture.h"

namespace molvane {
namespace {

// Tables of cases are run through the setup job's decision functions, with results compared to
// literal versions, names and messages. Where a function takes actions to perform, the tests hand
// it lambdas that count calls or log them, so no real file is deleted and no payload is started.
// Attempts, pauses and the order of steps are then read from local variables the lambdas capture.
// Version literals go through one parsing helper, which expects well-formed text.
SemanticVersion v(std::string_view text) { return parse_semantic_version(text).value(); }

// One row of inputs and the expected decision. Absent optionals carry meaning: no minimum set by
// the release, nothing installed, or window mode.
struct FlowCase {
  std::string_view name;
  std::string_view release;
  std::optional<std::string_view> minimum;
  std::optional<std::string_view> installed;
  std::optional<std::string_view> target;  // present: update mode
  std::optional<JobFlow> flow;             // absent: refused with `message`
  // Compared only when flow is absent, so rows that expect a flow leave it out.
  std::string_view message = {};
};

// The mode changes the answer for equal versions: 2.0.0 over 2.0.0 is Install in the window but
// AlreadyCurrent in an update. The minimum is inclusive, so 1.5.0 passes a minimum of 1.5.0 while
// 1.4.0 is refused.
const FlowCase kFlowCases[] = {
    {"window, nothing installed", "2.0.0", std::nullopt, std::nullopt, std::nullopt, JobFlow::Install},
    {"window, same version installed again", "2.0.0", std::nullopt, "2.0.0", std::nullopt, JobFlow::Install},
    {"window, older installed", "2.0.0", std::nullopt, "1.9.0", std::nullopt, JobFlow::Install},
    {"window, newer installed", "2.0.0", std::nullopt, "2.1.0", std::nullopt, JobFlow::AlreadyCurrent},
    {"window, below the minimum client", "2.0.0", "1.5.0", "1.4.0", std::nullopt, std::nullopt,
     kBelowMinimumClientMessage},
    {"window, at the minimum client", "2.0.0", "1.5.0", "1.5.0", std::nullopt, JobFlow::Install},
    {"update, nothing installed", "2.1.0", std::nullopt, std::nullopt, "2.1.0", std::nullopt,
     kNoInstalledClientMessage},
    {"update, the requested release", "2.1.0", std::nullopt, "2.0.0", "2.1.0", JobFlow::Update},
    {"update, same version", "2.0.0", std::nullopt, "2.0.0", "2.0.0", JobFlow::AlreadyCurrent},
    {"update, newer installed", "2.0.0", std::nullopt, "2.1.0", "2.0.0", JobFlow::AlreadyCurrent},
    {"update, another release", "2.2.0", std::nullopt, "2.0.0", "2.1.0", std::nullopt, kReleaseChangedMessage},
    {"update, build metadata counts", "2.1.0+build5", std::nullopt, "2.0.0", "2.1.0", std::nullopt,
     kReleaseChangedMessage},
    // The minimum comes first, even before update mode's target check.
    {"update, below the minimum and another release", "2.2.0", "2.0.0", "1.0.0", "2.1.0", std::nullopt,
     kBelowMinimumClientMessage},
};

TEST(DecideJobFlow, TableOfModesAndVersions) {
  for (const FlowCase& c : kFlowCases) {
    // Built anew for each row, so a minimum set by one case cannot leak into the next. The
    // decision rests on the versions overwritten below, and the signature text is a mere filler.
    VerifiedRelease release = test::verified_release(1, std::string(64, 'a'), test::kUncheckedSignatureText);
    release.version = v(c.release);
    if (c.minimum) release.minimum_client = v(*c.minimum);
    std::optional<SemanticVersion> installed;
    if (c.installed) installed = v(*c.installed);
    std::optional<UpdateRequest> update;
    // The presence of a request is what selects update mode; its version is the release the caller
    // agreed to.
    if (c.target) update = UpdateRequest{v(*c.target)};
    const auto flow = decide_job_flow(release, installed, update);
    if (c.flow) {
      ASSERT_TRUE(flow) << c.name << ": " << flow.error().message;
      EXPECT_EQ(*flow, *c.flow) << c.name;
    } else {
      ASSERT_FALSE(flow) << c.name;
      // Refusals share one error kind, so the message is what tells them apart.
      EXPECT_EQ(flow.error().kind, ErrorKind::InvalidData) << c.name;
      EXPECT_EQ(flow.error().message, c.message) << c.name;
    }
  }
}

TEST(ReleaseCacheKey, TheDigestOfTheSignatureText) {
  const VerifiedRelease release = test::verified_release(1, std::nullopt, test::kUncheckedSignatureText);
  Sha256 hash;
  // The expected key is computed here from the text's bytes, without a terminating NUL, so a
  // change in what gets hashed would show.
  hash.update({reinterpret_cast<const std::uint8_t*>(test::kUncheckedSignatureText.data()),
               test::kUncheckedSignatureText.size()});
  EXPECT_EQ(release_cache_key(release), digest_text(hash.finish()));
  // A SHA-256 digest has 32 bytes, written as two characters each.
  EXPECT_EQ(release_cache_key(release).size(), 64u);
}

TEST(InstallerFileName, CanonicalVersion) {
  EXPECT_EQ(installer_file_name(v("26.1214.30002")), "MOLVANE-26.1214.30002.exe");
  // Pre-release and build parts stay in the name, so two releases that differ only in build
  // metadata get different files.
  EXPECT_EQ(installer_file_name(v("2.1.0-rc.1+b7")), "MOLVANE-2.1.0-rc.1+b7.exe");
}

// The deletion attempt's outcomes: a missing installer, or a missing folder on its way
// (ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND are both NotFound), is deleted at once;
// any other failure is tried again.
TEST(RetryInstallerDeletion, AMissingInstallerCountsAsDeleted) {
  struct Case {
    ErrorKind kind;
    std::uint32_t os_code;
    int attempts;
    bool ok;
  };
  // The expected attempts follow from the kind: both NotFound rows stop after 1 and succeed, while
  // the OsError rows use up all 20 and fail.
  constexpr Case kCases[] = {{ErrorKind::NotFound, 2, 1, true},
                             {ErrorKind::NotFound, 3, 1, true},
                             {ErrorKind::OsError, 32, 20, false},
                             {ErrorKind::OsError, 5, 20, false}};
  for (const Case& c : kCases) {
    int attempts = 0;
    const Status status = retry_installer_deletion(
        [&]() -> Status {
          // This action never succeeds, so an ok status can come only from treating NotFound as
          // deleted.
          ++attempts;
          SetupError error = make_error(c.kind, "os error " + std::to_string(c.os_code));
          error.os_code = c.os_code;
          return std::unexpected(std::move(error));
        },
        [] {});
    EXPECT_EQ(attempts, c.attempts) << c.os_code;
    EXPECT_EQ(status.has_value(), c.ok) << c.os_code;
  }
}

// An installer file that notes what happened while it was open.
class WatchedInstaller final : public RandomAccessFile {
 public:
  // The flag follows the object's lifetime: set here and cleared in the destructor. It is held by
  // reference, so the caller's bool must outlive the file.
  explicit WatchedInstaller(bool& open) : open_(open) { open_ = true; }
  ~WatchedInstaller() override { open_ = false; }
  // Reports end of data at once; this and the next two methods merely satisfy the interface.
  Result<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
  Result<std::uint64_t> length() override { return std::uint64_t{0}; }
  Status seek(std::uint64_t) override { return {}; }

 private:
  bool& open_;
};

// The installer stays open through the payload and the registration check, on every
// outcome, and is closed when the call returns; the first failure is the result.
TEST(RunPayloadHoldingInstaller, TheInstallerIsOpenUntilTheRegistrationIsChecked) {
  struct Case {
    std::string_view name;
    bool payload_ok;
    bool registration_ok;
    bool registration_checked;
    std::string_view error;
  };
  // In the last row registration_ok is true yet unused: a failed payload ends the sequence, so the
  // second step is neither run nor able to hide the first error.
  constexpr Case kCases[] = {
      {"both succeed", true, true, true, ""},
      {"the registration is wrong", true, false, true, "registration"},
      {"the payload fails", false, true, false, "payload"},
  };
  for (const Case& c : kCases) {
    bool open = false;
    std::vector<std::string> seen;
    // Reads open at the moment it is called, so each log entry records whether the file still
    // existed during that step.
    const auto step = [&](std::string name, bool ok) -> Status {
      seen.push_back(name + (open ? " with the installer open" : " with the installer closed"));
      if (ok) return {};
      return std::unexpected(make_error(ErrorKind::Other, name));
    };
    // Ownership passes to the call and the test keeps no pointer, so the flag turning false below
    // shows that the file was destroyed by then.
    const Status status = run_payload_holding_installer(
        std::make_unique<WatchedInstaller>(open), [&] { return step("payload", c.payload_ok); },
        [&] { return step("registration", c.registration_ok); });
    std::vector<std::string> expected{"payload with the installer open"};
    if (c.registration_checked) expected.push_back("registration with the installer open");
    EXPECT_EQ(seen, expected) << c.name;
    EXPECT_FALSE(open) << c.name;
    // Success is written as an empty string, which lets one comparison cover both outcomes.
    EXPECT_EQ(status ? std::string() : status.error().message, c.error) << c.name;
  }
}

TEST(RetryInstallerDeletion, TwentyAttemptsAndNineteenPauses) {
  struct Case {
    int failures_before_success;  // 20 or more: never succeeds
    int attempts;
    int pauses;
    bool ok;
  };
  // Pauses fall between attempts, never after the last one. With 19 failures the 20th attempt
  // succeeds after 19 pauses; with 20 failures the attempts run out, again after 19.
  constexpr Case kCases[] = {{0, 1, 0, true}, {1, 2, 1, true}, {19, 20, 19, true}, {20, 20, 19, false}};
  for (const Case& c : kCases) {
    int attempts = 0, pauses = 0;
    const Status status = retry_installer_deletion(
        [&]() -> Status {
          ++attempts;
          // With one failure, attempt 1 satisfies 1 <= 1 and fails, then attempt 2 succeeds,
          // giving 2 attempts and 1 pause.
          if (attempts <= c.failures_before_success)
            return std::unexpected(make_error(ErrorKind::OsError, "attempt " + std::to_string(attempts)));
          return {};
        },
        [&] { ++pauses; });
    EXPECT_EQ(attempts, c.attempts) << c.failures_before_success;
    EXPECT_EQ(pauses, c.pauses) << c.failures_before_success;
    EXPECT_EQ(status.has_value(), c.ok) << c.failures_before_success;
    if (!c.ok) {
      // Messages are numbered by attempt, so this shows that the last failure is returned and not
      // the first.
      EXPECT_EQ(status.error().message, "attempt 20");
    }
  }
}

}  // namespace
}  // namespace molvane
