// A release server inside the test process, for the job stories: it answers GETs from a
// set of files as a static file server does (200 with Content-Length; a range from an
// offset as 206 with Content-Range, or 416 past the end; 404 for anything else), can hang
// up after a number of body bytes or answer slowly, and logs one line per request:
// "GET PATH OFFSET STATUS".
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "molvane/http.h"

namespace molvane::test {

class StoryServer final : public HttpTransport {
 public:
  std::map<std::string, std::string> files;  // by path
  std::vector<std::string> log;
  std::optional<std::size_t> cut_after;  // the connection drops after this many body bytes
  int pause_per_block_ms = 0;            // before each body read

  Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig&, const Url& address,
                                                 std::uint64_t resume_offset) override {
    if (auto allowed = check_release_address(address); !allowed) return std::unexpected(allowed.error());
    const std::string path = address.pathname();
    auto response = std::make_unique<Response>();
    response->cut_after = cut_after;
    response->pause_ms = pause_per_block_ms;
    const auto found = files.find(path);
    if (found == files.end()) {
      response->status = 404;
    } else if (resume_offset == 0) {
      response->status = 200;
      response->body = found->second;
      response->headers[HttpHeader::ContentLength] = std::to_string(found->second.size());
    } else if (resume_offset < found->second.size()) {
      const std::size_t size = found->second.size();
      response->status = 206;
      response->body = found->second.substr(resume_offset);
      response->headers[HttpHeader::ContentLength] = std::to_string(response->body.size());
      response->headers[HttpHeader::ContentRange] =
          "bytes " + std::to_string(resume_offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
    } else {
      response->status = 416;
      response->headers[HttpHeader::ContentRange] = "bytes */" + std::to_string(found->second.size());
    }
    log.push_back("GET " + path + " " + std::to_string(resume_offset) + " " + std::to_string(response->status));
    return std::unique_ptr<HttpResponse>(std::move(response));
  }

 private:
  struct Response final : HttpResponse {
    std::uint32_t status = 200;
    std::map<HttpHeader, std::string> headers;
    std::string body;
    std::size_t position = 0;
    std::optional<std::size_t> cut_after;
    int pause_ms = 0;

    Result<std::uint32_t> status_code() override { return status; }
    std::optional<std::string> header_text(HttpHeader header) override {
      const auto found = headers.find(header);
      if (found == headers.end()) return std::nullopt;
      return found->second;
    }
    Result<std::size_t> read_body(std::span<std::uint8_t> buffer) override {
      if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      if (cut_after && position >= *cut_after)
        return std::unexpected(make_error(ErrorKind::OsError, "The connection with the server was reset (os error 12030)"));
      std::size_t count = std::min(buffer.size(), body.size() - position);
      if (cut_after) count = std::min(count, *cut_after - position);
      std::memcpy(buffer.data(), body.data() + position, count);
      position += count;
      return count;
    }
  };
};

}  // namespace molvane::test
