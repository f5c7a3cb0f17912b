// Strict base64 (RFC 4648 standard alphabet): padding required and canonical, no
// non-zero trailing bits, no white space. Used for the built-in key and signature texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "molvane/setup_error.h"

namespace molvane {

// Failure: InvalidData with one of the decoder's texts:
// "invalid base64 symbol 0xNN at offset I", "invalid base64 input length",
// "invalid last base64 symbol 0xNN at offset I" (bits left over), "invalid base64 padding".
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Standard alphabet with padding.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

}  // namespace molvane
