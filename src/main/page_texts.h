// Every text the window shows, byte for byte, with the install-mode and update-mode
// variants side by side (the failure headlines are the job state's, main/job_state.h).
// The fonts hold every character of every string in the window's code (src/main and
// src/surface), and the build fails when one of them lacks such a character.
#pragma once

#include <string_view>

namespace molvane::texts {

struct ModeText {
  std::string_view install;
  std::string_view update;
  [[nodiscard]] constexpr std::string_view pick(bool update_mode) const { return update_mode ? update : install; }
};

inline constexpr std::string_view window_title_install = "MOLVANE 安装程序";
inline constexpr std::string_view window_title_update = "MOLVANE 更新程序";
inline constexpr std::string_view brand_line = "Windows 桌面端";

inline constexpr ModeText welcome_title{"安装 MOLVANE", "更新 MOLVANE"};
inline constexpr ModeText welcome_subtitle{"安装完成后，客户端将自动打开。", "更新完成后，客户端将自动重启。"};
inline constexpr std::string_view change_location = "更改";
inline constexpr std::string_view consent_part1 = "我已阅读并同意";
inline constexpr std::string_view consent_part2 = "服务条款";
inline constexpr std::string_view consent_part3 = "与";
inline constexpr std::string_view consent_part4 = "隐私政策";
inline constexpr ModeText start_button{"开始安装", "开始更新"};

inline constexpr std::string_view connecting_title = "正在连接服务器";
inline constexpr std::string_view connecting_detail = "正在获取最新版本信息…";

inline constexpr std::string_view downloading_title = "正在下载 MOLVANE";
inline constexpr ModeText downloading_note{"下载完成后将自动校验并安装。", "下载完成后将自动校验并更新。"};

inline constexpr std::string_view verifying_title = "正在校验安装包";
inline constexpr std::string_view verifying_detail = "正在检查文件完整性和签名，请稍候。";

inline constexpr ModeText installing_title[3] = {
    {"正在准备安装", "正在准备更新"}, {"正在安装 MOLVANE", "正在更新 MOLVANE"}, {"正在完成安装", "正在完成更新"}};
inline constexpr ModeText installing_step_label[3] = {
    {"准备安装", "准备更新"}, {"写入客户端文件", "写入客户端文件"}, {"完成安装", "完成更新"}};
inline constexpr std::string_view installing_step_number[3] = {"1", "2", "3"};
inline constexpr ModeText installing_note{"完成后将自动打开客户端。", "完成后将自动重启客户端。"};

inline constexpr ModeText already_current_headline{"已安装较新版本", "已是最新版本"};
inline constexpr ModeText already_current_message{"本机已有较新版本的 MOLVANE，无需再次安装。",
                                                  "当前已是最新版本，无需更新。"};
inline constexpr std::string_view close_button = "关闭";

inline constexpr ModeText completed_headline{"安装完成", "更新完成"};
inline constexpr ModeText completed_message{"MOLVANE 已就绪，客户端将自动打开。", "MOLVANE 已更新，客户端将自动重启。"};
inline constexpr std::string_view completed_button = "完成并关闭";

inline constexpr std::string_view resume_download_button = "继续下载";
inline constexpr ModeText retry_button{"重试安装", "重试更新"};

inline constexpr std::string_view hint_download = "请检查网络连接，重试后会继续下载。";
inline constexpr std::string_view hint_connecting = "请检查网络连接或稍后重试。";
inline constexpr std::string_view hint_verifying = "请重新下载安装包后再试。";
inline constexpr std::string_view hint_busy = "请等待当前操作结束后再重试。";
inline constexpr std::string_view hint_other = "请关闭正在运行的客户端后重试。";

// Pieces of the download figures.
inline constexpr std::string_view downloaded_prefix = "已下载 ";
inline constexpr std::string_view of_separator = " / ";
inline constexpr std::string_view percent_sign = "%";
inline constexpr std::string_view per_second = "/s";
inline constexpr std::string_view megabytes = " MB";
inline constexpr std::string_view kilobytes = " KB";
inline constexpr std::string_view seconds_unit = " 秒";
inline constexpr std::string_view minutes_unit = " 分钟";
inline constexpr std::string_view remaining_prefix = "剩余约 ";
inline constexpr std::string_view figure_separator = "  ·  ";

// The folder picker's title and the reasons a session end is held back.
inline constexpr std::string_view picker_title = "选择安装位置";
inline constexpr ModeText shutdown_block_reason{"正在安装 MOLVANE，请勿关机", "正在更新 MOLVANE，请勿关机"};

}  // namespace molvane::texts
