/*
 * Builds SetupError values: make_error sets the code to 0, while os_error_from_text keeps the
 * system's code both as a field and in the message.
 */
#include "molvane/setup_error.h"

#include <utility>

namespace molvane {

SetupError make_error(ErrorKind kind, std::string message) {
  return SetupError{kind, std::move(message), 0};
}

SetupError invalid_data(std::string_view message) {
  return make_error(ErrorKind::InvalidData, std::string(message));
}

SetupError os_error_from_text(std::uint32_t code, std::string_view system_text, ErrorKind kind) {
  // With code 5, "Access is denied.\r\n" becomes "Access is denied. (os error 5)".
  while (!system_text.empty()) {
    const char last = system_text.back();
    if (last != '\r' && last != '\n' && last != ' ' && last != '\t') break;
    system_text.remove_suffix(1);
  }
  std::string message(system_text);
  message += " (os error ";
  message += std::to_string(code);
  message += ')';
  return SetupError{kind, std::move(message), code};
}

}  // namespace molvane
