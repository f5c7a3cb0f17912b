// The checks a download applies to the server's answer before a byte is written: where
// the transfer starts, how long the artifact is, and whether a refused answer to a range
// request may be retried once without the range.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "molvane/http.h"
#include "molvane/setup_error.h"

namespace molvane {

// Largest resume offset, largest announced total, and the running-count limit without one.
inline constexpr std::uint64_t kDownloadSizeCeiling = kMaxPackageSize;  // 1 GiB

// What the release promises about the artifact being fetched.
struct ExpectedArtifact {
  std::optional<std::uint64_t> package_size;  // the release's package size, when it has one
  bool delta = false;                         // a delta artifact rather than the package
};

// Where the answer lets the transfer begin.
struct TransferPlan {
  std::uint64_t start = 0;              // bytes of the file that are kept
  std::optional<std::uint64_t> total;   // the artifact's whole length, when known
  bool complete = false;                // a 416 confirmed that the file already holds it all
};

struct ResponseRefusal {
  SetupError error;
  bool retry_without_range = false;  // a 206 or 416 whose facts failed: one plain GET follows
};

// An unsigned 64-bit decimal: an optional "+", then one or more ASCII digits. Failures:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
[[nodiscard]] Result<std::uint64_t> parse_decimal_u64(std::string_view text);

// The offset to resume from, given the target file's length: 0 when the file is longer
// than the ceiling or, for the package with a known size, longer than that size.
[[nodiscard]] std::uint64_t resume_offset_for(std::uint64_t file_length, const ExpectedArtifact& expected);

// Status, Content-Encoding, Content-Length, Content-Range, the total and, for a delta, its
// size rule, in that order; the first failing check gives the refusal.
[[nodiscard]] std::expected<TransferPlan, ResponseRefusal> examine_response(HttpResponse& response,
                                                                           std::uint64_t resume_offset,
                                                                           const ExpectedArtifact& expected);

}  // namespace molvane
