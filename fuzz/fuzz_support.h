// Shared by the fuzz targets: the fuzzer's bytes as text, the release facts of the fuzz
// build (its throwaway key, which also signs the starting corpora), and a check that stops the
// run with a message when a property of the code under test does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#include "install/built_in_release.h"
#include "molvane/manifest.h"

namespace molvane::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> as_span(const std::uint8_t* data, std::size_t size) { return {data, size}; }

// The text before the first line feed and the text after it (empty without one).
inline std::pair<std::string_view, std::string_view> split_at_line_feed(std::string_view text) {
  const std::size_t split = text.find('\n');
  if (split == std::string_view::npos) return {text, {}};
  return {text.substr(0, split), text.substr(split + 1)};
}

// A property that failed is a finding: abort, so libFuzzer saves the input.
[[noreturn]] inline void property_failed(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}
#define MOLVANE_FUZZ_EXPECT(condition) \
  do {                                 \
    if (!(condition)) ::molvane::fuzz::property_failed(#condition); \
  } while (false)

// The release the fuzz build checks against: its built-in address and throwaway key.
inline const ReleaseConfig& fuzz_release_config() {
  static const ReleaseConfig config = [] {
    auto made = built_in_release_config();
    if (!made) property_failed("the fuzz build's release settings are valid");
    return *std::move(made);
  }();
  return config;
}

}  // namespace molvane::fuzz
