#include "main/update_request.h"

#include <cstdlib>

namespace molvane {
namespace {
std::optional<UpdateRequest> g_update_request;
bool g_update_request_set = false;
}  // namespace

void set_update_request(std::optional<UpdateRequest> request) {
  // A second write would race the threads that read it freely.
  if (g_update_request_set) std::abort();
  g_update_request = std::move(request);
  g_update_request_set = true;
}

const std::optional<UpdateRequest>& update_request() { return g_update_request; }

}  // namespace molvane
