// The modifier picker, which takes the right column while a dish's modifiers are chosen, with its
// group blocks; and the notice that floats over the bottom of the centre column.
#include <fmt/format.h>

#include <algorithm>

#include "app/orders.h"
#include "app/screens/menu_order.h"
#include "money.h"
#include "unicode/unicode.h"
#include "vexa-kit/button.h"
#include "vexa-kit/scroll.h"
#include "vexa-kit/theme.h"
#include "vexa/img.h"

namespace sorvane {

using vexa::Div;
using vexa::Hsla;
using vexa::px;
using vexa::rems;

namespace {

constexpr float picker_photo_height = 220;
constexpr float picker_photo_radius = 18;
constexpr float notice_max_width = 560;
// The close icon sits on a black circle at 0.55 whatever the palette: white reads on it in both.
constexpr vexa::Hsla picker_close_icon_color = vexa::Hsla::white();
constexpr float modifier_tick_size = 14;
// The footer's padding, the gap between its buttons and the gap between "Add to order · " and the
// price, in rem.
constexpr float footer_padding = 1.25f;
constexpr float footer_gap = 0.5f;
constexpr float add_label_gap = 0.25f;
// "Add to order · " and its price are centred in the room "Cancel" leaves: a padding this small
// leaves them most of it.
constexpr float add_label_padding = 8;

Div picker_photo(const ScreenFrame& f, const MenuItem& dish) {
  const ResolvedPalette& p = f.palette;
  Div header = vexa::div().relative().m(rems(0.375)).h(px(picker_photo_height)).flex_shrink_0().rounded(px(picker_photo_radius));
  if (auto photo = photo_for_path(f.app, f.cx, dish.image)) {
    header.child(
        vexa::img(std::move(*photo)).absolute().inset(px(0)).size_full().rounded(px(picker_photo_radius)));
  } else {
    header.child(
        vexa::div()
            .absolute()
            .inset(px(0))
            .rounded(px(picker_photo_radius))
            .bg(vexa::linear_gradient(135, vexa::color_stop(p.primary.opacity(0.3f), 0), vexa::color_stop(p.surface_alt, 0.85f)))
            .flex_center()
            .pb(px(48))
            .child(vexa::div().text_size(px(72)).font_weight(700).text_color(p.text.opacity(0.22f)).child(first_initial(dish.name))));
  }
  return std::move(header)
      .child(vexa::div().absolute().inset(px(0)).rounded(px(picker_photo_radius)).bg(vexa::linear_gradient(
          180, vexa::color_stop(Hsla::black().opacity(0), 0.35f), vexa::color_stop(Hsla::black().opacity(0.9f), 1))))
      .child(vexa::div()
                 .flex_col()
                 .absolute()
                 .left(px(0))
                 .right(px(0))
                 .bottom(px(0))
                 .p(rems(1.25))
                 .gap(rems(0.25))
                 .child(vexa::div()
                            .id("pick-name")
                            .accessible(vexa::AccessibilityRole::static_text)
                            .text_size(rems(1.5))
                            .font_weight(700)
                            .text_color(Hsla::white())
                            .line_clamp(2)
                            .text_ellipsis()
                            .overflow_hidden()
                            .child(shown_text(dish.name)))
                 .child(vexa::div().id("pick-price").font_weight(600).text_color(p.primary).child(price_text(f.app, dish.price))))
      .child(vexa::div()
                 .id("pick-close")
                 .absolute()
                 .top(rems(0.75))
                 .right(rems(0.75))
                 .size(px(34))
                 .rounded_full()
                 .bg(Hsla::black().opacity(0.55f))
                 .flex_center()
                 .cursor_pointer()
                 .accessible(vexa::AccessibilityRole::button)
                 .accessible_name("Close")
                 .child(icon_of("close", 16, picker_close_icon_color))
                 .on_click(close_picker(f.handle)));
}

}  // namespace

Div render_modifier_option(const Modifier& modifier, uint64_t group_id, const PickerState& picker, const ScreenFrame& f) {
  const ResolvedPalette& p = f.palette;
  const bool selected = std::find(picker.selected.begin(), picker.selected.end(), modifier.id) != picker.selected.end();
  // The tick has its place in both states, so an option keeps its width when chosen and the
  // options after it stay under the finger. A long name is cut with an ellipsis within the row.
  Div row = vexa::div()
                .id(fmt::format("modifier-{}", modifier.id))
                .h_flex()
                .max_w(vexa::full())
                .min_w(px(0))
                .overflow_hidden()
                .whitespace_nowrap()
                .text_ellipsis()
                .gap(rems(0.5))
                .p_y(rems(0.5))
                .p_x(rems(0.75))
                .rounded(rems(0.5))
                .border_1()
                .cursor_pointer()
                .text_sm();
  if (selected) {
    row.bg(p.primary.opacity(0.16f)).border_color(p.primary).child(icon_of("check", 14, p.primary).flex_shrink_0());
  } else {
    row = hover_border_tint(std::move(row).bg(p.background).border_color(p.border), p.primary);
    row.child(vexa::div().size(px(modifier_tick_size)).flex_shrink_0());
  }
  row.accessible(vexa::AccessibilityRole::toggle).toggled(selected).child(shown_text(modifier.name));
  if (auto price = modifier_price_text(modifier.price_delta, currency_decimals(f.app))) {
    row.child(vexa::div().flex_shrink_0().text_xs().text_color(p.text_muted).child(std::move(*price)));
  }
  return std::move(row).on_click(toggle_modifier_clicked(f.handle, group_id, modifier.id));
}

// ---- rules ------------------------------------------------------------------------------------------

std::string modifier_group_hint(uint32_t min_select, uint32_t max_select) {
  if (min_select == 0) return max_select == 0 ? std::string("Optional") : fmt::format("Optional \u00B7 up to {}", max_select);
  if (max_select == min_select) return fmt::format("Required \u00B7 choose {}", min_select);
  if (max_select == 0) return fmt::format("Required \u00B7 at least {}", min_select);
  return fmt::format("Required \u00B7 {} to {}", min_select, max_select);
}

std::optional<std::string> modifier_price_text(int64_t price_delta, uint32_t decimals) {
  if (price_delta > 0) return "+" + format_money(price_delta, decimals);
  if (price_delta < 0) return format_money(price_delta, decimals);
  return std::nullopt;
}

std::string first_initial(std::string_view name) {
  const std::string initials = name_initials(name);
  if (initials.empty()) return initials;
  return initials.substr(0, unicode::decode_utf8(initials, 0).length);
}

// ---- the picker -------------------------------------------------------------------------------------

Div render_modifier_group(const ModifierGroup& group, const PickerState& picker, const ScreenFrame& f) {
  const ResolvedPalette& p = f.palette;
  Div options = vexa::div().flex_row().flex_wrap().gap(rems(0.5));
  // A group of one choice is one stop, as the order type is: the arrows move the choice. A group of
  // several keeps a stop per option, each chosen or not by itself.
  if (group.max_select == 1) options.choice_group();
  for (const Modifier& modifier : group.modifiers) options.child(render_modifier_option(modifier, group.id, picker, f));
  return vexa::div()
      .id(fmt::format("group-{}", group.id))
      .flex_col()
      .gap(rems(0.5))
      .child(vexa::div()
                 .h_flex()
                 .gap(rems(0.5))
                 .accessible(vexa::AccessibilityRole::static_text)
                 .child(vexa::div().min_w(px(0)).font_weight(600).truncate().child(shown_text(group.name)))
                 .child(vexa::div()
                            .id(fmt::format("group-hint-{}", group.id))
                            .flex_shrink_0()
                            .text_xs()
                            .text_color(group.min_select > 0 ? p.primary : p.text_muted)
                            .child(modifier_group_hint(group.min_select, group.max_select))))
      .child(std::move(options));
}

vexa::AnyElement render_modifier_picker(const ScreenFrame& f, const PickerState& picker) {
  const ResolvedPalette& p = f.palette;
  const MenuItem& dish = picker.item;
  const OrderLine line = picker.to_order_line();
  // A picker left open while the cart went to the kitchen stays usable to look at and to cancel;
  // only adding waits until the cart takes lines again.
  const bool add_enabled = picker.meets_minimums() && !cart_is_frozen(f.app);

  // Opened by Enter on a dish, the picker takes the keys at its first choice.
  Div groups = vexa::kit::v_scroll_area(f.cx, "pick-groups").takes_focus_on_open().flex_col().flex_1().min_h(px(0)).p(rems(1.25)).gap(rems(1.25));
  if (dish.description && !unicode::trim_white_space(*dish.description).empty()) {
    groups.child(vexa::div().text_sm().text_color(p.text_muted).child(shown_text(*dish.description)));
  }
  for (const ModifierGroup& group : picker.groups) groups.child(render_modifier_group(group, picker, f));

  constexpr std::string_view add_label = "Add to order \u00B7 ";
  constexpr std::string_view cancel_label = "Cancel";
  std::string price = shown_price(f.app, line.unit_price);
  const size_t figures = price_figures_length(price);
  Div footer = vexa::div()
                   .flex_row()
                   .gap(rems(footer_gap))
                   .p(rems(footer_padding))
                   .border_t(px(1))
                   .border_color(p.border)
                   .child(vexa::kit::button("pick-cancel").label(std::string(cancel_label)).h(px(44)).on_click(cancel_picker(f.handle)))
                   // Narrow panels: the label and the price are set smaller, down to the least figure
                   // size; past that, the words give way to the price.
                   .child(vexa::kit::button("pick-add")
                              .primary()
                              .large()
                              .label(std::string(add_label))
                              .trailing(std::move(price))
                              .fit(least_figure_size, figures)
                              .gap(rems(add_label_gap))
                              .p_x(px(add_label_padding))
                              .h(px(44))
                              .flex_1()
                              .min_w(px(0))
                              .disabled(!add_enabled)
                              .on_click(add_picked_line(f.handle)));

  // Open, it keeps Tab inside, opened by Enter or by a click: a dish is finished or cancelled first.
  return panel_surface(p)
      .id("picker")
      .keeps_tab_inside()
      .w(px(f.panel_width))
      .overflow_hidden()
      .child(picker_photo(f, dish))
      .child(std::move(groups))
      .child(std::move(footer));
}

// ---- the notice -------------------------------------------------------------------------------------

vexa::AnyElement render_notice(const ScreenFrame& f, const Toast& toast) {
  const bool error = toast.kind == ToastKind::error;
  const Hsla kind = error ? f.status.danger : f.status.success;
  return vexa::div()
      .absolute()
      .left(px(0))
      .right(px(0))
      .bottom(px(24))
      .flex_row()
      .justify_center()
      .child(vexa::div()
                 .id("toast")
                 .floats_over_scroll_areas()
                 .h_flex()
                 .gap(rems(0.75))
                 .max_w(px(notice_max_width))
                 .pl(rems(1))
                 .pr(rems(0.5))
                 .p_y(rems(0.5))
                 .rounded(rems(0.75))
                 .bg(f.palette.surface_alt)
                 .border_1()
                 .border_color(kind.opacity(0.55f))
                 .shadow(vexa::kit::shadow_lg())
                 .accessible(vexa::AccessibilityRole::static_text)
                 .child(icon_of(error ? "triangle-alert" : "circle-check", 18, kind))
                 .child(vexa::div().id("toast-text").flex_grow().text_sm().child(shown_text(toast.text)))
                 .child(vexa::kit::button("toast-close").ghost().small().icon(vexa::kit::IconName::close).accessible_label("Close").on_click(
                     dismiss_toast(f.handle))));
}

}  // namespace sorvane
