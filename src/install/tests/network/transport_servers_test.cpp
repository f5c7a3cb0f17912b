// What the transport under test reads, against the fault server; and, on WinHTTP, the one
// option Wine refuses.
#include <gtest/gtest.h>

#include <string>

#include "support/test_servers.h"
#include "support/test_support.h"
#include "install/tests/network/transport_under_test.h"

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>

#include "molvane/win32/os_error.h"
#include "molvane/win32/winhttp_transport.h"
#endif

namespace molvane {
namespace {

// open_get takes the address to request as a separate argument, so the manifest address here only
// has to parse. The key stays empty because these tests read responses and verify no signature.
ReleaseConfig any_config() {
  return ReleaseConfig{.manifest_address = parse_url("https://localhost/latest.json").value(),
                       .product_name = std::string(kProductName),
                       .public_key = {}};
}

TEST(Transport, HeaderTextAt127And128Units) {
  const auto servers = test::test_servers();
  if (!servers) GTEST_SKIP() << "needs the test servers";
  auto transport = test::transport_under_test(*servers);
  for (const int width : {127, 128}) {
    auto opened = transport->open_get(
        any_config(), parse_url(servers->fault_url + "/range-width/" + std::to_string(width)).value(), 10);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto& response = **opened;
    EXPECT_EQ(response.status_code().value(), 206u);
    const auto range = response.header_text(HttpHeader::ContentRange);
    if (width == 127) {
      ASSERT_TRUE(range.has_value());
      EXPECT_EQ(range->size(), 127u);
      EXPECT_TRUE(range->starts_with("bytes 0000")) << *range;
    } else {
      EXPECT_FALSE(range.has_value()) << *range;
    }
    EXPECT_EQ(response.header_text(HttpHeader::ContentLength), std::to_string(test::kFaultArtifactSize - 10));
    EXPECT_FALSE(response.header_text(HttpHeader::ContentEncoding).has_value());
  }
}

// A certificate that does not prove the server is refused before any request is sent,
// with the transport's own message for it: curl's text and OpenSSL's detail; WinHTTP's
// error without the detail (which only its status callback hands out), ERROR_WINHTTP_
// SECURE_FAILURE on Windows, ERROR_WINHTTP_SECURE_CHANNEL_ERROR under Wine, which has no
// text for it.
TEST(Transport, RefusesACertificateThatDoesNotProveTheServer) {
  const auto servers = test::test_servers();
  if (!servers) GTEST_SKIP() << "needs the test servers";
  auto transport = test::transport_under_test(*servers);
  struct Case {
    std::string_view name;
    std::string url;
    std::string_view curl_message;
  };
  const Case cases[] = {
      {"self-signed", servers->self_signed_url,
       "SSL peer certificate or SSH remote key was not OK: SSL certificate problem: self-signed certificate (os error 60)"},
      {"expired, of the trusted CA", servers->expired_url,
       "SSL peer certificate or SSH remote key was not OK: SSL certificate problem: certificate has expired (os error 60)"},
      {"of the trusted CA, for another host", servers->other_host_url,
       "SSL peer certificate or SSH remote key was not OK: SSL: no alternative certificate subject name matches "
       "target host name 'localhost' (os error 60)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = transport->open_get(any_config(), parse_url(c.url + "/x.txt").value(), 0);
    if (opened) {
      ADD_FAILURE() << "accepted, and answered with " << (*opened)->status_code().value_or(0);
      continue;
    }
    EXPECT_EQ(opened.error().kind, ErrorKind::OsError);
#ifdef _WIN32
    if (test::running_under_wine()) {
      EXPECT_EQ(opened.error().os_code, static_cast<std::uint32_t>(ERROR_WINHTTP_SECURE_CHANNEL_ERROR));
      EXPECT_EQ(opened.error().message, "Unknown error (os error 12157)");
    } else {
      EXPECT_EQ(opened.error().os_code, static_cast<std::uint32_t>(ERROR_WINHTTP_SECURE_FAILURE));
      EXPECT_EQ(opened.error().message, win32::os_error(ERROR_WINHTTP_SECURE_FAILURE).message);
    }
#else
    EXPECT_EQ(opened.error().message, c.curl_message);
#endif
  }
}

#ifdef _WIN32
TEST(WinHttp, RefusedUserPasswordOptionUnderWine) {
  const auto servers = test::test_servers();
  if (!servers) GTEST_SKIP() << "needs the test servers";
  (void)test::transport_under_test(*servers);  // trusts the CA
  test::write_file(servers->site + "/x.txt", "x");
  const auto opened = win32::open_get(any_config(), parse_url(servers->nginx_url + "/x.txt").value(), 0);
  if (test::running_under_wine()) {
    // The production transport keeps the option's refusal a failure; only the tests go on
    // past it (transport_under_test).
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, ErrorKind::OsError);
    GTEST_SKIP() << "Wine refuses WINHTTP_OPTION_REJECT_USERPWD_IN_URL: " << opened.error().message;
  }
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ((*opened)->status_code().value(), 200u);
}
#endif

}  // namespace
}  // namespace molvane
