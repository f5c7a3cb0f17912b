// Punycode (RFC 3492) with the parameters IDNA uses, for the labels of international
// domain names.
#include <cstdint>
#include <limits>

#include "lib/url_internal.h"

namespace molvane::url_detail {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Computes the next bias from the size of the last delta. The first delta is divided by 700
// instead of 2 because it also spans the jump from 0x80 to the script in use. For delta 745 and 6
// points: 745 / 700 = 1, 1 / 6 adds 0, and 36 * 1 / 39 gives bias 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t point_count, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / point_count;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Letters of either case have the same value, although encode_digit writes lower case only.
std::optional<std::uint32_t> decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return std::nullopt;
}

// Clamps k - bias to 1..26, so kBase - t is at least 10 and can be divided by. With bias 72, k =
// 36 and 72 give 1 and k = 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

}  // namespace

// Copies the ASCII characters, then writes one variable-length number per remaining code point, in
// ascending order of value. "bücher" gives "bcher-", then delta (252 - 128) * 6 + 1 = 745, written
// as the digits 10, 21, 0: "kva". Returns nullopt when delta would overflow.
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (const char32_t cp : input) {
    if (cp < 0x80) output += static_cast<char>(cp);
  }
  const auto basic_count = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basic_count;
  // Without ASCII characters there is no delimiter: "ü" alone becomes "tda".
  if (basic_count > 0) output += '-';
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    std::uint32_t next = kMax;
    for (const char32_t cp : input) {
      if (cp >= n && cp < next) next = cp;
    }
    // Dividing the room that is left tests the product and the sum of the next line without
    // overflowing here.
    if (next - n > (kMax - delta) / (handled + 1)) return std::nullopt;
    delta += (next - n) * (handled + 1);
    n = next;
    for (const char32_t cp : input) {
      // Each smaller code point in front is a place the insertion skips; a delta that wraps to 0
      // has overflowed.
      if (cp < n && ++delta == 0) return std::nullopt;
      if (cp != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        // A digit below its threshold ends the number, which is how the decoder finds the end
        // without a separator.
        if (q < t) break;
        output += encode_digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      output += encode_digit(q);
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
    }
    // A decoder that has passed the last place starts again at place 0 with the next code point;
    // delta and n take the same step.
    ++delta;
    ++n;
  }
  return output;
}

// Reverses punycode_encode: "bcher-kva" reads 10 + 21 * 35 = 745, and with six places 745 / 6 =
// 124 gives 128 + 124 = 252, put at index 745 % 6 = 1. Truncated numbers, foreign characters and
// overflow give nullopt.
std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  // The last hyphen is the delimiter, since the ASCII part may contain hyphens itself.
  const std::size_t delimiter = input.rfind('-');
  std::size_t position = 0;
  if (delimiter != std::string_view::npos) {
    for (std::size_t i = 0; i < delimiter; ++i) {
      const auto c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return std::nullopt;
      output += static_cast<char32_t>(c);
    }
    position = delimiter + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (position < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t weight = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (position >= input.size()) return std::nullopt;
      const auto digit = decode_digit(input[position++]);
      if (!digit) return std::nullopt;
      if (*digit > (kMax - i) / weight) return std::nullopt;
      i += *digit * weight;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (weight > kMax / (kBase - t)) return std::nullopt;
      weight *= kBase - t;
    }
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    // After an insertion i is at least 1, so old_i is 0 only for the first number, matching the
    // encoder's first_time.
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMax - n) return std::nullopt;
    n += i / length;
    i %= length;
    // Surrogates and values above 0x10FFFF are no characters, so append_utf8 must not be given
    // them.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    // The search resumes behind the new character; a repeated code point lands to its right.
    ++i;
  }
  return output;
}

}  // namespace molvane::url_detail
