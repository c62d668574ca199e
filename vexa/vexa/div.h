// The container element: `div().id("rail-menu").flex_col().w(px(68)).child(...).on_click(...)`.
// It lays out its children (flex, grid or block), paints its shadows, background, inset shadows,
// children and border in that order, clips its children when it hides or scrolls its overflow,
// keeps its scroll offset under its id, and takes the pointer: hover and press refinements, the
// cursor, clicks, mouse and wheel listeners. An element without a click handler is inert.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa/element.h"
#include "vexa/recycled.h"
#include "vexa/styled.h"
#include "vexa/window_accessibility.h"

namespace vexa {

struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
};

using ClickHandler = std::function<void(const ClickEvent&, Window&, App&)>;
using MouseDownHandler = std::function<void(const MouseDownEvent&, Window&, App&)>;
using MouseUpHandler = std::function<void(const MouseUpEvent&, Window&, App&)>;
using MouseMoveHandler = std::function<void(const MouseMoveEvent&, Window&, App&)>;
using ScrollWheelHandler = std::function<void(const ScrollWheelEvent&, Window&, App&)>;

// Lines of a wheel notch, in px.
inline constexpr float scroll_line_height = 20;
inline constexpr float scroll_lines_per_notch = 3;

// A scroll container's state, shared by the element and whoever wants to read or move it.
struct ScrollState {
  float offset_y = 0;  // how far the content is moved up, 0…max_offset_y
  float max_offset_y = 0;
  // Room past the content's end, kept while the offset lies in it: what floats over the area's end
  // (a notice) would otherwise hide the last row from the keyboard for good. Only bringing a stop
  // into view opens it; scrolling back into the content closes it.
  float overscroll_y = 0;
  BoundsF viewport;
  SizeF content_size;
};

// Moves `scroll` the least that brings `bounds` (window coordinates, as placed) into its view, less
// `padding` at its top and bottom; a box taller than that is shown from its top. Bottom padding the
// content cannot scroll past is made room for past its end (`overscroll_y`).
void scroll_into_view(ScrollState& scroll, BoundsF bounds, Edges<float> padding = {});

class ScrollHandle {
 public:
  ScrollHandle() : state_(std::make_shared<ScrollState>()) {}
  float offset_y() const { return state_->offset_y; }
  float max_offset_y() const { return state_->max_offset_y; }
  void set_offset_y(float y) { state_->offset_y = y; }
  const std::shared_ptr<ScrollState>& state() const { return state_; }

 private:
  std::shared_ptr<ScrollState> state_;
};

// The scrollbar's thumb is never shorter than this, in px (nor than half its track), and shows
// only for content that overflows by more than `scrollbar_least_overflow` px. A thumb that can move
// less than `scrollbar_least_drag_travel` px is dragged over the whole track.
inline constexpr float scrollbar_min_thumb_height = 24;
inline constexpr float scrollbar_least_overflow = 0.5f;
inline constexpr float scrollbar_least_drag_travel = 1;

struct ScrollbarLook {
  Hsla thumb;
  Hsla thumb_hover;
  float width = 6;
  float inset = 2;  // from the container's right edge
};

class Div final : public LayoutElement, public Styled<Div>, private LazyChildren, public Recycled<Div> {
 public:
  Div() = default;
  Div(Div&&) = default;
  Div& operator=(Div&&) = default;
  ~Div() override;

  // Every builder step asks for it: the common path is kept small enough to be inlined.
  StyleRefinement& style_ref() { return style_ ? *style_ : first_style(); }
  const std::string& element_id() const { return id_; }
  // The refinements laid over the element while hovered and while pressed; none when not given.
  const StyleRefinement* hover_refinement() const { return hover_style_.get(); }
  const StyleRefinement* active_refinement() const { return active_style_.get(); }

  // ---- identity and children ----
  Div&& id(std::string id) && { id_ = std::move(id); return std::move(*this); }
  Div& id(std::string id) & { id_ = std::move(id); return *this; }

  template <class E>
    requires std::is_base_of_v<Element, std::decay_t<E>>
  Div&& child(E&& element) && {
    add_child(AnyElement(std::unique_ptr<Element>(std::make_unique<std::decay_t<E>>(std::forward<E>(element)))));
    return std::move(*this);
  }
  template <class E>
    requires std::is_base_of_v<Element, std::decay_t<E>>
  Div& child(E&& element) & {
    add_child(AnyElement(std::unique_ptr<Element>(std::make_unique<std::decay_t<E>>(std::forward<E>(element)))));
    return *this;
  }
  Div&& child(AnyElement element) &&;
  Div& child(AnyElement element) &;
  // A text run in the inherited text style.
  Div&& child(std::string text) &&;
  Div& child(std::string text) &;
  Div&& child(const char* text) && { return std::move(*this).child(std::string(text)); }
  Div& child(const char* text) & { return child(std::string(text)); }
  Div&& children(std::vector<AnyElement> elements) &&;
  Div& children(std::vector<AnyElement> elements) &;

  // fn(Div) -> Div, only when `condition` holds.
  template <class F>
  Div&& when(bool condition, F&& fn) && {
    if (condition) *this = fn(std::move(*this));
    return std::move(*this);
  }

  // ---- pointer ----
  Div&& on_click(ClickHandler handler) &&;
  Div& on_click(ClickHandler handler) &;
  Div&& on_mouse_down(MouseButton button, MouseDownHandler handler) &&;
  Div& on_mouse_down(MouseButton button, MouseDownHandler handler) &;
  Div&& on_mouse_up(MouseButton button, MouseUpHandler handler) &&;
  Div& on_mouse_up(MouseButton button, MouseUpHandler handler) &;
  Div&& on_mouse_move(MouseMoveHandler handler) &&;
  Div& on_mouse_move(MouseMoveHandler handler) &;
  Div&& on_scroll_wheel(ScrollWheelHandler handler) &&;
  Div& on_scroll_wheel(ScrollWheelHandler handler) &;
  // Style laid over the element while the pointer is over it / while it is pressed.
  Div&& hover(const std::function<StyleBuilder(StyleBuilder)>& fn) &&;
  Div& hover(const std::function<StyleBuilder(StyleBuilder)>& fn) &;
  Div&& active(const std::function<StyleBuilder(StyleBuilder)>& fn) &&;
  Div& active(const std::function<StyleBuilder(StyleBuilder)>& fn) &;
  // Drops every handler, hover and press style and the cursor; shown as disabled to tests.
  Div&& disabled(bool disabled) &&;
  Div& disabled(bool disabled) &;
  // Held back for the moment (while a request it waits on runs): it takes no press, as a disabled
  // element, and reads as unavailable, but a stop that has the focus keeps it, with its ring, so a
  // second Enter meant for it presses nothing else; Tab moves on from it, and Tab does not reach it.
  // Disabled wins over it: a control disabled for good gives the focus to the stop in its place.
  Div&& held_back(bool held) && { held_back_ = held; return std::move(*this); }
  Div& held_back(bool held) & { held_back_ = held; return *this; }
  // Blocks the pointer from what lies under the element even without a background.
  Div&& occlude() && { occlude_ = true; return std::move(*this); }
  Div& occlude() & { occlude_ = true; return *this; }
  // The text tests and tools read for the element when its own text runs do not hold it whole (a
  // label split in two runs so that one of them keeps its width).
  Div&& record_text(std::string text) && { record_text_ = std::move(text); return std::move(*this); }
  Div& record_text(std::string text) & { record_text_ = std::move(text); return *this; }

  // ---- accessibility ----
  // What a client sees of the element: a node of this role, named by `accessible_name` (buttons,
  // tabs, toggles, list items and static text else by the texts inside them); a value, states,
  // and the focus handle it stands for.
  Div&& accessible(AccessibilityRole role) && { properties().role = role; return std::move(*this); }
  Div& accessible(AccessibilityRole role) & { properties().role = role; return *this; }
  Div&& accessible_name(std::string name) && { properties().name = std::move(name); return std::move(*this); }
  Div& accessible_name(std::string name) & { properties().name = std::move(name); return *this; }
  Div&& accessible_value(std::string value) && { properties().value = std::move(value); return std::move(*this); }
  Div& accessible_value(std::string value) & { properties().value = std::move(value); return *this; }
  Div&& accessible_status(std::string status) && { properties().status = std::move(status); return std::move(*this); }
  Div& accessible_status(std::string status) & { properties().status = std::move(status); return *this; }
  Div&& accessible_masked(bool on) && { properties().masked = on; return std::move(*this); }
  Div& accessible_masked(bool on) & { properties().masked = on; return *this; }
  Div&& toggled(bool on) && { properties().toggled = on; return std::move(*this); }
  Div& toggled(bool on) & { properties().toggled = on; return *this; }
  Div&& selected(bool on) && { properties().selected = on; return std::move(*this); }
  Div& selected(bool on) & { properties().selected = on; return *this; }
  // Shown, not read: the element and what it holds are left out of the tree (initials drawn where
  // a photo is missing, ornaments).
  Div&& decorative() && { decorative_ = true; return std::move(*this); }
  Div& decorative() & { decorative_ = true; return *this; }
  // A group of choices (a tab list, a set of chips of which one is chosen): the tabs and toggles
  // placed inside it are one stop. Tab enters at the chosen one (or the first); the arrows, Home and End move
  // among them and choose as they go; Tab leaves.
  Div&& choice_group() && { choice_group_ = true; return std::move(*this); }
  Div& choice_group() & { choice_group_ = true; return *this; }
  // A container opened by a key (a panel Enter opens) takes the focus to its first stop; however it
  // opened, it gives the focus back to the stop it came from when it closes with the focus.
  Div&& takes_focus_on_open() && { takes_focus_ = true; return std::move(*this); }
  Div& takes_focus_on_open() & { takes_focus_ = true; return *this; }
  // While it is open, Tab and Shift+Tab go round the stops inside it, however it was opened (a panel
  // to finish or cancel before the rest).
  Div&& keeps_tab_inside() && { keeps_tab_ = true; return std::move(*this); }
  Div& keeps_tab_inside() & { keeps_tab_ = true; return *this; }
  // Floats over the scroll areas under it (a notice over a column): the focused stop in one of them
  // is kept clear of it, as by padding at that end of the area.
  Div&& floats_over_scroll_areas() && { floats_ = true; return std::move(*this); }
  Div& floats_over_scroll_areas() & { floats_ = true; return *this; }
  Div&& track_focus(const FocusHandle& handle) && { focus_ = handle; return std::move(*this); }
  Div& track_focus(const FocusHandle& handle) & { focus_ = handle; return *this; }

  // ---- scrolling ----
  Div&& track_scroll(const ScrollHandle& handle) && { scroll_handle_ = handle; return std::move(*this); }
  Div& track_scroll(const ScrollHandle& handle) & { scroll_handle_ = handle; return *this; }
  // Draws a thumb at the right edge when the content overflows a vertical scroll container; the
  // thumb drags and a press on its track above or below it pages by one view.
  Div&& scrollbar(ScrollbarLook look) && { scrollbar_ = look; return std::move(*this); }
  Div& scrollbar(ScrollbarLook look) & { scrollbar_ = look; return *this; }

  // ---- the element ----
  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) override;
  const std::string* own_path() const override { return f_ && !id_.empty() ? f_->scope : nullptr; }
  void prepaint(PointF origin, Window& window, App& app) override;
  void paint(Window& window, App& app) override;

 private:
  struct Interaction;
  struct Handlers;
  // A div is moved at every step of its builder chain and into its parent: the large parts live
  // behind pointers, their storage kept for reuse.
  struct BoxedStyle : StyleRefinement, Recycled<BoxedStyle> {};
  static std::unique_ptr<BoxedStyle> boxed(StyleRefinement refinement);
  StyleRefinement& first_style();
  // Room for this many children is made at the first (in a list given back by a div dropped
  // before): most containers hold a few, and growing one by one would allocate at every child.
  static constexpr size_t first_children_capacity = 4;
  void add_child(AnyElement element) {
    if (children_.capacity() == 0) {
      children_ = RecycledLists<ChildSlot>::take();
      children_.reserve(first_children_capacity);
    }
    children_.emplace_back(std::move(element));
  }
  bool interactive() const;
  Handlers& handlers();
  // Takes no input: disabled, or held back.
  bool inert() const { return disabled_ || held_back_; }
  // Has a click handler and is not inert.
  bool clicks() const;
  // Reached with Tab and pressed with Enter or Space: an element that takes clicks as a button,
  // tab or toggle does (one without a role of its own is a button).
  bool presses_from_keyboard() const { return clicks() && pressed_as_button(); }
  // Has a click handler and reads as a button, tab or toggle, inert or not.
  bool pressed_as_button() const;
  // Reads as a tab or a toggle: a member when placed in a group of choices.
  bool is_choice() const;
  AccessibleProperties& properties();
  // Opens the element's node while the window builds its accessibility tree (see prepaint).
  bool open_accessible_node(Window& window);
  // With `focus`, also the focus the element stands for by its id.
  std::shared_ptr<Interaction> interaction_state(Window& window, FocusId* focus = nullptr);

  std::string id_;
  std::unique_ptr<BoxedStyle> style_;  // none: nothing set
  std::vector<ChildSlot> children_;
  std::unique_ptr<BoxedStyle> hover_style_;
  std::unique_ptr<BoxedStyle> active_style_;
  // Shared with the frame's pointer listener (none: no handler given).
  std::shared_ptr<Handlers> handlers_;
  bool disabled_ = false;
  bool held_back_ = false;
  bool occlude_ = false;
  bool decorative_ = false;
  bool floats_ = false;
  bool choice_group_ = false;
  bool takes_focus_ = false;
  bool keeps_tab_ = false;
  std::optional<std::string> record_text_;
  std::optional<ScrollHandle> scroll_handle_;
  std::optional<ScrollbarLook> scrollbar_;
  std::unique_ptr<AccessibleProperties> accessible_;  // most elements declare nothing
  std::optional<FocusHandle> focus_;

  void prepare_children() override;

  // What one frame knows of the element, made when it is prepared (elements out of view never
  // are, and stay small).
  struct Frame : Recycled<Frame> {
    LayoutNode node;
    const TextStyle* text_style = nullptr;
    std::optional<TextStyle> own_text_style;
    const std::string* scope = nullptr;
    std::string own_scope;
    Window* window = nullptr;
    App* app = nullptr;
    BoundsF bounds;
    std::shared_ptr<Interaction> interaction;
    std::shared_ptr<ScrollState> scroll;
    std::shared_ptr<FrameHits> hits;
    size_t hit_index = 0;
    std::optional<Hitbox> hitbox;
    FocusId focus = 0;  // the focus it stands for as a tab stop; 0 when it is none
    size_t depth = 0;   // in the element tree
    bool hovered = false;
    bool pointer_inside = false;
  };
  std::unique_ptr<Frame> f_;
};

inline Div div() { return Div(); }

}  // namespace vexa
