// An HTTP transport that answers from a script, for tests of what the program does with
// an answer: each open_get takes the next scripted response and records the request it
// was given, so a test sees how many requests were sent, to where and with which offset.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "molvane/http.h"

namespace molvane::test {

struct ScriptedResponse {
  ScriptedResponse(std::uint32_t status_code = 200, std::map<HttpHeader, std::string> header_values = {},
                   std::string body_bytes = {})
      : status(status_code), headers(std::move(header_values)), body(std::move(body_bytes)) {}

  std::uint32_t status = 200;
  std::map<HttpHeader, std::string> headers;
  std::string body;
  std::optional<SetupError> status_error;  // the status query fails with this
  std::optional<SetupError> read_error;    // the first read after the body fails with this
};

struct SentRequest {
  std::string address;
  std::uint64_t resume_offset = 0;
};

class ScriptedTransport final : public HttpTransport {
 public:
  explicit ScriptedTransport(std::vector<ScriptedResponse> script) : script_(script.begin(), script.end()) {}

  Result<std::unique_ptr<HttpResponse>> open_get(const ReleaseConfig&, const Url& address,
                                                 std::uint64_t resume_offset) override {
    if (auto allowed = check_release_address(address); !allowed) return std::unexpected(allowed.error());
    sent_.push_back({address.href(), resume_offset});
    if (script_.empty()) return std::unexpected(make_error(ErrorKind::Other, "no scripted response left"));
    auto response = std::make_unique<Response>(std::move(script_.front()), &open_responses_);
    script_.pop_front();
    return response;
  }

  [[nodiscard]] const std::vector<SentRequest>& sent() const { return sent_; }
  // Responses handed out and not yet closed.
  [[nodiscard]] int open_responses() const { return open_responses_; }

 private:
  class Response final : public HttpResponse {
   public:
    Response(ScriptedResponse script, int* open) : script_(std::move(script)), open_(open) { ++*open_; }
    ~Response() override { --*open_; }
    Result<std::uint32_t> status_code() override {
      if (script_.status_error) return std::unexpected(*script_.status_error);
      return script_.status;
    }
    std::optional<std::string> header_text(HttpHeader header) override {
      const auto found = script_.headers.find(header);
      if (found == script_.headers.end()) return std::nullopt;
      return found->second;
    }
    Result<std::size_t> read_body(std::span<std::uint8_t> buffer) override {
      const std::size_t count = std::min(buffer.size(), script_.body.size() - position_);
      if (count == 0 && script_.read_error) return std::unexpected(*script_.read_error);
      std::memcpy(buffer.data(), script_.body.data() + position_, count);
      position_ += count;
      return count;
    }

   private:
    ScriptedResponse script_;
    int* open_;
    std::size_t position_ = 0;
  };

  std::deque<ScriptedResponse> script_;
  std::vector<SentRequest> sent_;
  int open_responses_ = 0;
};

}  // namespace molvane::test
