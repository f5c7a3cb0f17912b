#include "client_floor.h"

namespace molvane {
namespace {

constexpr std::optional<std::uint16_t> parse_component(std::string_view piece) {
  if (piece.empty() || piece.size() > 5) return std::nullopt;
  if (piece.size() > 1 && piece[0] == '0') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

constexpr std::optional<ClientVersion> parse(std::string_view text) {
  std::uint16_t parts[3] = {};
  std::size_t start = 0;
  for (int index = 0; index < 3; ++index) {
    const std::size_t dot = text.find('.', start);
    const bool last = index == 2;
    // The third piece runs to the end; a further full stop means a fourth piece.
    if (last ? dot != std::string_view::npos : dot == std::string_view::npos) return std::nullopt;
    const auto piece = parse_component(text.substr(start, last ? text.npos : dot - start));
    if (!piece) return std::nullopt;
    parts[index] = *piece;
    start = dot + 1;
  }
  return ClientVersion{parts[0], parts[1], parts[2]};
}

// The floor is a constant of this module: a floor outside the grammar fails the build.
static_assert(parse(CLIENT_FLOOR).has_value(), "valid minimum client version");
constexpr ClientVersion kFloor = *parse(CLIENT_FLOOR);

}  // namespace

std::optional<ClientVersion> parse_client_version(std::string_view text) { return parse(text); }

bool client_version_allowed(std::string_view text) {
  const auto version = parse_client_version(text);
  if (!version) return false;
  return *version >= kFloor;
}

}  // namespace molvane
