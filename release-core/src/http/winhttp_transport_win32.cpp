/*
 * Opens an HTTPS GET through WinHTTP and wraps the answer in a WinHttpResponse, which owns the
 * session, connection and request handles. open_get checks the address, opens the handles in that
 * order, sets the request options, then sends and waits for the response headers. A response
 * object exists only after all of this has succeeded, and its methods read from the request
 * handle. The opening steps go through the WinHttpCalls table, while the response methods call
 * WinHTTP directly.
 */
#include "molvane/win32/winhttp_transport.h"

#include <winhttp.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "molvane/win32/os_error.h"
#include "molvane/win32/wide_text.h"

namespace molvane::win32 {
namespace {

Status set_dword_option(const WinHttpCalls& calls, HINTERNET request, DWORD option, DWORD value) {
  if (!calls.set_option(request, option, &value, sizeof value)) return std::unexpected(last_os_error());
  return {};
}

}  // namespace

WinHttpResponse::WinHttpResponse(UniqueInternet session, UniqueInternet connection, UniqueInternet request) noexcept
    : session_(std::move(session)), connection_(std::move(connection)), request_(std::move(request)) {}

WinHttpResponse::~WinHttpResponse() {
  // Handles are closed in the reverse of their opening order, each before the one it was opened
  // from, whatever order the members are declared in.
  request_.reset();
  connection_.reset();
  session_.reset();
}

Result<std::uint32_t> WinHttpResponse::status_code() {
  DWORD code = 0;
  DWORD size = sizeof code;
  // The number flag makes WinHTTP write the status as a DWORD into code instead of as text.
  if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(last_os_error());
  }
  return static_cast<std::uint32_t>(code);
}

std::optional<std::string> WinHttpResponse::header_text(HttpHeader header) {
  wchar_t text[kMaxHeaderTextUnits + 1] = {};
  DWORD size = sizeof text;  // 256 bytes
  // On success size holds the bytes written without the terminating null, hence the division: a
  // value of five characters reports 10 bytes and gives five units. A value too long for the array
  // fails the query and gives nullopt, just like an absent header.
  if (!WinHttpQueryHeaders(request_.get(), static_cast<DWORD>(header), WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return narrow(std::wstring_view(text, std::min<std::size_t>(size / sizeof(wchar_t), kMaxHeaderTextUnits)));
}

Result<std::size_t> WinHttpResponse::read_body(std::span<std::uint8_t> buffer) {
  // The count is a DWORD, so a larger buffer is clamped rather than truncated by the cast. Fewer
  // bytes than asked are normal, and zero for a non-empty buffer means the body has ended.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  DWORD got = 0;
  if (!WinHttpReadData(request_.get(), buffer.data(), want, &got)) return std::unexpected(last_os_error());
  return static_cast<std::size_t>(got);
}

Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig&, const Url& address, std::uint64_t resume_offset,
                                               WinHttpOptions options, const WinHttpCalls& calls) {
  // Checked before any handle is opened, so a refused address causes no network traffic here.
  if (auto allowed = check_release_address(address); !allowed) return std::unexpected(std::move(allowed.error()));
  // The wide strings are kept in locals because the calls below take raw pointers into them.
  const std::wstring agent = wide(kUserAgent);
  const std::wstring host = wide(address.hostname());
  const std::wstring object_name = wide(request_object_name(address));
  const std::wstring headers = wide(request_header_block(resume_offset));

  // Declared in opening order, so an early return closes the request first.
  UniqueInternet session(calls.open(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::unexpected(last_os_error());
  if (!calls.set_timeouts(session.get(), static_cast<int>(kResolveTimeout.count()),
                          static_cast<int>(kConnectTimeout.count()), static_cast<int>(kSendTimeout.count()),
                          static_cast<int>(kReceiveTimeout.count()))) {
    return std::unexpected(last_os_error());
  }
  const INTERNET_PORT port = address.port().value_or(INTERNET_DEFAULT_HTTPS_PORT);
  UniqueInternet connection(calls.connect(session.get(), host.c_str(), port, 0));
  if (!connection) return std::unexpected(last_os_error());
  UniqueInternet request(calls.open_request(connection.get(), L"GET", object_name.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) return std::unexpected(last_os_error());

  // Options have to be set before the request is sent. The high level keeps WinHTTP from answering
  // a logon challenge with the user's default Windows credentials.
  if (auto set = set_dword_option(calls, request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY,
                                  WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
      !set) {
    return std::unexpected(std::move(set.error()));
  }
  if (auto set = set_dword_option(calls, request.get(), WINHTTP_OPTION_REJECT_USERPWD_IN_URL, 1); !set) {
    // The one option whose refusal can be accepted: if the caller allows it, the request goes on
    // without the setting.
    if (!options.tolerate_refused_userpwd_option) return std::unexpected(std::move(set.error()));
  }
  if (auto set = set_dword_option(calls, request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
      !set) {
    return std::unexpected(std::move(set.error()));
  }
  // WinHTTP follows redirects by itself; this policy makes it refuse one that leads from HTTPS to
  // plain HTTP.
  if (auto set = set_dword_option(calls, request.get(), WINHTTP_OPTION_REDIRECT_POLICY,
                                  WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP);
      !set) {
    return std::unexpected(std::move(set.error()));
  }
  // The header length is counted in characters, not bytes, so the size of the wide string fits as
  // it is.
  if (!calls.send_request(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return std::unexpected(last_os_error());
  }
  // The session was opened without the asynchronous flag, so this call blocks until the headers
  // are in; status and header queries need it to have succeeded.
  if (!calls.receive_response(request.get(), nullptr)) return std::unexpected(last_os_error());
  return std::make_unique<WinHttpResponse>(std::move(session), std::move(connection), std::move(request));
}

}  // namespace molvane::win32
