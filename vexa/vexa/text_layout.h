// Text layout on top of the platform text system: the font fallback chain (a character takes the
// first font of the chain that has a glyph for it, glyph 0 being none; the first font when no font
// has one), caches that keep the shaped lines and the wrapped texts of the last two frames,
// wrapping on cluster boundaries (after white space where it can, inside a word only when the word
// alone is too wide), ellipsis and line clamps. The shaped text paints its glyphs as sprites in the
// window's atlas.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexa/style.h"
#include "vexa/text_system.h"

namespace vexa {

class App;
class Window;

// The characters every text tries last, after the families its style names.
inline const std::vector<std::string>& default_font_fallbacks() {
  static const std::vector<std::string> fallbacks{"Segoe UI", "DejaVu Sans", "Liberation Sans", "Segoe UI Emoji",
                                                   "Segoe UI Symbol"};
  return fallbacks;
}
inline constexpr std::string_view ellipsis_text = "\xE2\x80\xA6";  // "…"

// UTF-8 helpers: the code point at `i` (advancing `i`; a broken sequence reads as U+FFFD, one byte),
// and the character boundaries around an offset.
char32_t decode_utf8(std::string_view text, size_t& i);
size_t next_char_boundary(std::string_view text, size_t offset);
size_t prev_char_boundary(std::string_view text, size_t offset);

// One shown line: the bytes [start, end) of the text, their glyphs shifted left by `x_offset`,
// and, when cut, the ellipsis after them.
struct TextLine {
  std::shared_ptr<const LineLayout> layout;  // the whole paragraph, shaped once
  size_t start = 0;
  size_t end = 0;
  float x_offset = 0;
  float width = 0;  // including the ellipsis
  std::shared_ptr<const LineLayout> ellipsis;
};

struct ShapedText {
  std::vector<TextLine> lines;
  float line_height = 0;
  float font_size = 0;
  float width = 0;  // widest line
  SizeF size() const { return {width, line_height * static_cast<float>(lines.size())}; }
};

struct TextParams {
  float font_size = 16;
  float line_height = 24;
  WhiteSpace white_space = WhiteSpace::normal;
  bool ellipsis = false;
  std::optional<uint32_t> line_clamp;
  friend bool operator==(const TextParams&, const TextParams&) = default;
};

class TextLayoutCache {
 public:
  explicit TextLayoutCache(std::shared_ptr<PlatformTextSystem> text_system) : text_system_(std::move(text_system)) {}

  // The app's cache (made on first use).
  static TextLayoutCache& of(App& app);

  // One paragraph (no line breaks) shaped with the fallback chain of `font`; cached.
  std::shared_ptr<const LineLayout> layout_line(std::string_view text, const Font& font, float font_size);
  // Widths: natural (one line per paragraph) and min-content (the widest unbreakable piece).
  float max_content_width(std::string_view text, const Font& font, float font_size);
  float min_content_width(std::string_view text, const Font& font, float font_size);
  // Lines for `wrap_width` (none: no wrapping); clamps and ellipsis applied.
  ShapedText shape(std::string_view text, const Font& font, const TextParams& params, std::optional<float> wrap_width);
  // The same lines, kept while a frame asks for them: a text measured several times a frame and
  // shown frame after frame is wrapped once.
  std::shared_ptr<const ShapedText> shaped(std::string_view text, const Font& font, const TextParams& params,
                                           std::optional<float> wrap_width);

  // Drops the lines and texts no frame used since the last call (called once per frame).
  void finish_frame();
  size_t cached_lines() const { return lines_.size(); }
  size_t cached_texts() const { return texts_.size(); }
  const std::shared_ptr<PlatformTextSystem>& text_system() const { return text_system_; }

 private:
  // A shaped paragraph with its cluster boundaries: byte offsets with their pen x, ascending,
  // ending with (len, width); the widest unbreakable piece once asked for.
  struct Line {
    std::shared_ptr<const LineLayout> layout;
    std::vector<size_t> index;
    std::vector<float> x;
    std::optional<float> min_content;
    uint64_t used = 0;  // the last frame that asked for it
    float at(size_t k) const { return x[k]; }
  };
  struct KeptText {
    std::shared_ptr<const ShapedText> shaped;
    uint64_t used = 0;
  };
  // Looked up without copying the text: the stored keys own it, the asked ones only view it.
  struct LineKeyView {
    std::string_view text;
    const Font* font;
    size_t font_hash;
    float font_size;
  };
  struct LineKey {
    std::string text;
    Font font;
    size_t font_hash;
    float font_size;
    operator LineKeyView() const { return {text, &font, font_hash, font_size}; }
  };
  struct ShapeKeyView {
    LineKeyView line;
    const TextParams* params;
    std::optional<float> wrap_width;
  };
  struct ShapeKey {
    LineKey line;
    TextParams params;
    std::optional<float> wrap_width;
    operator ShapeKeyView() const { return {line, &params, wrap_width}; }
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(const LineKeyView& k) const;
    size_t operator()(const ShapeKeyView& k) const;
  };
  struct KeyEq {
    using is_transparent = void;
    bool operator()(const LineKeyView& a, const LineKeyView& b) const;
    bool operator()(const ShapeKeyView& a, const ShapeKeyView& b) const;
  };

  Line& line(std::string_view text, const Font& font, size_t font_hash, float font_size);
  float min_content_width(Line& line, std::string_view text);
  ShapedText shape(std::string_view text, const Font& font, size_t font_hash, const TextParams& params,
                   std::optional<float> wrap_width);
  std::vector<FontId> font_chain(const Font& font);
  std::vector<FontRun> font_runs(std::string_view text, const std::vector<FontId>& chain);

  std::shared_ptr<PlatformTextSystem> text_system_;
  // Entries carry the frame that last used them: one lookup a use, and a sweep once a frame.
  uint64_t frame_ = 0;
  std::unordered_map<LineKey, Line, KeyHash, KeyEq> lines_;
  std::unordered_map<ShapeKey, KeptText, KeyHash, KeyEq> texts_;
  struct ChainEntry {
    Font font;
    std::vector<FontId> chain;
  };
  std::unordered_map<size_t, std::vector<ChainEntry>> chains_;
};

// Paints shaped text with its top-left corner at `origin`, lines aligned in `box_width`.
void paint_text(Window& window, const ShapedText& text, PointF origin, float box_width, TextAlign align, Hsla color);
// Where `paint_text` sets the glyphs of those lines: their advances across, ascent to descent down
// (an empty box at `origin` for no glyphs).
BoundsF text_ink(const ShapedText& text, PointF origin, float box_width, TextAlign align);

}  // namespace vexa
