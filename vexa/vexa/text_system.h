// The platform text system's interface and its records: font descriptions and ids, metrics,
// glyph raster parameters and the shaped line. The platform resolves fonts, measures, shapes one
// line at a time and rasterises glyphs; wrapping, fallback chains and caching are the framework's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa/error.h"
#include "vexa/geometry.h"

namespace vexa {

// An index into the text system's list of loaded fonts; never reused while the text system lives.
struct FontId {
  uint32_t value = 0;
  friend constexpr bool operator==(FontId, FontId) = default;
  friend constexpr auto operator<=>(FontId, FontId) = default;
};

using GlyphId = uint32_t;

enum class FontStyle : uint8_t { normal = 0, italic = 1, oblique = 2 };

struct FontFeature {
  std::string tag;  // four characters: "liga", "tnum"
  uint32_t value = 1;
  friend bool operator==(const FontFeature&, const FontFeature&) = default;
};

// A font as asked for; two descriptions are equal when all five parts are equal.
struct Font {
  std::string family;
  std::vector<FontFeature> features;
  std::optional<std::vector<std::string>> fallbacks;
  float weight = 400;  // 400 normal, 600 semibold, 700 bold
  FontStyle style = FontStyle::normal;
  friend bool operator==(const Font&, const Font&) = default;
  size_t hash() const;
  std::string debug_string() const;
};

// The framework's alias for the system's UI font.
inline constexpr std::string_view system_ui_font_family = ".SystemUIFont";
// Maps the framework's alias family names to concrete families; other names pass unchanged.
std::string resolve_font_family(std::string_view family, std::string_view ui_font_family);

// In font design units; descent is negative (below the baseline).
struct FontMetrics {
  uint32_t units_per_em = 1000;
  float ascent = 0;
  float descent = 0;
  float line_gap = 0;
  float underline_position = 0;
  float underline_thickness = 0;
  float cap_height = 0;
  float x_height = 0;
  BoundsF bounding_box;
};

struct RenderGlyphParams {
  FontId font_id;
  GlyphId glyph_id = 0;
  float font_size = 0;     // logical pixels
  float scale_factor = 1;  // device pixels per logical pixel
  uint8_t subpixel_variant_x = 0;  // quarters of a device pixel, 0…3
  uint8_t subpixel_variant_y = 0;
  bool is_emoji = false;
  bool subpixel_rendering = false;
  friend bool operator==(const RenderGlyphParams&, const RenderGlyphParams&) = default;
};

inline constexpr uint8_t subpixel_variants_x = 4;

struct FontRun {
  size_t len = 0;  // bytes of the line's UTF-8 text
  FontId font_id;
};

struct ShapedGlyph {
  GlyphId id = 0;
  PointF position;   // from the line's start on the baseline, y down
  size_t index = 0;  // byte offset of the glyph's cluster in the text
  bool is_emoji = false;
};

struct ShapedRun {
  FontId font_id;
  std::vector<ShapedGlyph> glyphs;
};

struct LineLayout {
  float font_size = 0;
  float width = 0;
  float ascent = 0;   // above the baseline, positive
  float descent = 0;  // below the baseline, positive
  std::vector<ShapedRun> runs;
  size_t len = 0;
};

struct RasterizedGlyph {
  SizeI size;
  std::vector<uint8_t> bytes;  // 1 byte a pixel (grayscale) or 4 (subpixel; colour as BGRA)
};

enum class TextRenderingMode : uint8_t { platform_default = 0, subpixel = 1, grayscale = 2 };

class PlatformTextSystem {
 public:
  virtual ~PlatformTextSystem() = default;

  virtual Result<void> add_fonts(std::vector<std::shared_ptr<const std::vector<uint8_t>>> fonts) = 0;
  virtual std::vector<std::string> all_font_names() = 0;
  virtual Result<FontId> font_id(const Font& font) = 0;
  virtual FontMetrics font_metrics(FontId font) = 0;
  virtual Result<BoundsF> typographic_bounds(FontId font, GlyphId glyph) = 0;
  virtual Result<SizeF> advance(FontId font, GlyphId glyph) = 0;
  virtual std::optional<GlyphId> glyph_for_char(FontId font, char32_t ch) = 0;
  virtual Result<BoundsI> glyph_raster_bounds(const RenderGlyphParams& params) = 0;
  virtual Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams& params, BoundsI raster_bounds) = 0;
  // Never fails: a failure is logged and answers an empty layout.
  virtual LineLayout layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) = 0;
  // subpixel when the system smooths text with ClearType, else grayscale.
  virtual TextRenderingMode rendering_mode() { return TextRenderingMode::grayscale; }
};

}  // namespace vexa
