// The transport the network tests run through: WinHTTP in the Windows build (under Wine),
// libcurl natively. Both trust the test CA.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "molvane/http.h"
#include "support/test_servers.h"

#ifdef _WIN32
#include "molvane/win32/winhttp_transport.h"
#else
#include "release/curl_transport.h"
#endif

namespace molvane::test {

inline std::unique_ptr<HttpTransport> transport_under_test(const TestServers& servers) {
#ifdef _WIN32
  EXPECT_TRUE(trust_test_ca(servers)) << "the test CA could not be added to the Root store";
  // Wine refuses WINHTTP_OPTION_REJECT_USERPWD_IN_URL (WinHttpSetOption fails), which
  // would end every request. Under Wine only, the tests go on past that one refusal;
  // WinHttp.RefusedUserPasswordOptionUnderWine shows the refusal itself.
  return std::make_unique<win32::WinHttpTransport>(
      win32::WinHttpOptions{.tolerate_refused_userpwd_option = running_under_wine()});
#else
  return std::make_unique<release_tool::CurlTransport>(release_tool::CurlOptions{.extra_ca_file = servers.ca_file});
#endif
}

constexpr bool kWinHttp =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace molvane::test
