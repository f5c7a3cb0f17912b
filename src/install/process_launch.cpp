#include "install/process_launch.h"

#include <algorithm>

namespace molvane {
namespace {

char16_t upper_ascii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool names_equal(std::u16string_view a, std::u16string_view b) { return compare_environment_names(a, b) == 0; }

}  // namespace

std::u16string quote_argument(std::u16string_view argument, Quoting quoting) {
  // The split ends an unquoted argument at a space or tab; a line feed or vertical tab is
  // quoted as well, as the C runtime's own quoting does.
  const bool plain = !argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos;
  if (quoting == Quoting::WhenNeeded && plain) return std::u16string(argument);
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a quote: there each one is doubled, and one more
    // escapes the quote itself.
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');  // before the closing quote
  out += u'"';
  return out;
}

std::optional<std::u16string> quote_program_name(std::u16string_view program) {
  if (program.find_first_of(std::u16string_view(u"\"\0", 2)) != std::u16string_view::npos) return std::nullopt;
  std::u16string out = u"\"";
  out.append(program).push_back(u'"');
  return out;
}

std::optional<std::u16string> build_command_line(std::u16string_view program,
                                                 std::span<const std::u16string> arguments) {
  auto out = quote_program_name(program);
  if (!out) return std::nullopt;
  for (const std::u16string& argument : arguments) out->append(u" ").append(quote_argument(argument));
  return out;
}

std::vector<std::u16string> environment_entries(std::u16string_view block) {
  std::vector<std::u16string> out;
  while (!block.empty() && block.front() != u'\0') {
    const std::size_t end = block.find(u'\0');
    out.emplace_back(block.substr(0, end));
    if (end == std::u16string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return out;
}

std::u16string_view environment_name(std::u16string_view entry) {
  // The search starts after the first character, so "=C:=C:\x" has the name "=C:".
  const std::size_t equals = entry.empty() ? std::u16string_view::npos : entry.find(u'=', 1);
  return entry.substr(0, equals);
}

int compare_environment_names(std::u16string_view a, std::u16string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t left = upper_ascii(a[i]), right = upper_ascii(b[i]);
    if (left != right) return left < right ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::u16string build_environment_block(std::span<const std::u16string> entries,
                                       std::span<const EnvironmentChange> changes) {
  std::vector<std::u16string> result(entries.begin(), entries.end());
  for (const EnvironmentChange& change : changes) {
    std::erase_if(result, [&](const std::u16string& entry) { return names_equal(environment_name(entry), change.name); });
    if (change.value) result.push_back(change.name + u"=" + *change.value);
  }
  std::stable_sort(result.begin(), result.end(), [](const std::u16string& a, const std::u16string& b) {
    return compare_environment_names(environment_name(a), environment_name(b)) < 0;
  });
  std::u16string block;
  for (const std::u16string& entry : result) block.append(entry).push_back(u'\0');
  if (result.empty()) block.push_back(u'\0');
  block.push_back(u'\0');
  return block;
}

}  // namespace molvane
