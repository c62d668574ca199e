// Fallback runs, the line cache, wrapping, clamps, ellipsis and glyph painting.
#include "vexa/text_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vexa/app.h"
#include "vexa/log.h"
#include "vexa/window.h"

namespace vexa {

// ---- UTF-8 ----------------------------------------------------------------------------------------

char32_t decode_utf8(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  // A single-byte ASCII code point.
  if (c < 0x80) {
    ++i;
    return c;
  }
  // The length comes from the high bits of the lead byte. For example, 0xE2 has top bits 1110 and
  // gives 3. A stray continuation byte or an invalid lead byte gives 0.
  size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A bad lead byte, or a sequence that runs past the end, consumes one byte and yields U+FFFD, so
  // callers always advance.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps only the payload bits of the lead byte.
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    // A byte that is not a continuation byte inside the sequence skips only the lead byte, so the
    // next call starts again at the byte that broke it.
    if ((b >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

size_t next_char_boundary(std::string_view s, size_t offset) {
  if (offset >= s.size()) return s.size();
  size_t i = offset;
  (void)decode_utf8(s, i);
  return i;
}

// Steps back from the byte just before offset. For a two-byte character at bytes 0 and 1, offset 2
// gives i = 1, a continuation byte, so the result is 0.
size_t prev_char_boundary(std::string_view s, size_t offset) {
  if (offset == 0) return 0;
  size_t i = std::min(offset, s.size()) - 1;
  // Step back over continuation bytes (at most three).
  for (int k = 0; k < 3 && i > 0 && (static_cast<unsigned char>(s[i]) >> 6) == 0x2; ++k) --i;
  return i;
}

// ---- the cache ------------------------------------------------------------------------------------

namespace {

constexpr std::string_view text_target = "vexa::text";

// The app global that owns the single cache created by TextLayoutCache::of.
struct CacheHolder {
  std::shared_ptr<TextLayoutCache> cache;
};

// Only space and tab count as break spaces, so other white space never breaks a line and is never
// trimmed.
bool is_break_space(char c) { return c == ' ' || c == '\t'; }

// Whether cluster k of a paragraph (bytes index[k] up to index[k + 1]) is white space alone. A
// shaper may put a space and the character after it into one cluster (Wine's does so with " ·"):
// such a cluster is no place to break and is never trimmed as trailing space.
bool is_space_cluster(const std::vector<size_t>& index, std::string_view p, size_t k) {
  // The last boundary, the sentinel, has no cluster after it.
  if (k + 1 >= index.size()) return false;
  const size_t from = index[k];
  // The upper end is clamped so the scan never reads past the paragraph.
  const size_t to = std::min(index[k + 1], p.size());
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (!is_break_space(p[i])) return false;
  }
  return true;
}

// Glyph 0 is the font's "missing glyph" box: a font that answers it lacks the character, exactly as
// one that answers nothing.
bool has_glyph(PlatformTextSystem& text_system, FontId font, char32_t ch) {
  std::optional<GlyphId> glyph = text_system.glyph_for_char(font, ch);
  return glyph && *glyph != 0;
}

template <class T>
void hash_mix(size_t& h, const T& v) {
  // Mixes one value into the running hash. The order of the calls changes the result.
  h ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

}  // namespace

// The cache is created on the first call and then shared by every later caller for the same app.
TextLayoutCache& TextLayoutCache::of(App& app) {
  auto* holder = app.try_global<CacheHolder>();
  if (!holder) {
    app.set_global(CacheHolder{std::make_shared<TextLayoutCache>(app.text_system())});
    holder = app.try_global<CacheHolder>();
  }
  return *holder->cache;
}

// Hashes the text, the precomputed font hash and the size, but never the whole font. KeyEq
// compares the full font, so two fonts whose hashes collide still do not match.
size_t TextLayoutCache::KeyHash::operator()(const LineKeyView& k) const {
  size_t h = std::hash<std::string_view>{}(k.text);
  hash_mix(h, k.font_hash);
  hash_mix(h, k.font_size);
  return h;
}

size_t TextLayoutCache::KeyHash::operator()(const ShapeKeyView& k) const {
  size_t h = (*this)(k.line);
  const TextParams& p = *k.params;
  hash_mix(h, p.line_height);
  // White space and ellipsis are packed into one value. For example, white_space 1 with an
  // ellipsis gives 3.
  hash_mix(h, (static_cast<unsigned>(p.white_space) << 1) | (p.ellipsis ? 1u : 0u));
  // No clamp hashes like a clamp of UINT32_MAX, and no wrap width like a width of -1. Equality
  // still compares the optionals themselves.
  hash_mix(h, p.line_clamp.value_or(UINT32_MAX));
  hash_mix(h, k.wrap_width.value_or(-1.0f));
  return h;
}

bool TextLayoutCache::KeyEq::operator()(const LineKeyView& a, const LineKeyView& b) const {
  // The cheap fields are compared first, and the full font only when all of them match.
  return a.font_hash == b.font_hash && a.font_size == b.font_size && a.text == b.text && *a.font == *b.font;
}

bool TextLayoutCache::KeyEq::operator()(const ShapeKeyView& a, const ShapeKeyView& b) const {
  return a.wrap_width == b.wrap_width && *a.params == *b.params && (*this)(a.line, b.line);
}

// Memoised in buckets keyed by font hash, each entry matched on the full font. The chain is the
// font's own family, then its fallbacks, then the default fallbacks. Each is looked up with the
// rest of the font unchanged, and duplicates are dropped. An empty chain is cached as well, so it
// is logged once per font.
std::vector<FontId> TextLayoutCache::font_chain(const Font& font) {
  size_t h = font.hash();
  auto& bucket = chains_[h];
  for (const auto& e : bucket) {
    if (e.font == font) return e.chain;
  }
  std::vector<FontId> chain;
  auto add = [&](const std::string& family) {
    // Without a text system the chain stays empty.
    if (!text_system_) return;
    Font f = font;
    f.family = family;
    f.fallbacks.reset();
    auto id = text_system_->font_id(f);
    if (id && std::find(chain.begin(), chain.end(), *id) == chain.end()) chain.push_back(*id);
  };
  add(font.family);
  if (font.fallbacks) {
    for (const auto& f : *font.fallbacks) add(f);
  }
  for (const auto& f : default_font_fallbacks()) add(f);
  if (chain.empty()) log::error(text_target, "no font found for {}", font.debug_string());
  bucket.push_back({font, chain});
  return chain;
}

// Each code point gets the first font in the chain that has a real glyph for it, or the first font
// if none has one. Neighbours with the same font merge into one run, and run lengths are in bytes.
// For example, "ab" with both letters found in the first font gives one run of length 2.
std::vector<FontRun> TextLayoutCache::font_runs(std::string_view text, const std::vector<FontId>& chain) {
  std::vector<FontRun> runs;
  if (chain.empty()) return runs;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = decode_utf8(text, i);
    FontId chosen = chain.front();
    // Marks and joiners stay with the font of what they attach to.
    bool attach = (cp >= 0x300 && cp < 0x370) || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F);
    // A mark at the very start has no run to join, so it picks a font like any other code point.
    if (attach && !runs.empty()) {
      chosen = runs.back().font_id;
    } else {
      for (FontId f : chain) {
        if (has_glyph(*text_system_, f, cp)) {
          chosen = f;
          break;
        }
      }
    }
    size_t len = i - start;
    if (!runs.empty() && runs.back().font_id == chosen) {
      runs.back().len += len;
    } else {
      runs.push_back({len, chosen});
    }
  }
  return runs;
}

// The shaped layout of one paragraph for a text, font and size. Every use stamps it with the
// current frame, and finish_frame keeps only entries stamped recently.
TextLayoutCache::Line& TextLayoutCache::line(std::string_view text, const Font& font, size_t font_hash, float font_size) {
  LineKeyView key{text, &font, font_hash, font_size};
  if (auto it = lines_.find(key); it != lines_.end()) {
    it->second.used = frame_;
    return it->second;
  }
  Line line;
  line.used = frame_;
  if (text_system_) {
    auto runs = font_runs(text, font_chain(font));
    line.layout = std::make_shared<const LineLayout>(text_system_->layout_line(text, font_size, runs));
  } else {
    line.layout = std::make_shared<const LineLayout>();
  }
  // Cluster boundaries: one per distinct glyph index, ordered by offset (shapers hand runs in
  // visual order; our lines are left to right).
  for (const auto& run : line.layout->runs) {
    for (const auto& g : run.glyphs) {
      if (!line.index.empty() && line.index.back() == g.index) continue;
      line.index.push_back(g.index);
      line.x.push_back(g.position.x);
    }
  }
  // A right-to-left run gives indices in descending order, so the boundaries are sorted by offset
  // and each x moves with its index.
  if (!std::is_sorted(line.index.begin(), line.index.end())) {
    std::vector<size_t> order(line.index.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return line.index[a] < line.index[b]; });
    std::vector<size_t> index;
    std::vector<float> x;
    for (size_t i : order) {
      index.push_back(line.index[i]);
      x.push_back(line.x[i]);
    }
    line.index = std::move(index);
    line.x = std::move(x);
  }
  // The sentinel boundary at the end makes index hold n + 1 entries for n clusters. at(n) is then
  // the full width, and index.size() - 1 is never taken of an empty vector.
  line.index.push_back(line.layout->len);
  line.x.push_back(line.layout->width);
  // The owning key, which copies the text and the font, is built only here, after the view lookup
  // missed.
  auto [it, inserted] = lines_.emplace(LineKey{std::string(text), font, font_hash, font_size}, std::move(line));
  return it->second;
}

std::shared_ptr<const LineLayout> TextLayoutCache::layout_line(std::string_view text, const Font& font, float font_size) {
  return line(text, font, font.hash(), font_size).layout;
}

void TextLayoutCache::finish_frame() {
  // What the frame just finished or the one before used stays.
  ++frame_;
  // For example, when frame_ goes from 7 to 8, entries last used in frame 7 stay and those last
  // used in frame 6 are erased.
  std::erase_if(lines_, [&](const auto& e) { return e.second.used + 1 < frame_; });
  std::erase_if(texts_, [&](const auto& e) { return e.second.used + 1 < frame_; });
}

namespace {

// Splits at each newline and strips one trailing carriage return. Empty paragraphs are passed on
// too: "a\n" gives "a" and then "", and empty text gives one empty paragraph.
template <class F>
void for_each_paragraph(std::string_view text, F&& fn) {
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view para = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    fn(para);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

float TextLayoutCache::max_content_width(std::string_view text, const Font& font, float font_size) {
  size_t font_hash = font.hash();
  float w = 0;
  for_each_paragraph(text, [&](std::string_view p) { w = std::max(w, line(p, font, font_hash, font_size).layout->width); });
  return w;
}

// The widest run of clusters between break spaces, memoised on the line. For "ab cd", the space is
// cluster 2: at(2) - at(0) is the width of "ab", and at the end at(5) - at(3) is the width of
// "cd".
float TextLayoutCache::min_content_width(Line& l, std::string_view p) {
  if (l.min_content) return *l.min_content;
  float widest = 0;
  size_t n = l.index.size() - 1;
  size_t word_start = 0;
  for (size_t k = 0; k <= n; ++k) {
    bool end = k == n;
    bool space = !end && is_space_cluster(l.index, p, k);
    if (end || space) {
      widest = std::max(widest, l.at(k) - l.at(word_start));
      word_start = k + 1;
    }
  }
  l.min_content = widest;
  return widest;
}

float TextLayoutCache::min_content_width(std::string_view text, const Font& font, float font_size) {
  size_t font_hash = font.hash();
  float widest = 0;
  for_each_paragraph(text, [&](std::string_view p) {
    widest = std::max(widest, min_content_width(line(p, font, font_hash, font_size), p));
  });
  return widest;
}

std::shared_ptr<const ShapedText> TextLayoutCache::shaped(std::string_view text, const Font& font,
                                                          const TextParams& params, std::optional<float> wrap_width) {
  size_t font_hash = font.hash();
  // A width that equals nothing (NaN) could never be found again: shape it without keeping it.
  if (wrap_width && std::isnan(*wrap_width)) {
    return std::make_shared<const ShapedText>(shape(text, font, font_hash, params, wrap_width));
  }
  // Looks up with views of the caller's text, font and params, so nothing is copied unless the
  // entry is new.
  ShapeKeyView key{{text, &font, font_hash, params.font_size}, &params, wrap_width};
  if (auto it = texts_.find(key); it != texts_.end()) {
    it->second.used = frame_;
    return it->second.shaped;
  }
  auto out = std::make_shared<const ShapedText>(shape(text, font, font_hash, params, wrap_width));
  texts_.emplace(ShapeKey{LineKey{std::string(text), font, font_hash, params.font_size}, params, wrap_width},
                 KeptText{out, frame_});
  return out;
}

ShapedText TextLayoutCache::shape(std::string_view text, const Font& font, const TextParams& params,
                                  std::optional<float> wrap_width) {
  return shape(text, font, font.hash(), params, wrap_width);
}

ShapedText TextLayoutCache::shape(std::string_view text, const Font& font, size_t font_hash, const TextParams& params,
                                  std::optional<float> wrap_width) {
  ShapedText out;
  out.line_height = params.line_height;
  out.font_size = params.font_size;
  uint32_t max_lines = params.line_clamp.value_or(UINT32_MAX);
  // A clamp of zero gives no lines and a width of zero.
  if (max_lines == 0) return out;
  // Only normal white space wraps. A nowrap line can still overflow and then gets an ellipsis
  // below.
  bool wrap = wrap_width && params.white_space == WhiteSpace::normal;
  std::shared_ptr<const LineLayout> ellipsis;
  float ellipsis_w = 0;
  if (params.ellipsis && wrap_width) {
    ellipsis = line(ellipsis_text, font, font_hash, params.font_size).layout;
    ellipsis_w = ellipsis->width;
  }
  // With no width the limit is infinite, so nothing wraps, overflows or gets an ellipsis.
  float limit = wrap_width.value_or(INFINITY);
  bool more_text = false;
  const Line* last_line = nullptr;  // the paragraph of the last line

  for_each_paragraph(text, [&](std::string_view p) {
    // A paragraph past the clamp is not shaped; it is only noted as text left over, which later
    // draws the ellipsis.
    if (out.lines.size() >= max_lines) {
      more_text = true;
      return;
    }
    const Line& c = line(p, font, font_hash, params.font_size);
    const std::shared_ptr<const LineLayout>& layout = c.layout;
    last_line = &c;
    size_t n = c.index.size() - 1;  // clusters; boundary k is c.index[k]
    size_t s = 0;
    auto trim_end = [&](size_t from, size_t to) {
      while (to > from && is_space_cluster(c.index, p, to - 1)) --to;
      return to;
    };
    do {
      size_t e = n;
      if (wrap) {
        // Furthest boundary that fits.
        size_t k = s;
        while (k < n && c.at(k + 1) - c.at(s) <= limit + 0.01f) ++k;
        // k < n means cluster k does not fit. For example, with a limit of 100 and clusters ending
        // at 40, 80 and 120, k stops at 2, because at(3) = 120 exceeds 100.01.
        if (k < n) {
          // Last break after white space within (s, k].
          size_t brk = 0;
          for (size_t j = k; j > s; --j) {
            if (is_space_cluster(c.index, p, j - 1)) {
              brk = j;
              break;
            }
          }
          // Spaces right at the cut belong to this line too.
          if (brk == 0 && is_space_cluster(c.index, p, k)) brk = k + 1;
          // With no space to break at, the line breaks at k. It always takes at least one cluster,
          // so a cluster wider than the limit still advances s instead of looping forever.
          e = brk > s ? brk : std::max(k, s + 1);
        }
      }
      bool last_allowed = out.lines.size() + 1 == max_lines;
      // Only the last allowed line is cut; any earlier line simply ends at e.
      bool cut = e < n && last_allowed;
      TextLine line;
      line.layout = layout;
      line.start = c.index[s];
      line.x_offset = c.at(s);
      // Trailing spaces do not count towards the line's width or its shown end.
      size_t shown_end = trim_end(s, e);
      float width = c.at(shown_end) - c.at(s);
      bool overflow = width > limit + 0.01f;
      // The ellipsis goes on a cut line, on a line wider than the limit, or on the last allowed
      // line when text is already known to be left over.
      if (params.ellipsis && wrap_width && (cut || overflow || (last_allowed && more_text))) {
        // Clusters are dropped from the end until the text and the ellipsis fit together. Then
        // trailing spaces are trimmed so the ellipsis never follows a gap.
        size_t b = cut ? e : shown_end;
        while (b > s && c.at(b) - c.at(s) + ellipsis_w > limit + 0.01f) --b;
        b = trim_end(s, b);
        line.end = c.index[b];
        float w = c.at(b) - c.at(s);
        // When even the ellipsis alone is wider than the limit, the line is left without one.
        if (w + ellipsis_w <= limit + 0.01f) {
          line.ellipsis = ellipsis;
          line.width = w + ellipsis_w;
        } else {
          line.width = w;
        }
      } else {
        line.end = c.index[shown_end];
        line.width = width;
      }
      out.width = std::max(out.width, line.width);
      out.lines.push_back(std::move(line));
      // A cut ends this paragraph. Later paragraphs then return at once, because the line count
      // has reached the clamp.
      if (cut) {
        more_text = true;
        return;
      }
      s = e;
      // A wrapped line does not start with the spaces it broke at.
      while (wrap && s < n && is_space_cluster(c.index, p, s)) ++s;
    } while (s < n && out.lines.size() < max_lines);
    // Clusters of this paragraph left over after the clamp.
    if (s < n) more_text = true;
  });
  // Clamped with text left over and no ellipsis yet on the last line: add it when asked for.
  if (more_text && params.ellipsis && wrap_width && !out.lines.empty() && !out.lines.back().ellipsis) {
    // Finds the boundary indices of the last line's start and end in the paragraph it came from.
    // Later paragraphs return before setting last_line, so it is that paragraph.
    TextLine& last = out.lines.back();
    const Line& c = *last_line;
    size_t b = 0;
    while (b + 1 < c.index.size() && c.index[b] < last.end) ++b;
    size_t s = 0;
    while (s + 1 < c.index.size() && c.index[s] < last.start) ++s;
    while (b > s && c.at(b) - c.at(s) + ellipsis_w > limit + 0.01f) --b;
    float w = c.at(b) - c.at(s);
    if (w + ellipsis_w <= limit + 0.01f) {
      last.end = c.index[b];
      last.ellipsis = ellipsis;
      last.width = w + ellipsis_w;
    }
    // The last line may have narrowed or widened, so the overall width is recomputed from every
    // line.
    out.width = 0;
    for (const auto& l : out.lines) out.width = std::max(out.width, l.width);
  }
  return out;
}

// ---- painting -------------------------------------------------------------------------------------

namespace {

// A line's shift in its box, and its baseline below the line's top.
float line_dx(const TextLine& line, float box_width, TextAlign align) {
  // For example, a 60-pixel line in a 100-pixel box shifts 20 when centred and 40 when
  // right-aligned.
  if (align == TextAlign::center) return (box_width - line.width) / 2;
  if (align == TextAlign::right) return box_width - line.width;
  return 0;
}
// The glyph height is centred in the line height. For example, a line height of 20 with ascent 12
// and descent 4 gives (20 - 16) / 2 + 12 = 14.
float line_baseline(const ShapedText& text, const LineLayout& l) { return (text.line_height - (l.ascent + l.descent)) / 2 + l.ascent; }

}  // namespace

BoundsF text_ink(const ShapedText& text, PointF origin, float box_width, TextAlign align) {
  float left = std::numeric_limits<float>::infinity(), right = -left, top = left, bottom = -left;
  float y = origin.y;
  for (const auto& line : text.lines) {
    const LineLayout& l = *line.layout;
    // Empty lines add no ink, but they still move y down by one line height.
    if (line.width > 0) {
      const float x = origin.x + line_dx(line, box_width, align);
      const float baseline = y + line_baseline(text, l);
      left = std::min(left, x);
      right = std::max(right, x + line.width);
      top = std::min(top, baseline - l.ascent);
      bottom = std::max(bottom, baseline + l.descent);
    }
    y += text.line_height;
  }
  // No line had any width, so the ink is an empty box at the origin.
  if (left > right) return {origin, {0, 0}};
  return {{left, top}, {right - left, bottom - top}};
}

void paint_text(Window& window, const ShapedText& text, PointF origin, float box_width, TextAlign align, Hsla color) {
  BoundsF mask = window.content_mask();
  float y = origin.y;
  for (const auto& line : text.lines) {
    float top = y;
    y += text.line_height;
    // Lines wholly above or below the content mask are skipped.
    if (top > mask.bottom() || y < mask.top()) continue;
    const float dx = line_dx(line, box_width, align);
    const LineLayout& l = *line.layout;
    const float baseline = top + line_baseline(text, l);
    // Glyph positions are measured from the start of the paragraph. Subtracting x_offset puts the
    // line's first cluster at the aligned left edge.
    float x0 = origin.x + dx - line.x_offset;
    LineGlyphs& drawn = window.line_glyphs(line.layout, x0);
    size_t index = 0;
    for (const auto& run : l.runs) {
      for (const auto& g : run.glyphs) {
        // i counts every glyph of the layout, skipped ones included. The index passed with drawn
        // is therefore the glyph's place in the whole layout, whichever line shows it.
        size_t i = index++;
        // Only glyphs whose cluster lies within the line's byte range are drawn.
        if (g.index < line.start || g.index >= line.end) continue;
        PointF at{x0 + g.position.x, baseline + g.position.y};
        // Glyphs starting right of the mask are skipped, and so are those starting more than twice
        // the font size left of it.
        if (at.x > mask.right() || at.x + text.font_size * 2 < mask.left()) continue;
        Result<void> r = g.is_emoji ? window.paint_emoji(at, run.font_id, g.id, l.font_size)
                                    : window.paint_glyph(at, run.font_id, g.id, l.font_size, color, &drawn, i);
        if (!r) log::error(text_target, "painting a glyph: {}", r.error().to_string());
      }
    }
    if (line.ellipsis) {
      // The ellipsis is drawn at the right end of the line's width, after the shown text.
      float end_x = origin.x + dx + line.width - line.ellipsis->width;
      LineGlyphs& ellipsis = window.line_glyphs(line.ellipsis, end_x);
      size_t k = 0;
      for (const auto& run : line.ellipsis->runs) {
        for (const auto& g : run.glyphs) {
          (void)window.paint_glyph({end_x + g.position.x, baseline + g.position.y}, run.font_id, g.id,
                                   line.ellipsis->font_size, color, &ellipsis, k++);
        }
      }
    }
  }
}

}  // namespace vexa
