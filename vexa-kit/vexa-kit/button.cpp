// The kit's button, built as a container from the theme on every frame.
#include "vexa-kit/button.h"

#include "vexa-kit/theme.h"
#include "vexa/fit_text.h"
#include "vexa/text.h"

namespace vexa::kit {

ButtonMetrics button_metrics(ButtonSize size) {
  switch (size) {
    case ButtonSize::small: return {28, 10, 14, 6, rems(0.875)};
    case ButtonSize::large: return {44, 20, 18, 8, rems(1)};
    default: return {36, 14, 16, 8, rems(0.875)};
  }
}

LayoutNode* Button::prepare(const TextStyle& inherited, Window& window, App& app) {
  const Theme& theme = Theme::global(app);
  const ThemeColors& k = theme.colors;
  ButtonMetrics m = button_metrics(size_);
  bool inert = disabled_ || held_back_ || loading_;
  bool icon_only = label_.empty() && (icon_ || loading_);

  Hsla bg = Hsla::transparent_black(), hover_bg, active_bg, fg = k.foreground;
  switch (variant_) {
    case ButtonVariant::primary:
      bg = k.button_primary_background;
      hover_bg = k.button_primary_hover_background;
      active_bg = k.button_primary_active_background;
      fg = k.button_primary_foreground;
      break;
    case ButtonVariant::secondary:
      bg = outline_ ? Hsla::transparent_black() : k.secondary_background;
      hover_bg = k.secondary_hover_background;
      active_bg = k.secondary_active_background;
      fg = k.secondary_foreground;
      break;
    case ButtonVariant::ghost:
      hover_bg = k.secondary_hover_background;
      active_bg = k.secondary_active_background;
      fg = k.foreground;
      break;
  }

  Div d = div();
  d.id(id_)
      .h_flex()
      .justify_center()
      .flex_shrink_0()
      .gap(px(m.gap))
      .h(px(m.height))
      .rounded(px(theme.radius))
      .text_size(m.text)
      .font_weight(button_font_weight)
      .text_color(fg)
      .whitespace_nowrap();
  if (icon_only) {
    d.w(px(m.height));
  } else {
    d.p_x(px(m.pad_x));
  }
  if (!bg.is_transparent()) d.bg(bg);
  if (outline_ || variant_ == ButtonVariant::secondary) {
    d.border(px(button_border_width)).border_color(outline_ ? k.input_border : k.border);
  }
  if (loading_) {
    d.child(kit::icon(IconName::loader_circle).size(px(m.icon)));
  } else if (icon_) {
    d.child(kit::icon(*icon_).size(px(m.icon)));
  }
  if (fit_least_ && trailing_) {
    // The label gives way to the trailing amount, down to its ellipsis; the amount is never wider
    // than the button's inside: past that, only what follows its kept part is cut.
    d.child(fit_text(label_, *fit_least_).keep(0).gives_way())
        .child(div().max_w(full()).text_color(fg).child(fit_text(*trailing_, *fit_least_).keep(trailing_kept_)))
        .record_text(label_ + *trailing_);
  } else if (fit_least_) {
    // Alone, the label is kept whole.
    d.child(fit_text(label_, *fit_least_));
  } else if (trailing_) {
    // The label is the one run that may shrink (cut with an ellipsis); the trailing run keeps the
    // width its text needs, up to the button's own width, where it is cut with an ellipsis in turn
    // (an amount whose text comes from elsewhere, such as a currency code, has no bound of its
    // own); read together, they are the label followed by the amount.
    d.min_w(px(0))
        .text_ellipsis()
        .child(label_)
        .child(div().flex_shrink_0().max_w(full()).overflow_hidden().text_ellipsis().text_color(fg).child(*trailing_))
        .record_text(label_ + *trailing_);
  } else if (!label_.empty()) {
    d.child(label_);
  }
  d.accessible(AccessibilityRole::button)
      .accessible_name(accessible_label_.empty() ? label_ + trailing_.value_or(std::string()) : accessible_label_);
  if (inert) {
    d.opacity(disabled_opacity).disabled(disabled_).held_back(!disabled_);
    // Held back, it keeps its stop: it is the button it is while it takes presses.
    if (click_ && !disabled_) d.on_click(click_);
  } else {
    d.cursor_pointer()
        .hover([hover_bg](StyleBuilder s) { return std::move(s).bg(hover_bg); })
        .active([active_bg](StyleBuilder s) { return std::move(s).bg(active_bg); });
    if (click_) d.on_click(click_);
  }
  d.refine_style(style_);
  built_.emplace(std::move(d));
  return built_->prepare(inherited, window, app);
}

void Button::prepaint(PointF origin, Window& window, App& app) { built_->prepaint(origin, window, app); }
void Button::paint(Window& window, App& app) { built_->paint(window, app); }

}  // namespace vexa::kit
