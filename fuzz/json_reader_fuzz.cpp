// The JSON reader over any bytes: a typed walk of the whole document and skip_value must
// agree on whether it is well-formed, and every string it hands out is UTF-8.
#include "fuzz_support.h"
#include "molvane/json_reader.h"
#include "molvane/utf.h"

namespace {

using molvane::Status;
using molvane::json::Reader;
using molvane::json::ValueKind;

// Reads the same document with two Readers, one through a recursive typed walk and one through
// skip_value, and stops the run if only one accepts it. walk chooses its read call from
// peek_value; in a container it alternates between asking for the next entry and walking that
// entry's value. An error at any depth returns through every caller, leaving one status per path
// to compare.
Status walk(Reader& reader) {
  auto kind = reader.peek_value();
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case ValueKind::Object: {
      if (auto opened = reader.begin_object(); !opened) return opened;
      while (true) {
        auto member = reader.next_member();
        if (!member) return std::unexpected(std::move(member.error()));
        // For {"a":1} the first pass gets the name and walks 1; the second gets no name, which
        // ends the object.
        if (!*member) return {};
        MOLVANE_FUZZ_EXPECT(molvane::check_utf8(**member).has_value());
        if (auto value = walk(reader); !value) return value;
      }
    }
    case ValueKind::Array: {
      if (auto opened = reader.begin_array(); !opened) return opened;
      while (true) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        if (auto value = walk(reader); !value) return value;
      }
    }
    case ValueKind::String: {
      auto text = reader.read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      MOLVANE_FUZZ_EXPECT(molvane::check_utf8(*text).has_value());
      return {};
    }
    case ValueKind::Number: {
      auto number = reader.read_number();
      if (!number) return std::unexpected(std::move(number.error()));
      MOLVANE_FUZZ_EXPECT(!number->empty());
      return {};
    }
    case ValueKind::Boolean:
    case ValueKind::Null:
      return reader.skip_value();
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = molvane::fuzz::as_span(data, size);

  Reader walker(document);
  auto walked = walk(walker);
  // Runs only after a successful walk, so an earlier error is not overwritten.
  if (walked) walked = walker.finish();

  Reader skipper(document);
  auto skipped = skipper.skip_value();
  if (skipped) skipped = skipper.finish();

  // Only success or failure must match; the two errors may differ.
  MOLVANE_FUZZ_EXPECT(walked.has_value() == skipped.has_value());
  if (!walked) MOLVANE_FUZZ_EXPECT(walked.error().kind == molvane::ErrorKind::InvalidData);
  return 0;
}
