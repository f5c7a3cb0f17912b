// What every part of the program says when another setup operation is running: the
// machine-wide lock is held elsewhere, or the payload installer reported one.
#pragma once

#include <string_view>

namespace molvane {

inline constexpr std::string_view kSetupBusyMessage = "另一项 MOLVANE 安装操作正在进行";

}  // namespace molvane
