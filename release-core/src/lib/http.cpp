/*
 * Builds the header lines and the path with query for an HTTP request.
 */
#include "molvane/http.h"

namespace molvane {

std::string request_header_block(std::uint64_t resume_offset) {
  std::string block = "Accept-Encoding: identity\r\n";
  // Offset 500 gives "bytes=500-", from byte 500 to the end; offset 0 asks for the whole file.
  if (resume_offset != 0) block += "Range: bytes=" + std::to_string(resume_offset) + "-\r\n";
  return block;
}

std::string request_object_name(const Url& address) {
  std::string name = address.pathname();
  if (const auto query = address.query()) {
    name += '?';
    name += *query;
  }
  return name;
}

}  // namespace molvane
