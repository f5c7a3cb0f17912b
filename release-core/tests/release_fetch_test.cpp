// Manifest retrieval over a scripted transport, with a manifest signed by the real minisign
// tool, and the delta addresses derived from a release.
#include "molvane/release_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/fetch_outcome.h"
#include "support/release_fixture.h"
#include "support/scripted_http.h"
#include "support/signed_release.h"
#include "support/test_support.h"

namespace molvane {
namespace {

using test::ScriptedResponse;
using test::ScriptedTransport;

// One manifest, signed once, serves every test. The configuration holds the public half of the
// same key, so validation accepts the manifest unless a test alters the answer around it.
class ReleaseFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    const auto key = test::make_minisign_key(*dir_, "release");
    manifest_ = test::sign_release(key, *dir_, "p.exe", "MZ package", "https://localhost:8443/p.exe").manifest;
    config_ = std::make_unique<ReleaseConfig>(
        make_release_config("https://localhost:8443/v1/updates/desktop/stable/latest.json", key.public_key_text(),
                            kProductName)
            .value());
  }
  static void TearDownTestSuite() {
    config_.reset();
    dir_.reset();
  }
  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::string manifest_;
  static inline std::unique_ptr<ReleaseConfig> config_;
};

// Each row scripts a single answer and checks the outcome, the one request sent and that the
// response was closed.
TEST_F(ReleaseFetch, StatusesAndTheCap) {
  struct Case {
    std::string_view name;
    ScriptedResponse answer;
    std::string_view message;  // kAReleaseAnswer, kNoReleaseAnswer or the failure
  };
  // The status decides before the body does: a valid manifest under 204 still means no release,
  // and under 500 or 206 it is still a failure. A body of exactly kManifestReadCap bytes is
  // already too large, so an accepted one must be shorter.
  const Case cases[] = {
      {"200 with a valid manifest", {200, {}, manifest_}, ""},
      {"204", {204, {}, ""}, "-"},
      {"204 with a body", {204, {}, manifest_}, "-"},
      // The JSON reader's own end-of-input text: nothing read, so column 0.
      {"200 empty body", {200, {}, ""}, "EOF while parsing a value at line 1 column 0"},
      {"200 at the cap", {200, {}, std::string(kManifestReadCap, ' ')}, "发布清单超出大小限制"},
      {"500", {500, {}, manifest_}, "发布清单请求失败（HTTP 500）"},
      {"404", {404, {}, ""}, "发布清单请求失败（HTTP 404）"},
      {"206", {206, {}, manifest_}, "发布清单请求失败（HTTP 206）"},
      {"302 not followed", {302, {}, ""}, "发布清单请求失败（HTTP 302）"},
  };
  for (const auto& c : cases) {
    // The shared helper does not know the row, so the trace adds its name to a failure. An
    // assertion that fails inside the helper leaves only the helper, and the checks after it still
    // run.
    SCOPED_TRACE(std::string(c.name));
    ScriptedTransport transport({c.answer});
    const auto fetched = fetch_release(*config_, transport);
    test::expect_fetch_outcome(fetched, c.message, "https://localhost:8443/p.exe");
    // Exactly one request also proves that the 302 was not followed and that no failure was
    // retried. It must hold before the first entry is looked at.
    ASSERT_EQ(transport.sent().size(), 1u);
    EXPECT_EQ(transport.sent()[0].address, "https://localhost:8443/v1/updates/desktop/stable/latest.json");
    EXPECT_EQ(transport.sent()[0].resume_offset, 0u);
    EXPECT_EQ(transport.open_responses(), 0);
  }
}

TEST_F(ReleaseFetch, FailuresOfTheTransportPassUnchanged) {
  const SetupError os = os_error_from_text(12002, "The operation timed out");
  // The two answers fail at different stages: one when the status is asked for, the other in the
  // body after "{" has been delivered. The second must report the read error and not a JSON error
  // about the partial text.
  ScriptedResponse status_fails;
  status_fails.status_error = os;
  ScriptedResponse read_fails(200, {}, "{");
  read_fails.read_error = os;
  for (const auto& answer : {status_fails, read_fails}) {
    ScriptedTransport transport({answer});
    const auto fetched = fetch_release(*config_, transport);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().kind, ErrorKind::OsError);
    EXPECT_EQ(fetched.error().os_code, 12002u);
    EXPECT_EQ(transport.open_responses(), 0);
  }
  ScriptedTransport nothing({});  // the transport's own failure
  EXPECT_EQ(fetch_release(*config_, nothing).error().message, "no scripted response left");
}

// Validation is passed in as a function, which lets the test count the open responses at the
// moment it starts.
TEST_F(ReleaseFetch, TheResponseIsClosedBeforeValidationStarts) {
  struct Case {
    std::string_view name;
    ScriptedResponse answer;
    // Whether validation must run at all. It does for any body read completely under 200, even
    // "[]", which it then refuses.
    bool validated;
  };
  ScriptedResponse read_fails(200, {}, "{");
  read_fails.read_error = os_error_from_text(12002, "The operation timed out");
  const Case cases[] = {
      {"200", {200, {}, manifest_}, true},
      {"200 that is no manifest", {200, {}, "[]"}, true},
      {"200 whose read fails", read_fails, false},
      {"204", {204, {}, manifest_}, false},
      {"404", {404, {}, manifest_}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    ScriptedTransport transport({c.answer});
    // One entry per validation call, so comparing with {0} proves both that it ran exactly once
    // and that no response was open.
    std::vector<int> open_at_validation;
    std::string validated_bytes;
    const auto fetched =
        fetch_release(*config_, transport, [&](const ReleaseConfig& config, std::span<const std::uint8_t> bytes) {
          open_at_validation.push_back(transport.open_responses());
          // Copied because the comparison with the scripted body happens only after the fetch has
          // returned.
          validated_bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          return validate_manifest(config, bytes);
        });
    if (c.validated) {
      EXPECT_EQ(open_at_validation, std::vector<int>{0}) << "validation ran with the response still open";
      EXPECT_EQ(validated_bytes, c.answer.body);
    } else {
      EXPECT_TRUE(open_at_validation.empty());
    }
    EXPECT_EQ(transport.open_responses(), 0);
  }
}

// Addresses under /v1/updates/artifacts/ keep their path and gain a delta_from parameter. For
// others the last path segment is replaced by digest, base and .tdelta, and the query is dropped.
TEST(DeltaArtifactUrl, QueryFormAndRelativeFile) {
  // Six letters and 58 zeros make 64 characters. The capitals must appear unchanged in the
  // address.
  const std::string digest = "ABCDEF" + std::string(58, '0');
  const std::string base(64, 'b');
  struct Case {
    std::string_view package;
    std::string expected;
  };
  // The joining character depends on the address: "?" without a query, "&" after "?x=1", and
  // nothing extra after a bare "?". Without its final slash, "artifacts" counts as a file name and
  // is replaced. The prefix is case-sensitive, so /V1/ takes the file form.
  const Case cases[] = {
      {"https://h.example/v1/updates/artifacts/abc", "https://h.example/v1/updates/artifacts/abc?delta_from=" + base},
      {"https://h.example/v1/updates/artifacts/abc?x=1",
       "https://h.example/v1/updates/artifacts/abc?x=1&delta_from=" + base},
      {"https://h.example/v1/updates/artifacts/abc?", "https://h.example/v1/updates/artifacts/abc?delta_from=" + base},
      {"https://h.example/v1/updates/artifacts/", "https://h.example/v1/updates/artifacts/?delta_from=" + base},
      {"https://h.example/v1/updates/artifacts", "https://h.example/v1/updates/" + digest + "." + base + ".tdelta"},
      {"https://h.example:8443/files/setup.exe?x=1",
       "https://h.example:8443/files/" + digest + "." + base + ".tdelta"},
      {"https://h.example/V1/updates/artifacts/abc", "https://h.example/V1/updates/artifacts/" + digest + "." + base +
                                                         ".tdelta"},
  };
  for (const auto& c : cases) {
    VerifiedRelease release = test::unsigned_release(c.package, 10, digest);
    const auto address = delta_artifact_url(release, base);
    ASSERT_TRUE(address.has_value()) << c.package;
    EXPECT_EQ(address->href(), c.expected) << c.package;

    // The digest is required in the query form too, although that address does not contain it.
    release.package_digest.reset();
    const auto refused = delta_artifact_url(release, base);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "missing installer hash");
  }
}

}  // namespace
}  // namespace molvane
