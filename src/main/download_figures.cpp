/*
 * Turns a download's byte counts and rate into the strings and numbers the window shows, and a
 * failure headline into its hint and button label. Sizes and rates both go through size_text,
 * which rounds in integers, so progress and rate read alike. download_figures takes the time from
 * seconds_left and leaves a string empty when there is nothing to show. The functions keep no
 * state, so a result depends only on the arguments.
 */
#include "main/download_figures.h"

#include <algorithm>
#include <cmath>

#include "main/page_texts.h"

namespace molvane::ui {
namespace {

constexpr std::uint64_t kMebibyte = 1048576;
constexpr std::uint64_t kKibibyte = 1024;

// bytes / unit x 10^decimals rounded to nearest, ties to even, in exact integer arithmetic
// (the quotient of a byte count by a power of two is exact in double precision too).
std::uint64_t rounded_quotient(std::uint64_t bytes, std::uint64_t unit, std::uint64_t scale_by) {
  // Whole units and remainder are scaled apart, so the product with scale_by stays small even for
  // huge byte counts. For 1,572,864 bytes in tenths of a MiB: whole 1, remainder 524,288, giving
  // 10 + 5 = 15, shown as 1.5.
  const std::uint64_t whole = bytes / unit;
  const std::uint64_t scaled_rest = (bytes % unit) * scale_by;
  std::uint64_t result = whole * scale_by + scaled_rest / unit;
  const std::uint64_t rest = scaled_rest % unit;
  // A tie moves up only from an odd result: 1,536 bytes are 1.5 KiB and become 2, while 2,560
  // bytes are 2.5 and stay 2.
  if (rest * 2 > unit || (rest * 2 == unit && result % 2 == 1)) ++result;
  return result;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  // The unit is chosen before rounding, so 1,048,575 bytes give "1024 KB" and one byte more gives
  // "1.0 MB".
  if (bytes >= kMebibyte) {
    const std::uint64_t tenths = rounded_quotient(bytes, kMebibyte, 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + std::string(texts::megabytes);
  }
  return std::to_string(rounded_quotient(bytes, kKibibyte, 1)) + std::string(texts::kilobytes);
}

std::optional<std::uint64_t> seconds_left(const job::Downloading& download) {
  if (!download.total || *download.total == 0 || download.bytes_per_second == 0) return std::nullopt;
  // The subtraction is unsigned; without the comparison, a count past the total would wrap to an
  // enormous remainder.
  const std::uint64_t left = *download.total > download.downloaded ? *download.total - download.downloaded : 0;
  return left / download.bytes_per_second + (left % download.bytes_per_second != 0 ? 1 : 0);
}

DownloadFigures download_figures(const job::Downloading& download) {
  DownloadFigures figures;
  figures.total_known = download.total && *download.total != 0;
  if (figures.total_known) {
    figures.fraction = std::min(static_cast<double>(download.downloaded) / static_cast<double>(*download.total), 1.0);
    // Rounding down keeps 999 of 1,000 bytes at 99 percent instead of announcing 100 early.
    const double percent = std::floor(100.0 * figures.fraction);
    figures.percent = static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
    figures.progress = size_text(download.downloaded) + std::string(texts::of_separator) + size_text(*download.total);
  } else {
    figures.progress = std::string(texts::downloaded_prefix) + size_text(download.downloaded);
  }
  if (download.bytes_per_second != 0) figures.rate = size_text(download.bytes_per_second) + std::string(texts::per_second);
  // Zero seconds left gives no time text, the same as an unknown time.
  if (const auto secs = seconds_left(download); secs && *secs != 0) {
    // Up to 59 the seconds are shown; from 60 on, minutes rounded up, so 60 gives 1 and 61 gives
    // 2.
    const std::string amount = *secs <= 59 ? std::to_string(*secs) + std::string(texts::seconds_unit)
                                           : std::to_string((*secs + 59) / 60) + std::string(texts::minutes_unit);
    figures.time = std::string(texts::remaining_prefix) + amount;
  }
  // A time exists only when the rate is not 0, so the separator always has a rate before it.
  figures.combined = figures.time.empty() ? figures.rate
                                          : figures.rate + std::string(texts::figure_separator) + figures.time;
  return figures;
}

std::string_view failure_hint(std::string_view headline_text) {
  if (headline_text == headline::downloading) return texts::hint_download;
  if (headline_text == headline::connecting) return texts::hint_connecting;
  if (headline_text == headline::verifying) return texts::hint_verifying;
  if (headline_text == headline::busy) return texts::hint_busy;
  return texts::hint_other;
}

std::string_view failure_primary_label(std::string_view headline_text, bool update_mode) {
  if (headline_text == headline::downloading) return texts::resume_download_button;
  return texts::retry_button.pick(update_mode);
}

}  // namespace molvane::ui
