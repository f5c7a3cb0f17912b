// The contract with the payload installer, formed on any host: the names of its two
// progress events, its command line and environment, the step its events show, the
// meaning of its exit code, and the loop that follows it until it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/process_launch.h"
#include "main/job_state.h"
#include "molvane/built_in_names.h"
#include "molvane/setup_error.h"

namespace molvane {

inline constexpr std::string_view kNewerVersionInstalledMessage = "本机已安装较新版本";

inline constexpr std::u16string_view kProgressVariable = u"MOLVANE_SETUP_PROGRESS";
inline constexpr std::u16string_view kEventVariable = u"MOLVANE_SETUP_EVENT";
inline constexpr std::u16string_view kParentTempVariable = u"MOLVANE_SETUP_PARENT_TEMP";
inline constexpr std::u16string_view kParentTmpVariable = u"MOLVANE_SETUP_PARENT_TMP";

// "Local\" + application identifier + ".setup." + process id: the events live in the
// caller's session, and concurrent setup processes never share them.
[[nodiscard]] std::u16string payload_event_base_name(std::u16string_view application_identifier,
                                                     std::uint32_t process_id);
[[nodiscard]] std::u16string writing_event_name(std::u16string_view base_name);    // base + ".writing"
[[nodiscard]] std::u16string finishing_event_name(std::u16string_view base_name);  // base + ".finishing"

// The installer path in quotes, "/S", "/R", then "/UPDATE" in the update flow, or else
// "/D=" and the install location appended verbatim as the last token (no quotes even with
// spaces: the installer reads the rest of the line as the folder). Nothing when the path
// cannot be a program name.
[[nodiscard]] std::optional<std::u16string> payload_command_line(std::u16string_view installer_path, bool update_flow,
                                                                 const std::optional<std::u16string>& install_location);

// The changes to this process's environment the payload gets: no progress variable, the
// event base name, the parent's TEMP and TMP (empty when unset), TEMP and TMP set to the
// runtime directory.
[[nodiscard]] std::vector<EnvironmentChange> payload_environment_changes(
    std::u16string_view event_base_name, std::u16string_view runtime_directory,
    const std::optional<std::u16string>& parent_temp, const std::optional<std::u16string>& parent_tmp);

// Finishing set: Finishing; else writing set: WritingFiles; else Preparing.
[[nodiscard]] InstallStep install_step_from_events(bool writing_set, bool finishing_set);

// 0: success; 4: Busy "另一项 MOLVANE 安装操作正在进行"; 5: "本机已安装较新版本"; else Other
// "安装程序返回 exit code: N", with N in decimal, or "0x" and lowercase hexadecimal when
// the code read as a signed 32-bit number is negative.
[[nodiscard]] Status payload_exit_status(std::uint32_t exit_code);

// A running payload as the follow loop sees it. Every look is without waiting.
class RunningPayload {
 public:
  virtual ~RunningPayload() = default;
  // The exit code once the process has ended, nothing while it runs; a failed wait or
  // exit-code query is the system error.
  [[nodiscard]] virtual Result<std::optional<std::uint32_t>> exit_code() = 0;
  [[nodiscard]] virtual bool writing_set() = 0;
  [[nodiscard]] virtual bool finishing_set() = 0;
  // The pause between two looks (100 ms in the program).
  virtual void pause() = 0;
};

// Follows the payload until it ends, publishing each new step (the last published one is
// Preparing), and maps its exit code. A refused publication (Cancelled) ends the loop at
// once with that error, leaving the payload to run on its own.
[[nodiscard]] Status follow_payload(RunningPayload& payload, JobStateStore& state);

}  // namespace molvane
