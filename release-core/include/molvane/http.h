// The program's one network operation, an HTTPS GET, as the manifest retrieval and the
// download read it: open a request, look at the status and three headers, read the body.
// WinHTTP implements it in the executable (molvane/win32/winhttp.h), libcurl in the
// release tool; both send the same request and honour the same limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "molvane/manifest.h"
#include "molvane/setup_error.h"
#include "molvane/url.h"

namespace molvane {

// The headers the program reads; the values are WinHTTP's query-info levels.
enum class HttpHeader : std::uint32_t { ContentLength = 5, ContentEncoding = 29, ContentRange = 53 };

// WinHTTP reads header text into 256 bytes: 127 UTF-16 units and the terminator. A longer
// value counts as absent, and the other transports keep to the same limit.
inline constexpr std::size_t kMaxHeaderTextUnits = 127;

inline constexpr std::string_view kUserAgent = "MOLVANE Setup";

// Time-outs of every request.
inline constexpr std::chrono::milliseconds kResolveTimeout{5000};
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kSendTimeout{30000};
inline constexpr std::chrono::milliseconds kReceiveTimeout{30000};

// One response whose headers have arrived. Dropping it closes it (close_response).
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  [[nodiscard]] virtual Result<std::uint32_t> status_code() = 0;
  // The header's value as UTF-8; nothing when it is absent or cannot be read (including a
  // value of 128 UTF-16 units or more).
  [[nodiscard]] virtual std::optional<std::string> header_text(HttpHeader header) = 0;
  // At most buffer.size() bytes of the body exactly as the server sent them; 0 at its end.
  [[nodiscard]] virtual Result<std::size_t> read_body(std::span<std::uint8_t> buffer) = 0;
};

// Releases a response's handles now rather than at the end of the caller's scope.
inline void close_response(std::unique_ptr<HttpResponse>& response) { response.reset(); }

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Applies the release address policy to `address` first ("发布地址无效", and nothing is
  // sent), then sends one GET with the request headers below and waits for the response
  // headers. The status is not looked at. Redirects are followed, never from https to
  // plain http: such a redirect response is returned as it is.
  [[nodiscard]] virtual Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig& config,
                                                                       const Url& address,
                                                                       std::uint64_t resume_offset) = 0;
};

// The request header block, each line ended by CR LF: "Accept-Encoding: identity", and for
// a resume offset N > 0 also "Range: bytes=N-" (an open-ended range from N).
[[nodiscard]] std::string request_header_block(std::uint64_t resume_offset);

// What is sent as the request target: the path and, when the URL has a query, "?" and the
// query. The fragment never leaves the program.
[[nodiscard]] std::string request_object_name(const Url& address);

}  // namespace molvane
