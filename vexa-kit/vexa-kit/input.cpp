// The kit's text input: the state entity (editing, clipboard, IME, events) and its field element
// (layout, caret, selection, placeholder, focus, keys and the platform input handler).
#include "vexa-kit/input.h"

#include <algorithm>
#include <cmath>

#include "vexa-kit/theme.h"
#include "vexa/element.h"
#include "vexa/text_layout.h"

namespace vexa::kit {

// ---- text helpers ---------------------------------------------------------------------------------

namespace {

// Caret width in px; it is also taken off the visible width when scrolling, so a caret at the very
// end of the text stays inside the field.
constexpr float caret_width = 1.5f;

// Counts code points in the first `end` bytes; each decode_utf8 call moves `i` past one whole
// character. For example, "héllo" with end 3 counts 2: "h" and the two-byte "é".
size_t char_count(std::string_view s, size_t end) {
  size_t n = 0;
  for (size_t i = 0; i < end && i < s.size();) {
    (void)decode_utf8(s, i);
    ++n;
  }
  return n;
}

// Turns a byte offset into UTF-16 code units, the unit the platform's IME ranges use; a code point
// at or above U+10000 counts as two. For example, in "a😀b", byte 5 (just after the 4-byte emoji)
// gives 3.
size_t utf16_offset(std::string_view s, size_t byte) {
  size_t units = 0;
  for (size_t i = 0; i < byte && i < s.size();) {
    char32_t cp = decode_utf8(s, i);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

// Inverse of utf16_offset. A unit offset that falls inside a surrogate pair returns the byte where
// that character starts: in "a😀", unit 2 gives byte 1. An offset past the end gives the text's
// size.
size_t byte_offset(std::string_view s, size_t utf16) {
  size_t units = 0, i = 0;
  while (i < s.size() && units < utf16) {
    size_t before = i;
    char32_t cp = decode_utf8(s, i);
    units += cp >= 0x10000 ? 2 : 1;
    if (units > utf16) return before;
  }
  return i;
}

// Keeps at most `limit` bytes, cut at a character boundary; single-line: line breaks become
// spaces, other control characters go.
std::string clean_input(std::string_view text, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = decode_utf8(text, i);
    std::string_view piece = text.substr(start, i - start);
    // Drops the CR of a CR LF pair, so the pair becomes one space (from the LF) rather than two.
    if (cp == '\r' && i < text.size() && text[i] == '\n') continue;
    if (cp == '\n' || cp == '\r' || cp == '\t') piece = " ";
    else if (cp < 0x20 || cp == 0x7F) continue;
    // Stops at the first piece that would pass the limit, so no multibyte character is ever split;
    // limit 4 with "ab€" keeps "ab", because € takes 3 bytes.
    if (out.size() + piece.size() > limit) break;
    out += piece;
  }
  return out;
}

// Every non-ASCII code point counts as a word character, so std::isalnum only ever sees ASCII
// values.
bool is_word_char(char32_t cp) { return cp > 0x7F || std::isalnum(static_cast<int>(cp)) || cp == '_'; }

}  // namespace

// ---- the state ------------------------------------------------------------------------------------

TextInputState::TextInputState(Window& window, Context<TextInputState>&) : focus_(window.new_focus_handle()) {}

TextInputState&& TextInputState::placeholder(std::string text) && {
  placeholder_ = std::move(text);
  return std::move(*this);
}

TextInputState&& TextInputState::masked(bool masked) && {
  masked_ = masked;
  return std::move(*this);
}

TextInputState&& TextInputState::default_value(std::string text) && {
  // Cleaned and cut to max_input_bytes like any other input, with the caret after the last byte.
  text_ = clean_input(text, max_input_bytes);
  selection_ = {text_.size(), text_.size()};
  return std::move(*this);
}

void TextInputState::set_value(std::string text, Context<TextInputState>& cx) {
  text_ = clean_input(text, max_input_bytes);
  selection_ = {text_.size(), text_.size()};
  // Any IME composition is dropped, because its byte range refers to the old text.
  marked_.reset();
  cx.notify();
}

void TextInputState::set_masked(bool masked, Context<TextInputState>& cx) {
  masked_ = masked;
  cx.notify();
}

// `selection_` keeps the anchor in `first` and the moving end (the caret) in `second`, which may
// come before the anchor; this returns them in order.
std::pair<size_t, size_t> TextInputState::selection() const {
  return {std::min(selection_.first, selection_.second), std::max(selection_.first, selection_.second)};
}

void TextInputState::changed(Context<TextInputState>& cx) {
  cx.emit(InputEvent{InputEvent::Kind::change, false});
  cx.notify();
}

void TextInputState::replace_selection(std::string_view text, Context<TextInputState>& cx) {
  auto [start, end] = selection();
  if (marked_) std::tie(start, end) = *marked_;
  // While text is being composed, the marked range is replaced rather than the selection. The room
  // left is max_input_bytes minus what stays outside the range, and std::min keeps the subtraction
  // from wrapping. For example, with a limit of 10, 8 bytes of text and 2 of them selected, 6
  // bytes stay and up to 4 can be inserted.
  std::string clean = clean_input(text, max_input_bytes - std::min(max_input_bytes, text_.size() - (end - start)));
  text_.replace(start, end - start, clean);
  selection_ = {start + clean.size(), start + clean.size()};
  marked_.reset();
  changed(cx);
}

void TextInputState::insert_text(std::string_view text, Context<TextInputState>& cx) { replace_selection(text, cx); }

// With nothing selected, widens the selection back by one character and deletes it through
// replace_selection. At offset 0 it returns early, so no change event is sent.
void TextInputState::backspace(Context<TextInputState>& cx) {
  auto [start, end] = selection();
  if (start == end) {
    if (start == 0) return;
    start = prev_char_boundary(text_, start);
  }
  selection_ = {start, end};
  replace_selection("", cx);
}

// Mirrors backspace: widens forward by one character, and does nothing at the end of the text.
void TextInputState::delete_forward(Context<TextInputState>& cx) {
  auto [start, end] = selection();
  if (start == end) {
    if (end >= text_.size()) return;
    end = next_char_boundary(text_, end);
  }
  selection_ = {start, end};
  replace_selection("", cx);
}

// The offset is clamped to the text. With `select`, only the moving end moves and the anchor
// stays. Every caret move ends composition and notifies, but emits no change event, because the
// text stays the same.
void TextInputState::set_caret(size_t offset, bool select, Context<TextInputState>& cx) {
  offset = std::min(offset, text_.size());
  if (select) selection_.second = offset;
  else selection_ = {offset, offset};
  marked_.reset();
  cx.notify();
}

// Without shift, a range collapses to its left edge and goes no further. Otherwise the step starts
// from the caret end (`selection_.second`), not from the ordered start.
void TextInputState::move_left(bool select, Context<TextInputState>& cx) {
  auto [start, end] = selection();
  if (!select && start != end) return set_caret(start, false, cx);
  set_caret(prev_char_boundary(text_, selection_.second), select, cx);
}

void TextInputState::move_right(bool select, Context<TextInputState>& cx) {
  auto [start, end] = selection();
  if (!select && start != end) return set_caret(end, false, cx);
  set_caret(next_char_boundary(text_, selection_.second), select, cx);
}

// Skips non-word characters, then word characters, so the caret lands at the start of a word. In
// "foo bar", 7 goes to 4, and 4 goes to 0.
void TextInputState::move_word_left(bool select, Context<TextInputState>& cx) {
  size_t i = selection_.second;
  auto cp_before = [&](size_t at) {
    size_t p = prev_char_boundary(text_, at);
    return decode_utf8(text_, p);
  };
  // A masked input is one word: the caret goes to the start.
  if (masked_) return set_caret(0, select, cx);
  while (i > 0 && !is_word_char(cp_before(i))) i = prev_char_boundary(text_, i);
  while (i > 0 && is_word_char(cp_before(i))) i = prev_char_boundary(text_, i);
  set_caret(i, select, cx);
}

// Skips non-word characters, then word characters, so the caret ends just after a word: in "foo
// bar", 3 goes to 7.
void TextInputState::move_word_right(bool select, Context<TextInputState>& cx) {
  size_t i = selection_.second;
  auto cp_at = [&](size_t at) {
    size_t p = at;
    return decode_utf8(text_, p);
  };
  if (masked_) return set_caret(text_.size(), select, cx);
  while (i < text_.size() && !is_word_char(cp_at(i))) i = next_char_boundary(text_, i);
  while (i < text_.size() && is_word_char(cp_at(i))) i = next_char_boundary(text_, i);
  set_caret(i, select, cx);
}

// UTF-8 continuation bytes have top bits 10; if "é" sits in bytes 1–2, offset 2 steps back to 1.
void TextInputState::move_to(size_t offset, bool select, Context<TextInputState>& cx) {
  // Only character boundaries: step back to the start of the character the offset falls in.
  offset = std::min(offset, text_.size());
  while (offset > 0 && offset < text_.size() && (static_cast<unsigned char>(text_[offset]) >> 6) == 0x2) --offset;
  set_caret(offset, select, cx);
}

// Maps an offset in the drawn text back to a byte offset in the real text. When masked, dividing
// by mask_character's size gives a character count, rounded down, which is then walked forward.
// With an N-byte mask character, display offset 2N+1 gives the offset after two characters.
size_t TextInputState::offset_for_display(size_t display_offset) const {
  if (!masked_) return std::min(display_offset, text_.size());
  size_t chars = display_offset / mask_character.size();
  size_t offset = 0;
  for (size_t n = 0; n < chars && offset < text_.size(); ++n) offset = next_char_boundary(text_, offset);
  return offset;
}

void TextInputState::move_home(bool select, Context<TextInputState>& cx) { set_caret(0, select, cx); }
void TextInputState::move_end(bool select, Context<TextInputState>& cx) { set_caret(text_.size(), select, cx); }

void TextInputState::select_all(Context<TextInputState>& cx) {
  selection_ = {0, text_.size()};
  marked_.reset();
  cx.notify();
}

// Masked text is never handed out, and an empty selection gives nothing to copy.
std::optional<std::string> TextInputState::copy_text() const {
  if (masked_) return std::nullopt;
  auto [start, end] = selection();
  if (start == end) return std::nullopt;
  return text_.substr(start, end - start);
}

// Writes to the platform clipboard only when copy_text yields text.
void TextInputState::copy(Window&, Context<TextInputState>& cx) {
  if (auto text = copy_text()) cx.app().platform().write_to_clipboard(ClipboardItem::text(std::move(*text)));
}

void TextInputState::cut(Window& window, Context<TextInputState>& cx) {
  auto [start, end] = selection();
  if (start == end) return;
  // A masked input cuts nothing either: its text would be gone without reaching the clipboard.
  if (masked_) return;
  copy(window, cx);
  replace_selection("", cx);
}

// An empty clipboard, a non-text item or empty text changes nothing. Pasted text goes through
// replace_selection, so it is cleaned and cut to the byte limit.
void TextInputState::paste(Window&, Context<TextInputState>& cx) {
  auto item = cx.app().platform().read_from_clipboard();
  if (!item) return;
  auto text = item->text();
  if (!text || text->empty()) return;
  replace_selection(*text, cx);
}

// Returns whether the key was used; the field's key listener stops propagation on true. Control is
// the word modifier for arrows, backspace and delete. Up and down act as home and end. Enter is
// only reported as an event, carrying whether the secondary modifier was held.
bool TextInputState::handle_key(const KeyDownEvent& e, Window& window, Context<TextInputState>& cx) {
  const Keystroke& k = e.keystroke;
  bool shift = k.modifiers.shift;
  bool word = k.modifiers.control;
  bool only_ctrl = k.modifiers.control && !k.modifiers.alt && !k.modifiers.platform;
  if (k.key == "enter") {
    cx.emit(InputEvent{InputEvent::Kind::press_enter, k.modifiers.secondary()});
    return true;
  }
  if (k.key == "backspace") {
    // Ctrl+Backspace on a collapsed selection first extends it to the previous word start; the
    // ordinary backspace then deletes that whole range as one change.
    if (word && selection().first == selection().second) move_word_left(true, cx);
    backspace(cx);
    return true;
  }
  if (k.key == "delete") {
    if (word && selection().first == selection().second) move_word_right(true, cx);
    delete_forward(cx);
    return true;
  }
  if (k.key == "left") {
    word ? move_word_left(shift, cx) : move_left(shift, cx);
    return true;
  }
  if (k.key == "right") {
    word ? move_word_right(shift, cx) : move_right(shift, cx);
    return true;
  }
  if (k.key == "home" || k.key == "up") {
    move_home(shift, cx);
    return true;
  }
  if (k.key == "end" || k.key == "down") {
    move_end(shift, cx);
    return true;
  }
  // Shortcuts need control alone (no alt, no platform key) and no shift; any other letter with
  // control returns false, leaving the key unhandled.
  if (only_ctrl && !shift) {
    if (k.key == "a") select_all(cx);
    else if (k.key == "c") copy(window, cx);
    else if (k.key == "x") cut(window, cx);
    else if (k.key == "v") paste(window, cx);
    else return false;
    return true;
  }
  // Shift+Insert pastes as well, but only without control.
  if (k.key == "insert" && k.modifiers.shift && !k.modifiers.control) {
    paste(window, cx);
    return true;
  }
  return false;
}

// ---- IME ------------------------------------------------------------------------------------------

Utf16Range TextInputState::utf16_selection() const {
  // Converts the ordered byte selection into UTF-16 units for the platform.
  auto [start, end] = selection();
  return {utf16_offset(text_, start), utf16_offset(text_, end)};
}

std::optional<Utf16Range> TextInputState::utf16_marked() const {
  if (!marked_) return std::nullopt;
  return Utf16Range{utf16_offset(text_, marked_->first), utf16_offset(text_, marked_->second)};
}

// A given UTF-16 range is converted to bytes, becomes the selection and ends composition. With no
// range, replace_selection uses the marked range if there is one, or else the selection.
void TextInputState::replace_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                           Context<TextInputState>& cx) {
  if (range) {
    size_t a = byte_offset(text_, std::min(range->start, range->end));
    size_t b = byte_offset(text_, std::max(range->start, range->end));
    marked_.reset();
    selection_ = {a, b};
  }
  replace_selection(text, cx);
}

// Chooses the range to replace: the given range, else the current marked range, else the
// selection. The inserted text becomes the new marked range; empty text ends composition.
void TextInputState::replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                    std::optional<Utf16Range> new_selected,
                                                    Context<TextInputState>& cx) {
  size_t start, end;
  if (range) {
    start = byte_offset(text_, std::min(range->start, range->end));
    end = byte_offset(text_, std::max(range->start, range->end));
  } else if (marked_) {
    std::tie(start, end) = *marked_;
  } else {
    std::tie(start, end) = selection();
  }
  std::string clean = clean_input(text, max_input_bytes - std::min(max_input_bytes, text_.size() - (end - start)));
  text_.replace(start, end - start, clean);
  if (clean.empty()) {
    marked_.reset();
  } else {
    marked_ = std::pair{start, start + clean.size()};
  }
  if (new_selected) {
    std::string_view inserted(clean);
    // `new_selected` is in UTF-16 units relative to the inserted text: inserting "日本" with {1,1}
    // puts the caret at start + 3 bytes.
    size_t a = start + byte_offset(inserted, new_selected->start);
    size_t b = start + byte_offset(inserted, new_selected->end);
    selection_ = {a, b};
  } else {
    selection_ = {start + clean.size(), start + clean.size()};
  }
  // A change event goes out for composing text too, not only for committed text.
  changed(cx);
}

// Keeps the text and the selection and only ends composition.
void TextInputState::unmark_text(Context<TextInputState>& cx) {
  marked_.reset();
  cx.notify();
}

// When masked, shows one mask_character per code point, so the drawn length follows the character
// count, not the byte count.
std::string TextInputState::display_text() const {
  if (!masked_) return text_;
  std::string out;
  size_t n = char_count(text_, text_.size());
  out.reserve(n * mask_character.size());
  for (size_t i = 0; i < n; ++i) out += mask_character;
  return out;
}

// Converts a real byte offset into an offset in the drawn text; when masked, that is characters
// before it times the mask character's size.
size_t TextInputState::display_offset(size_t offset) const {
  if (!masked_) return offset;
  return char_count(text_, offset) * mask_character.size();
}

// Sends focus or blur only when the state differs from the last call; TextInput::prepare calls
// this on each prepare.
void TextInputState::sync_focus(bool focused, Context<TextInputState>& cx) {
  if (focused == was_focused_) return;
  was_focused_ = focused;
  cx.emit(InputEvent{focused ? InputEvent::Kind::focus : InputEvent::Kind::blur, false});
}

// ---- the field's text line ------------------------------------------------------------------------

namespace {

// The platform's typed text and IME reach the state through this handler while it has focus.
class StateInputHandler final : public InputHandler {
 public:
  // Holds the state weakly; once the state is gone, update yields nothing and each call does
  // nothing or returns nullopt.
  explicit StateInputHandler(WeakEntity<TextInputState> state, std::shared_ptr<std::optional<BoundsF>> caret)
      : state_(std::move(state)), caret_(std::move(caret)) {}

  std::optional<Utf16Range> selected_text_range(Window&, App& app) override {
    auto r = state_.update(app, [](TextInputState& s) { return s.utf16_selection(); });
    return r ? std::optional<Utf16Range>(*r) : std::nullopt;
  }
  std::optional<Utf16Range> marked_text_range(Window&, App& app) override {
    auto r = state_.update(app, [](TextInputState& s) { return s.utf16_marked(); });
    return r ? *r : std::nullopt;
  }
  // Answers every range with the caret box built during paint, shared through the pointer.
  std::optional<BoundsF> bounds_for_range(Utf16Range, Window&, App&) override { return *caret_; }
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Window&, App& app) override {
    (void)state_.update(app, [&](TextInputState& s, Context<TextInputState>& cx) { s.replace_text_in_range(range, text, cx); });
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected, Window&, App& app) override {
    (void)state_.update(app, [&](TextInputState& s, Context<TextInputState>& cx) {
      s.replace_and_mark_text_in_range(range, text, selected, cx);
    });
  }
  void unmark_text(Window&, App& app) override {
    (void)state_.update(app, [&](TextInputState& s, Context<TextInputState>& cx) { s.unmark_text(cx); });
  }

 private:
  WeakEntity<TextInputState> state_;
  std::shared_ptr<std::optional<BoundsF>> caret_;
};

// Horizontal scroll of a field, kept in window element state so it lasts from frame to frame.
struct FieldScroll {
  float x = 0;
};

// The text line inside the field: prepare copies the state into drawn-text offsets, prepaint lays
// the line out and scrolls it, and paint draws it and registers input, key and mouse handlers.
class InputLine final : public LayoutElement {
 public:
  InputLine(Entity<TextInputState> state, Hsla text, Hsla muted, Hsla caret, Hsla selection)
      : state_(std::move(state)), text_color_(text), muted_(muted), caret_color_(caret), selection_color_(selection) {}

  // Every offset kept here is a byte offset into the drawn text, which differs from the stored
  // text when masked.
  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override {
    style_ = inherited;
    float rem = window.rem_size();
    font_size_ = style_.font_size_px(rem);
    line_height_ = style_.line_height_px(rem);
    const TextInputState& s = state_.read(app);
    focused_ = s.is_focused(window);
    display_ = s.display_text();
    empty_ = display_.empty();
    auto [a, b] = s.selection();
    sel_ = {s.display_offset(a), s.display_offset(b)};
    caret_ = s.display_offset(s.caret());
    if (auto m = s.marked_range()) marked_ = std::pair{s.display_offset(m->first), s.display_offset(m->second)};
    placeholder_ = s.placeholder_text();
    scope_ = element_scope();
    cache_ = &TextLayoutCache::of(app);
    font_ = style_.font();
    node_ = LayoutNode{};
    node_.rem = rem;
    node_.style.flex_grow = 1;
    node_.style.flex_shrink = 1;
    // With grow 1, basis 0 and min width 0, the line takes the row's leftover width and may shrink
    // to nothing instead of widening with its text. The measure returns only the line height, with
    // whatever width is offered.
    node_.style.flex_basis = px(0);
    node_.style.min_size.width = px(0);
    node_.style.overflow_x = Overflow::hidden;
    float lh = line_height_;
    node_.measure_key.emplace();
    add_to_key(*node_.measure_key, lh);
    node_.measure = [lh](std::optional<float> kw, std::optional<float>, AvailableSpace, AvailableSpace) -> SizeF {
      return {kw.value_or(0), lh};
    };
    return &node_;
  }

  void prepaint(PointF origin, Window& window, App&) override {
    bounds_ = {origin, node_.size};
    // When the field is empty, the placeholder is laid out instead, so it shows in the muted
    // colour.
    layout_ = cache_->layout_line(empty_ ? placeholder_ : display_, font_, font_size_);
    hits_ = FrameHits::of(window);
    hit_index_ = hits_->begin(bounds_.intersect(window.content_mask()), true);
    hits_->end(hit_index_);
    auto& scroll = window.element_state_for<FieldScroll>(scope_ + "/\x01input-scroll",
                                                         [] { return FieldScroll{}; });
    // Keeps the caret in view. With a 102 px line, the visible width is 100.5; a caret at x 150
    // with scroll 0 moves the scroll to 49.5.
    float caret_x = empty_ ? 0 : x_of(caret_);
    float width = bounds_.size.width - caret_width;
    if (caret_x - scroll.x > width) scroll.x = caret_x - width;
    if (caret_x < scroll.x) scroll.x = caret_x;
    // If the text end would sit left of the right edge (after deleting, say), the scroll backs off
    // until the end meets the edge, never below 0.
    if (!empty_ && layout_->width - scroll.x < width) scroll.x = std::max(0.0f, layout_->width - width);
    scroll_x_ = scroll.x;
  }

  void paint(Window& window, App& app) override {
    // Centres the font's ascent plus descent within the line height, then drops by the ascent to
    // reach the baseline.
    float baseline = bounds_.origin.y + (line_height_ - (layout_->ascent + layout_->descent)) / 2 + layout_->ascent;
    float x0 = bounds_.origin.x - scroll_x_;
    window.with_content_mask(bounds_, [&] {
      if (focused_ && sel_.first != sel_.second && !empty_) {
        PaintQuad q;
        q.bounds = {{x0 + x_of(sel_.first), bounds_.origin.y}, {x_of(sel_.second) - x_of(sel_.first), line_height_}};
        q.background = Background::solid_color(selection_color_);
        window.paint_quad(q);
      }
      Hsla color = empty_ ? muted_ : text_color_;
      for (const auto& run : layout_->runs) {
        for (const auto& g : run.glyphs) {
          float x = x0 + g.position.x;
          // Skips glyphs outside the line; two font sizes of slack on the left let a wide glyph
          // that starts just off-screen still draw its visible part.
          if (x > bounds_.right() || x + font_size_ * 2 < bounds_.left()) continue;
          (void)window.paint_glyph({x, baseline + g.position.y}, run.font_id, g.id, layout_->font_size, color);
        }
      }
      if (marked_ && !empty_) {
        float mx = x0 + x_of(marked_->first);
        window.paint_underline({mx, baseline + 2}, x_of(marked_->second) - x_of(marked_->first), text_color_, 1);
      }
      if (focused_) {
        PaintQuad q;
        float cx = x0 + (empty_ ? 0 : x_of(caret_));
        q.bounds = {{cx, bounds_.origin.y + line_height_ * 0.1f}, {caret_width, line_height_ * 0.8f}};
        q.background = Background::solid_color(caret_color_);
        window.paint_quad(q);
      }
    });

    // Caret box in window coordinates after scrolling; through the shared pointer it is the answer
    // to the handler's bounds_for_range.
    auto caret_bounds = std::make_shared<std::optional<BoundsF>>(
        BoundsF{{x0 + (empty_ ? 0 : x_of(caret_)), bounds_.origin.y}, {caret_width, line_height_}});
    const FocusHandle& focus = state_.read(app).focus_handle();
    // Drawn focused or not: a click that focuses this field may be followed by typing before the
    // next frame, and that text must land here.
    window.handle_input(focus, std::make_shared<StateInputHandler>(state_.downgrade(), caret_bounds));

    auto weak = state_.downgrade();
    window.on_key_event(focus.id(), [weak](const PlatformInput& e, DispatchPhase, Window& w, App& a) {
      const auto* key = std::get_if<KeyDownEvent>(&e);
      if (!key) return;
      // `handled` is empty when the state no longer exists, and then propagation goes on.
      auto handled = weak.update(a, [&](TextInputState& s, Context<TextInputState>& cx) { return s.handle_key(*key, w, cx); });
      if (handled && *handled) w.stop_propagation();
    });

    // A press places the caret (with shift: extends the selection) and focuses; a press anywhere
    // else takes the focus away.
    auto hits = hits_;
    // This frame's hit box, layout, drawn text and origin are captured by value, so the mouse
    // handler measures against what was drawn even if these members change later.
    size_t index = hit_index_;
    auto layout = layout_;
    bool empty = empty_;
    std::string drawn = display_;
    float origin_x = x0;
    window.on_mouse_event([=](const PlatformInput& e, DispatchPhase phase, Window& w, App& a) {
      const auto* down = std::get_if<MouseDownEvent>(&e);
      if (!down || down->button != MouseButton::left) return;
      bool inside = hits->hit(index, down->position);
      // In the capture phase, a left press outside the line blurs the field if it has focus;
      // presses inside are handled in the later phase.
      if (phase == DispatchPhase::capture) {
        if (!inside && focus.is_focused(w)) w.blur();
        return;
      }
      if (!inside) return;
      // Byte offset in the drawn text nearest the press; an empty field always gives 0.
      size_t display_at = empty ? 0 : offset_at(*layout, down->position.x - origin_x);
      (void)weak.update(a, [&](TextInputState& s, Context<TextInputState>& cx) {
        // A double click or more selects everything.
        if (down->click_count >= 2) {
          s.select_all(cx);
        } else if (s.display_text() != drawn) {
          // Typed since the frame the click was aimed at: its positions no longer fit the text, and
          // the caret goes after what was typed.
          s.move_end(down->modifiers.shift, cx);
        } else {
          s.move_to(s.offset_for_display(display_at), down->modifiers.shift, cx);
        }
      });
      focus.focus(w);
      w.stop_propagation();
    });
  }


 private:
  // X of the first glyph whose index is at or after the offset; an offset at or past the line's
  // length maps to its full width.
  float x_of(size_t display_offset) const {
    if (!layout_) return 0;
    if (display_offset >= layout_->len) return layout_->width;
    for (const auto& run : layout_->runs) {
      for (const auto& g : run.glyphs) {
        if (g.index >= display_offset) return g.position.x;
      }
    }
    return layout_->width;
  }

  static size_t offset_at(const LineLayout& layout, float x) {
    size_t best = 0;
    float best_d = std::abs(x);
    for (const auto& run : layout.runs) {
      for (const auto& g : run.glyphs) {
        float d = std::abs(g.position.x - x);
        if (d < best_d) {
          best_d = d;
          best = g.index;
        }
      }
    }
    if (std::abs(layout.width - x) < best_d) best = layout.len;
    return best;
  }

  Entity<TextInputState> state_;
  Hsla text_color_, muted_, caret_color_, selection_color_;
  TextStyle style_;
  float font_size_ = 14, line_height_ = 20;
  bool focused_ = false;
  bool empty_ = true;
  std::string display_;
  std::string placeholder_;
  std::string scope_;
  std::pair<size_t, size_t> sel_;
  size_t caret_ = 0;
  std::optional<std::pair<size_t, size_t>> marked_;
  TextLayoutCache* cache_ = nullptr;
  Font font_;
  LayoutNode node_;
  BoundsF bounds_;
  std::shared_ptr<const LineLayout> layout_;
  std::shared_ptr<FrameHits> hits_;
  size_t hit_index_ = 0;
  float scroll_x_ = 0;
};

}  // namespace

// ---- the field ------------------------------------------------------------------------------------

LayoutNode* TextInput::prepare(const TextStyle& inherited, Window& window, App& app) {
  const Theme& theme = Theme::global(app);
  const ThemeColors& k = theme.colors;
  bool focused = state_.read(app).is_focused(window);
  (void)state_.update(app, [&](TextInputState& s, Context<TextInputState>& cx) { s.sync_focus(focused, cx); });
  bool large = size_ == InputSize::large;
  // Without an explicit id, the entity id gives each state's field its own id.
  std::string id = id_.empty() ? "input-" + std::to_string(state_.entity_id()) : id_;
  Div d = div();
  d.id(std::move(id))
      .h_flex()
      .gap(rems(0.5))
      .h(px(large ? 44 : 36))
      .p_x(px(large ? 14 : 12))
      .rounded(px(theme.radius))
      .border_1()
      .border_color(focused ? k.ring : k.input_border)
      .bg(k.background)
      .text_size(large ? rems(1) : rems(0.875))
      .text_color(k.foreground)
      .whitespace_nowrap()
      .cursor(CursorStyle::ibeam)
      .overflow_x_hidden();
  const TextInputState& state = state_.read(app);
  d.accessible(AccessibilityRole::text_input)
      .accessible_name(accessible_label_.empty() ? state.placeholder_text() : accessible_label_)
      .accessible_value(state.is_masked() ? std::string() : state.value())
      .accessible_masked(state.is_masked())
      .track_focus(state.focus_handle());
  auto weak = state_.downgrade();
  // A press that focuses an unfocused field puts the caret at the end; a press on a field that
  // already has focus leaves the caret where it is.
  d.on_mouse_down(MouseButton::left, [weak](const MouseDownEvent&, Window& w, App& a) {
    (void)weak.update(a, [&](TextInputState& s, Context<TextInputState>& cx) {
      if (!s.is_focused(w)) s.move_end(false, cx);
      s.focus(w);
    });
  });
  if (prefix_) d.child(std::move(prefix_));
  d.child(InputLine(state_, k.foreground, k.muted_foreground, k.caret, k.selection_background));
  d.refine_style(style_);
  // The built div is kept, so prepaint and paint, which only forward to it, work on the tree
  // prepare made; prepare must therefore run first.
  built_.emplace(std::move(d));
  return built_->prepare(inherited, window, app);
}

void TextInput::prepaint(PointF origin, Window& window, App& app) { built_->prepaint(origin, window, app); }
void TextInput::paint(Window& window, App& app) { built_->paint(window, app); }

}  // namespace vexa::kit
