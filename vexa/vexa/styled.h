// The fluent style builders shared by every element and by hover and press refinements:
// `div().flex_col().w(px(68)).gap(rems(0.25)).bg(color)`. A builder `D` mixes in `Styled<D>` and
// answers its `StyleRefinement` from `style_ref()`; each method works on temporaries and on
// named builders alike.
#pragma once

#include <utility>
#include <vector>

#include "vexa/style.h"

namespace vexa {

#define VEXA_STYLED(name, params, ...) \
  D&& name params&& {                  \
    { __VA_ARGS__; }                   \
    return std::move(self());          \
  }                                    \
  D& name params& {                    \
    { __VA_ARGS__; }                   \
    return self();                     \
  }

template <class D>
class Styled {
 public:
  // ---- display and flex ----
  VEXA_STYLED(block, (), s().display = Display::block)
  VEXA_STYLED(flex, (), s().display = Display::flex)
  VEXA_STYLED(flex_row, (), (s().display = Display::flex, s().flex_direction = FlexDirection::row))
  VEXA_STYLED(flex_col, (), (s().display = Display::flex, s().flex_direction = FlexDirection::column))
  // A row with its items centred on the cross axis (the kit's horizontal stack).
  VEXA_STYLED(h_flex, (), (s().display = Display::flex, s().flex_direction = FlexDirection::row,
                           s().align_items = Align::center))
  VEXA_STYLED(v_flex, (), (s().display = Display::flex, s().flex_direction = FlexDirection::column))
  VEXA_STYLED(flex_wrap, (), s().flex_wrap = FlexWrap::wrap)
  // A row whose items each take a line of their own when they do not all fit beside each other.
  VEXA_STYLED(flex_wrap_under, (), s().flex_wrap = FlexWrap::beside_or_under)
  VEXA_STYLED(flex_grow, (float v = 1), s().flex_grow = v)
  VEXA_STYLED(flex_shrink, (float v = 1), s().flex_shrink = v)
  VEXA_STYLED(flex_shrink_0, (), s().flex_shrink = 0)
  VEXA_STYLED(flex_basis, (Length v), s().flex_basis = v)
  // Grow 1, shrink 1, basis 0: an equal share of the free space.
  VEXA_STYLED(flex_1, (), (s().flex_grow = 1, s().flex_shrink = 1, s().flex_basis = px(0)))
  VEXA_STYLED(flex_none, (), (s().flex_grow = 0, s().flex_shrink = 0))
  // n equal columns, rows as tall as their tallest item.
  VEXA_STYLED(grid_cols, (uint16_t n), (s().display = Display::grid, s().grid_columns = n))
  // n equal columns, or fewer in even rows where the widest item's least width does not fit.
  VEXA_STYLED(grid_cols_wrapping, (uint16_t n), (s().display = Display::grid, s().grid_columns = n,
                                                s().flex_wrap = FlexWrap::wrap))
  VEXA_STYLED(hidden, (), s().display = Display::none)

  // ---- alignment ----
  VEXA_STYLED(items_start, (), s().align_items = Align::start)
  VEXA_STYLED(items_end, (), s().align_items = Align::end)
  VEXA_STYLED(items_center, (), s().align_items = Align::center)
  VEXA_STYLED(items_stretch, (), s().align_items = Align::stretch)
  VEXA_STYLED(self_start, (), s().align_self = Align::start)
  VEXA_STYLED(self_end, (), s().align_self = Align::end)
  VEXA_STYLED(self_center, (), s().align_self = Align::center)
  VEXA_STYLED(self_stretch, (), s().align_self = Align::stretch)
  VEXA_STYLED(justify_start, (), s().justify_content = Justify::start)
  VEXA_STYLED(justify_end, (), s().justify_content = Justify::end)
  VEXA_STYLED(justify_center, (), s().justify_content = Justify::center)
  VEXA_STYLED(justify_between, (), s().justify_content = Justify::space_between)
  VEXA_STYLED(justify_around, (), s().justify_content = Justify::space_around)
  VEXA_STYLED(content_center, (), s().align_content = Align::center)
  // Flex container with items and content centred on both axes.
  VEXA_STYLED(flex_center, (), (s().display = Display::flex, s().align_items = Align::center,
                                s().justify_content = Justify::center, s().align_content = Align::center))

  // ---- sizes ----
  VEXA_STYLED(w, (Length v), s().size.width = v)
  VEXA_STYLED(h, (Length v), s().size.height = v)
  VEXA_STYLED(size, (Length v), (s().size.width = v, s().size.height = v))
  VEXA_STYLED(w_full, (), s().size.width = full())
  VEXA_STYLED(h_full, (), s().size.height = full())
  VEXA_STYLED(size_full, (), (s().size.width = full(), s().size.height = full()))
  VEXA_STYLED(min_w, (Length v), s().min_size.width = v)
  VEXA_STYLED(min_h, (Length v), s().min_size.height = v)
  VEXA_STYLED(max_w, (Length v), s().max_size.width = v)
  VEXA_STYLED(max_h, (Length v), s().max_size.height = v)

  // ---- spacing ----
  VEXA_STYLED(gap, (Length v), (s().gap.width = v, s().gap.height = v))
  VEXA_STYLED(gap_x, (Length v), s().gap.width = v)
  VEXA_STYLED(gap_y, (Length v), s().gap.height = v)
  VEXA_STYLED(p, (Length v), s().padding = {v, v, v, v})
  VEXA_STYLED(pt, (Length v), s().padding.top = v)
  VEXA_STYLED(pr, (Length v), s().padding.right = v)
  VEXA_STYLED(pb, (Length v), s().padding.bottom = v)
  VEXA_STYLED(pl, (Length v), s().padding.left = v)
  VEXA_STYLED(p_x, (Length v), (s().padding.left = v, s().padding.right = v))
  VEXA_STYLED(p_y, (Length v), (s().padding.top = v, s().padding.bottom = v))
  VEXA_STYLED(m, (Length v), s().margin = {v, v, v, v})
  VEXA_STYLED(mt, (Length v), s().margin.top = v)
  VEXA_STYLED(mr, (Length v), s().margin.right = v)
  VEXA_STYLED(mb, (Length v), s().margin.bottom = v)
  VEXA_STYLED(ml, (Length v), s().margin.left = v)
  VEXA_STYLED(m_x, (Length v), (s().margin.left = v, s().margin.right = v))
  VEXA_STYLED(m_y, (Length v), (s().margin.top = v, s().margin.bottom = v))

  // ---- position ----
  VEXA_STYLED(relative, (), s().position = Position::relative)
  VEXA_STYLED(absolute, (), s().position = Position::absolute)
  VEXA_STYLED(top, (Length v), s().inset.top = v)
  VEXA_STYLED(right, (Length v), s().inset.right = v)
  VEXA_STYLED(bottom, (Length v), s().inset.bottom = v)
  VEXA_STYLED(left, (Length v), s().inset.left = v)
  VEXA_STYLED(inset, (Length v), s().inset = {v, v, v, v})

  // ---- overflow ----
  VEXA_STYLED(overflow_hidden, (), (s().overflow_x = Overflow::hidden, s().overflow_y = Overflow::hidden))
  VEXA_STYLED(overflow_x_hidden, (), s().overflow_x = Overflow::hidden)
  VEXA_STYLED(overflow_y_hidden, (), s().overflow_y = Overflow::hidden)
  // Scrolls vertically; the offset is kept under the element's id.
  VEXA_STYLED(overflow_y_scroll, (), (s().overflow_x = Overflow::hidden, s().overflow_y = Overflow::scroll))

  // ---- border, corners, background, shadows, opacity, cursor ----
  VEXA_STYLED(border, (Length v), s().border_widths = {v, v, v, v})
  VEXA_STYLED(border_1, (), s().border_widths = {px(1), px(1), px(1), px(1)})
  VEXA_STYLED(border_t, (Length v), s().border_widths.top = v)
  VEXA_STYLED(border_r, (Length v), s().border_widths.right = v)
  VEXA_STYLED(border_b, (Length v), s().border_widths.bottom = v)
  VEXA_STYLED(border_l, (Length v), s().border_widths.left = v)
  VEXA_STYLED(border_color, (Hsla c), s().border_color = c)
  VEXA_STYLED(rounded, (Length v), s().corner_radii = {v, v, v, v})
  VEXA_STYLED(rounded_full, (), s().corner_radii = {px(full_radius), px(full_radius), px(full_radius), px(full_radius)})
  VEXA_STYLED(rounded_tl, (Length v), s().corner_radii.top_left = v)
  VEXA_STYLED(rounded_tr, (Length v), s().corner_radii.top_right = v)
  VEXA_STYLED(rounded_br, (Length v), s().corner_radii.bottom_right = v)
  VEXA_STYLED(rounded_bl, (Length v), s().corner_radii.bottom_left = v)
  VEXA_STYLED(bg, (Hsla c), s().background = Background::solid_color(c))
  VEXA_STYLED(bg, (Background b), s().background = b)
  VEXA_STYLED(shadow, (std::vector<BoxShadow> v), s().box_shadow = std::move(v))
  VEXA_STYLED(opacity, (float v), s().opacity = v)
  VEXA_STYLED(cursor, (CursorStyle c), s().cursor = c)
  VEXA_STYLED(cursor_pointer, (), s().cursor = CursorStyle::pointing_hand)

  // ---- text (inherited by the text inside) ----
  VEXA_STYLED(text_size, (Length v), s().text.font_size = v)
  VEXA_STYLED(text_xs, (), s().text.font_size = rems(0.75))
  VEXA_STYLED(text_sm, (), s().text.font_size = rems(0.875))
  VEXA_STYLED(text_base, (), s().text.font_size = rems(1))
  VEXA_STYLED(text_lg, (), s().text.font_size = rems(1.125))
  VEXA_STYLED(text_xl, (), s().text.font_size = rems(1.25))
  VEXA_STYLED(font_weight, (float v), s().text.font_weight = v)
  VEXA_STYLED(font_family, (std::string f), s().text.font_family = std::move(f))
  VEXA_STYLED(line_height, (Length v), s().text.line_height = v)
  VEXA_STYLED(text_color, (Hsla c), s().text.color = c)
  VEXA_STYLED(whitespace_nowrap, (), s().text.white_space = WhiteSpace::nowrap)
  VEXA_STYLED(whitespace_normal, (), s().text.white_space = WhiteSpace::normal)
  VEXA_STYLED(text_ellipsis, (), s().text.ellipsis = true)
  // One line, cut with an ellipsis, nothing drawn outside the box.
  VEXA_STYLED(truncate, (), (s().text.white_space = WhiteSpace::nowrap, s().text.ellipsis = true,
                             s().overflow_x = Overflow::hidden, s().overflow_y = Overflow::hidden))
  // At most n lines; with text_ellipsis() the last one ends in "…", else the rest is clipped.
  VEXA_STYLED(line_clamp, (uint32_t n), s().text.line_clamp = n)
  // No more lines than the box's height holds whole: where a shrinking box leaves room for fewer
  // lines than its text has, the text ends at the last whole one (with text_ellipsis(), in "…")
  // rather than show a line cut through. Room for no whole line shows none.
  VEXA_STYLED(lines_fit_height, (), s().text.lines_fit_height = true)
  VEXA_STYLED(text_left, (), s().text.align = TextAlign::left)
  VEXA_STYLED(text_center, (), s().text.align = TextAlign::center)
  VEXA_STYLED(text_right, (), s().text.align = TextAlign::right)

  // Applies a refinement made elsewhere (shared looks).
  VEXA_STYLED(refine_style, (const StyleRefinement& r), s().refine(r))

 protected:
  D& self() { return static_cast<D&>(*this); }
  StyleRefinement& s() { return self().style_ref(); }
};

// A bare refinement with the same builders, for hover and press styles.
class StyleBuilder : public Styled<StyleBuilder> {
 public:
  StyleBuilder() = default;
  explicit StyleBuilder(StyleRefinement r) : style_(std::move(r)) {}
  StyleRefinement& style_ref() { return style_; }
  StyleRefinement take() && { return std::move(style_); }

 private:
  StyleRefinement style_;
};

}  // namespace vexa
