/*
 * Decodes the bytes of a release manifest into a ManifestRecord, stopping at the first error. One
 * Reader passes through the document once, and all functions here share its position, so each must
 * consume exactly its own value. decode_record handles the shape of a record, in object or array
 * form, and calls back with a field index whenever a value is due. decode_manifest and
 * decode_package supply those callbacks, and decode_platforms connects them by decoding one
 * package for each key.
 */
#include "lib/manifest_decode.h"

#include <array>
#include <functional>

#include "molvane/json_reader.h"

namespace molvane::manifest_detail {
namespace {

using json::Reader;
using json::ValueKind;

// Both records have this many fields, and the message for a short array spells out the 4 as well,
// so the two must change together.
constexpr std::size_t kRecordFields = 4;

// The `required` flag counts in the object form alone; the array form needs a value in each
// position.
struct Field {
  std::string_view name;
  bool required;
};

// The offset is passed in, so the error can point at the start of a value even if reading has
// moved on.
SetupError type_error(const Reader& reader, std::size_t at, ValueKind found, std::string_view expected) {
  return reader.error_at(at, "invalid type: " + std::string(json::kind_name(found)) + ", expected " + std::string(expected));
}

// The kind is checked before reading, so a number in place of a string is reported as a type error
// that names what was found.
Result<std::string> read_text(Reader& reader) {
  auto kind = reader.peek_value();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != ValueKind::String) return std::unexpected(type_error(reader, reader.offset(), *kind, "a string"));
  return reader.read_string();
}

// An explicit null gives the same empty optional that the field has when an object leaves it out.
Result<std::optional<std::string>> read_optional_text(Reader& reader) {
  auto kind = reader.peek_value();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == ValueKind::Null) {
    if (auto null = reader.read_null(); !null) return std::unexpected(std::move(null.error()));
    return std::optional<std::string>{};
  }
  auto text = read_text(reader);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::uint64_t>> read_optional_u64(Reader& reader) {
  auto kind = reader.peek_value();
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Taken after peek_value has skipped white space, so it marks the first character of the number.
  // The range error below needs it, because by then the number has been consumed.
  const std::size_t start = reader.offset();
  if (*kind == ValueKind::Null) {
    if (auto null = reader.read_null(); !null) return std::unexpected(std::move(null.error()));
    return std::optional<std::uint64_t>{};
  }
  if (*kind != ValueKind::Number) return std::unexpected(type_error(reader, start, *kind, "an unsigned 64-bit integer"));
  auto number = reader.read_number();
  if (!number) return std::unexpected(std::move(number.error()));
  // The grammar has already refused leading zeros; what is left is sign, fraction, exponent, range.
  std::uint64_t value = 0;
  bool fits = !number->empty();
  for (char c : *number) {
    // Characters below '0' wrap to huge unsigned values and letters land above 9, so the single
    // test `digit > 9` catches sign, point and exponent. "-0", "1.0" and "1e3" are therefore all
    // refused.
    const auto digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying. The maximum is 18446744073709551615: with value
    // 1844674407370955161 a final digit 5 still fits, while a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (digit > 9 || value > (UINT64_MAX - digit) / 10) {
      fits = false;
      break;
    }
    value = value * 10 + digit;
  }
  if (!fits) return std::unexpected(reader.error_at(start, "invalid value: " + *number + ", expected an unsigned 64-bit integer"));
  return std::optional<std::uint64_t>(value);
}

// Reads one record in object or array form; decode_field reads the value of field i.
Status decode_record(Reader& reader, std::string_view record_name, const std::array<Field, kRecordFields>& fields,
                     const std::function<Status(std::size_t)>& decode_field) {
  auto kind = reader.peek_value();
  if (!kind) return std::unexpected(std::move(kind.error()));
  // In array form a value's position decides its field, in the order of the `fields` table.
  // Optional values cannot be left out, but they can be null.
  if (*kind == ValueKind::Array) {
    if (auto begun = reader.begin_array(); !begun) return begun;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more)
        return std::unexpected(reader.error("invalid length " + std::to_string(i) + ", expected a " +
                                            std::string(record_name) + " array of 4 values"));
      if (auto field = decode_field(i); !field) return field;
    }
    // This call also consumes the closing bracket. Without it a fifth value would go unnoticed and
    // the array would stay open in the reader.
    auto more = reader.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return std::unexpected(reader.error("trailing characters"));
    return {};
  }
  if (*kind != ValueKind::Object)
    return std::unexpected(type_error(reader, reader.offset(), *kind, "a " + std::string(record_name) + " object or array"));

  if (auto begun = reader.begin_object(); !begun) return begun;
  std::array<bool, kRecordFields> seen{};
  for (;;) {
    auto member = reader.next_member();
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member) break;
    std::size_t index = 0;
    while (index < fields.size() && fields[index].name != **member) ++index;
    // Unknown members are skipped, so a manifest may carry additional fields, but their values
    // must still be valid JSON.
    if (index == fields.size()) {
      if (auto skipped = reader.skip_value(); !skipped) return skipped;
      continue;
    }
    // Checked before the value is decoded, so a repeated field cannot replace the first one.
    if (seen[index]) return std::unexpected(reader.error("duplicate field `" + **member + "`"));
    seen[index] = true;
    if (auto field = decode_field(index); !field) return field;
  }
  // Absence is certain only after the closing brace. If several required fields are missing, the
  // first in table order is named.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i])
      return std::unexpected(reader.error("missing field `" + std::string(fields[i].name) + "`"));
  return {};
}

Result<PackageRecord> decode_package(Reader& reader) {
  // The order of this table fixes the indices in the switch below and the positions in the array
  // form, so the three must change together.
  static constexpr std::array<Field, kRecordFields> fields = {
      {{"url", true}, {"signature", true}, {"sha256", false}, {"size", false}}};
  // Stays empty until field 0 has been decoded.
  std::optional<Url> url;
  std::string signature;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
  auto decoded = decode_record(reader, "package", fields, [&](std::size_t index) -> Status {
    switch (index) {
      case 0: {
        auto text = read_text(reader);
        if (!text) return std::unexpected(std::move(text.error()));
        auto parsed = parse_url(*text);
        // A malformed address fails the whole manifest, even for a platform that is not used
        // later.
        if (!parsed) return std::unexpected(reader.error(parsed.error().message));
        url = std::move(*parsed);
        return {};
      }
      case 1: {
        auto text = read_text(reader);
        if (!text) return std::unexpected(std::move(text.error()));
        signature = std::move(*text);
        return {};
      }
      case 2: {
        auto text = read_optional_text(reader);
        if (!text) return std::unexpected(std::move(text.error()));
        sha256 = std::move(*text);
        return {};
      }
      // Index 3, the size; decode_record passes no index beyond the table.
      default: {
        auto number = read_optional_u64(reader);
        if (!number) return std::unexpected(std::move(number.error()));
        size = *number;
        return {};
      }
    }
  });
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // `url` holds a value here, because decode_record succeeds only if the required field 0 was
  // decoded, in either form.
  return PackageRecord{std::move(*url), std::move(signature), std::move(sha256), size};
}

// Every entry is decoded, used or not; a repeated key keeps the later entry.
Result<std::map<std::string, PackageRecord>> decode_platforms(Reader& reader) {
  // Unlike the two records, the map has no array form, since its keys are free names.
  auto kind = reader.peek_value();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != ValueKind::Object)
    return std::unexpected(type_error(reader, reader.offset(), *kind, "a map of platform packages"));
  if (auto begun = reader.begin_object(); !begun) return std::unexpected(std::move(begun.error()));
  std::map<std::string, PackageRecord> platforms;
  for (;;) {
    auto key = reader.next_member();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return platforms;
    auto package = decode_package(reader);
    if (!package) return std::unexpected(std::move(package.error()));
    platforms.insert_or_assign(std::move(**key), std::move(*package));
  }
}

}  // namespace

Result<ManifestRecord> decode_manifest(std::span<const std::uint8_t> document) {
  // As in decode_package, the table order must match the switch below and the array form: version,
  // min_client, notes, platforms.
  static constexpr std::array<Field, kRecordFields> fields = {
      {{"version", true}, {"min_client", false}, {"notes", false}, {"platforms", true}}};
  Reader reader(document);
  ManifestRecord manifest;
  auto decoded = decode_record(reader, "manifest", fields, [&](std::size_t index) -> Status {
    switch (index) {
      case 0: {
        auto text = read_text(reader);
        if (!text) return std::unexpected(std::move(text.error()));
        // The version is parsed while decoding, so a ManifestRecord that is returned holds a
        // version that was parsed from the document.
        auto version = parse_semantic_version(*text);
        if (!version) return std::unexpected(reader.error(version.error().message));
        manifest.version = std::move(*version);
        return {};
      }
      case 1: {
        auto text = read_optional_text(reader);
        if (!text) return std::unexpected(std::move(text.error()));
        manifest.min_client = std::move(*text);
        return {};
      }
      case 2: {
        auto text = read_optional_text(reader);
        if (!text) return std::unexpected(std::move(text.error()));
        manifest.notes = std::move(*text);
        return {};
      }
      // Index 3, the platforms map, whose entries run through decode_record again on the same
      // reader.
      default: {
        auto platforms = decode_platforms(reader);
        if (!platforms) return std::unexpected(std::move(platforms.error()));
        manifest.platforms = std::move(*platforms);
        return {};
      }
    }
  });
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // decode_record stops right after the closing brace or bracket, so this is what refuses anything
  // but white space behind the manifest.
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return manifest;
}

}  // namespace molvane::manifest_detail
