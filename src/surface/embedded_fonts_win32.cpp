/*
 * Unpacks the four font resources on the first call and hands out a reference to that one result
 * from then on. It is all or nothing: one bad font fails the set, and the failure is kept like a
 * success, so later calls do not retry.
 */
#include "surface/embedded_fonts_win32.h"

#include "surface/embedded_assets_win32.h"
#include "surface/font_pack.h"
#include "surface/startup_timing.h"

namespace molvane::surface {
namespace {

Result<FontFiles> unpack_all() {
  // Entry i fills files[i], so this order must stay the one FontFiles documents.
  constexpr Asset kFonts[] = {Asset::RegularFont, Asset::MediumFont, Asset::SemiBoldFont, Asset::BoldFont};
  FontFiles files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto packed = embedded_asset(kFonts[i]);
    if (packed.empty()) return std::unexpected(make_error(ErrorKind::NotFound, "font resource"));
    auto font = unpack_font(packed);
    if (!font) return std::unexpected(std::move(font.error()));
    files[i] = std::move(*font);
  }
  startup_mark(StartupMark::FontsUnpacked);
  return files;
}

}  // namespace

const Result<FontFiles>& embedded_fonts() {
  // Built once, thread-safely, and never freed before the process ends.
  static const Result<FontFiles> fonts = unpack_all();
  return fonts;
}

}  // namespace molvane::surface
