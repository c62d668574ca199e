// The kit's single-line text input. `TextInputState` is the entity that owns the text, caret,
// selection, IME marked range, placeholder and mask, and emits `InputEvent`s (text changed, Enter
// with or without the secondary modifier, focus, blur). `text_input(state)` is its element: a
// bordered field in the default or large size with an optional prefix element, editing keys,
// clipboard copy, cut and paste (a masked input never puts its text on the clipboard), and the
// platform's IME through the window's input handler. Clients read the field as a text input named by
// its label or placeholder, with its text as value — a masked field's value is always empty — and
// a client's new value reaches the text through the same handler as typing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vexa/app.h"
#include "vexa/div.h"
#include "vexa/text_layout.h"
#include "vexa/window.h"

namespace vexa::kit {

struct InputEvent {
  enum class Kind : uint8_t { change, press_enter, focus, blur };
  Kind kind = Kind::change;
  bool secondary = false;  // Enter with the secondary modifier (control)
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Longest text an input keeps; typing or pasting past it is cut at a character boundary.
inline constexpr size_t max_input_bytes = 64 * 1024;
// What a masked input shows for each character.
inline constexpr std::string_view mask_character = "\xE2\x80\xA2";  // "•"

class TextInputState {
 public:
  TextInputState(Window& window, Context<TextInputState>& cx);

  // Builders, at creation.
  TextInputState&& placeholder(std::string text) &&;
  TextInputState&& masked(bool masked) &&;
  TextInputState&& default_value(std::string text) &&;

  const std::string& value() const { return text_; }
  // Replaces the text (caret at the end, nothing marked); emits no change event.
  void set_value(std::string text, Context<TextInputState>& cx);
  const std::string& placeholder_text() const { return placeholder_; }
  bool is_masked() const { return masked_; }
  void set_masked(bool masked, Context<TextInputState>& cx);

  const FocusHandle& focus_handle() const { return focus_; }
  void focus(Window& window) const { window.focus(focus_); }
  bool is_focused(const Window& window) const { return focus_.is_focused(window); }

  // ---- editing (byte offsets on character boundaries) ----
  size_t caret() const { return selection_.second; }
  std::pair<size_t, size_t> selection() const;  // ordered
  std::optional<std::pair<size_t, size_t>> marked_range() const { return marked_; }
  void insert_text(std::string_view text, Context<TextInputState>& cx);
  void backspace(Context<TextInputState>& cx);
  void delete_forward(Context<TextInputState>& cx);
  void move_left(bool select, Context<TextInputState>& cx);
  void move_right(bool select, Context<TextInputState>& cx);
  void move_word_left(bool select, Context<TextInputState>& cx);
  void move_word_right(bool select, Context<TextInputState>& cx);
  void move_home(bool select, Context<TextInputState>& cx);
  void move_end(bool select, Context<TextInputState>& cx);
  void select_all(Context<TextInputState>& cx);
  // Caret to a text offset (with `select`, the selection's far end).
  void move_to(size_t offset, bool select, Context<TextInputState>& cx);
  // The text offset of a display-text offset.
  size_t offset_for_display(size_t display_offset) const;
  // The selected text for the clipboard; none for a masked input or an empty selection.
  std::optional<std::string> copy_text() const;
  void cut(Window& window, Context<TextInputState>& cx);
  void copy(Window& window, Context<TextInputState>& cx);
  void paste(Window& window, Context<TextInputState>& cx);
  // Handles a key for the focused input; true when the key was an editing key.
  bool handle_key(const KeyDownEvent& key, Window& window, Context<TextInputState>& cx);

  // ---- IME (UTF-16 offsets) ----
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Context<TextInputState>& cx);
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> new_selected, Context<TextInputState>& cx);
  void unmark_text(Context<TextInputState>& cx);
  Utf16Range utf16_selection() const;
  std::optional<Utf16Range> utf16_marked() const;

  // What the field shows: the text, or its mask.
  std::string display_text() const;
  // The display-text byte offset of a text offset.
  size_t display_offset(size_t offset) const;

  // Focus bookkeeping by the element (focus and blur events).
  void sync_focus(bool focused, Context<TextInputState>& cx);
  // Caret position within the field after layout (for IME windows).
  std::optional<BoundsF> last_caret_bounds;
  float scroll_x = 0;

 private:
  void replace_selection(std::string_view text, Context<TextInputState>& cx);
  void changed(Context<TextInputState>& cx);
  void set_caret(size_t offset, bool select, Context<TextInputState>& cx);

  std::string text_;
  std::string placeholder_;
  bool masked_ = false;
  std::pair<size_t, size_t> selection_{0, 0};  // anchor, caret
  std::optional<std::pair<size_t, size_t>> marked_;
  FocusHandle focus_;
  bool was_focused_ = false;
};

enum class InputSize : uint8_t { medium, large };

// The field for a `TextInputState`; `.large()` for the tall size, `.prefix(el)` before the text.
class TextInput final : public LayoutElement, public Styled<TextInput> {
 public:
  explicit TextInput(Entity<TextInputState> state) : state_(std::move(state)) {}
  StyleRefinement& style_ref() { return style_; }
  TextInput&& large() && { size_ = InputSize::large; return std::move(*this); }
  TextInput&& size(InputSize size) && { size_ = size; return std::move(*this); }
  TextInput&& prefix(AnyElement element) && { prefix_ = std::move(element); return std::move(*this); }
  TextInput&& id(std::string id) && { id_ = std::move(id); return std::move(*this); }
  // What a client reads as the field's name (the caption shown beside it); else its placeholder.
  TextInput&& accessible_label(std::string text) && { accessible_label_ = std::move(text); return std::move(*this); }

  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override;
  void prepaint(PointF origin, Window& window, App& app) override;
  void paint(Window& window, App& app) override;

 private:
  Entity<TextInputState> state_;
  StyleRefinement style_;
  InputSize size_ = InputSize::medium;
  AnyElement prefix_;
  std::string id_;
  std::string accessible_label_;
  std::optional<Div> built_;
};

inline TextInput text_input(const Entity<TextInputState>& state) { return TextInput(state); }

}  // namespace vexa::kit
