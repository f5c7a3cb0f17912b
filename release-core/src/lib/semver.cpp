/*
 * Parses, prints and orders semantic versions. The parser walks the text once from left to right:
 * three core numbers, then an optional pre-release list, then optional build metadata, and the
 * first fault ends it with an error quoting the whole text. Comparison works on the parsed fields,
 * with numeric identifiers kept as strings so that their length has no limit. The minimum client
 * check builds on that comparison.
 */
#include "molvane/semver.h"

#include <algorithm>

namespace molvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
// The empty case is excluded by hand because all_of is true for an empty range.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

SetupError version_error(std::string_view text, std::string_view what) {
  std::string message = "invalid semantic version \"";
  message += text;
  message += "\": ";
  message += what;
  return invalid_data(std::move(message));
}

// Reads one numeric core part up to `stop` (or the end); `rest` is left after the part.
Result<std::uint64_t> parse_core_number(std::string_view full, std::string_view& rest,
                                        std::string_view part_name, bool expect_dot) {
  std::size_t length = 0;
  while (length < rest.size() && is_digit(rest[length])) ++length;
  // For "1.x.0" this reports the 'x' while parsing the minor number; for "1." it reports the end
  // of input.
  if (length == 0) {
    std::string what = rest.empty() ? "unexpected end of input while parsing "
                                    : "unexpected character '" + std::string(1, rest[0]) + "' while parsing ";
    return std::unexpected(version_error(full, what + std::string(part_name)));
  }
  const std::string_view digits = rest.substr(0, length);
  // A lone "0" is valid, "01" is not.
  if (digits.size() > 1 && digits[0] == '0')
    return std::unexpected(version_error(full, "invalid leading zero in " + std::string(part_name)));
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value can't wrap. With value 1844674407370955161 a next
    // digit 5 gives exactly the 64-bit maximum and passes; for a digit 6 the limit drops to
    // 1844674407370955160 and the number is refused.
    if (value > (UINT64_MAX - digit) / 10)
      return std::unexpected(version_error(full, std::string(part_name) + " exceeds 64 bits"));
    value = value * 10 + digit;
  }
  rest.remove_prefix(length);
  // Major and minor must be followed by a dot, which is consumed too. After the patch number,
  // `rest` is left for the caller, since a '-', a '+' or the end may follow.
  if (expect_dot) {
    if (rest.empty() || rest[0] != '.') {
      std::string what = rest.empty() ? "unexpected end of input after " : "expected '.' after ";
      return std::unexpected(version_error(full, what + std::string(part_name)));
    }
    rest.remove_prefix(1);
  }
  return value;
}

// Splits a dotted list and checks each identifier. `numeric_rules` is set for pre-release lists
// only, so "1.0.0-01" is refused while "1.0.0+01" is accepted.
Result<std::vector<std::string>> parse_identifiers(std::string_view full, std::string_view list,
                                                   bool numeric_rules, std::string_view list_name) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = list.find('.', start);
    const std::string_view id = list.substr(start, dot == std::string_view::npos ? list.npos : dot - start);
    // Catches an empty list, "a..b" and also "a.": after a trailing dot the loop runs once more
    // and finds an empty identifier.
    if (id.empty()) return std::unexpected(version_error(full, "empty identifier in " + std::string(list_name)));
    for (char c : id)
      if (!is_identifier_char(c))
        return std::unexpected(version_error(
            full, "unexpected character '" + std::string(1, c) + "' in " + std::string(list_name)));
    if (numeric_rules && all_digits(id) && id.size() > 1 && id[0] == '0')
      return std::unexpected(version_error(full, "invalid leading zero in " + std::string(list_name)));
    identifiers.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return identifiers;
}

// Numeric identifiers compare by value (long digit strings included), lower than others.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer digit string is the larger number, so "9" is below "10"
    // with no conversion that could overflow. "0" becomes empty and so sorts below every other
    // value.
    const auto strip = [](std::string_view s) {
      const std::size_t first = s.find_first_not_of('0');
      return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    const std::string_view sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (const auto c = sa.compare(sb); c != 0) return c <=> 0;
    // Keeps "7" and "007" apart, with the shorter first, so only identical identifiers compare
    // equal.
    return a.size() <=> b.size();  // build metadata may carry leading zeros
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Plain byte order, in which upper case letters come before lower case ones: "Beta" is below
  // "alpha".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i)
    if (const auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // When the shared part is equal the longer list is higher: "alpha" is below "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected(version_error(text, "empty string, expected a semantic version"));
  SemanticVersion version;
  std::string_view rest = text;
  // Each call moves `rest` past what it has read, so the three calls must stay in this order.
  auto major = parse_core_number(text, rest, "major version number", true);
  if (!major) return std::unexpected(std::move(major.error()));
  auto minor = parse_core_number(text, rest, "minor version number", true);
  if (!minor) return std::unexpected(std::move(minor.error()));
  auto patch = parse_core_number(text, rest, "patch version number", false);
  if (!patch) return std::unexpected(std::move(patch.error()));
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  if (!rest.empty() && rest[0] != '-' && rest[0] != '+')
    return std::unexpected(version_error(
        text, "unexpected character '" + std::string(1, rest[0]) + "' after patch version number"));
  // The '+' is located first because it ends the pre-release list. For "1.0.0-rc.1+5" `rest` is
  // "-rc.1+5" and the '+' is at index 5, so the list is the 4 characters "rc.1". In "1.0.0+a-b"
  // the '-' is part of the build metadata, as `rest` does not begin with it.
  const std::size_t plus = rest.find('+');
  if (!rest.empty() && rest[0] == '-') {
    const std::string_view list = rest.substr(1, plus == std::string_view::npos ? rest.npos : plus - 1);
    auto pre = parse_identifiers(text, list, true, "pre-release identifier");
    if (!pre) return std::unexpected(std::move(pre.error()));
    version.pre_release = std::move(*pre);
  }
  // A second '+' ends up inside this list and is refused there as an unexpected character.
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text, rest.substr(plus + 1), false, "build metadata");
    if (!build) return std::unexpected(std::move(build.error()));
    version.build = std::move(*build);
  }
  return version;
}

std::string canonical_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                     std::to_string(version.patch);
  // The lead character goes before the first identifier only and dots before the others; an empty
  // list adds nothing, not even the lead.
  const auto append = [&text](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      text += i == 0 ? lead : '.';
      text += ids[i];
    }
  };
  append('-', version.pre_release);
  append('+', version.build);
  return text;
}

// Build metadata takes part as the last criterion, so 1.0.0 is below 1.0.0+1. Two versions are
// therefore equal only when all their fields are the same.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // A pre-release comes before its release: 1.0.0-rc is below 1.0.0. This must be settled before
  // the lists are compared, because there an empty list would count as the lower one.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (const auto c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
  // No build metadata sorts below some; then the lists compare like pre-release lists.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_lists(a.build, b.build);
}

bool below_minimum_client(const SemanticVersion& release_version,
                          const std::optional<SemanticVersion>& minimum_client,
                          const SemanticVersion& installed) {
  // The minimum matters only when the release is newer than the installed version. With 1.2.0
  // installed, release 1.5.0 and minimum 1.3.0 the result is true; with 1.5.0 installed it is
  // false whatever the minimum says.
  if (compare_versions(installed, release_version) != std::strong_ordering::less) return false;
  if (!minimum_client) return false;
  return compare_versions(installed, *minimum_client) == std::strong_ordering::less;
}

}  // namespace molvane
