// The rule by which a signature's trusted comment names a release: TAB-separated fields,
// the first field with the key carries exactly the expected value, and no later one has it.
#include "molvane/minisign.h"

namespace molvane {

bool trusted_field_matches(std::string_view trusted_comment, std::string_view key, std::string_view expected) {
  // Some signing set-ups write the prefix into the comment itself; read past it once.
  constexpr std::string_view prefix = "trusted comment: ";
  if (trusted_comment.size() > 16 && trusted_comment.starts_with(prefix)) trusted_comment.remove_prefix(prefix.size());

  bool found = false;
  for (std::size_t start = 0;;) {
    const std::size_t end = trusted_comment.find('\t', start);
    const std::string_view field = trusted_comment.substr(start, end == std::string_view::npos ? end : end - start);
    if (field.starts_with(key)) {
      if (found || field.substr(key.size()) != expected) return false;
      found = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

}  // namespace molvane
