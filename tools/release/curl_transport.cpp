#include "release/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "molvane/manifest.h"

namespace molvane::release_tool {
namespace {

constexpr int kMaxRedirects = 10;  // as WinHTTP
constexpr long kBufferSize = 65536;
// Received bytes held for read_body: a few of curl's chunks, so curl rarely has to pause
// while the reader writes to disk. Fixed, whatever the body's size.
constexpr std::size_t kHeldBytes = 4 * kBufferSize;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UniqueEasy = std::unique_ptr<CURL, EasyDeleter>;
using UniqueMulti = std::unique_ptr<CURLM, MultiDeleter>;
using UniqueList = std::unique_ptr<curl_slist, ListDeleter>;

SetupError curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') text += std::string(": ") + detail;
  return os_error_from_text(static_cast<std::uint32_t>(code), text);
}

}  // namespace

bool is_tls_failure(const SetupError& error) {
  if (error.kind != ErrorKind::OsError) return false;
  switch (static_cast<CURLcode>(error.os_code)) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

namespace {

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One transfer on a multi handle of its own, so the body can be pulled a buffer at a
// time: the write callback holds received bytes up to kHeldBytes and pauses the transfer
// when they would not fit.
class CurlResponse final : public HttpResponse {
 public:
  CurlResponse() { pending_.reserve(kHeldBytes); }
  ~CurlResponse() override {
    if (multi_ && easy_) curl_multi_remove_handle(multi_.get(), easy_.get());
    // Then the easy handle, the header list and the multi handle, by their owners.
  }
  CurlResponse(const CurlResponse&) = delete;
  CurlResponse& operator=(const CurlResponse&) = delete;

  Status start(const Url& address, std::uint64_t resume_offset, const std::string& ca_bundle) {
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) return std::unexpected(curl_error(CURLE_OUT_OF_MEMORY, nullptr));
    const std::string block = request_header_block(resume_offset);
    for (std::size_t at = 0; at < block.size();) {
      const std::size_t end = block.find("\r\n", at);
      // Appending keeps the list's head; the first append makes it.
      curl_slist* head = curl_slist_append(headers_.get(), block.substr(at, end - at).c_str());
      if (head == nullptr) return std::unexpected(curl_error(CURLE_OUT_OF_MEMORY, nullptr));
      if (!headers_) headers_.reset(head);
      at = end + 2;
    }
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(easy, CURLOPT_URL, address.href().c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed by open_get, https only
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((kResolveTimeout + kConnectTimeout).count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(kReceiveTimeout).count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Through an HTTPS proxy (https_proxy, as many pipelines set it) the proxy's answer to
    // CONNECT ("200 Connection established" and a blank line) would reach on_header and end
    // the headers before the server's own status line; only the server's headers are wanted.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!ca_bundle.empty()) {
      curl_blob blob{const_cast<char*>(ca_bundle.data()), ca_bundle.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
      return std::unexpected(curl_error(CURLE_FAILED_INIT, nullptr));
    }
    while (!headers_done_ && !done_) {
      if (auto ran = run_once(); !ran) return ran;
    }
    // Once the headers are in, a failing transfer shows at the body's reads.
    if (!headers_done_) return std::unexpected(curl_error(result_ != CURLE_OK ? result_ : CURLE_GOT_NOTHING, error_text_));
    return {};
  }

  // Where a redirect this transport follows leads: an https address without credentials.
  [[nodiscard]] std::optional<Url> redirect_target() {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    if (!is_redirect(status) || curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr) {
      return std::nullopt;
    }
    auto target = parse_url(location);
    if (!target || target->scheme() != "https" || !target->username().empty() || !target->password().empty()) {
      return std::nullopt;
    }
    return std::move(*target);
  }

  Result<std::uint32_t> status_code() override {
    long status = 0;
    if (const CURLcode code = curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status); code != CURLE_OK) {
      return std::unexpected(curl_error(code, nullptr));
    }
    return static_cast<std::uint32_t>(status);
  }

  std::optional<std::string> header_text(HttpHeader header) override {
    const char* name = nullptr;
    switch (header) {
      case HttpHeader::ContentLength: name = "Content-Length"; break;
      case HttpHeader::ContentEncoding: name = "Content-Encoding"; break;
      case HttpHeader::ContentRange: name = "Content-Range"; break;
    }
    curl_header* found = nullptr;
    if (curl_easy_header(easy_.get(), name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK) return std::nullopt;
    // Header bytes are taken as ISO-8859-1, one UTF-16 unit each, as WinHTTP reads them.
    const std::string_view value = found->value;
    if (value.size() > kMaxHeaderTextUnits) return std::nullopt;
    std::string text;
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        text += c;
      } else {
        text += static_cast<char>(0xC0 | (byte >> 6));
        text += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
    return text;
  }

  Result<std::size_t> read_body(std::span<std::uint8_t> buffer) override {
    while (pending_offset_ == pending_.size() && !done_) {
      if (paused_) {
        paused_ = false;
        if (const CURLcode code = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); code != CURLE_OK) {
          return std::unexpected(curl_error(code, error_text_));
        }
        continue;
      }
      if (auto ran = run_once(); !ran) return std::unexpected(ran.error());
    }
    if (pending_offset_ == pending_.size()) {
      // A body that ends before its announced length is the end of the body here: the
      // download tells an incomplete artifact by its count.
      if (result_ == CURLE_OK || result_ == CURLE_PARTIAL_FILE) return std::size_t{0};
      return std::unexpected(curl_error(result_, error_text_));
    }
    const std::size_t count = std::min(buffer.size(), pending_.size() - pending_offset_);
    std::memcpy(buffer.data(), pending_.data() + pending_offset_, count);
    pending_offset_ += count;
    return count;
  }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* response = static_cast<CurlResponse*>(self);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      response->interim_ = line.size() > 9 && line[9] == '1';  // 1xx: more headers follow
    } else if (line == "\r\n" || line == "\n") {
      if (!response->interim_) response->headers_done_ = true;
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* response = static_cast<CurlResponse*>(self);
    auto& held = response->pending_;
    const std::size_t length = size * count;
    if (response->pending_offset_ == held.size()) {
      held.clear();
      response->pending_offset_ = 0;
    }
    if (!held.empty() && held.size() + length > kHeldBytes) {
      response->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps the chunk and offers it again after the pause
    }
    held.insert(held.end(), data, data + length);
    return length;
  }

  Status run_once() {
    int running = 0;
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
      return std::unexpected(curl_error(CURLE_FAILED_INIT, "curl_multi_perform"));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    // Wait for the network only when there is nothing to hand out and nothing held back.
    if (!done_ && pending_offset_ == pending_.size() && !paused_) {
      curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
    return {};
  }

  UniqueMulti multi_;
  UniqueList headers_;
  UniqueEasy easy_;
  std::vector<char> pending_;
  std::size_t pending_offset_ = 0;
  bool paused_ = false;
  bool interim_ = false;
  bool headers_done_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace

CurlTransport::CurlTransport(CurlOptions options) : options_(std::move(options)) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!options_.extra_ca_file.empty()) {
    // The system's bundle and the extra CAs, in one blob.
    UniqueEasy probe(curl_easy_init());
    char* system_bundle = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
        system_bundle != nullptr) {
      ca_bundle_ = read_text_file(system_bundle);
    }
    ca_bundle_ += "\n" + read_text_file(options_.extra_ca_file);
  }
}

CurlTransport::~CurlTransport() = default;

Result<std::unique_ptr<HttpResponse>> CurlTransport::open_get(const ReleaseConfig&, const Url& address,
                                                               std::uint64_t resume_offset) {
  if (auto allowed = check_release_address(address); !allowed) return std::unexpected(std::move(allowed.error()));
  Url current = address;
  for (int redirects = 0;; ++redirects) {
    auto response = std::make_unique<CurlResponse>();
    if (auto started = response->start(current, resume_offset, ca_bundle_); !started) {
      return std::unexpected(std::move(started.error()));
    }
    auto target = redirects < kMaxRedirects ? response->redirect_target() : std::nullopt;
    if (!target) return std::unique_ptr<HttpResponse>(std::move(response));
    current = std::move(*target);
  }
}

}  // namespace molvane::release_tool
