// The embedded fonts hold what the window draws, as DirectWrite sees them: every character
// of every text in the window's sources maps to a glyph in each of the four weights, every
// free-text character (an install path) in the Regular, and a headline or path laid out
// and drawn takes all its glyphs from the embedded fonts, never from a fallback font of
// the system (which would show the build machine's fonts, or boxes on a user's).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main/job_state.h"
#include "molvane/utf.h"
#include "molvane/win32/wide_text.h"
#include "surface/renderer_win32.h"

namespace molvane::surface {
namespace {

#include "drawn_texts.inc"

constexpr int kWeights[] = {400, 500, 600, 700};

std::string hex_list(const std::u32string& code_points) {
  std::string out;
  char buffer[16];
  for (char32_t c : code_points) {
    std::snprintf(buffer, sizeof buffer, " U+%04X", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

// The characters of `text` the face has no glyph for.
std::u32string missing_in(IDWriteFontFace* face, const std::u32string& text) {
  std::vector<UINT32> codes(text.begin(), text.end());
  std::vector<UINT16> glyphs(codes.size());
  EXPECT_EQ(face->GetGlyphIndices(codes.data(), static_cast<UINT32>(codes.size()), glyphs.data()), S_OK);
  std::u32string missing;
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (glyphs[i] == 0) missing.push_back(text[i]);
  return missing;
}

// A renderer on a plain window: DirectWrite and its embedded collection are all we use.
class EmbeddedFonts : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"MolvaneFontTest";
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, L"MolvaneFontTest", L"font test", WS_POPUP, 0, 0, 680, 416, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    auto created = create_renderer(window_, 680, 416, 96, true);
    ASSERT_TRUE(created) << std::hex << created.error();
    renderer_ = std::move(*created);
  }
  void TearDown() override {
    renderer_.reset();
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // The embedded face of one weight, exactly that weight and not a simulated one.
  ComPtr<IDWriteFontFace> face(int weight) {
    ComPtr<IDWriteFontFamily1> family;
    EXPECT_EQ(renderer_->fonts()->GetFontFamily(0, &family), S_OK);
    ComPtr<IDWriteFont> font;
    EXPECT_EQ(family->GetFirstMatchingFont(static_cast<DWRITE_FONT_WEIGHT>(weight), DWRITE_FONT_STRETCH_NORMAL,
                                           DWRITE_FONT_STYLE_NORMAL, &font),
              S_OK);
    EXPECT_EQ(font->GetWeight(), weight);
    EXPECT_EQ(font->GetSimulations(), DWRITE_FONT_SIMULATIONS_NONE);
    ComPtr<IDWriteFontFace> result;
    EXPECT_EQ(font->CreateFontFace(&result), S_OK);
    return result;
  }

  HWND window_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
};

// The weights themselves are checked by face(): each is there, none simulated.
TEST_F(EmbeddedFonts, OneFamily) {
  EXPECT_EQ(renderer_->fonts()->GetFontFamilyCount(), 1u);
  ComPtr<IDWriteFontFamily1> family;
  ASSERT_EQ(renderer_->fonts()->GetFontFamily(0, &family), S_OK);
  ComPtr<IDWriteLocalizedStrings> names;
  ASSERT_EQ(family->GetFamilyNames(&names), S_OK);
  wchar_t name[64] = {};
  ASSERT_EQ(names->GetString(0, name, 64), S_OK);
  EXPECT_STREQ(name, L"Noto Sans SC");
}

TEST_F(EmbeddedFonts, EveryDrawnTextIsInEveryWeight) {
  for (int weight : kWeights) {
    const auto font_face = face(weight);
    ASSERT_NE(font_face, nullptr);
    for (const char* text : kDrawnTexts) {
      const auto missing = missing_in(font_face.Get(), code_points_from_utf8_lossy(text));
      EXPECT_TRUE(missing.empty()) << "weight " << weight << " lacks" << hex_list(missing) << " of \"" << text << '"';
    }
  }
}

TEST_F(EmbeddedFonts, TheRegularHoldsFreeText) {
  const auto font_face = face(400);
  ASSERT_NE(font_face, nullptr);
  const auto missing = missing_in(font_face.Get(), code_points_from_utf8_lossy(kFreeTextCharacters));
  EXPECT_TRUE(missing.empty()) << missing.size() << " free-text characters missing:" << hex_list(missing.substr(0, 40));
}

// Records, for every glyph run DirectWrite draws, whether its font is one of the embedded
// ones (its file comes through the renderer's in-memory loader), its weight, and how many
// of its glyphs are the missing-glyph box.
class GlyphRunRecorder final : public IDWriteTextRenderer {
 public:
  explicit GlyphRunRecorder(IDWriteFontFileLoader* embedded_loader) : embedded_loader_(embedded_loader) {}
  int runs = 0, missing_glyphs = 0;
  std::vector<std::string> foreign_families;  // of the runs drawn with a font of the system
  std::vector<int> weights;

  HRESULT STDMETHODCALLTYPE DrawGlyphRun(void*, FLOAT, FLOAT, DWRITE_MEASURING_MODE, const DWRITE_GLYPH_RUN* run,
                                         const DWRITE_GLYPH_RUN_DESCRIPTION*, IUnknown*) override {
    ++runs;
    for (UINT32 i = 0; i < run->glyphCount; ++i)
      if (run->glyphIndices[i] == 0) ++missing_glyphs;
    UINT32 count = 1;
    ComPtr<IDWriteFontFile> file;
    ComPtr<IDWriteFontFileLoader> loader;
    const bool embedded = SUCCEEDED(run->fontFace->GetFiles(&count, &file)) && count == 1 &&
                          SUCCEEDED(file->GetLoader(&loader)) && same_object(loader.Get(), embedded_loader_);
    ComPtr<IDWriteFontFace3> face3;
    if (FAILED(run->fontFace->QueryInterface(__uuidof(IDWriteFontFace3), reinterpret_cast<void**>(face3.GetAddressOf()))))
      return E_NOINTERFACE;
    weights.push_back(face3->GetWeight());
    if (!embedded) foreign_families.push_back(family_name(face3.Get()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*, IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, BOOL, BOOL,
                                             IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsPixelSnappingDisabled(void*, BOOL* disabled) override {
    *disabled = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentTransform(void*, DWRITE_MATRIX* transform) override {
    *transform = {1, 0, 0, 1, 0, 0};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelsPerDip(void*, FLOAT* pixels_per_dip) override {
    *pixels_per_dip = 1;
    return S_OK;
  }
  // Lives on the test's stack: no reference counting.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(IDWritePixelSnapping) || id == __uuidof(IDWriteTextRenderer)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

 private:
  static std::string family_name(IDWriteFontFace3* face) {
    ComPtr<IDWriteLocalizedStrings> names;
    wchar_t name[128] = {};
    if (FAILED(face->GetFamilyNames(&names)) || FAILED(names->GetString(0, name, 128))) return "(unnamed)";
    return win32::narrow(name);
  }
  static bool same_object(IUnknown* a, IUnknown* b) {
    ComPtr<IUnknown> ua, ub;
    return SUCCEEDED(a->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(ua.GetAddressOf()))) &&
           SUCCEEDED(b->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(ub.GetAddressOf()))) &&
           ua.Get() == ub.Get();
  }
  IDWriteFontFileLoader* embedded_loader_;
};

TEST_F(EmbeddedFonts, HeadlinesAndPathsAreDrawnWithoutAFallbackFont) {
  struct Case {
    std::string_view text;
    TextFormat format;
    int weight;
  };
  const Case cases[] = {
      {headline::busy, TextFormat::HeadlineText, 700},
      {headline::connecting, TextFormat::HeadlineText, 700},
      {headline::downloading, TextFormat::HeadlineText, 700},
      {headline::verifying, TextFormat::HeadlineText, 700},
      {headline::update_unfinished, TextFormat::HeadlineText, 700},
      {headline::install_unfinished, TextFormat::HeadlineText, 700},
      {"C:\\Müller Éditions\\Łódź Ŝŧřőňğ\\MOLVANE", TextFormat::PathText, 400},
      {"D:\\软件\\Ａｂｃ（１）—“测试”\\MOLVANE", TextFormat::PathText, 400},
  };
  for (const Case& c : cases) {
    const std::wstring text = win32::wide(c.text);
    ComPtr<IDWriteTextLayout> layout;
    ASSERT_EQ(renderer_->text_factory()->CreateTextLayout(text.c_str(), static_cast<UINT32>(text.size()),
                                                          renderer_->format(c.format), 1000, 100, &layout),
              S_OK);
    GlyphRunRecorder recorder(renderer_->font_loader());
    ASSERT_EQ(layout->Draw(nullptr, &recorder, 0, 0), S_OK);
    EXPECT_GT(recorder.runs, 0) << c.text;
    EXPECT_TRUE(recorder.foreign_families.empty())
        << c.text << ": drawn partly with " << testing::PrintToString(recorder.foreign_families);
    EXPECT_EQ(recorder.missing_glyphs, 0) << c.text;
    for (int weight : recorder.weights) EXPECT_EQ(weight, c.weight) << c.text;
  }
}

}  // namespace
}  // namespace molvane::surface
