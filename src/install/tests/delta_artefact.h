// A signed delta artefact made the way the release side makes one: the native release
// tool's delta, the proof signed with the real minisign tool, then delta-artifact.
#pragma once

#include <string>
#include <string_view>

#include "support/test_support.h"

namespace molvane::test {

// The native release tool, or an empty text when there is no native build beside this one.
[[nodiscard]] std::string native_release_tool();

// Writes `output` in `dir`: the delta from `base` to `package` (both in `dir`, the package
// signed beside it as PACKAGE.minisig), with its signed proof. False after a failure.
[[nodiscard]] bool make_delta_artefact(const std::string& tool, const MinisignKey& key, const TempDir& dir,
                                       std::string_view base, std::string_view package, std::string_view output);

}  // namespace molvane::test
