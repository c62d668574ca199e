// Styles: lengths (px, rem, relative), the layout and paint properties of an element (`Style`),
// the partial styles that builders, hover and press write (`StyleRefinement`), and the text style
// that flows from a container to the text inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexa/color.h"
#include "vexa/geometry.h"
#include "vexa/platform.h"
#include "vexa/scene.h"
#include "vexa/text_system.h"
#include "vexa/window.h"

namespace vexa {

// ---- lengths --------------------------------------------------------------------------------------

// The framework's root font size unless a window says otherwise.
inline constexpr float default_rem_size = 16;
// Radii this large round a box fully (a pill or a circle).
inline constexpr float full_radius = 9999;

struct Length {
  enum class Kind : uint8_t { automatic, pixels, rems, relative };
  Kind kind = Kind::automatic;
  float value = 0;
  friend constexpr bool operator==(const Length&, const Length&) = default;

  constexpr bool is_auto() const { return kind == Kind::automatic; }
  // Pixels; relative lengths need the parent's length (none: the length is not definite).
  std::optional<float> resolve(float rem, std::optional<float> parent) const {
    switch (kind) {
      case Kind::pixels: return value;
      case Kind::rems: return value * rem;
      case Kind::relative:
        if (parent) return value * *parent;
        return std::nullopt;
      default: return std::nullopt;
    }
  }
};

constexpr Length px(float v) { return {Length::Kind::pixels, v}; }
constexpr Length rems(float v) { return {Length::Kind::rems, v}; }
// A fraction of the parent's length (1 = 100 %).
constexpr Length relative(float fraction) { return {Length::Kind::relative, fraction}; }
constexpr Length auto_length() { return {}; }
constexpr Length full() { return relative(1); }

// ---- enums ----------------------------------------------------------------------------------------

enum class Display : uint8_t { block, flex, grid, none };
enum class FlexDirection : uint8_t { row, column };
// `wrap`: a flex container breaks its items into lines; a grid takes fewer columns (in even rows)
// when its widest item's least width does not fit one. `beside_or_under`: a row keeps its items on
// one line while each keeps at least its least width there, else puts each on a line of its own.
enum class FlexWrap : uint8_t { no_wrap, wrap, beside_or_under };
enum class Align : uint8_t { start, end, center, stretch };
enum class Justify : uint8_t { start, end, center, space_between, space_around };
enum class Position : uint8_t { relative, absolute };
enum class Overflow : uint8_t { visible, hidden, scroll };
enum class WhiteSpace : uint8_t { normal, nowrap };
enum class TextAlign : uint8_t { left, center, right };

// ---- text style -----------------------------------------------------------------------------------

struct TextStyle {
  std::string font_family = std::string(system_ui_font_family);
  std::optional<std::vector<std::string>> font_fallbacks;
  float font_weight = 400;
  FontStyle font_style = FontStyle::normal;
  Length font_size = rems(1);
  Length line_height = relative(1.5);  // relative: a multiple of the font size
  Hsla color = Hsla::black();
  WhiteSpace white_space = WhiteSpace::normal;
  bool ellipsis = false;                  // cut the last shown line with "…"
  std::optional<uint32_t> line_clamp;     // at most this many lines
  bool lines_fit_height = false;          // no more lines than its box's height holds whole
  TextAlign align = TextAlign::left;

  Font font() const;
  float font_size_px(float rem) const;
  float line_height_px(float rem) const;
};

struct TextStyleRefinement {
  std::optional<std::string> font_family;
  std::optional<std::vector<std::string>> font_fallbacks;
  std::optional<float> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<Length> font_size;
  std::optional<Length> line_height;
  std::optional<Hsla> color;
  std::optional<WhiteSpace> white_space;
  std::optional<bool> ellipsis;
  std::optional<uint32_t> line_clamp;
  std::optional<bool> lines_fit_height;
  std::optional<TextAlign> align;

  void apply_to(TextStyle& style) const;
  void refine(const TextStyleRefinement& over);
  bool empty() const;
};

// ---- style ----------------------------------------------------------------------------------------

// The part of a style the layout engine reads: two boxes whose `BoxStyle`s are equal are laid out
// alike for the same content and room.
struct BoxStyle {
  Display display = Display::block;
  Position position = Position::relative;
  Overflow overflow_x = Overflow::visible;
  Overflow overflow_y = Overflow::visible;
  FlexDirection flex_direction = FlexDirection::row;
  FlexWrap flex_wrap = FlexWrap::no_wrap;
  Align align_items = Align::stretch;
  std::optional<Align> align_self;
  Justify justify_content = Justify::start;
  Align align_content = Align::start;
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis;  // auto
  uint16_t grid_columns = 0;

  Size<Length> size;      // auto
  Size<Length> min_size;  // auto: the automatic minimum size of flex items
  Size<Length> max_size;  // auto: none
  Edges<Length> margin{px(0), px(0), px(0), px(0)};
  Edges<Length> padding{px(0), px(0), px(0), px(0)};
  Edges<Length> inset;  // auto
  Size<Length> gap{px(0), px(0)};  // width: between columns; height: between rows

  Edges<Length> border_widths{px(0), px(0), px(0), px(0)};

  friend bool operator==(const BoxStyle&, const BoxStyle&) = default;
};

// A box's style: its layout and how it is painted.
struct Style : BoxStyle {
  Hsla border_color = Hsla::transparent_black();
  Corners<Length> corner_radii{px(0), px(0), px(0), px(0)};
  std::optional<Background> background;
  std::vector<BoxShadow> box_shadow;
  float opacity = 1;
  std::optional<CursorStyle> cursor;

  TextStyleRefinement text;
};

// A partial style: only what is set changes what it is laid over.
struct StyleRefinement {
  std::optional<Display> display;
  std::optional<Position> position;
  std::optional<Overflow> overflow_x, overflow_y;
  std::optional<FlexDirection> flex_direction;
  std::optional<FlexWrap> flex_wrap;
  std::optional<Align> align_items;
  std::optional<Align> align_self;
  std::optional<Justify> justify_content;
  std::optional<Align> align_content;
  std::optional<float> flex_grow, flex_shrink;
  std::optional<Length> flex_basis;
  std::optional<uint16_t> grid_columns;

  Size<std::optional<Length>> size, min_size, max_size;
  Edges<std::optional<Length>> margin, padding, inset;
  Size<std::optional<Length>> gap;

  Edges<std::optional<Length>> border_widths;
  std::optional<Hsla> border_color;
  Corners<std::optional<Length>> corner_radii;
  std::optional<Background> background;
  std::optional<std::vector<BoxShadow>> box_shadow;
  std::optional<float> opacity;
  std::optional<CursorStyle> cursor;

  TextStyleRefinement text;

  void apply_to(Style& style) const;
  void refine(const StyleRefinement& over);
};

// ---- gradients ------------------------------------------------------------------------------------

// 0° points up, 90° right, 180° down; positions 0…1.
inline ColorStop color_stop(Hsla color, float position) { return {color, position}; }
Background linear_gradient(float angle_degrees, ColorStop from, ColorStop to);

}  // namespace vexa
