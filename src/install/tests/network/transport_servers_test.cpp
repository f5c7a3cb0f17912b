// What the transport under test reads, against the fault server; and, on WinHTTP, the one
// option Wine refuses.
#include <gtest/gtest.h>

#include <string>

#include "support/test_servers.h"
#include "support/test_support.h"
#include "install/tests/network/transport_under_test.h"

#ifdef _WIN32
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

// Pins the longest header text the transport hands over: 127 units come back whole, 128 come back
// as no value, not as a shortened text.
TEST(Transport, HeaderTextAt127And128Units) {
  const auto servers = test::test_servers();
  if (!servers) GTEST_SKIP() << "needs the test servers";
  auto transport = test::transport_under_test(*servers);
  for (const int width : {127, 128}) {
    // Opening at offset 10 asks for the rest of the artefact, hence the 206 below and a
    // Content-Length ten bytes short of the full size.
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
    // Checked for both widths, so a Content-Range that is too long must not spoil the reading of
    // the headers beside it.
    EXPECT_EQ(response.header_text(HttpHeader::ContentLength), std::to_string(test::kFaultArtifactSize - 10));
    EXPECT_FALSE(response.header_text(HttpHeader::ContentEncoding).has_value());
  }
}

#ifdef _WIN32
// Calls win32::open_get directly, because the transport from transport_under_test would tolerate
// the refusal under Wine and hide it. Elsewhere the same request has to succeed with 200.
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
    // Skipping after the two checks reports the Wine run as skipped when they hold; a failed check
    // still counts as a failure.
    GTEST_SKIP() << "Wine refuses WINHTTP_OPTION_REJECT_USERPWD_IN_URL: " << opened.error().message;
  }
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ((*opened)->status_code().value(), 200u);
}
#endif

}  // namespace
}  // namespace molvane
