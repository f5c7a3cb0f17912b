// Semantic Versioning 2.0.0: a strict parser, the canonical text and precedence order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "molvane/setup_error.h"

namespace molvane {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// Refuses anything that is not exactly a SemVer 2.0.0 version: no "v", no white space,
// no leading zeros in numeric parts or numeric pre-release identifiers, no empty
// identifiers, identifiers only of [0-9A-Za-z-], numbers that fit 64 bits.
[[nodiscard]] Result<SemanticVersion> parse_semantic_version(std::string_view text);

// major.minor.patch[-pre][+build]
[[nodiscard]] std::string canonical_text(const SemanticVersion& version);

// Precedence, with build metadata deciding last: no build metadata is lower than some,
// and two lists are compared identifier by identifier like pre-release identifiers.
// Versions are equal only when all five parts are equal.
[[nodiscard]] std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

inline bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
  return compare_versions(a, b) == std::strong_ordering::equal;
}
inline std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  return compare_versions(a, b);
}

// True exactly when the installed client is older than the release and older than the
// release's minimum client; a release without a minimum never refuses.
[[nodiscard]] bool below_minimum_client(const SemanticVersion& release_version,
                                        const std::optional<SemanticVersion>& minimum_client,
                                        const SemanticVersion& installed);

}  // namespace molvane
