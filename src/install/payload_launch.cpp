/*
 * Holds the platform-neutral side of running the payload installer: it forms the strings the
 * payload is started with and interprets what comes back. Event names grow from one base, which
 * also travels in the environment so that both sides can use the same names. While the payload
 * runs, a polling loop turns its two events into install steps and finally its exit code into a
 * status.
 */
#include "install/payload_launch.h"

#include <cstdio>

#include "install/setup_lock.h"

namespace molvane {

// Process id 4321 ends the name in ".setup.4321". The digits are ASCII, so widening them one by
// one is exact.
std::u16string payload_event_base_name(std::u16string_view application_identifier, std::uint32_t process_id) {
  std::u16string out = u"Local\\";
  out.append(application_identifier).append(u".setup.");
  for (const char digit : std::to_string(process_id)) out.push_back(static_cast<char16_t>(digit));
  return out;
}

std::u16string writing_event_name(std::u16string_view base_name) { return std::u16string(base_name) + u".writing"; }

std::u16string finishing_event_name(std::u16string_view base_name) {
  return std::u16string(base_name) + u".finishing";
}

// A folder `D:\My Apps` ends the line with ` /S /R /D=D:\My Apps`. It must stay last, because
// everything after "/D=" is read as the folder. In the update flow a given location is ignored.
std::optional<std::u16string> payload_command_line(std::u16string_view installer_path, bool update_flow,
                                                   const std::optional<std::u16string>& install_location) {
  auto line = quote_program_name(installer_path);
  if (!line) return std::nullopt;
  line->append(u" /S /R");
  if (update_flow) line->append(u" /UPDATE");
  else if (install_location) line->append(u" /D=").append(*install_location);
  return line;
}

// An empty optional as the value takes the variable out of the payload's environment, whereas an
// empty string passes it on as set but empty.
std::vector<EnvironmentChange> payload_environment_changes(std::u16string_view event_base_name,
                                                           std::u16string_view runtime_directory,
                                                           const std::optional<std::u16string>& parent_temp,
                                                           const std::optional<std::u16string>& parent_tmp) {
  const std::u16string runtime(runtime_directory);
  return {
      {std::u16string(kProgressVariable), std::nullopt},
      {std::u16string(kEventVariable), std::u16string(event_base_name)},
      {std::u16string(kParentTempVariable), parent_temp.value_or(u"")},
      {std::u16string(kParentTmpVariable), parent_tmp.value_or(u"")},
      {u"TEMP", runtime},
      {u"TMP", runtime},
  };
}

// Finishing wins even when the writing event was not seen, so the order in which the events were
// set does not matter here.
InstallStep install_step_from_events(bool writing_set, bool finishing_set) {
  if (finishing_set) return InstallStep::Finishing;
  return writing_set ? InstallStep::WritingFiles : InstallStep::Preparing;
}

Status payload_exit_status(std::uint32_t exit_code) {
  switch (exit_code) {
    case 0:
      return {};
    case 4:
      return std::unexpected(make_error(ErrorKind::Busy, std::string(kSetupBusyMessage)));
    case 5:
      return std::unexpected(invalid_data(std::string(kNewerVersionInstalledMessage)));
    default:
      break;
  }
  std::string code;
  // Code 1 is shown as "1", while 0xffffffff is -1 when signed and is shown as "0xffffffff". The
  // longest text, ten characters and a NUL, fits the buffer.
  if (static_cast<std::int32_t>(exit_code) >= 0) {
    code = std::to_string(exit_code);
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(exit_code));
    code = hex;
  }
  return std::unexpected(make_error(ErrorKind::Other, "安装程序返回 exit code: " + code));
}

// The caller must have published Preparing already, because the loop starts from that step and
// does not publish it.
Status follow_payload(RunningPayload& payload, JobStateStore& state) {
  InstallStep published = InstallStep::Preparing;
  while (true) {
    auto ended = payload.exit_code();
    if (!ended) return std::unexpected(std::move(ended.error()));
    // The exit is looked at before the events, so a step set just before the payload ended may go
    // unshown.
    if (*ended) return payload_exit_status(**ended);
    // Read the writing event first: a payload that sets both in between shows Finishing.
    const bool writing = payload.writing_set();
    const InstallStep step = install_step_from_events(writing, payload.finishing_set());
    if (step != published) {
      if (auto shown = state.publish_state(job::Installing{step}); !shown) return shown;
      published = step;
    }
    payload.pause();
  }
}

}  // namespace molvane
