// The client version floor: releases below it, or not plain client versions, are withdrawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace molvane {

inline constexpr std::string_view CLIENT_FLOOR = "26.1214.30001";

struct ClientVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;
  friend auto operator<=>(const ClientVersion&, const ClientVersion&) = default;
};

// Exactly three full-stop separated components of 1 to 5 ASCII digits, no leading zero
// (a lone 0 is fine), each at most 65,535. Nothing else.
[[nodiscard]] std::optional<ClientVersion> parse_client_version(std::string_view text);

// True when `text` is a client version at or above CLIENT_FLOOR.
[[nodiscard]] bool client_version_allowed(std::string_view text);

}  // namespace molvane
