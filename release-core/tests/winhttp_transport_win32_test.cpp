// The WinHTTP calls of one GET, watched through a recording between the transport and
// WinHTTP: the session, its time-outs, the port, the request and its four options, the
// header block. The recording answers the send with a connection failure, so nothing
// leaves the machine. WinHTTP is also asked back for the time-outs the request holds; for
// the request options the recording is the check (the disabled features are set-only, and
// Wine 8 does not give the redirect policy back).
#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <string>
#include <utility>
#include <vector>

#include "molvane/win32/winhttp_transport.h"
#include "support/test_servers.h"

namespace molvane {
namespace {

// What the record_ functions saw during one open_get. Each case makes a fresh one, so the appended
// lists start empty.
struct Recording {
  std::vector<std::string> calls;
  std::wstring agent;
  DWORD access_type = 0;
  // Starts with all bits set, so the test's check for 0 passes only if record_open stored the
  // flags it was given.
  DWORD session_flags = ~0u;
  std::vector<int> timeouts;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring verb;
  std::wstring object_name;
  bool default_version = false;
  DWORD request_flags = 0;
  std::vector<std::pair<DWORD, DWORD>> options;  // option, 4-byte value
  // Parallel to options: entry i is the buffer length passed with option i.
  std::vector<DWORD> option_sizes;
  std::wstring headers;
  DWORD headers_length = 0;
  std::vector<DWORD> timeouts_held;  // asked back from the request handle at the send
};

// The record_ functions must have WinHTTP's signatures, which leave no place for a context
// argument, so they find their Recording here. They use it without a null check, so it has to be
// set before open_get runs with kRecordingCalls.
Recording* recording = nullptr;

// Records the arguments, then forwards them unchanged. The session is therefore a real handle,
// which the later calls that reach WinHTTP depend on.
HINTERNET WINAPI record_open(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
  recording->calls.push_back("open");
  recording->agent = agent;
  recording->access_type = access;
  recording->session_flags = flags;
  return WinHttpOpen(agent, access, proxy, bypass, flags);
}
BOOL WINAPI record_set_timeouts(HINTERNET session, int resolve, int connect, int send, int receive) {
  recording->calls.push_back("set_timeouts");
  recording->timeouts = {resolve, connect, send, receive};
  return WinHttpSetTimeouts(session, resolve, connect, send, receive);
}
HINTERNET WINAPI record_connect(HINTERNET session, LPCWSTR host, INTERNET_PORT port, DWORD reserved) {
  recording->calls.push_back("connect");
  recording->host = host;
  recording->port = port;
  return WinHttpConnect(session, host, port, reserved);
}
HINTERNET WINAPI record_open_request(HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                     LPCWSTR referrer, LPCWSTR* accept, DWORD flags) {
  recording->calls.push_back("open_request");
  recording->verb = verb;
  recording->object_name = object;
  // Only the null is noted, not the text: a null version makes WinHTTP ask with HTTP/1.1.
  recording->default_version = version == nullptr;
  recording->request_flags = flags;
  return WinHttpOpenRequest(connection, verb, object, version, referrer, accept, flags);
}
BOOL WINAPI record_set_option(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  recording->calls.push_back("set_option");
  DWORD value = 0;
  // The buffer is read only when it is exactly one DWORD long, so a shorter one is not overrun.
  // With another length the value stays 0 and option_sizes shows the difference.
  if (length == sizeof value) value = *static_cast<const DWORD*>(buffer);
  // Stored before the real call, so an option that WinHTTP refuses is still in the list.
  recording->options.emplace_back(option, value);
  recording->option_sizes.push_back(length);
  return WinHttpSetOption(handle, option, buffer, length);
}
BOOL WINAPI record_send_request(HINTERNET request, LPCWSTR headers, DWORD length, LPVOID, DWORD, DWORD, DWORD_PTR) {
  recording->calls.push_back("send_request");
  // The length is used as given, so the transport must pass the real character count and not the
  // -1 that WinHTTP also accepts for zero-terminated text.
  recording->headers.assign(headers, length);
  recording->headers_length = length;
  // The same order as the arguments of WinHttpSetTimeouts, so timeouts_held can be compared with
  // the same four numbers.
  for (const DWORD option : {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT,
                             WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT}) {
    DWORD value = 0;
    DWORD size = sizeof value;
    // A failed query adds nothing; the list then comes out short and the comparison in the test
    // fails.
    if (WinHttpQueryOption(request, option, &value, &size)) recording->timeouts_held.push_back(value);
  }
  // Set after the queries above, which could otherwise replace the code that the test expects back
  // as os_code.
  SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
  return FALSE;
}
// The failed send should end the GET before this call. It is recorded all the same, so that a
// transport which went on would break the expected order.
BOOL WINAPI record_receive_response(HINTERNET request, LPVOID reserved) {
  recording->calls.push_back("receive_response");
  return WinHttpReceiveResponse(request, reserved);
}

// The initializers are matched by position, so they must stay in the order of the members of
// WinHttpCalls.
constexpr win32::WinHttpCalls kRecordingCalls{record_open,       record_set_timeouts, record_connect,
                                              record_open_request, record_set_option, record_send_request,
                                              record_receive_response};

// Runs open_get once for each address and compares everything the recording took with fixed
// values. What differs between the cases is the port, the object name and the header block; the
// other expectations are shared.
TEST(WinHttpCalls, OneGetAsWinHttpIsAskedForIt) {
  struct Case {
    std::string_view address;
    std::uint64_t offset;
    INTERNET_PORT port;
    std::wstring_view object_name;
    std::wstring_view headers;
  };
  // The first case has no port in its address and offset 0, so it expects 443 and no Range header.
  // The second names port 8443 and starts at 1234, which gives the open-ended range "bytes=1234-".
  const Case cases[] = {
      {"https://release.example/v1/updates/desktop/stable/latest.json?x=1", 0, 443,
       L"/v1/updates/desktop/stable/latest.json?x=1", L"Accept-Encoding: identity\r\n"},
      {"https://release.example:8443/p.exe", 1234, 8443, L"/p.exe",
       L"Accept-Encoding: identity\r\nRange: bytes=1234-\r\n"},
  };
  // The manifest path and the product name differ from the object names and the agent expected
  // below, so a transport that sent either of them by mistake would fail the test.
  const ReleaseConfig config{.manifest_address = parse_url("https://release.example/latest.json").value(),
                             .product_name = "MOLVANE 2.0",
                             .public_key = {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    Recording record;
    recording = &record;
    // Wine refuses the option that keeps user names out of URLs; the recording still sees it.
    const win32::WinHttpOptions options{.tolerate_refused_userpwd_option = test::running_under_wine()};
    const auto opened = win32::open_get(config, parse_url(c.address).value(), c.offset, options, kRecordingCalls);
    // Cleared before the first assertion: ASSERT_FALSE can leave the function, and the pointer
    // must not outlive the local record.
    recording = nullptr;

    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, ErrorKind::OsError);
    EXPECT_EQ(opened.error().os_code, static_cast<std::uint32_t>(ERROR_WINHTTP_CANNOT_CONNECT));
    // The whole list is compared, so an extra or missing call fails too. The time-outs are set on
    // the session before the connection is made, and the four options on the request before it is
    // sent.
    const std::vector<std::string> order = {"open",       "set_timeouts", "connect",    "open_request", "set_option",
                                            "set_option", "set_option",   "set_option", "send_request"};
    EXPECT_EQ(record.calls, order);
    EXPECT_EQ(record.agent, L"MOLVANE Setup");
    EXPECT_EQ(record.access_type, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY));
    EXPECT_EQ(record.session_flags, 0u);
    // Milliseconds, in the order resolve, connect, send, receive: 5 s, 10 s, 30 s and 30 s.
    EXPECT_EQ(record.timeouts, (std::vector<int>{5000, 10000, 30000, 30000}));
    EXPECT_EQ(record.host, L"release.example");
    EXPECT_EQ(record.port, c.port);
    EXPECT_EQ(record.verb, L"GET");
    EXPECT_EQ(record.object_name, c.object_name);
    EXPECT_TRUE(record.default_version);
    EXPECT_EQ(record.request_flags, static_cast<DWORD>(WINHTTP_FLAG_SECURE));
    // Listed in the order of the calls; the comparison fails if the transport sets the same
    // options in another order.
    const std::vector<std::pair<DWORD, DWORD>> request_options = {
        {WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH},
        {WINHTTP_OPTION_REJECT_USERPWD_IN_URL, 1},
        {WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES},
        {WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP},
    };
    EXPECT_EQ(record.options, request_options);
    // Parentheses make this four elements of value 4, one DWORD length for each option; braces
    // would make it two elements.
    EXPECT_EQ(record.option_sizes, (std::vector<DWORD>(4, 4)));
    EXPECT_EQ(record.headers, c.headers);
    // Counted in characters, not bytes, and without a terminator: 27 for the header block of the
    // first case.
    EXPECT_EQ(record.headers_length, c.headers.size());
    // What the request handle holds, from WinHTTP itself.
    EXPECT_EQ(record.timeouts_held, (std::vector<DWORD>{5000, 10000, 30000, 30000}));
  }
}

}  // namespace
}  // namespace molvane
