// The release manifest as decoded from JSON, before validation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "molvane/semver.h"
#include "molvane/setup_error.h"
#include "molvane/url.h"

namespace molvane::manifest_detail {

struct PackageRecord {
  Url url;
  std::string signature;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
};

struct ManifestRecord {
  SemanticVersion version;
  std::optional<std::string> min_client;
  std::optional<std::string> notes;
  std::map<std::string, PackageRecord> platforms;
};

// Each record is an object with exactly named members (others skipped, duplicates and
// missing required members refused) or an array of its four values in declaration order.
// Failures carry the reader's text and " at line L column C".
[[nodiscard]] Result<ManifestRecord> decode_manifest(std::span<const std::uint8_t> document);

}  // namespace molvane::manifest_detail
