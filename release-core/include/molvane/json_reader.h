// A strict pull reader over one JSON document (RFC 8259), for decoding small documents
// straight into typed records: the caller asks for the value it expects next, and every
// failure names the place where reading stopped (" at line L column C").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "molvane/setup_error.h"

namespace molvane::json {

enum class ValueKind { Object, Array, String, Number, Boolean, Null };

// "object", "array", "string", "number", "boolean", "null".
[[nodiscard]] std::string_view kind_name(ValueKind kind);

class Reader {
 public:
  // Objects and arrays may nest this deep; one more level is "recursion limit exceeded".
  static constexpr std::size_t kMaxDepth = 128;

  explicit Reader(std::span<const std::uint8_t> document) : document_(document) {}

  // Skips white space and names the kind of the value that starts there.
  [[nodiscard]] Result<ValueKind> peek_value();

  // '{' ... then next_member until it gives nothing (the '}' is consumed by then).
  [[nodiscard]] Status begin_object();
  [[nodiscard]] Result<std::optional<std::string>> next_member();
  // '[' ... then next_element until it gives false (the ']' is consumed by then).
  [[nodiscard]] Status begin_array();
  [[nodiscard]] Result<bool> next_element();

  [[nodiscard]] Result<std::string> read_string();
  // The number's text exactly as written, checked against the JSON number grammar.
  [[nodiscard]] Result<std::string> read_number();
  [[nodiscard]] Status read_null();
  // Reads and discards one well-formed value of any kind.
  [[nodiscard]] Status skip_value();
  // After the document only space, tab, line feed and carriage return may follow.
  [[nodiscard]] Status finish();

  // An InvalidData error carrying `message` and the current position.
  [[nodiscard]] SetupError error(std::string_view message) const { return error_at(offset_, message); }
  [[nodiscard]] SetupError error_at(std::size_t offset, std::string_view message) const;
  [[nodiscard]] std::size_t offset() const { return offset_; }

 private:
  void skip_white_space();
  [[nodiscard]] bool at_end() const { return offset_ >= document_.size(); }
  [[nodiscard]] char current() const { return static_cast<char>(document_[offset_]); }
  [[nodiscard]] Status enter_container(char opening);
  [[nodiscard]] Status read_literal(std::string_view word);
  [[nodiscard]] Result<std::uint32_t> read_hex4();

  std::span<const std::uint8_t> document_;
  std::size_t offset_ = 0;
  // One entry per open object or array: true until its first member or element is read.
  std::vector<bool> open_containers_;
};

}  // namespace molvane::json
