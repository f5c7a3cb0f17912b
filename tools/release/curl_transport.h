// The HTTPS GET on libcurl, for the release tool and the native network tests: the same
// request as the setup program's WinHTTP one (user agent, identity encoding, the range
// header, the time-outs, redirects followed but never away from https, no credentials,
// no cookies, nothing decompressed), read through the same response interface.
#pragma once

#include <memory>
#include <string>

#include "molvane/http.h"

namespace molvane::release_tool {

struct CurlOptions {
  // A PEM file of CAs trusted besides the system's store (test servers).
  std::string extra_ca_file;
};

// Whether a failed request failed in TLS: the handshake, or a certificate that is not
// trusted or does not name the host.
[[nodiscard]] bool is_tls_failure(const SetupError& error);

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlOptions options = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // The address policy first; then the GET, until the final response's headers have
  // arrived. curl's time-outs: 15 s to resolve and connect together (WinHTTP's 5 + 10),
  // and a transfer that receives nothing for 30 s ends with curl's time-out error.
  [[nodiscard]] Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig& config, const Url& address,
                                                               std::uint64_t resume_offset) override;

 private:
  CurlOptions options_;
  std::string ca_bundle_;  // system CAs and the extra ones, when there are extra ones
};

}  // namespace molvane::release_tool
