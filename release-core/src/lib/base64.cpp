/*
 * Converts between bytes and padded base64 in the alphabet with + and /. decode_base64 checks the
 * whole text before it decodes anything: first the symbols, then the amount of padding, then the
 * unused bits of the last symbol. As a result each byte string has exactly one accepted text, the
 * one encode_base64 writes.
 */
#include "molvane/base64.h"

#include <algorithm>
#include <array>
#include <string>

namespace molvane {
namespace {

// Symbol values run from 0 to 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t kNotInAlphabet = 0xff;

constexpr std::array<std::uint8_t, 256> make_symbol_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotInAlphabet);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}
constexpr auto kSymbolValues = make_symbol_values();

std::string hex_byte(std::uint8_t byte) {
  static constexpr char hex[] = "0123456789abcdef";
  return std::string("0x") + hex[byte >> 4] + hex[byte & 0x0f];
}

SetupError symbol_error(std::string_view what, std::uint8_t byte, std::size_t offset) {
  return invalid_data(std::string(what) + " " + hex_byte(byte) + " at offset " + std::to_string(offset));
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Without any '=' find returns npos, and the min turns that into the text's length, which means
  // no padding.
  const std::size_t padding_start = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < padding_start; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (kSymbolValues[byte] == kNotInAlphabet) return std::unexpected(symbol_error("invalid base64 symbol", byte, i));
  }
  // Once padding has begun, only padding may follow.
  for (std::size_t i = padding_start; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte == '=') continue;
    // A foreign byte is named with its offset even after padding, as for "AB=!", while a proper
    // symbol there, as in "AB=C", counts as bad padding.
    if (kSymbolValues[byte] == kNotInAlphabet) return std::unexpected(symbol_error("invalid base64 symbol", byte, i));
    return std::unexpected(invalid_data("invalid base64 padding"));
  }

  const std::size_t symbols = padding_start;
  const std::size_t padding = text.size() - padding_start;
  const std::size_t last_group = symbols % 4;
  // One symbol carries six bits: never a whole byte.
  if (last_group == 1) return std::unexpected(invalid_data("invalid base64 input length"));
  const std::size_t expected_padding = last_group == 0 ? 0 : 4 - last_group;
  if (padding != expected_padding) return std::unexpected(invalid_data("invalid base64 padding"));

  if (last_group != 0) {
    // The last symbol of a short group may not carry bits beyond the last byte.
    const auto byte = static_cast<std::uint8_t>(text[symbols - 1]);
    // Two symbols hold 12 bits for one byte and leave 4 unused; three hold 18 bits for two bytes
    // and leave 2. "QQ==" passes because Q is 16, with its low four bits clear, but "QR==" fails
    // because R is 17.
    const std::uint8_t unused_bits_mask = last_group == 2 ? 0x0f : 0x03;
    if ((kSymbolValues[byte] & unused_bits_mask) != 0)
      return std::unexpected(symbol_error("invalid last base64 symbol", byte, symbols - 1));
  }

  std::vector<std::uint8_t> bytes;
  bytes.reserve(symbols / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    accumulator = (accumulator << 6) | kSymbolValues[static_cast<std::uint8_t>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      // Only the bits not yet written are kept. For "TWFu", T (19) and W (22) make 1,238; shifting
      // by 4 gives 77, which is 'M', and the remaining 6 is joined with the next symbol.
      accumulator &= (1u << bits) - 1;
    }
  }
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0xff would otherwise widen to -1 and set
    // all the upper bits of the group.
    const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 | static_cast<std::uint8_t>(bytes[i + 2]);
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += alphabet[group >> 6 & 63];
    out += alphabet[group & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // Absent bytes count as zero bits, as the decoder demands. A single 'M' (77) gives the values
    // 19 and 16, written as "TQ==".
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += rest == 2 ? alphabet[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace molvane
