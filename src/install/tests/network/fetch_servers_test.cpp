// fetch_release against nginx and the fault server through the real transport, with a
// manifest signed by the real minisign tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "molvane/release_fetch.h"
#include "support/fetch_outcome.h"
#include "support/signed_release.h"
#include "support/test_servers.h"
#include "support/test_support.h"
#include "install/tests/network/transport_under_test.h"

namespace molvane {
namespace {

// A skip raised in SetUp keeps the test body from running, so the tests may dereference servers_
// and transport_ without checking them first.
class FetchServers : public ::testing::Test {
 protected:
  void SetUp() override {
    servers_ = test::test_servers();
    if (!servers_) GTEST_SKIP() << "needs the test servers (run through test_servers.py)";
    transport_ = test::transport_under_test(*servers_);
    key_ = std::make_unique<test::MinisignKey>(test::make_minisign_key(dir_, "release"));
    // The package address signed into the release here is the one Table expects back from a
    // successful fetch.
    const auto release = test::sign_release(*key_, dir_, "p.exe", "MZ package", servers_->nginx_url + "/p.exe");
    // Spelled out by hand, while Table asks for kManifestPath: both must name the same place or
    // its first row gets no manifest. Each test's SetUp replaces latest.json with one signed by
    // that test's own new key, so tests sharing a site must not run at the same time.
    std::filesystem::create_directories(servers_->site + "/v1/updates/desktop/stable");
    test::write_file(servers_->site + "/v1/updates/desktop/stable/latest.json", release.manifest);
  }

  // The public key must come from the key_ that signed the manifest now on the site. value()
  // throws if the configuration is refused, so a bad address ends the test here.
  [[nodiscard]] ReleaseConfig config_for(const std::string& manifest_address) const {
    return make_release_config(manifest_address, key_->public_key_text(), kProductName).value();
  }

  // Declared before key_ and therefore destroyed after it, since the key was made inside this
  // directory.
  test::TempDir dir_;
  std::unique_ptr<test::MinisignKey> key_;
  std::optional<test::TestServers> servers_;
  std::unique_ptr<HttpTransport> transport_;
};

TEST_F(FetchServers, Table) {
  const std::string manifest_path(kManifestPath);
  struct Case {
    std::string_view name;
    std::string address;
    std::string_view message;  // kAReleaseAnswer, kNoReleaseAnswer or the failure
  };
  const Case cases[] = {
      {"the manifest from nginx", servers_->nginx_url + manifest_path, ""},
      {"404 from nginx", servers_->nginx_url + "/v1/updates/desktop/beta/latest.json", "发布清单请求失败（HTTP 404）"},
      {"204 with a body", servers_->fault_url + "/204-with-body", "-"},
      {"500", servers_->fault_url + "/500", "发布清单请求失败（HTTP 500）"},
      {"an empty 200", servers_->fault_url + "/empty", "EOF while parsing a value at line 1 column 0"},
      {"a redirect to https is followed", servers_->fault_url + "/redirect-https" + manifest_path, ""},
      {"the package served as a manifest is too long", servers_->fault_url + "/ok", "发布清单超出大小限制"},
  };
  // The checks sit in a shared helper, so the trace with the row's name is what tells one failing
  // row from another.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const auto fetched = fetch_release(config_for(c.address), *transport_);
    test::expect_fetch_outcome(fetched, c.message, servers_->nginx_url + "/p.exe");
  }
}

// The refused redirect must surface as an ordinary bad status, with the 302 itself in the message,
// and not as a release.
TEST_F(FetchServers, ARedirectToPlainHttpIsNotFollowed) {
  const auto fetched = fetch_release(config_for(servers_->fault_url + "/redirect-http"), *transport_);
  ASSERT_FALSE(fetched.has_value());
  // Only this one code on the WinHTTP build leads to the skip; a different error goes on to the
  // message check below and fails there.
  if (test::kWinHttp && fetched.error().os_code == 12156) {
    // Wine's WinHTTP fails the receive with ERROR_WINHTTP_REDIRECT_FAILED instead of
    // handing back the redirect response, which Windows does under this redirect policy.
    GTEST_SKIP() << "Wine ends an https->http redirect with error 12156: " << fetched.error().message;
  }
  EXPECT_EQ(fetched.error().message, "发布清单请求失败（HTTP 302）");
}

TEST_F(FetchServers, AnUnreachableServerIsTheTransportsError) {
  // Nothing listens on port 1 of the loopback interface.
  const auto fetched = fetch_release(config_for("https://localhost:1" + std::string(kManifestPath)), *transport_);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().kind, ErrorKind::OsError);
  // The number after the marker is left open, because it depends on which transport the build
  // uses.
  EXPECT_NE(fetched.error().message.find(" (os error "), std::string::npos) << fetched.error().message;
}

}  // namespace
}  // namespace molvane
