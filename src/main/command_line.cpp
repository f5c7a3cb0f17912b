#include "main/command_line.h"

namespace molvane {

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> args;
  std::size_t at = 0;
  const auto is_blank = [](char16_t c) { return c == u' ' || c == u'\t'; };

  // The program name follows its own rules: no escapes at all.
  std::u16string program;
  if (at < line.size() && line[at] == u'"') {
    ++at;
    while (at < line.size() && line[at] != u'"') program += line[at++];
    if (at < line.size()) ++at;  // the closing quote
  } else {
    while (at < line.size() && !is_blank(line[at])) program += line[at++];
  }
  args.push_back(std::move(program));

  while (at < line.size() && is_blank(line[at])) ++at;
  if (at >= line.size()) return args;

  std::u16string current;
  std::size_t backslashes = 0;
  int quotes = 0;  // 1 while inside a quoted group
  while (at < line.size()) {
    const char16_t c = line[at];
    if (is_blank(c) && quotes == 0) {
      args.push_back(std::move(current));
      current.clear();
      backslashes = 0;
      while (at < line.size() && is_blank(line[at])) ++at;
      if (at >= line.size()) return args;
      continue;
    }
    if (c == u'\\') {
      current += c;
      ++backslashes;
      ++at;
      continue;
    }
    if (c == u'"') {
      // The backslashes were copied as they came; keep half of them.
      current.resize(current.size() - backslashes / 2);
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        current.back() = u'"';  // the odd backslash becomes the literal quote
      }
      ++at;
      backslashes = 0;
      while (at < line.size() && line[at] == u'"') {
        if (++quotes == 3) {
          current += u'"';
          quotes = 0;
        }
        ++at;
      }
      if (quotes == 2) quotes = 0;
      continue;
    }
    current += c;
    backslashes = 0;
    ++at;
  }
  args.push_back(std::move(current));
  return args;
}

}  // namespace molvane
