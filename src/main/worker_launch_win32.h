// The setup job's worker thread: started detached, nobody joins it.
#pragma once

#include <optional>
#include <string>

namespace molvane::ui {

// Starts one worker for the install location (none in update mode). The process ends
// when no thread can be created.
void launch_worker(std::optional<std::string> install_location);

}  // namespace molvane::ui
