// Little-endian fields of the delta container and the delta artefact's trailer.
#pragma once

#include <cstdint>
#include <vector>

namespace molvane {

// Converts integers to and from bytes stored least significant first, using shifts, so host byte
// order and pointer alignment don't matter; callers provide the 4 or 8 bytes at the pointer.
[[nodiscard]] constexpr std::uint32_t load_le32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
[[nodiscard]] constexpr std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  // The high half is widened before the shift, as shifting 32 bits by 32 is undefined.
  return std::uint64_t{load_le32(p)} | std::uint64_t{load_le32(p + 4)} << 32;
}

constexpr void store_le32(std::uint8_t* p, std::uint32_t value) noexcept {
  // The cast keeps the low 8 bits: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
constexpr void store_le64(std::uint8_t* p, std::uint64_t value) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace molvane
