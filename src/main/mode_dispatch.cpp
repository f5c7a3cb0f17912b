/*
 * Picks the mode from argument 1 alone, then checks the operands that mode needs; nothing is
 * printed or started here.
 */
#include "main/mode_dispatch.h"

#include "molvane/utf.h"

namespace molvane {

ModeChoice choose_mode(std::span<const std::u16string> args) {
  if (args.size() < 2) return mode::Window{};
  const std::u16string& first = args[1];
  if (first == u"--verify-release" || first == u"--verify-delta") {
    // The count of 4 is program, switch and two operands, so an extra operand is refused just like
    // a missing one.
    if (args.size() != 4) return mode::VerifyUsageError{};
    return mode::Verify{first == u"--verify-delta", args[2], args[3]};
  }
  if (first == u"--update") {
    // Arguments after the version are ignored.
    if (args.size() < 3) return mode::UpdateRefused{};
    const auto text = utf8_from_utf16(args[2]);
    if (!text) return mode::UpdateRefused{};
    auto version = parse_semantic_version(*text);
    if (!version) return mode::UpdateRefused{};
    return mode::UpdateHelper{std::move(*version)};
  }
  return mode::Window{};
}

}  // namespace molvane
