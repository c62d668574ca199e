// Line layout: one line of UTF-8 text with its font runs becomes a DirectWrite text layout, which
// shapes it and hands its glyph runs to the layer's own text renderer, the glyph-run collector,
// while "drawing" it. The collector turns them into the framework's shaped runs with byte offsets.
//
// Sections: UTF-16 positions · the collector · layout_line.
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "vexa-pre-windows/com_object.h"
#include "vexa-pre-windows/direct_write_state.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"
#include "vexa/text_layout.h"
#include "win32/text.h"

namespace vexa::windows {

// ---- UTF-16 positions -------------------------------------------------------------------------------

namespace {

// True for code points UTF-16 can encode: at most 0x10FFFF and outside the surrogate block. For
// example, 0xD800 fails and 0x1F600 passes.
bool fits_utf16(char32_t ch) { return ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF); }

}  // namespace

// Anything that cannot be encoded counts as one unit, which matches encode_utf16 writing U+FFFD in
// its place. Code points from 0x10000 up take a surrogate pair, so U+1F600 counts 2 and U+00E9
// counts 1.
size_t utf16_units(char32_t ch) { return !fits_utf16(ch) || ch < 0x10000 ? 1 : 2; }

// Replaces the contents of `out` rather than appending. The loop has no increment of its own: only
// decode_utf8 moves `i` forward.
void encode_utf16(std::string_view text, std::vector<wchar_t>& out) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    char32_t ch = decode_utf8(text, i);
    if (!fits_utf16(ch)) ch = 0xFFFD;
    if (ch < 0x10000) {
      out.push_back(static_cast<wchar_t>(ch));
    } else {
      // Worked example for U+1F600: 0x1F600 - 0x10000 = 0xF600. The high unit is 0xD800 + (0xF600
      // >> 10) = 0xD83D and the low unit is 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
      ch -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (ch >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (ch & 0x3FF)));
    }
  }
}

namespace {

// ---- the collector ----------------------------------------------------------------------------------

// What layout_line hands to Draw and the collector receives back in every callback.
struct TextRendererContext {
  DirectWriteState& state;
  std::string_view text;
  // The byte cursor into `text` and its UTF-16 twin. Both start at zero, move together and only
  // move forward; glyphs take their byte offsets from here.
  size_t utf8_position = 0;
  size_t utf16_position = 0;
  // One entry per DrawGlyphRun call, in the order Draw delivers them.
  std::vector<ShapedRun> runs;
  // Pen x along the whole line: every glyph advance of every run is summed here, so each run's
  // glyphs start where the previous run ended.
  float width = 0;
  // Left empty when DirectWrite fails on its own, which is how layout_with_direct_write tells the
  // two kinds of failure apart.
  std::string failure;  // the collector's message for a failed callback
};

// Moves the context's byte offset forward to the character at `utf16_target` (or the text's end).
void advance_to_utf16(TextRendererContext& context, size_t utf16_target) {
  // Stops at the end of the text as well, so a target past it cannot read beyond `text`. Because a
  // surrogate pair counts 2, a target in the middle of a pair lands just after that pair.
  while (context.utf16_position < utf16_target && context.utf8_position < context.text.size()) {
    char32_t ch = decode_utf8(context.text, context.utf8_position);
    context.utf16_position += utf16_units(ch);
  }
}

// Any value not handled here maps to normal.
FontStyle framework_style(DWRITE_FONT_STYLE style) {
  switch (style) {
    case DWRITE_FONT_STYLE_OBLIQUE: return FontStyle::oblique;
    case DWRITE_FONT_STYLE_ITALIC: return FontStyle::italic;
    case DWRITE_FONT_STYLE_NORMAL: break;
  }
  return FontStyle::normal;
}

// A DirectWrite text renderer that keeps no per-line state beyond its locale. Everything a single
// Draw needs arrives as the client pointer, a TextRendererContext.
class GlyphRunCollector final : public ComObject<GlyphRunCollector, IDWriteTextRenderer> {
 public:
  explicit GlyphRunCollector(std::wstring locale) : locale_(std::move(locale)) {}

  static bool is_own_interface(REFIID iid) {
    // Both interfaces are answered because IDWriteTextRenderer derives from IDWritePixelSnapping.
    return iid == __uuidof(IDWriteTextRenderer) || iid == __uuidof(IDWritePixelSnapping);
  }

  // Snapping stays on, the transform is identity and there is one pixel per DIP. Together these
  // keep the layout's positions as they are, with no scaling.
  HRESULT STDMETHODCALLTYPE IsPixelSnappingDisabled(void*, BOOL* disabled) noexcept override {
    if (!disabled) return E_POINTER;
    *disabled = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentTransform(void*, DWRITE_MATRIX* transform) noexcept override {
    if (!transform) return E_POINTER;
    *transform = {1, 0, 0, 1, 0, 0};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelsPerDip(void*, FLOAT* pixels_per_dip) noexcept override {
    if (!pixels_per_dip) return E_POINTER;
    *pixels_per_dip = 1.0f;
    return S_OK;
  }
  // The baseline origin arguments are ignored. Positions come from context.width and each glyph's
  // offsets instead.
  HRESULT STDMETHODCALLTYPE DrawGlyphRun(void* client, FLOAT, FLOAT, DWRITE_MEASURING_MODE,
                                         const DWRITE_GLYPH_RUN* run, const DWRITE_GLYPH_RUN_DESCRIPTION* description,
                                         IUnknown*) noexcept override {
    return collect(*static_cast<TextRendererContext*>(client), run, description);
  }
  HRESULT STDMETHODCALLTYPE DrawUnderline(void* client, FLOAT, FLOAT, const DWRITE_UNDERLINE*,
                                          IUnknown*) noexcept override {
    // Any underline, strikethrough or inline object aborts Draw with E_NOTIMPL, and this message
    // is what the caller reports.
    return fail(client, E_NOTIMPL, "DrawUnderline unimplemented");
  }
  HRESULT STDMETHODCALLTYPE DrawStrikethrough(void* client, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*,
                                              IUnknown*) noexcept override {
    return fail(client, E_NOTIMPL, "DrawStrikethrough unimplemented");
  }
  HRESULT STDMETHODCALLTYPE DrawInlineObject(void* client, FLOAT, FLOAT, IDWriteInlineObject*, BOOL, BOOL,
                                             IUnknown*) noexcept override {
    return fail(client, E_NOTIMPL, "DrawInlineObject unimplemented");
  }

 private:
  // Accepts a null client. It returns `hr` unchanged so that callbacks can return its result
  // directly.
  static HRESULT fail(void* client, HRESULT hr, std::string_view message) {
    if (client) static_cast<TextRendererContext*>(client)->failure = message;
    return hr;
  }

  // The font id of a face DirectWrite chose, loaded (and remembered by identity) on first sight.
  std::optional<FontId> font_id_of(TextRendererContext& context, IDWriteFontFace3& face, uintptr_t identity) {
    DirectWriteState& state = context.state;
    if (auto it = state.font_id_by_face.find(identity); it != state.font_id_by_face.end()) return it->second.id;
    ComPtr<IDWriteLocalizedStrings> names;
    HRESULT hr = face.GetFamilyNames(names.put());
    if (FAILED(hr)) {
      log_failure(direct_write_target, hresult_error(hr, "Getting a fallback face's family names"));
      return std::nullopt;
    }
    auto family = get_localized_name(*names.get(), locale_);
    if (!family) {
      log_failure(direct_write_target, family.error());
      return std::nullopt;
    }
    Font description;
    description.family = std::move(*family);
    description.weight = static_cast<float>(face.GetWeight());
    description.style = framework_style(face.GetStyle());
    std::optional<FontId> id;
    if (auto it = state.font_selections.find(description); it != state.font_selections.end()) {
      id = it->second;
    } else {
      id = get_or_load_font_id(state, description);
    }
    // Records the face only when an id was found, so a failed face is looked up again next time.
    if (id) state.name_face(face, *id);
    return id;
  }

  HRESULT collect(TextRendererContext& context, const DWRITE_GLYPH_RUN* run,
                  const DWRITE_GLYPH_RUN_DESCRIPTION* description) {
    // Empty runs, or runs with no face, add no ShapedRun and let Draw go on.
    if (!run || run->glyphCount == 0 || !run->fontFace) return S_OK;
    ComPtr<IDWriteFontFace3> face;
    if (FAILED(run->fontFace->QueryInterface(__uuidof(IDWriteFontFace3), face.put_void()))) {
      return fail(&context, DWRITE_E_UNSUPPORTEDOPERATION, "Failed to cast font face");
    }
    std::optional<FontId> font = font_id_of(context, *face.get(), face_identity(*face.get()));
    if (!font) return fail(&context, DWRITE_E_NOFONT, "Failed to create font");
    bool color_font = face->IsColorFont();
    if (!run->glyphIndices) return fail(&context, E_INVALIDARG, "DirectWrite returned a null glyph indices array");
    if (!run->glyphAdvances) return fail(&context, E_INVALIDARG, "DirectWrite returned a null glyph advances array");
    if (!run->glyphOffsets) return fail(&context, E_INVALIDARG, "DirectWrite returned a null glyph offsets array");
    // With no description the length is 0, so the loop below is skipped and a glyphless run is
    // still pushed.
    UINT32 length = description ? description->stringLength : 0;
    const UINT16* clusters = description ? description->clusterMap : nullptr;
    if (!clusters && length != 0) return fail(&context, E_INVALIDARG, "DirectWrite returned a null cluster map");

    ShapedRun shaped{*font, {}};
    auto* factory = static_cast<IDWriteFactory4*>(context.state.components.factory.get());
    UINT32 glyph = 0;
    // The cluster map gives, for each UTF-16 unit of the run, the first glyph of its cluster.
    // Units sharing a value form one cluster, whose glyphs run up to the next cluster's first
    // glyph, or up to glyphCount for the last cluster. For clusters {0,0,1,3} with 4 glyphs: units
    // 0–1 get glyph 0, unit 2 gets glyphs 1–2, and unit 3 gets glyph 3.
    for (UINT32 i = 0; i < length;) {
      UINT32 cluster_start = i;
      UINT16 first_glyph = clusters[i];
      while (i < length && clusters[i] == first_glyph) ++i;
      UINT32 next_glyph = i < length ? clusters[i] : run->glyphCount;
      // When the next cluster's first glyph is not greater than this one's, this cluster gets zero
      // glyphs.
      UINT32 count = next_glyph > first_glyph ? next_glyph - first_glyph : 0;
      // textPosition is the run's start in the line's UTF-16 text. Every glyph of the cluster
      // therefore carries the byte offset of the cluster's first character.
      advance_to_utf16(context, description->textPosition + cluster_start);
      // A cluster map that points past the run gives no glyphs beyond it.
      for (UINT32 k = 0; k < count && glyph < run->glyphCount; ++k, ++glyph) {
        // has_color_glyph is only consulted for color fonts, so glyphs of other fonts are never
        // marked as emoji.
        bool emoji = color_font && has_color_glyph(*factory, *face.get(), run->glyphIndices[glyph]);
        // x is the pen position shifted by advanceOffset. The ascender offset is negated, so a
        // glyph DirectWrite raises gets a negative y.
        PointF position{context.width + run->glyphOffsets[glyph].advanceOffset, -run->glyphOffsets[glyph].ascenderOffset};
        shaped.glyphs.push_back({run->glyphIndices[glyph], position, context.utf8_position, emoji});
        // The advance is added after placing the glyph, so the first glyph of the line sits at x =
        // 0 plus its offset.
        context.width += run->glyphAdvances[glyph];
      }
    }
    context.runs.push_back(std::move(shaped));
    return S_OK;
  }

  std::wstring locale_;
};

}  // namespace

// The locale is used only to pick which family name to read for faces DirectWrite chooses.
ComPtr<IDWriteTextRenderer> make_glyph_run_collector(std::wstring locale) {
  auto collector = GlyphRunCollector::make(std::move(locale));
  return ComPtr<IDWriteTextRenderer>::share(collector->interface_pointer());
}

// ---- layout_line ------------------------------------------------------------------------------------

namespace {

// Only the font size is set, with every other field at its default. This is the result for a line
// with no runs and for any failure.
LineLayout empty_layout(float font_size) {
  LineLayout layout;
  layout.font_size = font_size;
  return layout;
}

// Adjacent runs never share identical formatting, or DirectWrite would merge them into one glyph
// run: every second run is set one representable step above the font size.
float run_font_size(float font_size, size_t run_index) {
  // Even-indexed runs, NaN and +infinity keep the size as it is, since stepping above infinity
  // would give infinity again. For 12.0f an odd run gets the next float up, about 12.00000095.
  if (std::isnan(font_size) || font_size == std::numeric_limits<float>::infinity() || run_index % 2 == 0) {
    return font_size;
  }
  return std::nextafter(font_size, std::numeric_limits<float>::infinity());
}

// The UTF-16 range of each run; runs are clamped to the text, and a run that ends inside a
// character keeps that character (the next run starts after it).
std::vector<DWRITE_TEXT_RANGE> utf16_ranges(std::string_view text, std::span<const FontRun> runs) {
  std::vector<DWRITE_TEXT_RANGE> ranges;
  size_t byte = 0;
  size_t unit = 0;
  for (const FontRun& run : runs) {
    // Compares run.len with the bytes left, so `byte + run.len` is never formed past the text.
    // Example: for "aé" (3 bytes) with runs of 2 and 5 bytes, the first run decodes 'a' and then
    // all of é, giving {0, 2}. The second run is clamped to byte 3 and gives {2, 0}. Any bytes
    // after the last run get no range and keep the format's formatting.
    size_t end = run.len > text.size() - byte ? text.size() : byte + run.len;
    size_t start_unit = unit;
    while (byte < end) unit += utf16_units(decode_utf8(text, byte));
    ranges.push_back({static_cast<UINT32>(start_unit), static_cast<UINT32>(unit - start_unit)});
  }
  return ranges;
}

Result<LineLayout> layout_with_direct_write(DirectWriteState& state, std::string_view text, float font_size,
                                            std::span<const FontRun> runs) {
  DirectWriteComponents& c = state.components;
  // Every run's font first: an id this text system never handed out lays out nothing.
  for (const FontRun& run : runs) {
    if (auto font = state.find_font(run.font_id); !font) return std::unexpected(std::move(font.error()));
  }
  // The buffer lives in the shared state and is reused from call to call; layout_line holds the
  // lock around this.
  encode_utf16(text, state.utf16_buffer);
  std::vector<DWRITE_TEXT_RANGE> ranges = utf16_ranges(text, runs);

  // `runs` is non-empty here because layout_line returns early otherwise. The first run's font
  // sets the format: its family, collection, weight and style, normal stretch, the unscaled font
  // size, and the locale.
  const FontInfo& first = state.font(runs.front().font_id);
  ComPtr<IDWriteTextFormat> format;
  HRESULT hr = c.factory->CreateTextFormat(first.family_name.c_str(), first.collection.get(), first.face->GetWeight(),
                                           first.face->GetStyle(), DWRITE_FONT_STRETCH_NORMAL, font_size,
                                           c.locale.c_str(), format.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a text format"));
  ComPtr<IDWriteTextFormat1> format1;
  // SetFontFallback needs IDWriteTextFormat1, and the fallback is only set when the first font has
  // one.
  if (hr = format.query(format1); FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a text format"));
  if (first.fallback) {
    if (hr = format1->SetFontFallback(first.fallback.get()); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Setting the font fallback"));
    }
  }

  ComPtr<IDWriteTextLayout> layout;
  // An empty vector may have no buffer at all; DirectWrite takes a null string as an error even for
  // a length of 0, and an empty line still has its font's metrics.
  static const wchar_t no_text[1] = {L'\0'};
  const wchar_t* units = state.utf16_buffer.empty() ? no_text : state.utf16_buffer.data();
  // An infinite maximum width and height keeps the whole text on one line.
  hr = c.factory->CreateTextLayout(units, static_cast<UINT32>(state.utf16_buffer.size()),
                                   format1.get(), std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::infinity(), layout.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a text layout"));
  // The first font's typography is limited to its own range. ranges.front() exists because there
  // is one range per run.
  if (hr = layout->SetTypography(first.typography.get(), ranges.front()); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Setting typography"));
  }

  // Read before the other runs are formatted: the line's metrics are those of the first font.
  DWRITE_LINE_METRICS lines[max_layout_lines] = {};
  UINT32 line_count = 0;
  if (hr = layout->GetLineMetrics(lines, max_layout_lines, &line_count); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Measuring the line"));
  }
  // Only the first line's metrics are used. With height 16 and baseline 12, the ascent is 12 and
  // the descent is 4.
  float ascent = lines[0].baseline;
  float descent = lines[0].height - lines[0].baseline;

  // Starts at run 1, since the format already carries run 0. Runs clamped to zero length are
  // skipped.
  for (size_t i = 1; i < runs.size(); ++i) {
    DWRITE_TEXT_RANGE range = ranges[i];
    if (range.length == 0) continue;
    const FontInfo& font = state.font(runs[i].font_id);
    // Keeps the first failure but still makes the remaining calls for this run. `hr` is a success
    // on entry, because every earlier failure has already returned.
    auto apply = [&](HRESULT result) {
      if (FAILED(result) && SUCCEEDED(hr)) hr = result;
    };
    apply(layout->SetFontCollection(font.collection.get(), range));
    apply(layout->SetFontFamilyName(font.family_name.c_str(), range));
    apply(layout->SetFontSize(run_font_size(font_size, i), range));
    apply(layout->SetFontStyle(font.face->GetStyle(), range));
    apply(layout->SetFontWeight(font.face->GetWeight(), range));
    apply(layout->SetTypography(font.typography.get(), range));
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Formatting a font run"));
  }

  // The cursors and the width start at zero for each line.
  TextRendererContext context{state, text};
  hr = layout->Draw(&context, c.text_renderer.get(), 0, 0);
  if (FAILED(hr)) {
    // An empty failure means DirectWrite failed by itself. Otherwise the collector's message is
    // reported with the drawing context added.
    if (context.failure.empty()) return std::unexpected(hresult_error(hr, "Drawing the line"));
    return std::unexpected(hresult_error(hr, context.failure).context("Drawing the line"));
  }
  LineLayout answer;
  answer.runs = std::move(context.runs);
  // The length is the text's full byte length, even when the runs cover less of it.
  answer.len = text.size();
  answer.font_size = font_size;
  answer.width = context.width;
  answer.ascent = ascent;
  answer.descent = descent;
  return answer;
}

}  // namespace

// A line with no runs returns at once without taking the lock. Otherwise the lock serializes use
// of the shared state (buffer and font caches) for the whole layout. Any failure is logged and
// degrades to an empty layout, so callers always get a LineLayout back.
LineLayout DirectWriteTextSystem::layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) {
  if (runs.empty()) return empty_layout(font_size);
  std::unique_lock lock(lock_);
  auto layout = layout_with_direct_write(*state_, text, font_size, runs);
  if (!layout) {
    log_failure(direct_write_target, std::move(layout.error()).context("Laying out a line"));
    return empty_layout(font_size);
  }
  return std::move(*layout);
}

}  // namespace vexa::windows
