// The figures of the download page: percentage, sizes, rate and remaining time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/job_state.h"

namespace molvane::ui {

// At least 1 MiB: MiB with one decimal and " MB"; below: whole KiB and " KB". Rounded to
// the nearest value, ties to even (512 bytes are 0 KB, 1,572,864 bytes 1.5 MB).
[[nodiscard]] std::string size_text(std::uint64_t bytes);

struct DownloadFigures {
  bool total_known = false;   // present and not 0
  double fraction = 0;        // downloaded / total, at most 1 (known total only)
  std::uint32_t percent = 0;  // floor(100 x fraction) (known total only)
  std::string progress;       // "512 KB / 1.0 MB", or "已下载 512 KB"
  std::string rate;           // "256 KB/s", or empty when the rate is 0
  std::string time;           // "剩余约 2 秒", or empty
  std::string combined;       // rate and time joined by the separator, or the rate alone
};

[[nodiscard]] DownloadFigures download_figures(const job::Downloading& download);

// Whole seconds left, rounded up; nothing without a known total or a rate.
[[nodiscard]] std::optional<std::uint64_t> seconds_left(const job::Downloading& download);

// The failure page's hint and main-button label, chosen by the headline text.
[[nodiscard]] std::string_view failure_hint(std::string_view headline);
[[nodiscard]] std::string_view failure_primary_label(std::string_view headline, bool update_mode);

}  // namespace molvane::ui
