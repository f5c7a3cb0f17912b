/*
 * Reads a JSON document step by step at the caller's request, without building a tree. offset_
 * marks the next unread byte, and open_containers_ holds one flag for each open object or array,
 * true until its first entry is asked for. The caller opens a container, then alternates
 * next_member or next_element with reading one value until the end is reported, and calls finish
 * last. The value readers start with peek_value, which skips white space and judges the kind by a
 * single character.
 */
#include "molvane/json_reader.h"

#include <algorithm>

#include "molvane/utf.h"

namespace molvane::json {
namespace {

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Object: return "object";
    case ValueKind::Array: return "array";
    case ValueKind::String: return "string";
    case ValueKind::Number: return "number";
    case ValueKind::Boolean: return "boolean";
    case ValueKind::Null: return "null";
  }
  return "value";
}

// The position is that of the character at `offset`, counted with it: its 1-based column,
// or, at the end of the document, the number of characters on the last line (0 for an
// empty document); a line feed at `offset` already belongs to the next line, as column 0.
SetupError Reader::error_at(std::size_t offset, std::string_view message) const {
  const std::size_t counted = offset < document_.size() ? offset + 1 : document_.size();
  const auto before = document_.first(counted);
  const auto line = 1 + std::count(before.begin(), before.end(), std::uint8_t{'\n'});
  const auto last_line_feed = std::find(before.rbegin(), before.rend(), std::uint8_t{'\n'});
  // Without a line feed the backward search runs to the start, and the column is the full count.
  const auto column = last_line_feed - before.rbegin();
  return invalid_data(std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

void Reader::skip_white_space() {
  while (!at_end() && is_json_white_space(current())) ++offset_;
}

// Consumes white space but nothing of the value, so on success current() is the value's first
// character, and callers rely on that. The kind is a forecast: "tru" is reported as Boolean here
// and refused later by read_literal.
Result<ValueKind> Reader::peek_value() {
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  switch (current()) {
    case '{': return ValueKind::Object;
    case '[': return ValueKind::Array;
    case '"': return ValueKind::String;
    case 't':
    case 'f': return ValueKind::Boolean;
    case 'n': return ValueKind::Null;
    default:
      if (current() == '-' || is_digit(current())) return ValueKind::Number;
      return std::unexpected(error("expected value"));
  }
}

Status Reader::enter_container(char opening) {
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  if (current() != opening) return std::unexpected(error(opening == '{' ? "expected `{`" : "expected `[`"));
  // Tested before the container is opened. The limit also bounds the recursion of skip_value,
  // which goes one level deeper for each open container.
  if (open_containers_.size() >= kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
  ++offset_;
  // True means that no entry has been asked for yet, so no comma is expected.
  open_containers_.push_back(true);
  return {};
}

Status Reader::begin_object() { return enter_container('{'); }
Status Reader::begin_array() { return enter_container('['); }

// Returns the member's name with the offset just after the colon, or an empty optional once the
// closing brace is consumed. The object must still be the innermost open container, and the caller
// must read or skip the value before calling again.
Result<std::optional<std::string>> Reader::next_member() {
  const bool first = open_containers_.back();
  open_containers_.back() = false;
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  if (current() == '}') {
    ++offset_;
    // Dropping the flag brings the parent's flag back to the top, ready for the parent's next
    // entry.
    open_containers_.pop_back();
    return std::optional<std::string>{};
  }
  if (!first) {
    if (current() != ',') return std::unexpected(error("expected `,` or `}`"));
    ++offset_;
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  }
  // A closing brace can be met here only after a comma, since the one without a comma was handled
  // above; "{\"a\":1,}" ends up here.
  if (current() != '"') return std::unexpected(error(current() == '}' ? "trailing comma" : "key must be a string"));
  auto name = read_string();
  if (!name) return std::unexpected(std::move(name.error()));
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  if (current() != ':') return std::unexpected(error("expected `:`"));
  ++offset_;
  return std::optional<std::string>(std::move(*name));
}

// On true the offset is at the first byte of the element, which the caller has to read. On false
// the closing bracket is consumed and the array is closed. A stray comma as in "[,1]" still yields
// true, and reading the element then reports it.
Result<bool> Reader::next_element() {
  const bool first = open_containers_.back();
  open_containers_.back() = false;
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing a list"));
  if (current() == ']') {
    ++offset_;
    open_containers_.pop_back();
    return false;
  }
  if (!first) {
    if (current() != ',') return std::unexpected(error("expected `,` or `]`"));
    ++offset_;
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (current() == ']') return std::unexpected(error("trailing comma"));
  }
  return true;
}

// Reads four hex digits in either case: "00e9" takes value through 0, 0, 14 and 233. On failure
// the offset stays on the character that did not fit.
Result<std::uint32_t> Reader::read_hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i, ++offset_) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const char c = current();
    std::uint32_t digit = 0;
    if (is_digit(c)) digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::unexpected(error("invalid escape"));
    value = value * 16 + digit;
  }
  return value;
}

// Plain bytes are copied in whole runs, and a run ends at an escape or at the closing quote. The
// offset ends up after the closing quote.
Result<std::string> Reader::read_string() {
  if (auto kind = peek_value(); !kind) return std::unexpected(std::move(kind.error()));
  if (current() != '"') return std::unexpected(error("expected `\"`"));
  ++offset_;
  std::string text;
  std::size_t raw_start = offset_;  // start of the bytes copied as they are
  auto flush_raw = [&]() -> Status {
    const auto raw = document_.subspan(raw_start, offset_ - raw_start);
    // Checking run by run cannot split a valid character, because all bytes of a multi-byte UTF-8
    // character are 0x80 or higher and so never look like a quote or a backslash.
    if (auto utf8 = check_utf8(raw); !utf8) return std::unexpected(error_at(raw_start, "invalid unicode code point"));
    text.append(reinterpret_cast<const char*>(raw.data()), raw.size());
    return {};
  };
  for (;;) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const auto byte = document_[offset_];
    if (byte == '"') {
      // The flush comes before the step over the quote, so the quote does not become part of the
      // text.
      if (auto raw = flush_raw(); !raw) return std::unexpected(std::move(raw.error()));
      ++offset_;
      return text;
    }
    if (byte < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (byte != '\\') {
      ++offset_;
      continue;
    }
    if (auto raw = flush_raw(); !raw) return std::unexpected(std::move(raw.error()));
    ++offset_;
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const char escape = current();
    ++offset_;
    switch (escape) {
      case '"': text += '"'; break;
      case '\\': text += '\\'; break;
      case '/': text += '/'; break;
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'u': {
        auto unit = read_hex4();
        if (!unit) return std::unexpected(std::move(unit.error()));
        std::uint32_t code_point = *unit;
        // A trailing surrogate has meaning only after a leading one, and the pair is consumed
        // together below.
        if (code_point >= 0xdc00 && code_point <= 0xdfff)
          return std::unexpected(error("lone trailing surrogate in hex escape"));
        if (code_point >= 0xd800 && code_point <= 0xdbff) {
          // The length test comes first, so that both characters are known to exist before they
          // are looked at.
          if (offset_ + 2 > document_.size() || current() != '\\' || document_[offset_ + 1] != 'u')
            return std::unexpected(error("lone leading surrogate in hex escape"));
          offset_ += 2;
          auto low = read_hex4();
          if (!low) return std::unexpected(std::move(low.error()));
          if (*low < 0xdc00 || *low > 0xdfff) return std::unexpected(error("lone leading surrogate in hex escape"));
          code_point = 0x10000 + ((code_point - 0xd800) << 10) + (*low - 0xdc00);
        }
        append_utf8(text, code_point);
        break;
      }
      default:
        // Steps back so that the error points at the unknown escape letter and not at the
        // character after it.
        --offset_;
        return std::unexpected(error("invalid escape"));
    }
    // The next run starts after the escape, whose decoded form is already in the text.
    raw_start = offset_;
  }
}

// Returns the number as written, so the caller decides on type and range and no precision is lost.
// Reading stops at the first byte that cannot continue the number: "12x" gives "12" and leaves the
// "x" for the next call to refuse. A value of another kind fails as an invalid number.
Result<std::string> Reader::read_number() {
  if (auto kind = peek_value(); !kind) return std::unexpected(std::move(kind.error()));
  const std::size_t start = offset_;
  auto digits = [&] {
    const std::size_t first = offset_;
    while (!at_end() && is_digit(current())) ++offset_;
    return offset_ - first;
  };
  if (current() == '-') ++offset_;
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  if (current() == '0') {
    ++offset_;
    // "0" and "0.5" pass, while "012" is refused at the 1.
    if (!at_end() && is_digit(current())) return std::unexpected(error("invalid number"));
  } else if (digits() == 0) {
    return std::unexpected(error("invalid number"));
  }
  if (!at_end() && current() == '.') {
    ++offset_;
    // A point needs at least one digit after it, so "1." is refused; the exponent below has the
    // same rule, which refuses "1e+".
    if (digits() == 0) return std::unexpected(error("invalid number"));
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    ++offset_;
    if (!at_end() && (current() == '+' || current() == '-')) ++offset_;
    if (digits() == 0) return std::unexpected(error("invalid number"));
  }
  return std::string(reinterpret_cast<const char*>(document_.data()) + start, offset_ - start);
}

// What follows the word is not looked at. After "nullx" the "x" is still unread, and the next
// structural call reports it.
Status Reader::read_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (current() != expected) return std::unexpected(error("expected ident"));
    ++offset_;
  }
  return {};
}

Status Reader::read_null() {
  auto kind = peek_value();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != ValueKind::Null) return std::unexpected(error("expected `null`"));
  return read_literal("null");
}

// Skipping still parses in full, so malformed JSON is an error even inside a value that nobody
// uses.
Status Reader::skip_value() {
  auto kind = peek_value();
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case ValueKind::Object: {
      if (auto begun = begin_object(); !begun) return begun;
      for (;;) {
        auto member = next_member();
        if (!member) return std::unexpected(std::move(member.error()));
        // The empty optional means that next_member has already consumed the closing brace.
        if (!*member) return {};
        if (auto value = skip_value(); !value) return value;
      }
    }
    case ValueKind::Array: {
      if (auto begun = begin_array(); !begun) return begun;
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        if (auto value = skip_value(); !value) return value;
      }
    }
    case ValueKind::String: {
      auto text = read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      return {};
    }
    case ValueKind::Number: {
      auto number = read_number();
      if (!number) return std::unexpected(std::move(number.error()));
      return {};
    }
    // peek_value left the offset on the first letter, which settles which of the two words must
    // follow.
    case ValueKind::Boolean: return read_literal(current() == 't' ? "true" : "false");
    case ValueKind::Null: return read_literal("null");
  }
  return {};
}

// Just white space may follow the top-level value; without this call, text after it would go
// unnoticed.
Status Reader::finish() {
  skip_white_space();
  if (!at_end()) return std::unexpected(error("trailing characters"));
  return {};
}

}  // namespace molvane::json
