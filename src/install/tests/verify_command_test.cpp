// The verification command's order: the release facts, then the manifest (opened, read,
// validated), then the artefact. Each case breaks two steps at once and expects the
// earlier one's message, and a later step that must not run is not run.
#include "install/verify_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "molvane/manifest.h"
#include "support/memory_file.h"
#include "support/signed_release.h"
#include "support/test_support.h"

namespace molvane {
namespace {

// All injected failures share one kind, so the message alone tells which step stopped the command.
SetupError failure(std::string_view message) { return make_error(ErrorKind::OsError, std::string(message)); }

// Runs the command against a genuinely signed release held in memory, so a case with no injected
// failure passes every check. Each case then swaps in a failing step or altered bytes.
class VerifyCommandOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key has to exist before the release is signed with it, and config() later hands out the
    // public half of the same key. A different key there would make the manifest's signature fail.
    key_ = test::make_minisign_key(dir_, "release");
    release_ = test::sign_release(key_, dir_, "MOLVANE 2.0_26.1214.30001_x64-setup.exe", package_,
                                  "https://localhost:8443/p.exe");
  }

  ReleaseConfig config() const {
    return make_release_config("https://localhost:8443/v1/updates/desktop/stable/latest.json",
                               key_.public_key_text(), kProductName)
        .value();
  }

  // The command with each step either working or failing with its own message.
  Status run(bool config_fails, bool manifest_open_fails, std::string manifest, bool artefact_open_fails,
             std::string artefact) {
    // The lambdas capture the parameters by reference. That holds because the command calls them
    // before run() returns.
    const VerifyCommandInputs inputs{
        .make_config = [&]() -> Result<ReleaseConfig> {
          if (config_fails) return std::unexpected(failure("release facts"));
          return config();
        },
        .open_manifest = [&]() -> Result<std::unique_ptr<RandomAccessFile>> {
          if (manifest_open_fails) return std::unexpected(failure("manifest open"));
          return std::make_unique<test::MemoryFile>(manifest);
        },
        .open_artefact = [&]() -> Result<std::unique_ptr<RandomAccessFile>> {
          // Set before the failure is decided, so an opening that fails still counts as an
          // attempt. The flag records whether the step was reached, not whether it worked.
          artefact_opened_ = true;
          if (artefact_open_fails) return std::unexpected(failure("artefact open"));
          return std::make_unique<test::MemoryFile>(artefact);
        },
    };
    return verify_release_command(inputs, VerifyTarget::Package);
  }

  test::TempDir dir_;
  test::MinisignKey key_;
  std::string package_ = "MZ a package of some bytes";
  test::SignedRelease release_;
  bool artefact_opened_ = false;
};

TEST_F(VerifyCommandOrder, TheManifestComesBeforeTheArtefact) {
  // Only the last letter differs and the length is the same, so the size cannot give the change
  // away and the digest has to.
  const std::string changed_package = "MZ a package of some bytez";
  struct Case {
    const char* name;
    bool config_fails, manifest_open_fails;
    std::string manifest;
    bool artefact_open_fails;
    std::string artefact;
    std::string message;  // empty: accepted
    bool artefact_opened;
  };
  // In the rows with two broken steps the expected message belongs to the earlier one. "{}" parses
  // as JSON but lacks the first required field, hence the error at column 2, its closing brace.
  // The last two rows break the artefact alone, showing that it is reached once the manifest has
  // passed.
  const Case cases[] = {
      {"all good", false, false, release_.manifest, false, package_, "", true},
      {"facts and manifest fail", true, true, release_.manifest, true, package_, "release facts", false},
      {"manifest open and artefact fail", false, true, release_.manifest, true, package_, "manifest open", false},
      {"manifest invalid, artefact fails", false, false, "{}", true, package_,
       "missing field `version` at line 1 column 2", false},
      {"manifest invalid, artefact changed", false, false, "{}", false, changed_package,
       "missing field `version` at line 1 column 2", false},
      {"artefact open fails", false, false, release_.manifest, true, package_, "artefact open", true},
      {"artefact changed", false, false, release_.manifest, false, changed_package, "安装包摘要不符", true},
  };
  for (const auto& c : cases) {
    // The fixture object serves all rows, so without this reset the first row's true would carry
    // over into the rows that expect the artefact to stay unopened.
    artefact_opened_ = false;
    const Status verdict = run(c.config_fails, c.manifest_open_fails, c.manifest, c.artefact_open_fails, c.artefact);
    if (c.message.empty()) {
      EXPECT_TRUE(verdict) << c.name << ": " << verdict.error().message;
    } else {
      // An assertion rather than an expectation, because the next line reads error(), which a
      // successful verdict does not have.
      ASSERT_FALSE(verdict) << c.name;
      EXPECT_EQ(verdict.error().message, c.message) << c.name;
    }
    // Checked for accepted and rejected rows alike: the right message alone would not show that
    // the artefact was left unopened.
    EXPECT_EQ(artefact_opened_, c.artefact_opened) << c.name;
  }
}

}  // namespace
}  // namespace molvane
