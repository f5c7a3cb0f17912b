// Choosing the program's mode from its arguments, before anything else happens.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "molvane/semver.h"

namespace molvane {

namespace mode {
// --verify-release / --verify-delta with exactly two operands, passed on as given.
struct Verify {
  bool delta = false;
  std::u16string manifest_path;
  std::u16string artefact_path;
};
// --verify-* with a wrong operand count: exit 1 with the usage message.
struct VerifyUsageError {};
// --update with a valid version operand: the helper's own start-up checks come next.
struct UpdateHelper {
  SemanticVersion target_version;
};
// --update without a usable version: exit 2, no output.
struct UpdateRefused {};
// Anything else.
struct Window {};
}  // namespace mode

using ModeChoice = std::variant<mode::Verify, mode::VerifyUsageError, mode::UpdateHelper,
                                mode::UpdateRefused, mode::Window>;

// `args` as split from the command line, argument 0 being the program. Arguments are
// compared as exact strings: case matters, no abbreviations, no "=" forms.
[[nodiscard]] ModeChoice choose_mode(std::span<const std::u16string> args);

}  // namespace molvane
