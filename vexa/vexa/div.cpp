// The container element: style resolution with hover and press, child placement with scrolling
// and clipping, painting in the order shadows → background → inset shadows → children → border,
// and the pointer listeners.
#include "vexa/div.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <span>
#include <unordered_map>

#include "vexa/text.h"

namespace vexa {

// ---- types ----------------------------------------------------------------------------------------

// What an element keeps from frame to frame: its press, the last frame's hit entry and hitbox
// (hover is judged against them while the next frame is built), its scroll offset.
struct Div::Interaction {
  bool pressed = false;
  MouseDownEvent down;
  std::shared_ptr<FrameHits> hits;
  size_t hit_index = SIZE_MAX;
  std::optional<HitboxId> hitbox;
  std::shared_ptr<ScrollState> scroll;
  // The scrollbar as last drawn: the container's bounds and the look (none: no scrollbar).
  struct Scrollbar {
    BoundsF bounds;
    ScrollbarLook look;
  };
  std::optional<Scrollbar> scrollbar;
  // While the scrollbar's thumb is held: the pointer's y and the scroll offset at the press.
  struct ThumbDrag {
    float pointer_y;
    float offset_y;
  };
  std::optional<ThumbDrag> thumb_drag;
};

struct Div::Handlers {
  ClickHandler click;
  std::vector<std::pair<MouseButton, MouseDownHandler>> mouse_down;
  std::vector<std::pair<MouseButton, MouseUpHandler>> mouse_up;
  std::vector<MouseMoveHandler> mouse_move;
  std::vector<ScrollWheelHandler> scroll_wheel;

  bool any() const {
    return click || !mouse_down.empty() || !mouse_up.empty() || !mouse_move.empty() || !scroll_wheel.empty();
  }
};

namespace {

// Per id scope, so elements built or skipped elsewhere in the frame do not shift the count.
struct AnonymousCounter {
  uint64_t frame = UINT64_MAX;
  std::unordered_map<std::string, uint64_t> next;
};

// Culling margin: shadows reach this far outside their element.
constexpr float cull_margin = 64;

// Shadows of one kind (outer or inset) are picked out of a style's mixed list on the stack up to
// this many.
constexpr size_t few_shadows = 4;

// The scrollbar's thumb over a scroll container of `bounds`: where it is drawn, and how far its top
// travels from the first offset to the last.
struct ScrollThumb {
  BoundsF bounds;
  float travel;
};

ScrollThumb scroll_thumb(BoundsF bounds, const ScrollState& scroll, const ScrollbarLook& look) {
  float view_h = bounds.size.height;
  float content_h = view_h + scroll.max_offset_y;
  // Never longer than its track: in a view of a few rows the least length gives way to half the
  // track, so the thumb still has room to move.
  float least = std::min(scrollbar_min_thumb_height, view_h / 2);
  float thumb_h = std::min(view_h, std::max(least, view_h * view_h / content_h));
  float travel = view_h - thumb_h;
  float y = bounds.origin.y + travel * (scroll.offset_y / scroll.max_offset_y);
  return {{{bounds.right() - look.inset - look.width, y}, {look.width, thumb_h}}, travel};
}

// What of a scroll container's scrollbar lies under the pointer: its thumb, the track above or
// below the thumb (the thumb's column with its inset on both sides), or nothing.
enum class ScrollbarPart : uint8_t { none, thumb, above, below };

ScrollbarPart scrollbar_part_at(BoundsF bounds, const ScrollState& scroll, const ScrollbarLook& look, PointF at) {
  if (scroll.max_offset_y <= scrollbar_least_overflow) return ScrollbarPart::none;
  float left = bounds.right() - look.width - 2 * look.inset;
  if (at.x < left || at.x > bounds.right() || at.y < bounds.origin.y || at.y > bounds.bottom()) {
    return ScrollbarPart::none;
  }
  BoundsF thumb = scroll_thumb(bounds, scroll, look).bounds;
  if (at.y < thumb.origin.y) return ScrollbarPart::above;
  if (at.y > thumb.bottom()) return ScrollbarPart::below;
  return ScrollbarPart::thumb;
}

// Enter or Space presses the focused element, as on every desktop button.
bool is_press_key(const Keystroke& k) {
  return (k.key == "enter" || k.key == "space") && !k.modifiers.control && !k.modifiers.alt && !k.modifiers.platform;
}

// Whether the child may hold the element at `path`: an anonymous child may hold anything of its
// parent's.
bool holds_path(const ChildSlot& child, std::string_view path) {
  const LayoutElement* own = child.element() ? child.element()->layout_element() : nullptr;
  const std::string* child_path = own ? own->own_path() : nullptr;
  return !child_path || path_within(path, *child_path);
}

// A left click at `at`, as the pointer would make it.
void click_at(const ClickHandler& click, PointF at, Window& window, App& app) {
  MouseDownEvent down;
  down.position = at;
  MouseUpEvent up;
  up.position = at;
  click(ClickEvent{down, up}, window, app);
}

float resolve_px(Length l, float rem, float parent) { return l.resolve(rem, parent).value_or(0); }

Corners<float> resolve_radii(const Corners<Length>& c, float rem, SizeF size) {
  float limit = std::min(size.width, size.height) / 2;
  auto one = [&](Length l) { return std::clamp(resolve_px(l, rem, std::min(size.width, size.height)), 0.0f, limit); };
  return {one(c.top_left), one(c.top_right), one(c.bottom_right), one(c.bottom_left)};
}

}  // namespace

void scroll_into_view(ScrollState& scroll, BoundsF bounds, Edges<float> padding) {
  const BoundsF view{{scroll.viewport.origin.x, scroll.viewport.top() + padding.top},
                     {scroll.viewport.size.width, std::max(0.0f, scroll.viewport.size.height - padding.top - padding.bottom)}};
  float delta = 0;
  if (bounds.top() < view.top() || bounds.size.height > view.size.height) {
    delta = bounds.top() - view.top();
  } else if (bounds.bottom() > view.bottom()) {
    delta = bounds.bottom() - view.bottom();
  }
  const float wanted = scroll.offset_y + delta;
  const float content_max = scroll.max_offset_y - scroll.overscroll_y;
  scroll.overscroll_y = padding.bottom > 0 ? std::max(0.0f, wanted - content_max) : 0.0f;
  scroll.max_offset_y = content_max + scroll.overscroll_y;
  scroll.offset_y = std::clamp(wanted, 0.0f, scroll.max_offset_y);
}

// The lists of children go back for the next frame's elements.
Div::~Div() {
  if (f_) RecycledLists<LayoutNode*>::give(f_->node.children);
  RecycledLists<ChildSlot>::give(children_);
}

// ---- builders -------------------------------------------------------------------------------------

Div&& Div::child(AnyElement element) && {
  add_child(std::move(element));
  return std::move(*this);
}
Div& Div::child(AnyElement element) & {
  add_child(std::move(element));
  return *this;
}
Div&& Div::child(std::string text) && {
  add_child(AnyElement(Text(std::move(text))));
  return std::move(*this);
}
Div& Div::child(std::string text) & {
  add_child(AnyElement(Text(std::move(text))));
  return *this;
}
Div&& Div::children(std::vector<AnyElement> elements) && {
  children_.reserve(children_.size() + elements.size());
  for (auto& e : elements) children_.emplace_back(std::move(e));
  return std::move(*this);
}
Div& Div::children(std::vector<AnyElement> elements) & {
  children_.reserve(children_.size() + elements.size());
  for (auto& e : elements) children_.emplace_back(std::move(e));
  return *this;
}
Div&& Div::on_click(ClickHandler handler) && {
  handlers().click = std::move(handler);
  return std::move(*this);
}
Div& Div::on_click(ClickHandler handler) & {
  handlers().click = std::move(handler);
  return *this;
}
Div&& Div::on_mouse_down(MouseButton button, MouseDownHandler handler) && {
  handlers().mouse_down.emplace_back(button, std::move(handler));
  return std::move(*this);
}
Div&& Div::on_mouse_up(MouseButton button, MouseUpHandler handler) && {
  handlers().mouse_up.emplace_back(button, std::move(handler));
  return std::move(*this);
}
Div&& Div::on_mouse_move(MouseMoveHandler handler) && {
  handlers().mouse_move.push_back(std::move(handler));
  return std::move(*this);
}
Div&& Div::on_scroll_wheel(ScrollWheelHandler handler) && {
  handlers().scroll_wheel.push_back(std::move(handler));
  return std::move(*this);
}
Div& Div::on_mouse_down(MouseButton button, MouseDownHandler handler) & {
  handlers().mouse_down.emplace_back(button, std::move(handler));
  return *this;
}
Div& Div::on_mouse_up(MouseButton button, MouseUpHandler handler) & {
  handlers().mouse_up.emplace_back(button, std::move(handler));
  return *this;
}
Div& Div::on_mouse_move(MouseMoveHandler handler) & {
  handlers().mouse_move.push_back(std::move(handler));
  return *this;
}
Div& Div::on_scroll_wheel(ScrollWheelHandler handler) & {
  handlers().scroll_wheel.push_back(std::move(handler));
  return *this;
}
Div&& Div::hover(const std::function<StyleBuilder(StyleBuilder)>& fn) && {
  hover_style_ = boxed(fn(StyleBuilder()).take());
  return std::move(*this);
}
Div& Div::hover(const std::function<StyleBuilder(StyleBuilder)>& fn) & {
  hover_style_ = boxed(fn(StyleBuilder()).take());
  return *this;
}
Div&& Div::active(const std::function<StyleBuilder(StyleBuilder)>& fn) && {
  active_style_ = boxed(fn(StyleBuilder()).take());
  return std::move(*this);
}
Div& Div::active(const std::function<StyleBuilder(StyleBuilder)>& fn) & {
  active_style_ = boxed(fn(StyleBuilder()).take());
  return *this;
}
Div&& Div::disabled(bool disabled) && {
  disabled_ = disabled;
  return std::move(*this);
}
Div& Div::disabled(bool disabled) & {
  disabled_ = disabled;
  return *this;
}

bool Div::clicks() const { return handlers_ && handlers_->click && !inert(); }

bool Div::is_choice() const {
  return accessible_ && (accessible_->role == AccessibilityRole::tab || accessible_->role == AccessibilityRole::toggle);
}

bool Div::pressed_as_button() const {
  if (!handlers_ || !handlers_->click) return false;
  if (!accessible_ || !accessible_->role) return true;
  switch (*accessible_->role) {
    case AccessibilityRole::button:
    case AccessibilityRole::tab:
    case AccessibilityRole::toggle:
      return true;
    default:
      return false;
  }
}

Div::Handlers& Div::handlers() {
  if (!handlers_) handlers_ = std::make_shared<Handlers>();
  return *handlers_;
}

StyleRefinement& Div::first_style() {
  style_ = std::make_unique_for_overwrite<BoxedStyle>();  // its fields are all unset optionals
  return *style_;
}

std::unique_ptr<Div::BoxedStyle> Div::boxed(StyleRefinement refinement) {
  auto box = std::make_unique_for_overwrite<BoxedStyle>();
  static_cast<StyleRefinement&>(*box) = std::move(refinement);
  return box;
}

AccessibleProperties& Div::properties() {
  if (!accessible_) accessible_ = std::make_unique<AccessibleProperties>();
  return *accessible_;
}

// ---- internals ------------------------------------------------------------------------------------

bool Div::interactive() const {
  if (inert()) return false;
  return (handlers_ && handlers_->any()) || hover_style_ || active_style_ || (style_ && style_->cursor);
}

std::shared_ptr<Div::Interaction> Div::interaction_state(Window& window, FocusId* focus) {
  auto make = [] { return std::make_shared<Interaction>(); };
  if (!id_.empty()) {
    if (focus) *focus = focus_id_of(*f_->scope);
    return window.element_state_for<std::shared_ptr<Interaction>>(*f_->scope, make);
  }
  // Anonymous elements are told apart by their order in the frame under their parent's path.
  auto& counter = window.element_state_for<AnonymousCounter>("\x01vexa-anonymous", [] { return AnonymousCounter{}; });
  if (counter.frame != window.frame_count()) counter = {window.frame_count(), {}};
  std::string key = *f_->scope + "/~" + std::to_string(counter.next[*f_->scope]++);
  if (focus) *focus = focus_id_of(key);
  return window.element_state_for<std::shared_ptr<Interaction>>(key, make);
}

bool Div::open_accessible_node(Window& window) {
  WindowAccessibility* tree = window.accessibility_building();
  if (!tree) return false;
  // Something a person can click is something they act on: without a role of its own it reads as
  // a button named by its text.
  static const AccessibleProperties clicked_button{.role = AccessibilityRole::button};
  const AccessibleProperties* properties = accessible_ && accessible_->role ? accessible_.get() : nullptr;
  if (!properties && clicks()) properties = &clicked_button;
  if (!properties) return false;
  AccessibleElement element;
  element.scope = *f_->scope;
  element.id = id_;
  element.anonymous = id_.empty();
  element.bounds = f_->bounds;
  element.disabled = inert();
  if (focus_) element.focus = focus_->id();
  if (f_->focus) element.focus = f_->focus;
  if (clicks()) {
    element.invoke = [handlers = handlers_, centre = f_->bounds.center()](Window& w, App& a) {
      click_at(handlers->click, centre, w, a);
    };
  }
  tree->open_node(*properties, element, window.content_mask());
  return true;
}

// ---- the element ----------------------------------------------------------------------------------

LayoutNode* Div::prepare(const TextStyle& inherited, Window& window, App& app) {
  // Every member of a frame has its initial value written in its declaration: the block is not
  // zeroed first.
  f_ = std::make_unique_for_overwrite<Frame>();
  const std::string& parent_scope = element_scope();
  if (id_.empty()) {
    f_->scope = &parent_scope;
  } else {
    if (parent_scope.empty()) {
      f_->own_scope = id_;
    } else {
      f_->own_scope.reserve(parent_scope.size() + 1 + id_.size());
      f_->own_scope.append(parent_scope).append(1, '/').append(id_);
    }
    f_->scope = &f_->own_scope;
  }
  f_->window = &window;
  f_->app = &app;
  f_->node.rem = window.rem_size();
  // Resolved where the layout reads it (the frame is new, its style the default).
  Style& style = f_->node.style;
  if (style_) style_->apply_to(style);
  bool scrolls = style.overflow_y == Overflow::scroll;
  f_->interaction.reset();
  f_->focus = 0;
  // A stop without a focus handle of its own has its element's id as its focus, the same in
  // every frame: it keeps the focus while scrolled out of view and back.
  const bool own_stop = !(focus_ && !inert()) && presses_from_keyboard();
  if (interactive() || scrolls) {
    f_->interaction = interaction_state(window, own_stop ? &f_->focus : nullptr);
    Interaction& st = *f_->interaction;
    f_->pointer_inside = st.hitbox && window.is_hitbox_hovered(*st.hitbox);
    f_->hovered = f_->pointer_inside && st.hits && st.hits->hit(st.hit_index, window.mouse_position());
    if (f_->hovered && hover_style_) hover_style_->apply_to(style);
    if (st.pressed && active_style_) active_style_->apply_to(style);
  } else {
    f_->hovered = false;
    f_->pointer_inside = false;
  }
  if (inert()) style.cursor.reset();
  if (focus_ && !inert()) f_->focus = focus_->id();
  if (held_back_ && !disabled_) {
    // The stop it is while it takes presses: the focus it has, it keeps.
    if (focus_) {
      f_->focus = focus_->id();
    } else if (!id_.empty() && pressed_as_button()) {
      f_->focus = focus_id_of(*f_->scope);
    }
  }
  if (scrolls) {
    if (scroll_handle_) {
      f_->scroll = scroll_handle_->state();
      if (f_->interaction->scroll && f_->interaction->scroll != f_->scroll) f_->scroll->offset_y = f_->interaction->scroll->offset_y;
      f_->interaction->scroll = f_->scroll;
    } else {
      if (!f_->interaction->scroll) f_->interaction->scroll = std::make_shared<ScrollState>();
      f_->scroll = f_->interaction->scroll;
    }
  } else {
    f_->scroll.reset();
  }
  if (style.text.empty()) {
    f_->own_text_style.reset();
    f_->text_style = &inherited;
  } else {
    style.text.apply_to(f_->own_text_style.emplace(inherited));
    f_->text_style = &*f_->own_text_style;
  }
  // Children are made when the layout needs them: a card scrolled out of view never is.
  if (!children_.empty()) f_->node.lazy = this;
  return &f_->node;
}

void Div::prepare_children() {
  ElementScope scope(*f_->scope);
  if (f_->node.children.capacity() == 0) f_->node.children = RecycledLists<LayoutNode*>::take();
  f_->node.children.clear();
  f_->node.children.reserve(std::max(children_.size(), first_children_capacity));
  for (auto& c : children_) {
    if (LayoutNode* n = c.prepare(*f_->text_style, *f_->window, *f_->app)) f_->node.children.push_back(n);
  }
}

void Div::prepaint(PointF origin, Window& window, App& app) {
  if (!f_) return;
  auto body = [&] {
    place_children(f_->node);
    const Style& style = f_->node.style;
    f_->bounds = {origin, f_->node.size};
    f_->depth = window.element_depth();
    f_->hits = FrameHits::of(window);
    FrameHits::InUse hits_in_use(window, f_->hits);
    bool has_background = style.background && !style.background->is_transparent();
    const Handlers* h = handlers_.get();
    bool handlers = !inert() && ((h && (h->click || !h->mouse_down.empty() || !h->mouse_up.empty() ||
                                          !h->scroll_wheel.empty())) ||
                                   (f_->scroll && f_->scroll->max_offset_y >= 0 && style.overflow_y == Overflow::scroll));
    bool opaque = has_background || handlers || occlude_;
    bool needs_entry = opaque || f_->interaction;
    f_->hit_index = SIZE_MAX;
    if (needs_entry) f_->hit_index = f_->hits->begin(f_->bounds.intersect(window.content_mask()), opaque);
    f_->hitbox.reset();
    if (f_->interaction) {
      f_->hitbox = window.insert_hitbox(f_->bounds);
      f_->interaction->hits = f_->hits;
      f_->interaction->hit_index = f_->hit_index;
      f_->interaction->hitbox = f_->hitbox->id;
    }
    if (!id_.empty() && window.records_elements()) {
      std::string text;
      if (record_text_) {
        text = *record_text_;
      } else {
        for (auto& c : children_) {
          LayoutElement* own = c.element() ? c.element()->layout_element() : nullptr;
          if (const std::string* run = own ? own->text_run() : nullptr) text += *run;
        }
      }
      window.record_element({id_, "div", f_->bounds, std::move(text), 0,
                             f_->hitbox ? std::optional<HitboxId>(f_->hitbox->id) : std::nullopt, inert()});
    }

    WindowFocus& focus = window.focus_unit();
    if (floats_) focus.add_floating(f_->bounds);
    // Held back, it is a stop only while it has the focus: Tab does not reach it.
    if (f_->focus && (!held_back_ || window.focused() == f_->focus)) {
      if (is_choice() && focus.placing_choice_group()) {
        focus.add_choice(f_->focus, *f_->scope, f_->bounds, accessible_->selected || accessible_->toggled,
                               [handlers = handlers_, centre = f_->bounds.center()](Window& w, App& a) {
                                 if (handlers->click) click_at(handlers->click, centre, w, a);
                               });
      } else {
        focus.add_stop(f_->focus, *f_->scope, f_->bounds);
      }
    }
    bool node_open = open_accessible_node(window);
    WindowAccessibility* tree = window.accessibility_building();
    if (tree && f_->scroll) tree->push_scroll(f_->scroll);
    // A click on something inside that has no click of its own reaches this element's.
    bool clicks = tree && this->clicks();
    if (clicks) {
      tree->push_click([handlers = handlers_](PointF at, Window& w, App& a) { click_at(handlers->click, at, w, a); });
    }
    if (tree && choice_group_) tree->begin_choice_group();

    float offset_y = 0;
    if (f_->scroll) {
      float border_top = resolve_px(style.border_widths.top, f_->node.rem, 0);
      float border_bottom = resolve_px(style.border_widths.bottom, f_->node.rem, 0);
      float viewport_h = std::max(0.0f, f_->node.size.height - border_top - border_bottom);
      f_->scroll->viewport = f_->bounds;
      f_->scroll->content_size = f_->node.content_size;
      const float content_max = std::max(0.0f, f_->node.content_size.height - viewport_h);
      if (f_->scroll->offset_y <= content_max) f_->scroll->overscroll_y = 0;
      f_->scroll->max_offset_y = content_max + f_->scroll->overscroll_y;
      f_->scroll->offset_y = std::clamp(f_->scroll->offset_y, 0.0f, f_->scroll->max_offset_y);
      offset_y = f_->scroll->offset_y;
    }
    bool clips = style.overflow_x != Overflow::visible || style.overflow_y != Overflow::visible;
    const WindowFocus::Scope in_scroll = f_->scroll ? focus.scroll_container(f_->scroll) : WindowFocus::Scope();
    const WindowFocus::Scope in_group = choice_group_ ? focus.choice_group() : WindowFocus::Scope();
    const WindowFocus::Scope in_scope = takes_focus_ ? focus.focus_scope(focus_id_of(*f_->scope)) : WindowFocus::Scope();
    const WindowFocus::Scope in_trap = keeps_tab_ ? focus.tab_trap() : WindowFocus::Scope();
    // The focused stop is placed wherever it lies: a frame that does not place it shows it gone.
    const std::string_view focus_path = focus.focused_path();
    const bool holds_focus = !focus_path.empty() && path_within(focus_path, *f_->scope);
    if (holds_focus && f_->scope->size() < focus_path.size()) focus.add_focus_container(*f_->scope);
    auto place_children = [&] {
      window.with_child_depth([&] {
        BoundsF mask = window.content_mask();
        const bool everything = focus.placing_everything();
        PointF child_origin{origin.x, origin.y - offset_y};
        for (size_t i = 0; i < children_.size(); ++i) {
          auto& c = children_[i];
          LayoutNode* n = c.node();
          if (!n || n->style.display == Display::none) {
            c.set_culled(true);
            continue;
          }
          BoundsF b{child_origin + n->location, n->size};
          bool visible =
              everything || !b.dilate(cull_margin).intersect(mask).empty() || n->style.position == Position::absolute;
          c.set_culled(!visible);
          // Culling spares drawing, not the tree: a client reads every control of what is built,
          // those out of view marked so.
          if (visible || tree || (holds_focus && holds_path(c, focus_path))) c.prepaint(child_origin, window, app);
        }
      });
    };
    // While a key waits to move in a group, its members out of sight are placed as well: Down, End
    // or Tab into the group reach them. While Tab waits, a scroll container places every child:
    // Tab reaches them all and brings the one it lands on into view.
    const bool place_everything = (choice_group_ && focus.pending()) || (f_->scroll && focus.tab_pending());
    auto place_all_members = [&] {
      const WindowFocus::Scope all = place_everything ? focus.everything_placed() : WindowFocus::Scope();
      place_children();
    };
    if (clips) {
      window.with_content_mask(f_->bounds, place_all_members);
    } else {
      place_all_members();
    }
    if (f_->hit_index != SIZE_MAX) f_->hits->end(f_->hit_index);
    if (tree && choice_group_) tree->end_choice_group();
    if (clicks) tree->pop_click();
    if (tree && f_->scroll) tree->pop_scroll();
    if (node_open) tree->close_node();
  };
  if (decorative_ && window.accessibility_building()) {
    window.without_accessibility(body);
  } else {
    body();
  }
}

void Div::paint(Window& window, App& app) {
  if (!f_) return;
  auto body = [&] {
    const Style& style = f_->node.style;
    Corners<float> radii = resolve_radii(style.corner_radii, f_->node.rem, f_->bounds.size);
    float w = f_->bounds.size.width;
    Edges<float> borders{resolve_px(style.border_widths.top, f_->node.rem, w),
                         resolve_px(style.border_widths.right, f_->node.rem, w),
                         resolve_px(style.border_widths.bottom, f_->node.rem, w),
                         resolve_px(style.border_widths.left, f_->node.rem, w)};
    // Outer shadows go under the background, inset ones over it; most elements have only outer
    // ones, painted straight from the style.
    auto paint_shadows = [&](bool inset) {
      const std::vector<BoxShadow>& all = style.box_shadow;
      auto kind = [inset](const BoxShadow& s) { return s.inset == inset; };
      if (std::all_of(all.begin(), all.end(), kind)) {
        if (!all.empty()) window.paint_shadows(f_->bounds, radii, all);
        return;
      }
      if (all.size() <= few_shadows) {
        std::array<BoxShadow, few_shadows> some;
        auto end = std::copy_if(all.begin(), all.end(), some.begin(), kind);
        if (end != some.begin()) window.paint_shadows(f_->bounds, radii, std::span(some.begin(), end));
        return;
      }
      std::vector<BoxShadow> some;
      std::copy_if(all.begin(), all.end(), std::back_inserter(some), kind);
      if (!some.empty()) window.paint_shadows(f_->bounds, radii, some);
    };
    auto draw = [&] {
      paint_shadows(false);
      if (style.background && !style.background->is_transparent()) {
        PaintQuad q;
        q.bounds = f_->bounds;
        q.corner_radii = radii;
        q.background = *style.background;
        window.paint_quad(q);
      }
      paint_shadows(true);
      bool clips = style.overflow_x != Overflow::visible || style.overflow_y != Overflow::visible;
      auto paint_children = [&] {
        for (size_t i = 0; i < children_.size(); ++i) {
          if (children_[i].culled()) continue;
          children_[i].paint(window, app);
        }
        if (f_->scroll && scrollbar_ && f_->scroll->max_offset_y > scrollbar_least_overflow) {
          bool held = f_->interaction && f_->interaction->thumb_drag;
          PaintQuad thumb;
          thumb.bounds = scroll_thumb(f_->bounds, *f_->scroll, *scrollbar_).bounds;
          thumb.corner_radii = Corners<float>::all(scrollbar_->width / 2);
          thumb.background = Background::solid_color(f_->hovered || held ? scrollbar_->thumb_hover : scrollbar_->thumb);
          window.paint_quad(thumb);
        }
      };
      auto paint_clipped = [&] {
        if (clips) {
          window.with_content_mask(f_->bounds, paint_children);
        } else {
          paint_children();
        }
      };
      if (f_->scroll) {
        window.with_scroll_paint(f_->bounds, paint_clipped);
      } else {
        paint_clipped();
      }
      bool has_border = borders.top > 0 || borders.right > 0 || borders.bottom > 0 || borders.left > 0;
      if (has_border && !style.border_color.is_transparent()) {
        PaintQuad q;
        q.bounds = f_->bounds;
        q.corner_radii = radii;
        q.border_widths = borders;
        q.border_color = style.border_color;
        window.paint_quad(q);
      }
    };
    if (style.opacity < 1) {
      window.with_element_opacity(std::max(0.0f, style.opacity), draw);
    } else {
      draw();
    }
    if (f_->focus && window.focused() == f_->focus) window.paint_focus_ring(f_->bounds, radii);

    if (!f_->interaction || inert()) return;
    if (f_->hitbox && style.cursor) window.set_cursor_style(*style.cursor, *f_->hitbox);
    if (f_->focus && clicks()) {
      window.on_key_event(f_->focus, [handlers = handlers_, centre = f_->bounds.center()](
                                         const PlatformInput& event, DispatchPhase, Window& win, App& a) {
        const auto* down = std::get_if<KeyDownEvent>(&event);
        if (!down || !is_press_key(down->keystroke)) return;
        win.stop_propagation();
        // A held key presses once, not at every repeat.
        if (down->is_held) return;
        click_at(handlers->click, centre, win, a);
        win.hold_keys_until_frame();
      });
    }
    // Hover was judged against the last frame; when this frame covers or uncovers the element
    // under a still pointer, draw once more so the look follows.
    if (hover_style_ && f_->pointer_inside && f_->hits->hit(f_->hit_index, window.mouse_position()) != f_->hovered) {
      window.refresh();
    }
    auto state = f_->interaction;
    auto hits = f_->hits;
    size_t index = f_->hit_index;
    // The handlers outlive this frame's elements in the listener: it shares them.
    auto handlers = handlers_;
    bool presses = clicks() || static_cast<bool>(active_style_);
    const FocusId stop = f_->focus;
    const size_t depth = f_->depth;
    auto scroll = f_->scroll;
    state->scrollbar.reset();
    if (scroll && scrollbar_) state->scrollbar = Interaction::Scrollbar{f_->bounds, *scrollbar_};
    window.on_mouse_event([=](const PlatformInput& event, DispatchPhase phase, Window& win, App& a) {
      if (phase != DispatchPhase::bubble) return;
      static const Handlers none;
      const Handlers& h = handlers ? *handlers : none;
      if (const auto* down = std::get_if<MouseDownEvent>(&event)) {
        if (!hits->hit(index, down->position)) return;
        // The scrollbar lies over the content: a press on it is the scrollbar's alone.
        const auto& bar = state->scrollbar;
        ScrollbarPart part = bar && scroll && down->button == MouseButton::left
                                 ? scrollbar_part_at(bar->bounds, *scroll, bar->look, down->position)
                                 : ScrollbarPart::none;
        if (part != ScrollbarPart::none) {
          if (part == ScrollbarPart::thumb) {
            state->thumb_drag = Interaction::ThumbDrag{down->position.y, scroll->offset_y};
          } else {
            float page = part == ScrollbarPart::above ? -bar->bounds.size.height : bar->bounds.size.height;
            scroll->offset_y = std::clamp(scroll->offset_y + page, 0.0f, scroll->max_offset_y);
          }
          win.refresh();
          win.stop_propagation();
          return;
        }
        if (stop && down->button == MouseButton::left) win.focus_from_pointer(stop, depth);
        for (const auto& [button, fn] : h.mouse_down) {
          if (button == down->button) fn(*down, win, a);
        }
        if (presses && down->button == MouseButton::left) {
          state->pressed = true;
          state->down = *down;
          win.refresh();
        }
      } else if (const auto* up = std::get_if<MouseUpEvent>(&event)) {
        if (state->thumb_drag && up->button == MouseButton::left) {
          state->thumb_drag.reset();
          win.refresh();
          win.stop_propagation();
          return;
        }
        bool was_pressed = state->pressed && up->button == MouseButton::left;
        if (was_pressed) {
          state->pressed = false;
          win.refresh();
        }
        if (!hits->hit(index, up->position)) return;
        for (const auto& [button, fn] : h.mouse_up) {
          if (button == up->button) fn(*up, win, a);
        }
        if (was_pressed && h.click) {
          win.stop_propagation();
          h.click(ClickEvent{state->down, *up}, win, a);
        }
      } else if (const auto* move = std::get_if<MouseMoveEvent>(&event)) {
        if (state->thumb_drag) {
          // A release the window never saw ends the hold at the next move; so does a container
          // that no longer has a scrollbar.
          const auto& bar = state->scrollbar;
          if (move->pressed_button != MouseButton::left || !bar || !scroll) {
            state->thumb_drag.reset();
            win.refresh();
            return;
          }
          // The thumb follows the pointer: its travel spans the whole scroll range. A thumb that
          // cannot move (its content barely overflows) maps the drag over the whole track instead.
          float travel = scroll_thumb(bar->bounds, *scroll, bar->look).travel;
          float span = travel >= scrollbar_least_drag_travel ? travel : bar->bounds.size.height;
          float moved = span > 0 ? (move->position.y - state->thumb_drag->pointer_y) * scroll->max_offset_y / span : 0;
          float next = std::clamp(state->thumb_drag->offset_y + moved, 0.0f, scroll->max_offset_y);
          if (next != scroll->offset_y) {
            scroll->offset_y = next;
            win.refresh();
          }
          win.stop_propagation();
          return;
        }
        if (h.mouse_move.empty() || !hits->hit(index, move->position)) return;
        for (const auto& fn : h.mouse_move) fn(*move, win, a);
      } else if (const auto* wheel = std::get_if<ScrollWheelEvent>(&event)) {
        if (!hits->hit(index, wheel->position)) return;
        for (const auto& fn : h.scroll_wheel) fn(*wheel, win, a);
        if (scroll && scroll->max_offset_y > 0) {
          float dy = wheel->delta.delta.y;
          if (wheel->delta.unit == ScrollDelta::Unit::lines) dy *= scroll_line_height;
          float next = std::clamp(scroll->offset_y - dy, 0.0f, scroll->max_offset_y);
          if (next != scroll->offset_y) {
            scroll->offset_y = next;
            win.refresh();
          }
          win.stop_propagation();
        }
      }
    });
  };
  body();
}

}  // namespace vexa
