// The shared builders and the screens' look-ups of photos, status colours and outside text.
#include "app/screens/builders.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/pos_app.h"
#include "search.h"
#include "unicode/unicode.h"
#include "vexa-kit/icons.h"
#include "vexa-kit/theme.h"
#include "vexa/app.h"
#include "vexa/img.h"
#include "vexa/text_layout.h"

namespace sorvane {

using vexa::BoxShadow;
using vexa::Div;
using vexa::Hsla;
using vexa::px;
using vexa::rems;
using vexa::StyleBuilder;

namespace {

// Directional formatting characters that could reorder what staff read around them.
bool is_bidi_control(char32_t code) {
  // The Unicode embedding and override marks (U+202A to U+202E) and the isolates (U+2066 to
  // U+2069).
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The C0 controls below space, DEL, and the C1 controls U+0080 to U+009F.
bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Tab, line feed, carriage return, vertical tab and form feed; shown_text tests these before
// is_control, so they become a space rather than the replacement character.
bool is_line_control(char32_t code) { return code == '\t' || code == '\n' || code == '\r' || code == 0x0B || code == 0x0C; }

// The first character of `text` (UTF-8), or nothing.
std::string first_character(std::string_view text) {
  // The byte length comes from decode_utf8, so a first letter that takes several bytes is kept
  // whole.
  if (text.empty()) return {};
  return std::string(text.substr(0, unicode::decode_utf8(text, 0).length));
}

}  // namespace

// ---- text from outside ----------------------------------------------------------------------------

std::string shown_text(std::string_view text) {
  // Printable ASCII within the limit is shown as it is; most names are, and the screens ask for
  // every shown text each frame.
  if (text.size() <= max_shown_chars &&
      std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7F; })) {
    // E.g. "Pizza" is five printable ASCII bytes, so it is returned unchanged without decoding.
    return std::string(text);
  }
  std::string out;
  // A capacity hint only: up to four UTF-8 bytes for each kept character, or the input's length
  // when that is smaller.
  out.reserve(std::min(text.size(), max_shown_chars * 4));
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    // The limit counts decoded characters, not bytes. A text of exactly max_shown_chars characters
    // ends the loop before this check and gets no ellipsis; a longer one ends in a single ellipsis
    // after that many characters.
    if (count == max_shown_chars) {
      out += "\u2026";
      break;
    }
    const unicode::Decoded d = unicode::decode_utf8(text, pos);
    pos += d.length;
    ++count;
    // Line controls are also controls, so this test must come first.
    if (is_line_control(d.code)) {
      out += ' ';
    } else if (is_control(d.code) || is_bidi_control(d.code)) {
      // Other controls and direction marks become the replacement character, so nothing from
      // outside can reorder or break the line.
      unicode::append_utf8(out, unicode::replacement_character);
    } else {
      unicode::append_utf8(out, d.code);
    }
  }
  return out;
}

// The whole price, currency code from the server included, is cut and cleaned like any outside
// text.
std::string shown_price(const PosApp& app, int64_t amount) { return shown_text(app.format_price(amount)); }

// Everything before the first space; with no space, find gives npos and min caps it at the full
// length, e.g. "12.50 EUR" gives 5.
size_t price_figures_length(std::string_view price) { return std::min(price.find(' '), price.size()); }

// ---- fitting text ---------------------------------------------------------------------------------

vexa::FitText price_text(const PosApp& app, int64_t amount, std::string_view before, std::string_view after) {
  const std::string price = shown_price(app, amount);
  const size_t figures = price_figures_length(price);
  std::string text;
  text.reserve(before.size() + price.size() + after.size());
  text.append(before).append(price).append(after);
  // keep counts bytes: `before` and the figures, e.g. a 4-byte "Pay " and "12.50 EUR" give 9, so
  // the currency code and `after` are left outside the kept part.
  return vexa::fit_text(std::move(text), least_figure_size).keep(before.size() + figures);
}

// ---- colours, shadows, hover and press --------------------------------------------------------------

StatusColors status_colors(vexa::App& app) {
  const vexa::kit::Theme& theme = vexa::kit::Theme::global(app);
  // Taken from the global kit theme in the order success, warning, danger.
  return {theme.colors.success, theme.colors.warning, theme.colors.danger};
}

Hsla badge_text_color(Hsla background) {
  const vexa::Rgba c = background.to_rgba();
  // Relative luminance with the Rec. 709 weights on channels from 0 to 1: pure yellow gives
  // 0.9278, so black text; pure blue gives 0.0722, so white text.
  const float luminance = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
  return luminance > 0.5f ? Hsla::black() : Hsla::white();
}

// Palette radii outside 4 to 18 are clamped, e.g. 0 gives 4 and 24 gives 18.
float card_radius(float palette_radius) { return std::clamp(palette_radius, 4.0f, 18.0f); }

vexa::Background accent_fill(Hsla color) {
  // The gradient starts at the colour with 22% white blended in and ends at the plain colour.
  return vexa::linear_gradient(180, vexa::color_stop(color.blend(Hsla::white().opacity(0.22f)), 0),
                               vexa::color_stop(color, 1));
}

std::vector<BoxShadow> tint_for_mode(const ResolvedPalette& palette) {
  // Dark mode gets a deeper drop; the third shadow uses 60% of it, e.g. 0.3 in dark mode and 0.072
  // in light mode.
  const float drop = palette.dark ? 0.5f : 0.12f;
  return {{Hsla::white().opacity(palette.dark ? 0.07f : 0.7f), {0, 1}, 0, 0, true},
          {Hsla::black().opacity(drop), {0, 18}, 40, -14, false},
          {Hsla::black().opacity(0.6f * drop), {0, 2}, 6, 0, false}};
}

std::vector<BoxShadow> accent_gradient(Hsla color) {
  return {{Hsla::white().opacity(0.28f), {0, 1}, 0, 0, true}, {color.opacity(0.5f), {0, 10}, 28, -8, false}};
}

Div hover_border_tint(Div element, Hsla color) {
  return std::move(element).hover([color](StyleBuilder s) { return std::move(s).border_color(color.opacity(0.6f)); });
}

// On hover the given shadows replace the element's own, and the border takes the colour at 70%.
Div hover_card_lift(Div element, std::vector<BoxShadow> shadows, Hsla color) {
  return std::move(element).hover([shadows = std::move(shadows), color](StyleBuilder s) {
    return std::move(s).border_color(color.opacity(0.7f)).shadow(shadows);
  });
}

// While pressed, the element is drawn at 85% opacity.
Div press_dim(Div element) {
  return std::move(element).active([](StyleBuilder s) { return std::move(s).opacity(0.85f); });
}

Div hover_text_strong(Div element, const ResolvedPalette& palette) {
  return std::move(element).hover([c = palette.text](StyleBuilder s) { return std::move(s).text_color(c); });
}

Div hover_surface(Div element, const ResolvedPalette& palette) {
  return std::move(element).hover([c = palette.surface_alt](StyleBuilder s) { return std::move(s).bg(c); });
}

// ---- builders -------------------------------------------------------------------------------------

vexa::Svg icon_of(std::string_view name, float size, std::optional<Hsla> color) {
  vexa::Svg icon = vexa::kit::icon(name).size(px(size));
  // With no colour given, the icon keeps whatever colour it has by default.
  if (color) icon.text_color(*color);
  return icon;
}

Div empty_state(std::string_view icon, std::string title, std::string hint, const ResolvedPalette& palette) {
  return vexa::div()
      .flex_col()
      .w_full()
      .items_center()
      .gap(rems(0.5))
      .p_y(px(56))
      .child(vexa::div().size(px(72)).rounded_full().bg(palette.surface_alt).flex_center().child(
          icon_of(icon, 30, palette.text_muted)))
      .child(vexa::div().pt(rems(0.5)).font_weight(600).child(std::move(title)))
      .child(vexa::div().text_sm().text_color(palette.text_muted).child(std::move(hint)));
}

Div chip(std::string id, std::string label, std::optional<uint32_t> count, bool selected, const ResolvedPalette& palette) {
  // A label from the server may be any length: the chip is never wider than its row, and the
  // label (its one direct text) is cut with an ellipsis while the count keeps its width.
  Div row = vexa::div()
                .id(std::move(id))
                .h_flex()
                .max_w(vexa::full())
                .min_w(px(0))
                .overflow_hidden()
                .whitespace_nowrap()
                .text_ellipsis()
                .gap(rems(0.375))
                .p_x(rems(0.75))
                .p_y(rems(0.375))
                .rounded_full()
                .border_1()
                .cursor_pointer()
                .text_sm()
                .font_weight(500);
  // Selected chips get the accent fill and contrast text with no hover change; unselected ones get
  // a faint surface and tint their border on hover.
  if (selected) {
    row
              .bg(accent_fill(palette.primary))
              .border_color(palette.primary)
              .text_color(palette.primary_contrast)
              .shadow(accent_gradient(palette.primary));
  } else {
    row = hover_border_tint(std::move(row).bg(palette.surface.opacity(0.7f)).border_color(palette.border).text_color(palette.text),
                            palette.primary);
  }
  // The label is read for the accessible name before it is moved into the child.
  row.accessible(vexa::AccessibilityRole::tab).accessible_name(label).selected(selected).child(std::move(label));
  // The count is shown only when given; a count of zero still shows "0".
  if (count) {
    row.child(vexa::div().flex_shrink_0().text_xs()
                                   .text_color(selected ? palette.primary_contrast.opacity(0.65f) : palette.text_muted)
                                   .child(fmt::format("{}", *count)));
  }
  return row;
}

Div form_field(std::string label, vexa::AnyElement input, const ResolvedPalette& palette) {
  return vexa::div()
      .flex_col()
      .gap(rems(0.375))
      .child(vexa::div().text_xs().font_weight(600).text_color(palette.text_muted).child(std::move(label)))
      .child(std::move(input));
}

Div stepper_button(std::string id, std::string_view icon, std::string name, const ResolvedPalette& palette) {
  return hover_surface(vexa::div().id(std::move(id)).size(px(26)).rounded_full().flex_center().cursor_pointer(), palette)
      .accessible(vexa::AccessibilityRole::button)
      .accessible_name(std::move(name))
      .child(icon_of(icon, 14));
}

namespace {
constexpr float meta_chip_icon = 12;
constexpr float meta_chip_gap = 0.25f;
constexpr float meta_chip_padding = 0.5f;
constexpr float meta_chip_text = 0.75f;
}  // namespace

Div meta_chip(std::string_view icon, std::string text, size_t kept_chars, Hsla text_color, Hsla background) {
  size_t kept = 0;
  // kept is a byte offset reached by stepping kept_chars characters and stopping at the end, e.g.
  // 3 on "Table 12" gives 3 and 20 gives 8.
  for (size_t n = 0; n < kept_chars && kept < text.size(); ++n) kept = vexa::next_char_boundary(text, kept);
  // Shrinks with its row down to its kept characters: the text is cut with an ellipsis, the icon
  // keeps its size.
  return vexa::div()
      .h_flex()
      .whitespace_nowrap()
      .gap(rems(meta_chip_gap))
      .p_y(rems(0.125))
      .p_x(rems(meta_chip_padding))
      .rounded(rems(0.375))
      .bg(background)
      .text_size(rems(meta_chip_text))
      .text_color(text_color)
      .child(icon_of(icon, meta_chip_icon).flex_shrink_0())
      .child(vexa::fit_text(std::move(text), least_figure_size).keep(kept).gives_way());
}

Div drawer_stat(std::string_view icon, std::string label, vexa::FitText value, float radius, const ResolvedPalette& palette) {
  // The value is a FitText, so a long figure can shrink inside the card instead of widening it.
  return vexa::div()
      .flex_col()
      .flex_1()
      .p(rems(1.25))
      .gap(rems(0.5))
      .rounded(px(radius))
      .bg(palette.surface)
      .border_1()
      .border_color(palette.border)
      .shadow(tint_for_mode(palette))
      .accessible(vexa::AccessibilityRole::static_text)
      .child(vexa::div().h_flex().gap(rems(0.5))
                 .child(icon_of(icon, 16, palette.primary))
                 .child(vexa::div().text_sm().text_color(palette.text_muted).child(std::move(label))))
      .child(vexa::div().text_size(rems(1.5)).font_weight(700).child(std::move(value)));
}

Div panel_surface(const ResolvedPalette& palette) {
  return vexa::div()
      .flex_col()
      .h_full()
      .flex_shrink_0()
      .rounded(px(24))
      .bg(palette.surface.opacity(0.82f))
      .border(px(panel_border_width))
      .border_color(palette.border)
      .shadow(tint_for_mode(palette));
}

// A decoded photo fills the box; otherwise a gradient tile with an initial takes its place.
Div photo_thumb(std::optional<PhotoImage> photo, std::string_view name, float size, const ResolvedPalette& palette) {
  Div box = vexa::div().size(px(size)).flex_shrink_0().rounded(rems(0.5));
  if (photo) {
    return std::move(box).child(vexa::img(std::move(*photo)).size_full().rounded(rems(0.5)));
  }
  // The initial stands in for the photo: a picture, not part of what the line or card says.
  return std::move(box)
      .decorative()
      .bg(vexa::linear_gradient(135, vexa::color_stop(palette.primary.opacity(0.3f), 0),
                                vexa::color_stop(palette.surface_alt, 0.9f)))
      .flex_center()
      .text_size(px(0.4f * size))
      .font_weight(700)
      .text_color(palette.text.opacity(0.5f))
      .child(first_character(name_initials(name)));
}

// The tint is used at 10% for the background and 40% for the border; the message takes all the
// width left after the icon.
Div warning_banner(Hsla tint, std::string message) {
  return vexa::div()
      .h_flex()
      .gap(rems(0.5))
      .p_x(rems(0.75))
      .p_y(rems(0.5))
      .rounded(rems(0.5))
      .bg(tint.opacity(0.1f))
      .border_1()
      .border_color(tint.opacity(0.4f))
      .text_sm()
      .accessible(vexa::AccessibilityRole::static_text)
      .child(icon_of("triangle-alert", 16, tint))
      .child(vexa::div().flex_1().child(std::move(message)));
}

Div order_type_toggle(std::string id, std::string label, std::string_view icon, bool selected, const ResolvedPalette& palette) {
  // flex_1 makes the toggles of one row share its width equally.
  Div toggle = vexa::div()
                   .id(std::move(id))
                   .h_flex()
                   .flex_1()
                   .justify_center()
                   .cursor_pointer()
                   .gap(rems(0.5))
                   .p_y(rems(0.5))
                   .rounded_full()
                   .text_sm()
                   .font_weight(600);
  if (selected) {
    toggle
                 .bg(accent_fill(palette.primary))
                 .text_color(palette.primary_contrast)
                 .shadow(accent_gradient(palette.primary));
  } else {
    toggle = hover_text_strong(std::move(toggle).text_color(palette.text_muted), palette);
  }
  return std::move(toggle)
      .accessible(vexa::AccessibilityRole::tab)
      .accessible_name(label)
      .selected(selected)
      .child(icon_of(icon, 16))
      .child(std::move(label));
}

Div logo_tile(std::optional<PhotoImage> logo, std::string_view name, float size, const ResolvedPalette& palette) {
  // Corner radius is 24% of the size, e.g. a 48 px tile gets 11.52 px.
  const float radius = 0.24f * size;
  Div tile = vexa::div()
                 .size(px(size))
                 .flex_shrink_0()
                 .rounded(px(radius))
                 .border_1()
                 .border_color(Hsla::white().opacity(0.14f))
                 .shadow(vexa::kit::shadow_lg());
  if (logo) {
    // The logo sits on white, whatever the palette, so transparent logos keep one background.
    return std::move(tile).bg(Hsla::white()).child(vexa::img(std::move(*logo)).size_full().rounded(px(radius)));
  }
  return std::move(tile)
      .bg(palette.primary)
      .flex_center()
      .text_size(px(0.38f * size))
      .font_weight(700)
      .text_color(palette.primary_contrast)
      .child(name_initials(name));
}

Div rail_button(std::string id, std::string_view icon, std::string label, bool active, std::optional<RailBadge> badge,
                const ResolvedPalette& palette) {
  // Icon and label share one colour: contrast on the accent fill when active, muted otherwise.
  const Hsla item = active ? palette.primary_contrast : palette.text_muted;
  Div button = vexa::div()
                   .id(std::move(id))
                   .relative()
                   .flex_col()
                   .w(px(68))
                   .p_y(rems(0.625))
                   .gap(rems(0.25))
                   .items_center()
                   .rounded(rems(0.75))
                   .cursor_pointer()
                   .accessible(vexa::AccessibilityRole::button)
                   .accessible_name(label);
  if (active) {
    button.bg(accent_fill(palette.primary)).shadow(accent_gradient(palette.primary));
  } else {
    button = hover_surface(std::move(button), palette);
  }
  button
               .child(icon_of(icon, 22, item))
               .child(vexa::div().text_xs().font_weight(500).text_color(item).child(std::move(label)));
  // The badge is placed absolutely against the button, which was made relative above, at its top
  // right corner.
  if (badge) {
    button.child(vexa::div()
                                         .absolute()
                                         .top(rems(0.25))
                                         .right(rems(0.5))
                                         .min_w(px(20))
                                         .h(px(20))
                                         .p_x(rems(0.25))
                                         .rounded_full()
                                         .bg(badge->background)
                                         .text_color(badge->foreground)
                                         .text_xs()
                                         .font_weight(700)
                                         .flex_center()
                                         .accessible(vexa::AccessibilityRole::static_text)
                                         .child(std::move(badge->text)));
  }
  return button;
}

// ---- photos ---------------------------------------------------------------------------------------

namespace {

std::optional<PhotoImage> decoded(std::optional<PhotoImage> photo, vexa::App& cx) {
  if (!photo) return std::nullopt;
  auto lookup = cx.image_cache().get(*photo, cx);
  if (!std::holds_alternative<std::shared_ptr<vexa::RenderImage>>(lookup)) return std::nullopt;
  return photo;
}

}  // namespace

std::optional<PhotoImage> photo_for(const PosApp& app, vexa::App& cx, const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  return decoded(app.photos.get(*address), cx);
}

std::optional<PhotoImage> photo_for_path(const PosApp& app, vexa::App& cx, const std::optional<std::string>& path) {
  // A path needs the session's server to resolve, so signed out this gives none even for a photo
  // already held in the cache.
  if (!app.session || !path) return std::nullopt;
  return photo_for(app, cx, resolve_photo_url(app.session->server(), *path));
}

}  // namespace sorvane
