// Texts a screen reader hears but the window never draws: names of elements drawn as
// glyphs, and the names of the default actions.
#pragma once

#include <string_view>

namespace molvane::texts {

inline constexpr std::string_view minimize_name = "最小化";
inline constexpr std::string_view install_location_name = "安装位置";
inline constexpr std::string_view press_action = "按下";
inline constexpr std::string_view check_action = "勾选";
inline constexpr std::string_view uncheck_action = "取消勾选";

}  // namespace molvane::texts
