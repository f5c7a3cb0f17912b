/*
 * Checks the figures shown for a download, the texts of the failure page and the byte lengths of
 * fixed page texts. Sizes, percentage, rate and remaining time are computed from a total that may
 * be absent, the bytes received and the bytes per second. The edge cases cover ties in rounding,
 * missing or exceeded totals and a rate of zero.
 */
#include "main/download_figures.h"

#include <gtest/gtest.h>

#include "main/page_texts.h"

namespace molvane::ui {
namespace {

TEST(DownloadFigures, SizeTextRoundsToNearestTiesToEven) {
  struct Case { std::uint64_t bytes; std::string_view text; };
  // The unit is chosen from the byte count before rounding, so 1048575 still reads "1024 KB". Ties
  // go to the even number: 1.5 KB gives 2, and 2.5 KB gives 2 as well. MB is the largest unit,
  // whatever the size.
  constexpr Case kCases[] = {
      {0, "0 KB"},          {512, "0 KB"},           {513, "1 KB"},          {1000, "1 KB"},
      {1536, "2 KB"},       {2560, "2 KB"},          {524288, "512 KB"},     {1048575, "1024 KB"},
      {1048576, "1.0 MB"},  {1572864, "1.5 MB"},     {1101004, "1.0 MB"},    {1101005, "1.1 MB"},
      {1310720, "1.2 MB"},  {1835008, "1.8 MB"},     {104857600, "100.0 MB"}, {1099511627776, "1048576.0 MB"},
  };  // 1101004.8 bytes are 1.05 MiB; 1.25 and 1.75 MiB are exact ties, rounded to even
  for (const auto& c : kCases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(DownloadFigures, HalfOfOneMebibyteAtQuarterMebibytePerSecond) {
  const auto figures = download_figures({1048576, 524288, 262144});
  EXPECT_TRUE(figures.total_known);
  EXPECT_EQ(figures.percent, 50u);
  EXPECT_EQ(figures.progress, "512 KB / 1.0 MB");
  EXPECT_EQ(figures.rate, "256 KB/s");
  EXPECT_EQ(figures.time, "剩余约 2 秒");
  EXPECT_EQ(figures.combined, "256 KB/s  ·  剩余约 2 秒");
}

TEST(DownloadFigures, RemainingTimeInSecondsThenWholeMinutesRoundedUp) {
  struct Case { std::uint64_t left, rate; std::string_view time; };
  // Minutes start at 60 seconds and round up, so 61 seconds read as 2 minutes, and so do 100 MiB
  // at 1 MiB per second. One byte at 1000 per second still reads as 1 second, and nothing left
  // gives no text.
  constexpr Case kCases[] = {
      {59, 1, "剩余约 59 秒"},   {60, 1, "剩余约 1 分钟"},        {61, 1, "剩余约 2 分钟"},
      {100 * 1048576ull, 1048576, "剩余约 2 分钟"}, {1, 1000, "剩余约 1 秒"}, {0, 1000, ""},
  };
  for (const auto& c : kCases) {
    const std::uint64_t total = 1'000'000'000;
    EXPECT_EQ(download_figures({total, total - c.left, c.rate}).time, c.time) << c.left << " at " << c.rate;
  }
}

TEST(DownloadFigures, AbsentZeroAndExceededTotals) {
  // A total of 0 must behave exactly like no total: no time can be worked out, and the combined
  // line is the rate alone, without a separator.
  for (const std::optional<std::uint64_t> total : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
    const auto figures = download_figures({total, 2048, 1024});
    EXPECT_FALSE(figures.total_known);
    EXPECT_EQ(figures.progress, "已下载 2 KB");
    EXPECT_EQ(figures.time, "");
    EXPECT_EQ(figures.combined, "1 KB/s");
  }
  // More bytes than announced hold the fraction at 1.0 and leave no remaining time. A rate of 10
  // bytes per second is still shown, rounded to 0 KB.
  const auto over = download_figures({1000, 5000, 10});
  EXPECT_EQ(over.percent, 100u);
  EXPECT_EQ(over.fraction, 1.0);
  EXPECT_EQ(over.time, "");
  EXPECT_EQ(over.combined, "0 KB/s");
  EXPECT_EQ(download_figures({1000, 999, 0}).combined, "");
  // 99.9% is cut down, not rounded, so an unfinished download does not show 100.
  EXPECT_EQ(download_figures({1000, 999, 0}).percent, 99u);
}

TEST(FailurePage, HintsAndLabelsByHeadline) {
  struct Case { std::string_view headline, hint, install_label, update_label; };
  // Only the download headline keeps one label in both modes, because its retry continues the
  // download; the others name the install or the update.
  const Case kCases[] = {
      {headline::downloading, "请检查网络连接，重试后会继续下载。", "继续下载", "继续下载"},
      {headline::connecting, "请检查网络连接或稍后重试。", "重试安装", "重试更新"},
      {headline::verifying, "请重新下载安装包后再试。", "重试安装", "重试更新"},
      {headline::busy, "请等待当前操作结束后再重试。", "重试安装", "重试更新"},
      {headline::install_unfinished, "请关闭正在运行的客户端后重试。", "重试安装", "重试更新"},
      {headline::update_unfinished, "请关闭正在运行的客户端后重试。", "重试安装", "重试更新"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(failure_hint(c.headline), c.hint) << c.headline;
    EXPECT_EQ(failure_primary_label(c.headline, false), c.install_label) << c.headline;
    EXPECT_EQ(failure_primary_label(c.headline, true), c.update_label) << c.headline;
  }
  // Recognised by the bytes of the text, not by where it is stored.
  const std::string copy(headline::downloading);
  EXPECT_EQ(failure_hint(copy), texts::hint_download);
}

// Lengths are in UTF-8 bytes, so a file read in another encoding or a changed character tends to
// show up here. The five characters of the completed button take 3 bytes each, 15 in all; the
// separator is four spaces and a 2-byte dot, 6 in all.
TEST(PageTexts, ByteLengths) {
  struct Case { std::string_view text; std::size_t bytes; };
  const Case kCases[] = {
      {texts::brand_line, 17}, {texts::welcome_title.install, 14}, {texts::welcome_subtitle.update, 45},
      {texts::consent_part1, 21}, {texts::connecting_detail, 33}, {texts::downloading_note.install, 42},
      {texts::verifying_detail, 51}, {texts::installing_title[1].update, 20}, {texts::installing_note.install, 36},
      {texts::already_current_headline.install, 21}, {texts::already_current_headline.update, 18},
      {texts::already_current_message.install, 59}, {texts::already_current_message.update, 42},
      {texts::completed_message.install, 47}, {texts::completed_button, 15}, {texts::hint_download, 51},
      {texts::hint_connecting, 39}, {texts::hint_verifying, 36}, {texts::hint_busy, 42}, {texts::hint_other, 45},
      {texts::figure_separator, 6},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.text.size(), c.bytes) << c.text;
}

}  // namespace
}  // namespace molvane::ui
