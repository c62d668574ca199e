// The kit's button: variants primary, default (optionally outlined) and ghost; sizes small,
// medium and large; a label, a leading icon or an icon alone, a trailing amount the label gives
// way to, or a label set smaller to fit, down to a least size; disabled (no handler, dimmed), held
// back while a request runs (dimmed, no handler, but it keeps the focus it has) and loading (held
// back, with a spinner); its own width, height, growth and shadows when given. Clients read it as a button named by its label (and
// amount), or by its accessible label when it shows an icon alone.
#pragma once

#include <optional>
#include <string>

#include "vexa/div.h"
#include "vexa-kit/icons.h"

namespace vexa::kit {

enum class ButtonVariant : uint8_t { primary, secondary, ghost };
enum class ButtonSize : uint8_t { small, medium, large };

// Opacity of a disabled button.
inline constexpr float disabled_opacity = 0.5f;

// What a button of each size is made of: height, side padding, icon size, gap between its runs
// and text size; its label is set at `button_font_weight`, inside a 1 px border when it has one.
struct ButtonMetrics {
  float height, pad_x, icon, gap;
  Length text;
};
ButtonMetrics button_metrics(ButtonSize size);
inline constexpr float button_font_weight = 500;
inline constexpr float button_border_width = 1;

class Button final : public LayoutElement, public Styled<Button> {
 public:
  explicit Button(std::string id) : id_(std::move(id)) {}
  StyleRefinement& style_ref() { return style_; }

  Button&& primary() && { variant_ = ButtonVariant::primary; return std::move(*this); }
  // The default variant; `outline()` gives it a border.
  Button&& secondary() && { variant_ = ButtonVariant::secondary; return std::move(*this); }
  Button&& ghost() && { variant_ = ButtonVariant::ghost; return std::move(*this); }
  Button&& outline() && { outline_ = true; return std::move(*this); }
  Button&& small() && { size_ = ButtonSize::small; return std::move(*this); }
  Button&& large() && { size_ = ButtonSize::large; return std::move(*this); }
  Button&& label(std::string text) && { label_ = std::move(text); return std::move(*this); }
  // Text after the label that keeps its width (an amount): when the button has to shrink below
  // its content, the label is cut with an ellipsis instead.
  Button&& trailing(std::string text) && { trailing_ = std::move(text); return std::move(*this); }
  // The label (and the trailing text) set smaller where the button is short of room, down to
  // `least_size` px; past it the label is cut, and of the trailing text only what follows its first
  // `trailing_kept` bytes. Laid out so, the button is never narrower than its texts at that size.
  Button&& fit(float least_size, size_t trailing_kept = std::string::npos) && {
    fit_least_ = least_size;
    trailing_kept_ = trailing_kept;
    return std::move(*this);
  }
  Button&& icon(IconName icon) && { icon_ = std::string(icon_name(icon)); return std::move(*this); }
  Button&& icon(std::string name) && { icon_ = std::move(name); return std::move(*this); }
  // What a client reads for a button without a label (an icon alone), or instead of its label.
  Button&& accessible_label(std::string text) && { accessible_label_ = std::move(text); return std::move(*this); }
  Button&& disabled(bool disabled) && { disabled_ = disabled; return std::move(*this); }
  // Only for the moment, while a request it waits on runs: see `Div::held_back`.
  Button&& held_back(bool held) && { held_back_ = held; return std::move(*this); }
  Button&& loading(bool loading) && { loading_ = loading; return std::move(*this); }
  Button&& on_click(ClickHandler handler) && { click_ = std::move(handler); return std::move(*this); }

  ButtonVariant variant() const { return variant_; }
  bool is_disabled() const { return disabled_ || held_back_ || loading_; }

  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override;
  void prepaint(PointF origin, Window& window, App& app) override;
  void paint(Window& window, App& app) override;

 private:
  std::string id_;
  StyleRefinement style_;
  ButtonVariant variant_ = ButtonVariant::secondary;
  ButtonSize size_ = ButtonSize::medium;
  bool outline_ = false;
  std::string label_;
  std::string accessible_label_;
  std::optional<std::string> trailing_;
  std::optional<float> fit_least_;
  size_t trailing_kept_ = std::string::npos;
  std::optional<std::string> icon_;
  bool disabled_ = false;
  bool held_back_ = false;
  bool loading_ = false;
  ClickHandler click_;
  std::optional<Div> built_;
};

inline Button button(std::string id) { return Button(std::move(id)); }

}  // namespace vexa::kit
