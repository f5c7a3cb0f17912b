// The HTTPS GET on WinHTTP (Windows builds only): one session, connection and request per
// GET, nothing pooled, nothing decompressed, no certificate check relaxed.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "molvane/http.h"
#include "molvane/win32/unique_handle.h"

namespace molvane::win32 {

// The three handles of one GET, owned together; dropping the response closes the request,
// then the connection, then the session.
class WinHttpResponse final : public HttpResponse {
 public:
  WinHttpResponse(UniqueInternet session, UniqueInternet connection, UniqueInternet request) noexcept;
  ~WinHttpResponse() override;
  WinHttpResponse(const WinHttpResponse&) = delete;
  WinHttpResponse& operator=(const WinHttpResponse&) = delete;

  // WINHTTP_QUERY_STATUS_CODE as a 4-byte number.
  [[nodiscard]] Result<std::uint32_t> status_code() override;
  // The header as text into 256 bytes: a value of 128 UTF-16 units or more counts as absent.
  [[nodiscard]] std::optional<std::string> header_text(HttpHeader header) override;
  // One WinHttpReadData for at most the buffer's length.
  [[nodiscard]] Result<std::size_t> read_body(std::span<std::uint8_t> buffer) override;

 private:
  UniqueInternet session_;
  UniqueInternet connection_;
  UniqueInternet request_;
};

// The WinHTTP functions open_get calls: WinHTTP's own unless a test puts a recording in
// between, which sees every argument (WinHTTP cannot be asked for most of them back).
struct WinHttpCalls {
  decltype(&WinHttpOpen) open = &WinHttpOpen;
  decltype(&WinHttpSetTimeouts) set_timeouts = &WinHttpSetTimeouts;
  decltype(&WinHttpConnect) connect = &WinHttpConnect;
  decltype(&WinHttpOpenRequest) open_request = &WinHttpOpenRequest;
  decltype(&WinHttpSetOption) set_option = &WinHttpSetOption;
  decltype(&WinHttpSendRequest) send_request = &WinHttpSendRequest;
  decltype(&WinHttpReceiveResponse) receive_response = &WinHttpReceiveResponse;
};

struct WinHttpOptions {
  // Wine refuses WINHTTP_OPTION_REJECT_USERPWD_IN_URL. Tests under Wine set this to go on
  // past that one refused option; the program never does, so on Windows the refusal is the
  // failure it should be.
  bool tolerate_refused_userpwd_option = false;
};

// check_release_address first; then WinHttpOpen (automatic proxy), the time-outs, the
// connection to the URL's port (443 by default), the secure GET request with its four
// options (no logged-on credentials, no user name or password in URLs, no cookies, no
// redirect from https to http), the header block, and the response headers. A failing
// call gives its OsError, the handles opened so far closed request first.
[[nodiscard]] Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig& config, const Url& address,
                                                             std::uint64_t resume_offset,
                                                             WinHttpOptions options = {},
                                                             const WinHttpCalls& calls = WinHttpCalls{});

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(WinHttpOptions options = {}) : options_(options) {}
  [[nodiscard]] Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig& config, const Url& address,
                                                               std::uint64_t resume_offset) override {
    return win32::open_get(config, address, resume_offset, options_);
  }

 private:
  WinHttpOptions options_;
};

}  // namespace molvane::win32
