// The download's examination of the server's answer (status, Content-Encoding,
// Content-Length, Content-Range) over any answer. Input layout (little-endian):
//   0 flags: bit 0 delta, bit 1 the release has a package size, bit 2 no resume offset
//   1 status (u16) | 3 resume offset (u64) | 11 package size (u64)
//   19 Content-Encoding, Content-Length, Content-Range values, separated by line feeds; a
//      missing or empty field is an absent header, and a value of more than 127 bytes is
//      absent as the transports report it.
// A plan that is accepted keeps the promises the download relies on.
#include <array>
#include <optional>
#include <string>

#include "delta_support.h"
#include "install/download_response.h"
#include "fuzz_support.h"
#include "molvane/delta.h"
#include "molvane/little_endian.h"

namespace {

using namespace molvane;

class FuzzResponse final : public HttpResponse {
 public:
  FuzzResponse(std::uint32_t status, std::array<std::optional<std::string>, 3> headers)
      : status_(status), headers_(std::move(headers)) {}
  Result<std::uint32_t> status_code() override { return status_; }
  std::optional<std::string> header_text(HttpHeader header) override {
    switch (header) {
      case HttpHeader::ContentEncoding: return headers_[0];
      case HttpHeader::ContentLength: return headers_[1];
      case HttpHeader::ContentRange: return headers_[2];
    }
    return std::nullopt;
  }
  Result<std::size_t> read_body(std::span<std::uint8_t>) override { return 0; }

 private:
  std::uint32_t status_;
  std::array<std::optional<std::string>, 3> headers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kFixed = 19;
  if (size < kFixed) return 0;
  const std::uint8_t flags = data[0];
  const auto status = std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8;
  const std::uint64_t resume_offset = (flags & 4) != 0 ? 0 : load_le64(data + 3);
  const ExpectedArtifact expected{
      .package_size = (flags & 2) != 0 ? std::optional<std::uint64_t>(load_le64(data + 11)) : std::nullopt,
      .delta = (flags & 1) != 0};

  std::array<std::optional<std::string>, 3> headers;
  std::string_view rest = fuzz::as_text(data + kFixed, size - kFixed);
  for (auto& header : headers) {
    const std::size_t end = rest.find('\n');
    const std::string_view value = rest.substr(0, end);
    if (!value.empty() && value.size() <= kMaxHeaderTextUnits) header = std::string(value);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  const std::optional<std::string> content_length = headers[1];
  FuzzResponse response(status, std::move(headers));

  const auto plan = examine_response(response, resume_offset, expected);
  if (!plan) {
    if (plan.error().retry_without_range) MOLVANE_FUZZ_EXPECT(resume_offset != 0);
    return 0;
  }
  MOLVANE_FUZZ_EXPECT(plan->start == 0 || plan->start == resume_offset);
  MOLVANE_FUZZ_EXPECT(status == 200 || resume_offset != 0);
  if (plan->complete) MOLVANE_FUZZ_EXPECT(status == 416 && plan->total == resume_offset);
  if (plan->total) {
    MOLVANE_FUZZ_EXPECT(*plan->total > 0 && *plan->total <= kDownloadSizeCeiling);
    MOLVANE_FUZZ_EXPECT(plan->start <= *plan->total);
    if (!expected.delta && expected.package_size) MOLVANE_FUZZ_EXPECT(*plan->total == *expected.package_size);
  }
  if (status == 206) {
    MOLVANE_FUZZ_EXPECT(plan->total && *plan->total > plan->start);
    if (content_length) MOLVANE_FUZZ_EXPECT(parse_decimal_u64(*content_length).value() == *plan->total - plan->start);
  }
  if (expected.delta)
    MOLVANE_FUZZ_EXPECT(plan->total && expected.package_size &&
                        *plan->total <= max_delta_size(*expected.package_size));
  return 0;
}
