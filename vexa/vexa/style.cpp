// Style refinement and text style resolution.
#include "vexa/style.h"

namespace vexa {

namespace {

// Copies a refinement's value into a concrete style field only when the refinement holds one. An
// unset optional leaves the field as it was, so a refinement changes nothing it does not mention.
template <class T>
void set(T& out, const std::optional<T>& v) {
  if (v) out = *v;
}
// Layers one refinement over another: a set value in `v` replaces `out`, and an unset one keeps
// what `out` already had. Applied in order, each later refinement therefore wins field by field.
template <class T>
void over(std::optional<T>& out, const std::optional<T>& v) {
  if (v) out = v;
}
// Each side is applied on its own, so a refinement that sets only `top` leaves the concrete right,
// bottom and left lengths untouched.
template <class T>
void set_edges(Edges<T>& out, const Edges<std::optional<T>>& v) {
  set(out.top, v.top);
  set(out.right, v.right);
  set(out.bottom, v.bottom);
  set(out.left, v.left);
}
// Merges side by side, so a hover refinement setting only `left` keeps a base refinement's `top`.
template <class T>
void over_edges(Edges<std::optional<T>>& out, const Edges<std::optional<T>>& v) {
  over(out.top, v.top);
  over(out.right, v.right);
  over(out.bottom, v.bottom);
  over(out.left, v.left);
}
// Width and height are applied independently; `w(px(10))` alone leaves the height as it was.
template <class T>
void set_size(Size<T>& out, const Size<std::optional<T>>& v) {
  set(out.width, v.width);
  set(out.height, v.height);
}
// Width and height merge independently, like the edges above.
template <class T>
void over_size(Size<std::optional<T>>& out, const Size<std::optional<T>>& v) {
  over(out.width, v.width);
  over(out.height, v.height);
}

}  // namespace

// The font carries family, fallbacks, weight and style but no size. The size comes from
// `font_size_px`, which needs the root font size.
Font TextStyle::font() const {
  Font f;
  f.family = font_family;
  f.fallbacks = font_fallbacks;
  f.weight = font_weight;
  f.style = font_style;
  return f;
}

// Relative font sizes are taken against `rem` (passed as the parent), and auto falls back to
// `rem`. Example: `rems(0.875)` at rem 16 gives 14, and `relative(2)` gives 32.
float TextStyle::font_size_px(float rem) const { return font_size.resolve(rem, rem).value_or(rem); }

// Resolves the font size first, because relative and auto line heights are derived from it.
float TextStyle::line_height_px(float rem) const {
  float size = font_size_px(rem);
  // A relative line height multiplies the font size, not the parent's line height. Example: rem
  // 16, font `rems(0.875)` → 14 px, and `relative(1.5)` → 21 px.
  if (line_height.kind == Length::Kind::relative) return line_height.value * size;
  // Pixels and rems resolve directly. Auto yields no value and falls back to 1.5 × the font size.
  return line_height.resolve(rem, size).value_or(size * 1.5f);
}

// Writes every set field onto a full text style; unset fields keep the style's current values.
void TextStyleRefinement::apply_to(TextStyle& s) const {
  set(s.font_family, font_family);
  // `font_fallbacks` is optional on both sides, so the optional itself is assigned rather than
  // unwrapped by `set`. `line_clamp` is handled the same way.
  if (font_fallbacks) s.font_fallbacks = font_fallbacks;
  set(s.font_weight, font_weight);
  set(s.font_style, font_style);
  set(s.font_size, font_size);
  set(s.line_height, line_height);
  set(s.color, color);
  set(s.white_space, white_space);
  set(s.ellipsis, ellipsis);
  if (line_clamp) s.line_clamp = line_clamp;
  set(s.lines_fit_height, lines_fit_height);
  set(s.align, align);
}

// Each field set in `o` overrides this one, so `o` is the later, stronger refinement.
void TextStyleRefinement::refine(const TextStyleRefinement& o) {
  over(font_family, o.font_family);
  over(font_fallbacks, o.font_fallbacks);
  over(font_weight, o.font_weight);
  over(font_style, o.font_style);
  over(font_size, o.font_size);
  over(line_height, o.line_height);
  over(color, o.color);
  over(white_space, o.white_space);
  over(ellipsis, o.ellipsis);
  over(line_clamp, o.line_clamp);
  over(lines_fit_height, o.lines_fit_height);
  over(align, o.align);
}

// True only when no field is set, as in a default-constructed refinement.
bool TextStyleRefinement::empty() const {
  return !font_family && !font_fallbacks && !font_weight && !font_style && !font_size && !line_height && !color &&
         !white_space && !ellipsis && !line_clamp && !lines_fit_height && !align;
}

// Resolves the box and paint fields of a full `Style`. Fields the refinement leaves unset keep the
// style's values.
void StyleRefinement::apply_to(Style& s) const {
  set(s.display, display);
  set(s.position, position);
  set(s.overflow_x, overflow_x);
  set(s.overflow_y, overflow_y);
  set(s.flex_direction, flex_direction);
  set(s.flex_wrap, flex_wrap);
  set(s.align_items, align_items);
  // `Style::align_self` is itself optional (unset means follow the container's `align_items`), so
  // the optional is copied as is.
  if (align_self) s.align_self = align_self;
  set(s.justify_content, justify_content);
  set(s.align_content, align_content);
  set(s.flex_grow, flex_grow);
  set(s.flex_shrink, flex_shrink);
  set(s.flex_basis, flex_basis);
  set(s.grid_columns, grid_columns);
  // Sizes and edges go through the per-component helpers, so partial settings such as `w` or `pt`
  // touch only their own component.
  set_size(s.size, size);
  set_size(s.min_size, min_size);
  set_size(s.max_size, max_size);
  set_edges(s.margin, margin);
  set_edges(s.padding, padding);
  set_edges(s.inset, inset);
  set_size(s.gap, gap);
  set_edges(s.border_widths, border_widths);
  set(s.border_color, border_color);
  set(s.corner_radii.top_left, corner_radii.top_left);
  set(s.corner_radii.top_right, corner_radii.top_right);
  set(s.corner_radii.bottom_right, corner_radii.bottom_right);
  set(s.corner_radii.bottom_left, corner_radii.bottom_left);
  if (background) s.background = background;
  // `Style` holds a plain list here, so a set refinement replaces the whole shadow list rather
  // than adding to it.
  if (box_shadow) s.box_shadow = *box_shadow;
  set(s.opacity, opacity);
  if (cursor) s.cursor = cursor;
  // The style's text part stays a refinement: it is merged, not resolved, so the text inside can
  // still inherit whatever the container leaves unset.
  s.text.refine(text);
}

// Merges `o` over this refinement field by field, with `o` winning wherever it sets a value.
void StyleRefinement::refine(const StyleRefinement& o) {
  over(display, o.display);
  over(position, o.position);
  over(overflow_x, o.overflow_x);
  over(overflow_y, o.overflow_y);
  over(flex_direction, o.flex_direction);
  over(flex_wrap, o.flex_wrap);
  over(align_items, o.align_items);
  over(align_self, o.align_self);
  over(justify_content, o.justify_content);
  over(align_content, o.align_content);
  over(flex_grow, o.flex_grow);
  over(flex_shrink, o.flex_shrink);
  over(flex_basis, o.flex_basis);
  over(grid_columns, o.grid_columns);
  over_size(size, o.size);
  over_size(min_size, o.min_size);
  over_size(max_size, o.max_size);
  over_edges(margin, o.margin);
  over_edges(padding, o.padding);
  over_edges(inset, o.inset);
  over_size(gap, o.gap);
  over_edges(border_widths, o.border_widths);
  over(border_color, o.border_color);
  over(corner_radii.top_left, o.corner_radii.top_left);
  over(corner_radii.top_right, o.corner_radii.top_right);
  over(corner_radii.bottom_right, o.corner_radii.bottom_right);
  over(corner_radii.bottom_left, o.corner_radii.bottom_left);
  over(background, o.background);
  over(box_shadow, o.box_shadow);
  over(opacity, o.opacity);
  over(cursor, o.cursor);
  // Text refinements merge the same way, field by field.
  text.refine(o.text);
}

// Forwards to `Background::linear_gradient`. The angle convention is the one documented beside
// `color_stop`.
Background linear_gradient(float angle_degrees, ColorStop from, ColorStop to) {
  return Background::linear_gradient(angle_degrees, from, to);
}

}  // namespace vexa
