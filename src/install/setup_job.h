// The setup job's own decisions, on any host: which flow a release and an installed
// version call for, the release's cache key and installer name, and the retried deletion
// of the installer after the payload ran.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/update_request.h"
#include "molvane/byte_source.h"
#include "molvane/manifest.h"
#include "molvane/semver.h"
#include "molvane/setup_error.h"

namespace molvane {

inline constexpr std::string_view kNoReleaseMessage = "服务器暂时没有安装包";
inline constexpr std::string_view kBelowMinimumClientMessage = "当前客户端版本未达到此更新的最低要求";
inline constexpr std::string_view kReleaseChangedMessage = "发布版本已变化，请重新检查更新";
inline constexpr std::string_view kNoInstalledClientMessage = "找不到已安装的 MOLVANE";

inline constexpr int kInstallerDeletionAttempts = 20;
inline constexpr int kInstallerDeletionPauseMilliseconds = 100;

enum class JobFlow {
  Install,         // the whole package with the chosen folder (window mode)
  Update,          // "/UPDATE", with the installed client as a delta base (update mode)
  AlreadyCurrent,  // nothing to do
};

// Steps 6 and 7 of the job: the minimum-client refusal (both modes), then update mode's
// target check (all five parts, build metadata included) or window mode's reinstall rule.
[[nodiscard]] Result<JobFlow> decide_job_flow(const VerifiedRelease& release,
                                              const std::optional<SemanticVersion>& installed,
                                              const std::optional<UpdateRequest>& update);

// SHA-256 of the release's signature text, 64 lowercase hexadecimal digits: it names the
// release's cache directory, so a re-signed release gets a new one.
[[nodiscard]] std::string release_cache_key(const VerifiedRelease& release);

// "MOLVANE-" + canonical version text + ".exe".
[[nodiscard]] std::string installer_file_name(const SemanticVersion& version);

// Step 15: runs the payload and, when it succeeded, the registration check, and only then
// closes `installer`. The verified installer stays open (read only, others limited to
// reading) from the acquisition until the registration has been checked, so nobody can
// change or replace the file while it runs or before the result is judged. The first
// error of the two is the result.
[[nodiscard]] Status run_payload_holding_installer(std::unique_ptr<RandomAccessFile> installer,
                                                   const std::function<Status()>& run_payload,
                                                   const std::function<Status()>& verify_registration);

// Runs `attempt` up to 20 times while it fails, calling `pause` between two attempts (19
// pauses at most); the last failure is the result. A NotFound failure (the installer, or a
// folder on its way, is missing) counts as deleted.
[[nodiscard]] Status retry_installer_deletion(const std::function<Status()>& attempt,
                                              const std::function<void()>& pause);

}  // namespace molvane
