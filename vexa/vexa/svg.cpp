// SVG icon rasteriser: a forgiving XML scanner, shapes flattened to polylines, strokes turned into
// polygons, and an anti-aliased area-accumulation rasteriser.
#include "vexa/svg.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

namespace vexa {

namespace {

// ---- types ----------------------------------------------------------------------------------------

// Flattening tolerance in user units; icons are drawn on a 24-unit grid.
constexpr float flatten_tolerance = 0.01f;
// Upper bound on the style stack: every open group pushes one `Style`, and `parse_svg` refuses a
// document once the stack exceeds this.
constexpr int max_group_depth = 64;

// A float as an int within [lo, hi], NaN as lo: a cast of a value outside int's range is undefined,
// and coordinates may be anything a file says.
template <class Float>
int clamp_to_int(Float v, int lo, int hi) {
  // Written as negated comparisons so that NaN, for which every comparison is false, lands on
  // `lo`. Examples: NaN → lo; 1e20 with hi 10 → 10; 3.7 → 3 (the cast truncates).
  if (!(v > static_cast<Float>(lo))) return lo;
  if (!(v < static_cast<Float>(hi))) return hi;
  return static_cast<int>(v);
}

// Pixel visits left for one rasterising. Every pass over pixels spends from it first; once it is
// spent nothing more is drawn and the rasterising gives no pixels.
struct RasterWork {
  // Starts from `max_svg_raster_work`. Spending subtracts before checking, so a refused spend
  // leaves `left` negative, and every later spend and `spent()` report failure too.
  int64_t left = max_svg_raster_work;
  bool spend(int64_t visits) {
    left -= visits;
    return left >= 0;
  }
  bool spent() const { return left < 0; }
};

// An affine transform in SVG's `matrix(a b c d e f)` order.
struct Matrix {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;  // x' = a x + c y + e; y' = b x + d y + f
  PointF apply(PointF p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // The product applies `m` first. `(A * B).apply(p)` equals `A.apply(B.apply(p))`, which is how a
  // transform list reads left to right.
  Matrix operator*(const Matrix& m) const {  // this ∘ m
    return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d, a * m.e + c * m.f + e,
            b * m.e + d * m.f + f};
  }
  // The square root of the absolute determinant, a single average scale factor. Example: `scale(2,
  // 8)` gives 4. It converts stroke widths and flattening radii into device units.
  float scale() const { return std::sqrt(std::abs(a * d - b * c)); }
};

// Presentation state inherited from parent to child. Fill starts as opaque black, and stroke
// starts as a default `SvgPaint`, the same value `parse_paint` gives for `none`.
struct Style {
  SvgPaint fill{SvgPaint::Kind::color, {0, 0, 0, 1}};
  SvgPaint stroke;
  float stroke_width = 1;
  float opacity = 1;
  float fill_opacity = 1;
  float stroke_opacity = 1;
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  float miter_limit = 4;
  FillRule fill_rule = FillRule::nonzero;
  Matrix transform;
  // Set by `display: none` or a hidden visibility. It is inherited through the style stack, so it
  // also hides a group's children.
  bool hidden = false;
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

// ---- XML scanning ---------------------------------------------------------------------------------

struct Tag {
  std::string name;
  Attributes attributes;
  // True for `</name>`. Such tags carry no attributes the parser uses.
  bool closing = false;
  // True for `<name/>`. No closing tag follows, so no group is pushed and no skip depth is opened.
  bool self_closing = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes only the five named XML entities. Anything else between `&` and the next `;`, such as a
// numeric reference, is copied verbatim, and an `&` with no later `;` is copied alone.
std::string decode_entities(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '&') {
      size_t semi = v.find(';', i);
      if (semi != std::string_view::npos) {
        std::string_view ent = v.substr(i + 1, semi - i - 1);
        if (ent == "amp") out += '&';
        else if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else out += std::string(v.substr(i, semi - i + 1));
        i = semi;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

// Answers the next tag from `pos`, skipping text, comments, declarations and CDATA.
std::optional<Result<Tag>> next_tag(std::string_view text, size_t& pos) {
  // Returns `nullopt` at the end of the text, an error result for an unterminated construct, and
  // otherwise the tag, with `pos` set just past its `>`.
  while (true) {
    size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) return std::nullopt;
    // Comments are skipped whole. Checking for them before the generic `<!` case keeps a `>`
    // inside a comment from ending it early.
    if (text.substr(lt, 4) == "<!--") {
      size_t end = text.find("-->", lt + 4);
      if (end == std::string_view::npos) return Result<Tag>(std::unexpected(Error("unterminated comment")));
      pos = end + 3;
      continue;
    }
    if (text.substr(lt, 9) == "<![CDATA[") {
      size_t end = text.find("]]>", lt);
      if (end == std::string_view::npos) return Result<Tag>(std::unexpected(Error("unterminated CDATA")));
      pos = end + 3;
      continue;
    }
    // Processing instructions and declarations such as DOCTYPE end at their first `>`.
    if (text.substr(lt, 2) == "<?" || text.substr(lt, 2) == "<!") {
      size_t end = text.find('>', lt);
      if (end == std::string_view::npos) return Result<Tag>(std::unexpected(Error("unterminated declaration")));
      pos = end + 1;
      continue;
    }
    Tag tag;
    size_t i = lt + 1;
    // A leading `/` marks a closing tag; its name is read the same way as an opening tag's.
    if (i < text.size() && text[i] == '/') {
      tag.closing = true;
      ++i;
    }
    size_t name_start = i;
    while (i < text.size() && !is_space(text[i]) && text[i] != '>' && text[i] != '/') ++i;
    tag.name = std::string(text.substr(name_start, i - name_start));
    if (tag.name.empty()) return Result<Tag>(std::unexpected(Error("malformed tag")));
    while (true) {
      while (i < text.size() && is_space(text[i])) ++i;
      if (i >= text.size()) return Result<Tag>(std::unexpected(Error("unterminated tag <" + tag.name + ">")));
      if (text[i] == '>') {
        pos = i + 1;
        return Result<Tag>(std::move(tag));
      }
      // A `/` among the attributes marks the tag self-closing. Scanning continues, because the tag
      // ends only at `>`.
      if (text[i] == '/') {
        tag.self_closing = true;
        ++i;
        continue;
      }
      size_t key_start = i;
      while (i < text.size() && !is_space(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
      std::string key(text.substr(key_start, i - key_start));
      while (i < text.size() && is_space(text[i])) ++i;
      std::string value;
      if (i < text.size() && text[i] == '=') {
        ++i;
        while (i < text.size() && is_space(text[i])) ++i;
        if (i >= text.size()) return Result<Tag>(std::unexpected(Error("unterminated attribute")));
        char quote = text[i];
        // Quoted values run to the matching quote and have entities decoded. Unquoted values (the
        // `else` branch) run raw to whitespace or `>`. An attribute with no `=` keeps an empty
        // value.
        if (quote == '"' || quote == '\'') {
          size_t end = text.find(quote, i + 1);
          if (end == std::string_view::npos) return Result<Tag>(std::unexpected(Error("unterminated attribute")));
          value = decode_entities(text.substr(i + 1, end - i - 1));
          i = end + 1;
        } else {
          size_t vs = i;
          while (i < text.size() && !is_space(text[i]) && text[i] != '>') ++i;
          value = std::string(text.substr(vs, i - vs));
        }
      }
      // An empty key can appear, for example from a stray `=`. It is dropped rather than stored.
      if (!key.empty()) tag.attributes.emplace_back(std::move(key), std::move(value));
    }
  }
}

// ---- numbers and values ---------------------------------------------------------------------------

struct NumberReader {
  std::string_view s;
  size_t i = 0;

  // Whitespace and commas both separate numbers, as SVG number lists allow.
  void skip_separators() {
    while (i < s.size() && (is_space(s[i]) || s[i] == ',')) ++i;
  }
  bool at_end() {
    skip_separators();
    return i >= s.size();
  }
  bool at_number() {
    skip_separators();
    return i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '+' || s[i] == '.');
  }
  // Reads a sign, digits and an optional fraction, and needs at least one digit. A new number
  // starts wherever the grammar ends, so `10-5` reads 10 then -5, and `1.5.5` reads 1.5 then .5.
  std::optional<float> number() {
    skip_separators();
    size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
    }
    if (!digits) {
      i = start;
      return std::nullopt;
    }
    // The exponent is consumed only when digits follow it. `2e` reads 2 and leaves the `e` for the
    // next command.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      size_t save = i++;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      } else {
        i = save;
      }
    }
    std::string token(s.substr(start, i - start));
    float v = std::strtof(token.c_str(), nullptr);
    // Values that overflow float, such as `1e99`, read as no number, although the reader has
    // already moved past them.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  }
  // Arc flags may be written without separators ("a1 1 0 00 1 1").
  std::optional<bool> flag() {
    skip_separators();
    // Reads exactly one character, so `00` yields two flags.
    if (i < s.size() && (s[i] == '0' || s[i] == '1')) return s[i++] == '1';
    return std::nullopt;
  }
};

// Reads a number followed by an optional unit: px or no unit unchanged, pt × 4/3 (12pt → 16), em ×
// 16. Any other unit is ignored and the bare number kept.
std::optional<float> parse_length(std::string_view v) {
  NumberReader r{v};
  auto n = r.number();
  if (!n) return std::nullopt;
  std::string_view unit = v.substr(r.i);
  while (!unit.empty() && is_space(unit.back())) unit.remove_suffix(1);
  if (unit.empty() || unit == "px") return n;
  if (unit == "pt") return *n * 4.0f / 3.0f;
  if (unit == "em") return *n * 16.0f;
  return n;  // other units: taken as user units
}

// Returns `nullopt` for paints it does not understand, so `apply_property` keeps the inherited
// paint.
std::optional<SvgPaint> parse_paint(std::string_view v) {
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  if (v == "none" || v == "transparent") return SvgPaint{};
  if (v == "currentColor") return SvgPaint{SvgPaint::Kind::current_color, {}};
  if (auto c = parse_hex_rgba(v)) return SvgPaint{SvgPaint::Kind::color, *c};
  static const std::unordered_map<std::string_view, uint32_t> names = {
      {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000},  {"green", 0x008000},
      {"blue", 0x0000FF},  {"gray", 0x808080},  {"grey", 0x808080}, {"yellow", 0xFFFF00},
  };
  if (auto it = names.find(v); it != names.end()) {
    uint32_t c = it->second;
    // The named table stores 0xRRGGBB, and each byte is shifted out and scaled to 0…1.
    return SvgPaint{SvgPaint::Kind::color, {((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f, 1}};
  }
  // Three numbers on a 0–255 scale are divided by 255 with alpha 1. Fewer than three readable
  // numbers yield no paint.
  if (v.starts_with("rgb(")) {
    NumberReader r{v.substr(4)};
    auto red = r.number(), green = r.number(), blue = r.number();
    if (red && green && blue) return SvgPaint{SvgPaint::Kind::color, {*red / 255.0f, *green / 255.0f, *blue / 255.0f, 1}};
  }
  return std::nullopt;  // gradients and unknown paints: keep the inherited paint
}

// Parses a list of `name(args)` functions and multiplies them left to right. An unknown function,
// a wrong argument count or a missing parenthesis rejects the whole attribute, and the caller then
// keeps the inherited transform.
std::optional<Matrix> parse_transform(std::string_view v) {
  Matrix m;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (is_space(v[i]) || v[i] == ',')) ++i;
    if (i >= v.size()) break;
    size_t open = v.find('(', i);
    size_t close = v.find(')', i);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view name = v.substr(i, open - i);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    NumberReader r{v.substr(open + 1, close - open - 1)};
    std::vector<float> a;
    while (auto n = r.number()) a.push_back(*n);
    Matrix t;
    // `matrix` needs exactly six numbers.
    if (name == "matrix" && a.size() == 6) {
      t = {a[0], a[1], a[2], a[3], a[4], a[5]};
    } else if (name == "translate" && !a.empty()) {
      t.e = a[0];
      t.f = a.size() > 1 ? a[1] : 0;
    } else if (name == "scale" && !a.empty()) {
      t.a = a[0];
      t.d = a.size() > 1 ? a[1] : a[0];
    } else if (name == "rotate" && !a.empty()) {
      float rad = a[0] * std::numbers::pi_v<float> / 180;
      Matrix rot{std::cos(rad), std::sin(rad), -std::sin(rad), std::cos(rad), 0, 0};
      // With a centre, the rotation is conjugated by translations so that the point (cx, cy) stays
      // fixed.
      if (a.size() == 3) {
        Matrix to{1, 0, 0, 1, a[1], a[2]}, back{1, 0, 0, 1, -a[1], -a[2]};
        t = to * rot * back;
      } else {
        t = rot;
      }
    } else if (name == "skewX" && a.size() == 1) {
      t.c = std::tan(a[0] * std::numbers::pi_v<float> / 180);
    } else if (name == "skewY" && a.size() == 1) {
      t.b = std::tan(a[0] * std::numbers::pi_v<float> / 180);
    } else {
      return std::nullopt;
    }
    // Appending on the right makes later functions in the list act on points first.
    m = m * t;
    i = close + 1;
  }
  return m;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Applies one presentation property. Unknown keys and unrecognised values are ignored, leaving the
// inherited value.
void apply_property(Style& st, std::string_view key, std::string_view value) {
  if (key == "fill") {
    if (auto p = parse_paint(value)) st.fill = *p;
  } else if (key == "stroke") {
    if (auto p = parse_paint(value)) st.stroke = *p;
  } else if (key == "stroke-width") {
    if (auto n = parse_length(value); n && *n >= 0) st.stroke_width = *n;
  } else if (key == "opacity") {
    // Opacity multiplies into the inherited value, so nested groups compound: 0.5 inside 0.5 gives
    // 0.25. Fill and stroke opacity replace instead.
    if (auto n = parse_length(value)) st.opacity *= clamp01(*n);
  } else if (key == "fill-opacity") {
    if (auto n = parse_length(value)) st.fill_opacity = clamp01(*n);
  } else if (key == "stroke-opacity") {
    if (auto n = parse_length(value)) st.stroke_opacity = clamp01(*n);
  } else if (key == "stroke-linecap") {
    if (value == "round") st.cap = LineCap::round;
    else if (value == "square") st.cap = LineCap::square;
    else if (value == "butt") st.cap = LineCap::butt;
  } else if (key == "stroke-linejoin") {
    if (value == "round") st.join = LineJoin::round;
    else if (value == "bevel") st.join = LineJoin::bevel;
    else if (value == "miter" || value == "miter-clip") st.join = LineJoin::miter;
  } else if (key == "stroke-miterlimit") {
    if (auto n = parse_length(value); n && *n >= 1) st.miter_limit = *n;
  } else if (key == "fill-rule") {
    // Any value other than `evenodd` selects nonzero.
    st.fill_rule = value == "evenodd" ? FillRule::evenodd : FillRule::nonzero;
  } else if (key == "display") {
    if (value == "none") st.hidden = true;
  } else if (key == "visibility") {
    // Unlike `display: none`, visibility can also clear `hidden`, so a child with
    // `visibility="visible"` inside a hidden parent is drawn.
    st.hidden = value == "hidden" || value == "collapse";
  }
}

// Attributes are applied in document order, and a `style` attribute's declarations apply at the
// point the `style` attribute appears. A later attribute therefore overrides an earlier one,
// whichever form each takes.
Style apply_attributes(Style st, const Attributes& attributes) {
  for (const auto& [k, v] : attributes) {
    if (k == "transform") {
      // The inherited transform is on the left, so the element's own transform acts on its points
      // first.
      if (auto m = parse_transform(v)) st.transform = st.transform * *m;
    } else if (k == "style") {
      std::string_view rest = v;
      while (!rest.empty()) {
        // Declarations are split at `;` and each at its first `:`. A declaration without a colon
        // is skipped.
        size_t semi = rest.find(';');
        std::string_view decl = rest.substr(0, semi);
        size_t colon = decl.find(':');
        if (colon != std::string_view::npos) {
          auto trim = [](std::string_view x) {
            while (!x.empty() && is_space(x.front())) x.remove_prefix(1);
            while (!x.empty() && is_space(x.back())) x.remove_suffix(1);
            return x;
          };
          apply_property(st, trim(decl.substr(0, colon)), trim(decl.substr(colon + 1)));
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
    } else {
      apply_property(st, k, v);
    }
  }
  return st;
}

// Returns the first attribute with the key, or null when it is absent.
const std::string* find_attr(const Attributes& a, std::string_view key) {
  for (const auto& [k, v] : a) {
    if (k == key) return &v;
  }
  return nullptr;
}

// The fallback covers both a missing attribute and one whose value does not parse as a length.
float number_attr(const Attributes& a, std::string_view key, float fallback = 0) {
  const std::string* v = find_attr(a, key);
  if (!v) return fallback;
  return parse_length(*v).value_or(fallback);
}

// ---- path building --------------------------------------------------------------------------------

class PathBuilder {
 public:
  // `points_left` is shared by every shape of the document.
  PathBuilder(const Matrix& m, size_t& points_left) : m_(m), points_left_(points_left) {}

  // Ends the current subpath as open. The pen and start stay in untransformed user units, because
  // relative commands add to them, while the stored points are already transformed.
  void move_to(PointF p) {
    finish_subpath(false);
    add(m_.apply(p));
    start_ = p;
    pen_ = p;
  }
  void line_to(PointF p) {
    // After a close or a fresh builder the subpath is empty, so the pen is added first. A line
    // drawn after `z` therefore starts at the subpath's start.
    if (current_.empty()) add(m_.apply(pen_));
    add(m_.apply(p));
    pen_ = p;
  }
  void cubic_to(PointF c1, PointF c2, PointF p) {
    if (current_.empty()) add(m_.apply(pen_));
    // Curves are flattened after the transform, so the tolerance holds in transformed units.
    flatten_cubic(m_.apply(pen_), m_.apply(c1), m_.apply(c2), m_.apply(p), 0);
    pen_ = p;
  }
  // Raises a quadratic to a cubic by placing the control points two-thirds of the way toward the
  // quadratic's control. Example: pen (0,0), control (3,3), end (6,0) gives c1 (2,2) and c2 (4,2).
  void quad_to(PointF c, PointF p) {
    // Raised to a cubic.
    PointF c1{pen_.x + 2.0f / 3 * (c.x - pen_.x), pen_.y + 2.0f / 3 * (c.y - pen_.y)};
    PointF c2{p.x + 2.0f / 3 * (c.x - p.x), p.y + 2.0f / 3 * (c.y - p.y)};
    cubic_to(c1, c2, p);
  }
  void arc_to(float rx, float ry, float rotation_deg, bool large, bool sweep, PointF p);
  // Closing does not repeat the start point. The outline is closed through the flag that
  // `finish_subpath` records.
  void close() {
    if (!current_.empty()) finish_subpath(true);
    pen_ = start_;
  }
  PointF pen() const { return pen_; }
  // True once the document's points ran out; nothing more is added.
  bool overflowed() const { return overflowed_; }
  // Call once, after all commands. `subpaths` and `closed` come out as parallel lists.
  void finish(SvgShape& shape) {
    finish_subpath(false);
    shape.subpaths = std::move(subpaths_);
    shape.closed = std::move(closed_);
  }

 private:
  // Every point spends from the counter shared by the whole document. At zero, the point is
  // dropped and the overflow is recorded.
  void add(PointF p) {
    if (points_left_ == 0) {
      overflowed_ = true;
      return;
    }
    --points_left_;
    current_.push_back(p);
  }

  // Empty subpaths are dropped. Single points are kept whether closed or not, and multi-point
  // subpaths are kept with their closed flag.
  void finish_subpath(bool closed) {
    if (current_.size() >= 2 || (current_.size() == 1 && closed)) {
      subpaths_.push_back(std::move(current_));
      closed_.push_back(closed);
    } else if (current_.size() == 1) {
      // A lone point still draws a dot with round or square caps.
      subpaths_.push_back(std::move(current_));
      closed_.push_back(false);
    }
    current_.clear();
  }

  // Recursive midpoint subdivision, adding only the end point of each flat enough piece; the
  // caller has already added the start.
  void flatten_cubic(PointF p0, PointF p1, PointF p2, PointF p3, int depth) {
    if (overflowed_) return;
    // Flat enough when the control points lie close to the chord.
    float dx = p3.x - p0.x, dy = p3.y - p0.y;
    // Each of these values is a control point's distance from the chord multiplied by the chord's
    // length. The test below is therefore (d1 + d2) / |chord| ≤ 4 × tolerance.
    float d1 = std::abs((p1.x - p3.x) * dy - (p1.y - p3.y) * dx);
    float d2 = std::abs((p2.x - p3.x) * dy - (p2.y - p3.y) * dx);
    float chord2 = dx * dx + dy * dy;
    bool flat = (d1 + d2) * (d1 + d2) <= flatten_tolerance * flatten_tolerance * 16 * std::max(chord2, 1e-12f);
    // When the ends coincide (a loop), the chord measure is meaningless. The curve counts as flat
    // only if its control points lie within the tolerance of the start.
    if (chord2 < 1e-12f) flat = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p0.x, p2.y - p0.y) < flatten_tolerance;
    // Depth 16 caps a single curve at 2^16 segments.
    if (flat || depth >= 16) {
      add(p3);
      return;
    }
    // These midpoints split the curve at t = 0.5 into two cubics that trace the same shape.
    PointF p01{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2}, p12{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2},
        p23{(p2.x + p3.x) / 2, (p2.y + p3.y) / 2};
    PointF p012{(p01.x + p12.x) / 2, (p01.y + p12.y) / 2}, p123{(p12.x + p23.x) / 2, (p12.y + p23.y) / 2};
    PointF mid{(p012.x + p123.x) / 2, (p012.y + p123.y) / 2};
    flatten_cubic(p0, p01, p012, mid, depth + 1);
    flatten_cubic(mid, p123, p23, p3, depth + 1);
  }

  Matrix m_;
  // Refers to the counter owned by `parse_svg`, so every builder of one document draws from the
  // same budget.
  size_t& points_left_;
  bool overflowed_ = false;
  PointF pen_{}, start_{};
  std::vector<PointF> current_;
  std::vector<std::vector<PointF>> subpaths_;
  std::vector<bool> closed_;
};

void PathBuilder::arc_to(float rx, float ry, float rotation_deg, bool large, bool sweep, PointF p) {
  PointF p0 = pen_;
  // An arc ending where it starts draws nothing.
  if (p0 == p) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  // A near-zero radius degenerates to a straight line.
  if (rx < 1e-6f || ry < 1e-6f) {
    line_to(p);
    return;
  }
  // Endpoint to centre parameterisation (SVG implementation notes, F.6.5).
  double phi = rotation_deg * std::numbers::pi / 180;
  double cphi = std::cos(phi), sphi = std::sin(phi);
  double dx2 = (p0.x - p.x) / 2.0, dy2 = (p0.y - p.y) / 2.0;
  // The half-chord rotated into the ellipse's own axes.
  double x1 = cphi * dx2 + sphi * dy2, y1 = -sphi * dx2 + cphi * dy2;
  double rx2 = double(rx) * rx, ry2 = double(ry) * ry;
  // Lambda above 1 means the radii cannot reach the end point, so both are scaled up by √lambda
  // until they just do. Example: a radius-1 circle spanning a 4-unit chord has x1 = 2 and lambda =
  // 4, which grows the radius to 2, a half circle.
  double lambda = x1 * x1 / rx2 + y1 * y1 / ry2;
  if (lambda > 1) {
    double s = std::sqrt(lambda);
    rx *= static_cast<float>(s);
    ry *= static_cast<float>(s);
    rx2 = double(rx) * rx;
    ry2 = double(ry) * ry;
  }
  double num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
  double den = rx2 * y1 * y1 + ry2 * x1 * x1;
  // Rounding can push `num` slightly negative, so it is clamped at 0. Zero places the centre on
  // the chord.
  double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // The two flags choose which of the two possible centres is used.
  if (large == sweep) coef = -coef;
  double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
  double cx = cphi * cx1 - sphi * cy1 + (p0.x + p.x) / 2.0;
  double cy = sphi * cx1 + cphi * cy1 + (p0.y + p.y) / 2.0;
  auto angle = [](double ux, double uy, double vx, double vy) {
    double a = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    return a;
  };
  double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry, vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
  // Theta is the start angle, and delta the swept angle, which is adjusted below to match the
  // sweep direction.
  double theta = angle(1, 0, ux, uy);
  double delta = angle(ux, uy, vx, vy);
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  // Segments so that the chord error stays under the tolerance (in device-independent units,
  // scaled by the transform).
  double r = std::max(rx, ry) * std::max(1.0f, m_.scale());
  // Each segment's angle is chosen so that the gap between chord and arc, r(1 − cos(step/2)),
  // equals the tolerance. Example: r = 12 gives a step of about 0.082 rad, so a half circle takes
  // 39 segments.
  double step = 2 * std::acos(std::max(0.0, 1 - flatten_tolerance / std::max(r, 1e-6)));
  // Between 1 and 1024 segments per arc.
  int n = clamp_to_int(std::ceil(std::abs(delta) / std::max(step, 1e-3)), 1, 1024);
  if (current_.empty()) add(m_.apply(pen_));
  for (int i = 1; i <= n; ++i) {
    double t = theta + delta * i / n;
    // The last point is the exact end point, so rounding in the trigonometry does not leave a gap
    // before the next command.
    PointF q = i == n ? p
                      : PointF{static_cast<float>(cphi * rx * std::cos(t) - sphi * ry * std::sin(t) + cx),
                               static_cast<float>(sphi * rx * std::cos(t) + cphi * ry * std::sin(t) + cy)};
    add(m_.apply(q));
  }
  pen_ = p;
}

// Walks the path commands. A letter sets the current command; numbers without a letter repeat it.
Result<void> build_path(std::string_view d, PathBuilder& b) {
  NumberReader r{d};
  char cmd = 0;
  PointF last_control{};
  char last_cmd = 0;
  while (!r.at_end()) {
    // A command repeats while numbers follow it; one that took nothing from the text (a stray
    // byte after "z") is an error, or the loop would stay where it is.
    const size_t start = r.i;
    char c = r.s[r.i];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      // Path data must begin with M or m.
      if (!cmd && c != 'M' && c != 'm') return std::unexpected(Error("path data does not start with a move"));
      cmd = c;
      ++r.i;
    } else if (!cmd) {
      return std::unexpected(Error("path data does not start with a move"));
    }
    bool rel = std::islower(static_cast<unsigned char>(cmd));
    // Relative commands offset from the pen as it stands when each repetition of the command
    // starts.
    PointF o = rel ? b.pen() : PointF{0, 0};
    auto pt = [&]() -> std::optional<PointF> {
      auto x = r.number();
      auto y = r.number();
      if (!x || !y) return std::nullopt;
      return PointF{o.x + *x, o.y + *y};
    };
    auto bad = [&] { return std::unexpected(Error(fmt::format("bad path data near offset {}", r.i))); };
    switch (std::tolower(static_cast<unsigned char>(cmd))) {
      case 'm': {
        auto p = pt();
        if (!p) return bad();
        b.move_to(*p);
        // Extra coordinate pairs after a move are line-tos, relative if the move was.
        cmd = rel ? 'l' : 'L';  // further pairs are line-tos
        break;
      }
      case 'l': {
        auto p = pt();
        if (!p) return bad();
        b.line_to(*p);
        break;
      }
      case 'h': {
        auto x = r.number();
        if (!x) return bad();
        b.line_to({o.x + *x, b.pen().y});
        break;
      }
      case 'v': {
        auto y = r.number();
        if (!y) return bad();
        b.line_to({b.pen().x, o.y + *y});
        break;
      }
      case 'c': {
        auto c1 = pt(), c2 = pt(), p = pt();
        if (!c1 || !c2 || !p) return bad();
        b.cubic_to(*c1, *c2, *p);
        // The second control point is kept in absolute units for the reflection that a following S
        // needs.
        last_control = *c2;
        break;
      }
      case 's': {
        PointF pen = b.pen();
        // Reflects the previous control point through the pen. Example: pen (10,10) and previous
        // c2 (8,6) give c1 (12,14). Without a preceding C or S, the pen itself is used.
        PointF c1 = (last_cmd == 'c' || last_cmd == 's') ? PointF{2 * pen.x - last_control.x, 2 * pen.y - last_control.y}
                                                         : pen;
        auto c2 = pt(), p = pt();
        if (!c2 || !p) return bad();
        b.cubic_to(c1, *c2, *p);
        last_control = *c2;
        break;
      }
      case 'q': {
        auto c1 = pt(), p = pt();
        if (!c1 || !p) return bad();
        b.quad_to(*c1, *p);
        last_control = *c1;
        break;
      }
      case 't': {
        PointF pen = b.pen();
        PointF c1 = (last_cmd == 'q' || last_cmd == 't') ? PointF{2 * pen.x - last_control.x, 2 * pen.y - last_control.y}
                                                         : pen;
        auto p = pt();
        if (!p) return bad();
        b.quad_to(c1, *p);
        // Stores the reflected control, so that a chain of T commands keeps reflecting.
        last_control = c1;
        break;
      }
      case 'a': {
        auto rx = r.number(), ry = r.number(), rot = r.number();
        // Flags are read as single `0` or `1` characters, so they may be written without
        // separators.
        auto large = r.flag(), sweep = r.flag();
        auto p = pt();
        if (!rx || !ry || !rot || !large || !sweep || !p) return bad();
        b.arc_to(*rx, *ry, *rot, *large, *sweep, *p);
        break;
      }
      case 'z':
        b.close();
        break;
      default:
        return std::unexpected(Error(fmt::format("unknown path command '{}'", cmd)));
    }
    // No progress means a stray character, as in `z%`. Without this check the loop would spin.
    if (r.i == start) return bad();
    if (b.overflowed()) return {};  // the caller refuses the drawing
    last_cmd = static_cast<char>(std::tolower(static_cast<unsigned char>(cmd)));
    // Z takes no arguments, so a number after it is an error rather than a repeated close.
    if (last_cmd == 'z' && r.at_number()) return bad();
  }
  return {};
}

// Drawn as two half arcs, because a single arc whose end point equals its start would be skipped
// by `arc_to`.
void add_ellipse(PathBuilder& b, float cx, float cy, float rx, float ry) {
  b.move_to({cx + rx, cy});
  b.arc_to(rx, ry, 0, false, true, {cx - rx, cy});
  b.arc_to(rx, ry, 0, false, true, {cx + rx, cy});
  b.close();
}

// Returns false for an element that draws nothing (a missing `d` or `points`, or a non-positive
// size), true once its outline was added, and an error for bad path data.
Result<bool> build_shape(const Tag& tag, PathBuilder& b) {
  const auto& a = tag.attributes;
  if (tag.name == "path") {
    const std::string* d = find_attr(a, "d");
    if (!d) return false;
    if (auto r = build_path(*d, b); !r) return std::unexpected(r.error());
    return true;
  }
  if (tag.name == "circle") {
    float r = number_attr(a, "r");
    // Missing, unparsable or non-positive radii draw nothing.
    if (r <= 0) return false;
    add_ellipse(b, number_attr(a, "cx"), number_attr(a, "cy"), r, r);
    return true;
  }
  if (tag.name == "ellipse") {
    float rx = number_attr(a, "rx"), ry = number_attr(a, "ry");
    if (rx <= 0 || ry <= 0) return false;
    add_ellipse(b, number_attr(a, "cx"), number_attr(a, "cy"), rx, ry);
    return true;
  }
  if (tag.name == "rect") {
    float x = number_attr(a, "x"), y = number_attr(a, "y"), w = number_attr(a, "width"), h = number_attr(a, "height");
    if (w <= 0 || h <= 0) return false;
    const std::string* rxs = find_attr(a, "rx");
    const std::string* rys = find_attr(a, "ry");
    // -1 marks an absent radius and copies the other one into it, while a present but unparsable
    // one counts as 0. Example: `rx="4"` alone gives ry 4, and a width of 6 then clamps rx to 3.
    float rx = rxs ? parse_length(*rxs).value_or(0) : -1;
    float ry = rys ? parse_length(*rys).value_or(0) : -1;
    if (rx < 0) rx = ry;
    if (ry < 0) ry = rx;
    rx = std::clamp(rx, 0.0f, w / 2);
    ry = std::clamp(ry, 0.0f, h / 2);
    // If either radius is zero, the corners are square.
    if (rx <= 0 || ry <= 0) {
      b.move_to({x, y});
      b.line_to({x + w, y});
      b.line_to({x + w, y + h});
      b.line_to({x, y + h});
      b.close();
    } else {
      // Traced clockwise from the top edge, with a quarter arc at each corner.
      b.move_to({x + rx, y});
      b.line_to({x + w - rx, y});
      b.arc_to(rx, ry, 0, false, true, {x + w, y + ry});
      b.line_to({x + w, y + h - ry});
      b.arc_to(rx, ry, 0, false, true, {x + w - rx, y + h});
      b.line_to({x + rx, y + h});
      b.arc_to(rx, ry, 0, false, true, {x, y + h - ry});
      b.line_to({x, y + ry});
      b.arc_to(rx, ry, 0, false, true, {x + rx, y});
      b.close();
    }
    return true;
  }
  if (tag.name == "line") {
    // Missing coordinates default to 0.
    b.move_to({number_attr(a, "x1"), number_attr(a, "y1")});
    b.line_to({number_attr(a, "x2"), number_attr(a, "y2")});
    return true;
  }
  // Reads coordinate pairs until one is incomplete, so a trailing odd number is ignored.
  if (tag.name == "polyline" || tag.name == "polygon") {
    const std::string* pts = find_attr(a, "points");
    if (!pts) return false;
    NumberReader r{*pts};
    bool first = true;
    while (true) {
      auto x = r.number();
      auto y = r.number();
      if (!x || !y) break;
      if (first) b.move_to({*x, *y});
      else b.line_to({*x, *y});
      first = false;
      // Stops early once the point budget is spent; `parse_svg` then reports the overflow.
      if (b.overflowed()) break;
    }
    if (first) return false;
    if (tag.name == "polygon") b.close();
    return true;
  }
  return false;
}

// These elements only pass their style down to their children.
bool is_container(std::string_view name) { return name == "g" || name == "svg" || name == "a"; }
// These subtrees are skipped whole, including `text`, which is never drawn.
bool is_skipped_subtree(std::string_view name) {
  return name == "defs" || name == "clipPath" || name == "mask" || name == "symbol" || name == "marker" ||
         name == "pattern" || name == "linearGradient" || name == "radialGradient" || name == "style" ||
         name == "title" || name == "desc" || name == "metadata" || name == "text" || name == "filter";
}

// ---- rasterising ----------------------------------------------------------------------------------

// Signed-area accumulation: every closed outline adds its winding-weighted coverage; a running sum
// along each row yields the coverage of each pixel.
class Rasterizer {
 public:
  // Two extra columns per row catch the coverage that `line` writes up to index w + 1 for edges
  // clamped near the right border. The work is charged up front; if it is refused, the accumulator
  // stays empty and `spent()` stops every later `line` call before it writes.
  Rasterizer(int w, int h, RasterWork& work)
      : w_(w), h_(h), stride_(w + 2), work_(work), acc_(work.spend(int64_t{w} * h) ? static_cast<size_t>(stride_) * h : 0, 0.0f) {}

  void line(PointF p0, PointF p1) {
    if (work_.spent()) return;
    // Horizontal edges add no area, and non-finite points are ignored.
    if (p0.y == p1.y || !std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y)) return;
    float dir = 1;
    // Edges are walked top to bottom. `dir` keeps the original direction as the winding sign: +1
    // for downward edges, -1 for upward ones.
    if (p0.y > p1.y) {
      std::swap(p0, p1);
      dir = -1;
    }
    if (p1.y <= 0 || p0.y >= h_) return;
    float dxdy = (p1.x - p0.x) / (p1.y - p0.y);
    float x = p0.x;
    // Advances x to where the edge crosses y = 0 when it starts above the picture.
    if (p0.y < 0) x -= p0.y * dxdy;
    int y_start = clamp_to_int(std::floor(p0.y), 0, h_);
    int y_end = clamp_to_int(std::ceil(p1.y), 0, h_);
    const float max_x = static_cast<float>(w_) + 0.999f;
    // One step a row, and the columns the edge crosses, which never go back: at most the width.
    const float columns = std::abs(std::clamp(p1.x, 0.0f, max_x) - std::clamp(p0.x, 0.0f, max_x));
    // Charges three visits per row plus the columns the edge crosses. If that is refused, the edge
    // is dropped.
    if (!work_.spend(int64_t{y_end - y_start} * 3 + clamp_to_int(columns, 0, w_ + 1))) return;
    for (int y = y_start; y < y_end; ++y) {
      float* row = acc_.data() + static_cast<size_t>(y) * stride_;
      // The part of this pixel row that the edge spans vertically.
      float dy = std::min(static_cast<float>(y + 1), p1.y) - std::max(static_cast<float>(y), p0.y);
      float xnext = x + dxdy * dy;
      float d = dy * dir;
      // Clamping to x = 0 keeps area from the left of the picture in column 0, so the running row
      // sum still counts it.
      float xa = std::clamp(x, 0.0f, max_x), xb = std::clamp(xnext, 0.0f, max_x);
      float x0 = std::min(xa, xb), x1 = std::max(xa, xb);
      float x0floor = std::floor(x0);
      int x0i = static_cast<int>(x0floor);
      float x1ceil = std::ceil(x1);
      int x1i = static_cast<int>(x1ceil);
      // The edge stays within one pixel column on this row. The column's area is split at the
      // edge's mid x. Example: d = 1 and x from 2.25 to 2.75 add 0.5 to columns 2 and 3, so the
      // sum gives pixel 2 half coverage and full coverage from pixel 3 on.
      if (x1i <= x0i + 1) {
        float xmf = 0.5f * (xa + xb) - x0floor;
        row[x0i] += d - d * xmf;
        row[x0i + 1] += d * xmf;
      } else {
        // Across several columns, `s` is the row share per unit of x. The first and last columns
        // get the triangles `a0` and `am`, and whole columns in between get `s` each.
        float s = 1.0f / (x1 - x0);
        float x0f = x0 - x0floor;
        float a0 = 0.5f * s * (1 - x0f) * (1 - x0f);
        float x1f = x1 - x1ceil + 1;
        float am = 0.5f * s * x1f * x1f;
        row[x0i] += d * a0;
        if (x1i == x0i + 2) {
          row[x0i + 1] += d * (1 - a0 - am);
        } else {
          float a1 = s * (1.5f - x0f);
          row[x0i + 1] += d * (a1 - a0);
          for (int xi = x0i + 2; xi < x1i - 1; ++xi) row[xi] += d * s;
          float a2 = a1 + static_cast<float>(x1i - x0i - 3) * s;
          row[x1i - 1] += d * (1 - a2 - am);
        }
        row[x1i] += d * am;
      }
      x = xnext;
    }
  }

  void polygon(const std::vector<PointF>& pts) {
    // The last point connects back to the first, closing every outline.
    for (size_t i = 0; i < pts.size(); ++i) line(pts[i], pts[(i + 1) % pts.size()]);
  }

  // Coverage 0…1 per pixel; `rule` turns the winding sum into coverage.
  std::vector<float> coverage(FillRule rule) const {
    // Charged as a full pass. An empty accumulator, from a refused constructor charge, gives no
    // coverage.
    if (!work_.spend(int64_t{w_} * h_) || acc_.empty()) return {};
    std::vector<float> out(static_cast<size_t>(w_) * h_);
    for (int y = 0; y < h_; ++y) {
      float sum = 0;
      const float* row = acc_.data() + static_cast<size_t>(y) * stride_;
      for (int x = 0; x < w_; ++x) {
        // The running sum is the signed winding at each pixel. Nonzero uses its absolute value
        // capped at 1; evenodd folds it modulo 2, so 2 becomes 0 and 1.5 becomes 0.5.
        sum += row[x];
        float a = std::abs(sum);
        if (rule == FillRule::evenodd) {
          a = std::fmod(a, 2.0f);
          if (a > 1) a = 2 - a;
        }
        out[static_cast<size_t>(y) * w_ + x] = std::min(a, 1.0f);
      }
    }
    return out;
  }

 private:
  int w_, h_, stride_;
  RasterWork& work_;
  std::vector<float> acc_;
};

constexpr float pi = std::numbers::pi_v<float>;

// A polygon approximating a disk, counter-clockwise in screen space like every stroke piece.
std::vector<PointF> disk(PointF c, float r) {
  // Segments are about 0.35 px long, kept between 8 and 256. Example: r = 2 gives 36.
  int n = clamp_to_int(std::ceil(2 * pi * r / 0.35f), 8, 256);
  std::vector<PointF> pts(n);
  for (int i = 0; i < n; ++i) {
    float t = 2 * pi * i / n;
    pts[i] = {c.x + r * std::cos(t), c.y + r * std::sin(t)};
  }
  return pts;
}

// The stroke is the union of its pieces (segment bands, joins, caps). Each piece is rasterised on
// its own and kept as the pixel-wise maximum: summing them would double the anti-aliased edges
// wherever pieces overlap along the same outline, which curves do at every vertex.
class StrokeCanvas {
 public:
  StrokeCanvas(int w, int h, RasterWork& work)
      : w_(w), h_(h), work_(work), coverage_(work.spend(int64_t{w} * h) ? static_cast<size_t>(w) * h : 0, 0.0f) {}

  void add(std::vector<PointF> pts) {
    // Fewer than three points enclose no area, and a piece with any non-finite point is dropped.
    if (pts.size() < 3) return;
    float minx = pts[0].x, maxx = pts[0].x, miny = pts[0].y, maxy = pts[0].y;
    for (PointF p : pts) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
      minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
      miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    // Each piece is rasterised only over its bounding box plus one pixel, clamped to the picture
    // and shifted to local coordinates, rather than over the full canvas.
    int x0 = clamp_to_int(std::floor(minx), 0, w_);
    int y0 = clamp_to_int(std::floor(miny), 0, h_);
    int x1 = clamp_to_int(std::ceil(maxx) + 1, 0, w_);
    int y1 = clamp_to_int(std::ceil(maxy) + 1, 0, h_);
    if (x1 <= x0 || y1 <= y0 || coverage_.empty()) return;
    for (PointF& p : pts) p = {p.x - x0, p.y - y0};
    Rasterizer r(x1 - x0, y1 - y0, work_);
    r.polygon(pts);
    auto local = r.coverage(FillRule::nonzero);
    if (local.empty() || !work_.spend(int64_t{x1 - x0} * (y1 - y0))) return;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        float& dst = coverage_[static_cast<size_t>(y) * w_ + x];
        // Taking the maximum unions the pieces, as the class comment explains.
        dst = std::max(dst, local[static_cast<size_t>(y - y0) * (x1 - x0) + (x - x0)]);
      }
    }
  }

  std::vector<float> take() { return std::move(coverage_); }

 private:
  int w_, h_;
  RasterWork& work_;
  std::vector<float> coverage_;
};

void add_piece(StrokeCanvas& canvas, std::vector<PointF> pts) { canvas.add(std::move(pts)); }

void stroke_subpath(StrokeCanvas& r, std::vector<PointF> pts, bool closed, float hw, const SvgShape& s) {
  // Drop repeated points: they have no direction.
  pts.erase(std::unique(pts.begin(), pts.end(), [](PointF a, PointF b) { return std::abs(a.x - b.x) < 1e-6f && std::abs(a.y - b.y) < 1e-6f; }),
            pts.end());
  if (closed && pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
  // A lone point draws a disk for round caps and a square for square caps. Butt caps draw nothing.
  if (pts.size() == 1) {
    if (s.cap == LineCap::round) add_piece(r, disk(pts[0], hw));
    if (s.cap == LineCap::square) {
      PointF p = pts[0];
      add_piece(r, {{p.x - hw, p.y - hw}, {p.x + hw, p.y - hw}, {p.x + hw, p.y + hw}, {p.x - hw, p.y + hw}});
    }
    return;
  }
  size_t n = pts.size();
  // Closed outlines have a segment back to the first point; open ones have one fewer.
  size_t segments = closed ? n : n - 1;
  auto dir_of = [&](size_t i) {
    PointF a = pts[i], b = pts[(i + 1) % n];
    float len = std::hypot(b.x - a.x, b.y - a.y);
    return PointF{(b.x - a.x) / len, (b.y - a.y) / len};
  };
  for (size_t i = 0; i < segments; ++i) {
    PointF a = pts[i], b = pts[(i + 1) % n];
    PointF d = dir_of(i);
    // The segment's normal, scaled to half the stroke width. Each band below is the segment offset
    // by it to both sides.
    PointF nrm{-d.y * hw, d.x * hw};
    if (!closed && s.cap == LineCap::square) {
      // Square caps lengthen the first and last segments of an open subpath by half the width.
      if (i == 0) a = {a.x - d.x * hw, a.y - d.y * hw};
      if (i + 1 == segments) b = {b.x + d.x * hw, b.y + d.y * hw};
    }
    add_piece(r, {{a.x + nrm.x, a.y + nrm.y}, {b.x + nrm.x, b.y + nrm.y}, {b.x - nrm.x, b.y - nrm.y}, {a.x - nrm.x, a.y - nrm.y}});
  }
  // Joins at inner vertices (every vertex of a closed outline).
  size_t first_join = closed ? 0 : 1;
  size_t last_join = closed ? n : n - 1;
  for (size_t v = first_join; v < last_join; ++v) {
    PointF p = pts[v];
    size_t in = (v + n - 1) % n, out = v;
    PointF d0 = dir_of(in), d1 = dir_of(out);
    float cross = d0.x * d1.y - d0.y * d1.x;
    // With round joins, a disk at the vertex covers any turn.
    if (s.join == LineJoin::round) {
      add_piece(r, disk(p, hw));
      continue;
    }
    // Straight continuations leave no gap between bands.
    if (std::abs(cross) < 1e-6f) continue;
    // The outer side is where the turn opens.
    float side = cross > 0 ? -1.0f : 1.0f;
    PointF o0{p.x + side * -d0.y * hw, p.y + side * d0.x * hw};
    PointF o1{p.x + side * -d1.y * hw, p.y + side * d1.x * hw};
    // This triangle fills the wedge between the two bands' outer corners, which is the bevel. A
    // miter adds a tip beyond it.
    add_piece(r, {p, o0, o1});
    if (s.join == LineJoin::miter) {
      float cos_theta = d0.x * d1.x + d0.y * d1.y;
      // The ratio of the miter's length to the stroke width. Example: a 90° turn gives about 1.41,
      // within the default limit of 4; a sharp turn with cos θ = -0.94 gives about 5.8, so only
      // the bevel is drawn.
      float miter_ratio = 1.0f / std::sqrt(std::max(1e-6f, (1 + cos_theta) / 2));  // 1/sin(θ/2) of the inner angle
      if (miter_ratio <= s.miter_limit) {
        PointF mid{(o0.x + o1.x) / 2 - p.x, (o0.y + o1.y) / 2 - p.y};
        float len = std::hypot(mid.x, mid.y);
        if (len > 1e-6f) {
          // The tip lies on the bisector of the two outer corners, at half the width times the
          // miter ratio from the vertex.
          float reach = hw * miter_ratio;
          PointF tip{p.x + mid.x / len * reach, p.y + mid.y / len * reach};
          add_piece(r, {o0, tip, o1});
        }
      }
    }
  }
  // Round caps on an open subpath are disks at its two ends.
  if (!closed && s.cap == LineCap::round) {
    add_piece(r, disk(pts.front(), hw));
    add_piece(r, disk(pts.back(), hw));
  }
}

// A stroke with round caps and joins is exactly the set of points within half the width of the
// outline, so its coverage comes straight from the distance of each pixel centre to the nearest
// segment, with a one-pixel ramp for anti-aliasing.
void stroke_round(std::vector<float>& coverage, int w, int h, const std::vector<PointF>& pts, bool closed, float hw,
                  RasterWork& work) {
  size_t n = pts.size();
  if (n == 0) return;
  // A single point becomes one zero-length segment. `t` is then 0 and the distance is to the
  // point, which yields a disk.
  size_t segments = n == 1 ? 1 : (closed ? n : n - 1);
  for (size_t i = 0; i < segments; ++i) {
    PointF a = pts[i], b = n == 1 ? pts[0] : pts[(i + 1) % n];
    // One extra pixel covers the anti-aliasing ramp.
    float reach = hw + 1;
    int x0 = clamp_to_int(std::floor(std::min(a.x, b.x) - reach), 0, w);
    int x1 = clamp_to_int(std::ceil(std::max(a.x, b.x) + reach), 0, w);
    int y0 = clamp_to_int(std::floor(std::min(a.y, b.y) - reach), 0, h);
    int y1 = clamp_to_int(std::ceil(std::max(a.y, b.y) + reach), 0, h);
    // Charged per segment for its box. If the charge is refused the stroke stops, and the caller
    // sees `spent()`.
    if (!work.spend(int64_t{std::max(0, x1 - x0)} * std::max(0, y1 - y0))) return;
    float dx = b.x - a.x, dy = b.y - a.y;
    float len2 = dx * dx + dy * dy;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        float px = x + 0.5f, py = y + 0.5f;
        float t = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
        float d = std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
        // Full coverage up to hw − 0.5 from the segment, falling to zero at hw + 0.5. Example: hw
        // = 1 at d = 1 gives 0.5.
        float c = std::clamp(hw - d + 0.5f, 0.0f, 1.0f);
        // Thinner than a pixel: the ramp would overstate it.
        if (hw < 0.5f) c = std::min(c, 2 * hw);
        float& dst = coverage[static_cast<size_t>(y) * w + x];
        dst = std::max(dst, c);
      }
    }
  }
}

// Coverage of the shape's fill and stroke at the document-to-pixel transform `m`.
std::pair<std::vector<float>, std::vector<float>> shape_coverage(const SvgShape& s, const Matrix& m, int w, int h,
                                                                RasterWork& work) {
  // Either result may be empty when that part is not painted or the work budget refused it.
  std::vector<float> fill, stroke;
  if (s.fill.kind != SvgPaint::Kind::none) {
    Rasterizer r(w, h, work);
    for (const auto& sp : s.subpaths) {
      // Fill needs at least three points to enclose area.
      if (sp.size() < 3) continue;
      std::vector<PointF> pts;
      pts.reserve(sp.size());
      for (PointF p : sp) pts.push_back(m.apply(p));
      r.polygon(pts);  // fills close every subpath implicitly
    }
    fill = r.coverage(s.fill_rule);
  }
  if (s.stroke.kind != SvgPaint::Kind::none && s.stroke_width > 0) {
    // Subpaths are already transformed, but the width is not. It is scaled by the shape's own
    // transform scale and the view scale. Example: width 2 on a 24-unit icon drawn at 48 px gives
    // hw 2.
    float hw = s.stroke_width * s.scale * m.scale() / 2;
    // Round caps with round joins use the distance field instead of polygon pieces.
    if (s.cap == LineCap::round && s.join == LineJoin::round) {
      // A refused budget returns empty results, and the caller then finds the work spent.
      if (!work.spend(int64_t{w} * h)) return {};
      stroke.assign(static_cast<size_t>(w) * h, 0.0f);
      for (size_t i = 0; i < s.subpaths.size(); ++i) {
        std::vector<PointF> pts;
        for (PointF p : s.subpaths[i]) pts.push_back(m.apply(p));
        stroke_round(stroke, w, h, pts, s.closed[i], hw, work);
      }
    } else {
      StrokeCanvas canvas(w, h, work);
      for (size_t i = 0; i < s.subpaths.size(); ++i) {
        std::vector<PointF> pts;
        for (PointF p : s.subpaths[i]) pts.push_back(m.apply(p));
        stroke_subpath(canvas, std::move(pts), s.closed[i], hw, s);
      }
      stroke = canvas.take();
    }
  }
  return {std::move(fill), std::move(stroke)};
}

// Maps the view box origin to pixel (0, 0). Example: view box 0 0 24 24 at 48×48 gives a scale of
// 2 on both axes.
Matrix view_matrix(const SvgDocument& doc, SizeI size) {
  // viewBox scaled to the pixel size (non-uniform scaling: icons are square anyway).
  float sx = doc.view_box.size.width > 0 ? size.width / doc.view_box.size.width : 1;
  float sy = doc.view_box.size.height > 0 ? size.height / doc.view_box.size.height : 1;
  return {sx, 0, 0, sy, -doc.view_box.origin.x * sx, -doc.view_box.origin.y * sy};
}

// The pixel visits that drawing `doc` over `pixels` takes whatever its shapes' outlines: a drawing
// past the budget by these alone is refused before any pixel is touched.
int64_t least_visits(const SvgDocument& doc, size_t pixels) {
  // These counts mirror the charges made per picture. Example: two filled shapes at 48×48 give 2 +
  // 3 + 3 = 8 passes, which is 18432 visits.
  int64_t passes = 2;  // clearing and converting the picture
  for (const SvgShape& shape : doc.shapes) {
    passes += 1;  // compositing
    if (shape.fill.kind != SvgPaint::Kind::none) passes += 2;
    if (shape.stroke.kind != SvgPaint::Kind::none && shape.stroke_width > 0) passes += 1;
  }
  return passes * static_cast<int64_t>(pixels);
}

// Each side must be between 1 and 16384, and the area at most 64 Mi pixels, so 16384×16384 is
// refused.
bool valid_size(SizeI size) {
  return size.width > 0 && size.height > 0 && size.width <= 16384 && size.height <= 16384 &&
         static_cast<int64_t>(size.width) * size.height <= 64LL * 1024 * 1024;
}

}  // namespace

// ---- public operations ----------------------------------------------------------------------------

Result<SvgDocument> parse_svg(std::string_view text) {
  if (text.size() > max_svg_bytes) return std::unexpected(Error("SVG text is too large"));
  SvgDocument doc;
  size_t pos = 0;
  std::vector<Style> stack;
  bool seen_root = false;
  // The number of open tags inside a skipped subtree. Everything is ignored until it returns to 0.
  int skip_depth = 0;
  size_t elements = 0;
  // One point budget shared by every shape's builder.
  size_t points_left = max_svg_points;
  while (true) {
    auto next = next_tag(text, pos);
    if (!next) break;
    if (!*next) return std::unexpected(std::move(next->error()).context("Reading SVG"));
    Tag tag = std::move(**next);
    // Closing tags count as elements too.
    if (++elements > max_svg_elements) return std::unexpected(Error("SVG has too many elements"));
    if (tag.closing) {
      if (skip_depth > 0) {
        --skip_depth;
        continue;
      }
      // Only container closings pop the style stack. A closing tag for a shape does nothing.
      if (is_container(tag.name) && !stack.empty()) stack.pop_back();
      continue;
    }
    if (skip_depth > 0) {
      // Nested open tags deepen the skip, so the skipped element's own closing tag is the one that
      // brings it back to 0.
      if (!tag.self_closing) ++skip_depth;
      continue;
    }
    if (!seen_root) {
      // The first element must be `<svg>`.
      if (tag.name != "svg") return std::unexpected(Error("not an SVG document: the first element is <" + tag.name + ">"));
      seen_root = true;
      const auto& a = tag.attributes;
      float width = number_attr(a, "width", 0), height = number_attr(a, "height", 0);
      if (const std::string* vb = find_attr(a, "viewBox")) {
        NumberReader r{*vb};
        auto x = r.number(), y = r.number(), w = r.number(), h = r.number();
        // A view box needs four numbers with positive width and height. Otherwise it is ignored.
        if (x && y && w && h && *w > 0 && *h > 0) doc.view_box = {{*x, *y}, {*w, *h}};
      }
      // Without a view box, it spans width by height, and each missing dimension becomes 24.
      // Example: `width="32"` alone gives a view box and size of 32×24.
      if (doc.view_box.size.width <= 0) doc.view_box = {{0, 0}, {width > 0 ? width : 24, height > 0 ? height : 24}};
      doc.size = {width > 0 ? width : doc.view_box.size.width, height > 0 ? height : doc.view_box.size.height};
      Style root = apply_attributes(Style{}, a);
      root.transform = Matrix{};  // a transform on the root is not part of the drawing's coordinates
      stack.push_back(root);
      // A self-closing root has no content, so scanning stops.
      if (tag.self_closing) break;
      continue;
    }
    if (is_skipped_subtree(tag.name)) {
      if (!tag.self_closing) skip_depth = 1;
      continue;
    }
    // Checked before the element's style is pushed.
    if (stack.size() > max_group_depth) return std::unexpected(Error("SVG groups are nested too deeply"));
    // After the root closes, any further elements start from default styles.
    Style style = apply_attributes(stack.empty() ? Style{} : stack.back(), tag.attributes);
    if (is_container(tag.name)) {
      // A self-closing group has no children, so nothing is pushed and no pop is expected.
      if (!tag.self_closing) stack.push_back(style);
      continue;
    }
    if (style.hidden) continue;
    PathBuilder builder(style.transform, points_left);
    auto built = build_shape(tag, builder);
    if (!built) return std::unexpected(std::move(built.error()).context("Reading SVG <" + tag.name + ">"));
    if (builder.overflowed()) return std::unexpected(Error("SVG has too many points"));
    // Elements that draw nothing are skipped without error, as are outlines that end up with no
    // subpaths.
    if (!*built) continue;
    SvgShape shape;
    builder.finish(shape);
    if (shape.subpaths.empty()) continue;
    // Lines and polylines have no inside.
    shape.fill = (tag.name == "line" || tag.name == "polyline") ? SvgPaint{} : style.fill;
    shape.stroke = style.stroke;
    shape.stroke_width = style.stroke_width;
    shape.opacity = style.opacity;
    shape.fill_opacity = style.fill_opacity;
    shape.stroke_opacity = style.stroke_opacity;
    shape.cap = style.cap;
    shape.join = style.join;
    shape.miter_limit = style.miter_limit;
    shape.fill_rule = style.fill_rule;
    // Only the scale of the transform is kept, because the points already have the transform
    // applied and only the stroke width still needs it.
    shape.scale = style.transform.scale();
    doc.shapes.push_back(std::move(shape));
  }
  if (!seen_root) return std::unexpected(Error("not an SVG document: no <svg> element"));
  return doc;
}

// Returns a w×h alpha mask. An invalid size or an exhausted budget yields an empty vector.
std::vector<uint8_t> rasterize_svg_mask(const SvgDocument& doc, SizeI size) {
  if (!valid_size(size)) return {};
  size_t count = static_cast<size_t>(size.width) * size.height;
  // Refuses in advance a drawing whose fixed passes alone exceed the budget, before allocating
  // per-pixel state.
  if (least_visits(doc, count) > max_svg_raster_work) return {};
  RasterWork work;
  std::vector<float> alpha(count, 0.0f);
  Matrix m = view_matrix(doc, size);
  for (const auto& shape : doc.shapes) {
    // This charge pays for the compositing pass over every pixel below.
    if (!work.spend(static_cast<int64_t>(count))) return {};
    auto [fill, stroke] = shape_coverage(shape, m, size.width, size.height, work);
    if (work.spent()) return {};
    // Only an explicit colour contributes its alpha; currentColor and other kinds count as opaque
    // here.
    float fa = shape.opacity * shape.fill_opacity * (shape.fill.kind == SvgPaint::Kind::color ? shape.fill.color.a : 1);
    float sa = shape.opacity * shape.stroke_opacity * (shape.stroke.kind == SvgPaint::Kind::color ? shape.stroke.color.a : 1);
    for (size_t i = 0; i < count; ++i) {
      float a = 0;
      if (!fill.empty()) a = fill[i] * fa;
      // Within a shape the stroke lies over its fill, and the shape then lies over what was drawn
      // before. Example: a = 0.5 over 0.5 gives 0.75.
      if (!stroke.empty()) a = stroke[i] * sa + a * (1 - stroke[i] * sa);
      alpha[i] = a + alpha[i] * (1 - a);
    }
  }
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(std::lround(clamp01(alpha[i]) * 255));
  return out;
}

// Returns w×h pixels of four bytes in B, G, R, A order, or an empty vector under the same refusals
// as the mask.
std::vector<uint8_t> rasterize_svg_bgra(const SvgDocument& doc, SizeI size, Rgba current_color) {
  if (!valid_size(size)) return {};
  size_t count = static_cast<size_t>(size.width) * size.height;
  if (least_visits(doc, count) > max_svg_raster_work) return {};
  RasterWork work;
  // Premultiplied while compositing, straight at the end.
  std::vector<std::array<float, 4>> px(count, {0, 0, 0, 0});
  Matrix m = view_matrix(doc, size);
  // currentColor takes the caller's colour.
  auto paint_color = [&](const SvgPaint& p) { return p.kind == SvgPaint::Kind::current_color ? current_color : p.color; };
  // Source-over on premultiplied channels.
  auto over = [](std::array<float, 4>& dst, Rgba c, float a) {
    dst[0] = c.r * a + dst[0] * (1 - a);
    dst[1] = c.g * a + dst[1] * (1 - a);
    dst[2] = c.b * a + dst[2] * (1 - a);
    dst[3] = a + dst[3] * (1 - a);
  };
  for (const auto& shape : doc.shapes) {
    if (!work.spend(static_cast<int64_t>(count))) return {};
    auto [fill, stroke] = shape_coverage(shape, m, size.width, size.height, work);
    if (work.spent()) return {};
    Rgba fc = paint_color(shape.fill), sc = paint_color(shape.stroke);
    float fa = shape.opacity * shape.fill_opacity * fc.a;
    float sa = shape.opacity * shape.stroke_opacity * sc.a;
    for (size_t i = 0; i < count; ++i) {
      // Fill first, then stroke, so the stroke covers the fill's edge.
      if (!fill.empty() && fill[i] > 0) over(px[i], fc, fill[i] * fa);
      if (!stroke.empty() && stroke[i] > 0) over(px[i], sc, stroke[i] * sa);
    }
  }
  std::vector<uint8_t> out(count * 4);
  for (size_t i = 0; i < count; ++i) {
    float a = clamp01(px[i][3]);
    // Divides out alpha to return straight colour. Fully transparent pixels become 0. Example:
    // premultiplied red 0.25 at alpha 0.5 gives 128.
    auto ch = [&](float v) { return static_cast<uint8_t>(std::lround(a > 0 ? clamp01(v / a) * 255 : 0)); };
    out[i * 4 + 0] = ch(px[i][2]);
    out[i * 4 + 1] = ch(px[i][1]);
    out[i * 4 + 2] = ch(px[i][0]);
    out[i * 4 + 3] = static_cast<uint8_t>(std::lround(a * 255));
  }
  return out;
}

}  // namespace vexa
