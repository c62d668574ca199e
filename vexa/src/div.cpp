// The container element: style resolution with hover and press, child placement with scrolling
// and clipping, painting in the order shadows → background → inset shadows → children → border,
// and the pointer listeners.
#include "vexa/div.h"

#include <algorithm>
#include <cmath>

#include "vexa/text.h"

namespace vexa {

// ---- types ----------------------------------------------------------------------------------------

// What an element keeps from frame to frame: its press, the last frame's hit entry and hitbox
// (hover is judged against them while the next frame is built), its scroll offset.
struct Div::Interaction {
  // pressed is set by a left press on an element with a click handler or an active style, and
  // cleared by a left release. down keeps the press for the ClickEvent.
  bool pressed = false;
  MouseDownEvent down;
  std::shared_ptr<FrameHits> hits;
  // SIZE_MAX means the element had no hit entry last frame.
  size_t hit_index = SIZE_MAX;
  std::optional<HitboxId> hitbox;
  // Shared with the scroll handle's state when one is given.
  std::shared_ptr<ScrollState> scroll;
};

namespace {

// One per window. It numbers anonymous interactive elements within a frame and resets when the
// frame count changes.
struct AnonymousCounter {
  uint64_t frame = UINT64_MAX;
  uint64_t next = 0;
};

// Culling margin: shadows reach this far outside their element.
constexpr float cull_margin = 64;

// A length that cannot be resolved counts as 0.
float resolve_px(Length l, float rem, float parent) { return l.resolve(rem, parent).value_or(0); }

Corners<float> resolve_radii(const Corners<Length>& c, float rem, SizeF size) {
  float limit = std::min(size.width, size.height) / 2;
  // Percentages resolve against the shorter side, and every radius is clamped to half of it. For
  // example, a 30-pixel radius on a 100×40 box becomes 20.
  auto one = [&](Length l) { return std::clamp(resolve_px(l, rem, std::min(size.width, size.height)), 0.0f, limit); };
  return {one(c.top_left), one(c.top_right), one(c.bottom_right), one(c.bottom_left)};
}

}  // namespace

// ---- builders -------------------------------------------------------------------------------------

Div&& Div::child(AnyElement element) && {
  // The rvalue overloads serve chained building on temporaries; the lvalue ones serve a named Div.
  children_.emplace_back(std::move(element));
  return std::move(*this);
}
Div& Div::child(AnyElement element) & {
  children_.emplace_back(std::move(element));
  return *this;
}
Div&& Div::child(std::string text) && {
  // Plain text becomes a Text child, which is what prepaint collects for the element record.
  children_.emplace_back(AnyElement(Text(std::move(text))));
  return std::move(*this);
}
Div& Div::child(std::string text) & {
  children_.emplace_back(AnyElement(Text(std::move(text))));
  return *this;
}
Div&& Div::children(std::vector<AnyElement> elements) && {
  for (auto& e : elements) children_.emplace_back(std::move(e));
  return std::move(*this);
}
Div& Div::children(std::vector<AnyElement> elements) & {
  for (auto& e : elements) children_.emplace_back(std::move(e));
  return *this;
}
Div&& Div::on_click(ClickHandler handler) && {
  // A later on_click replaces the earlier handler, while the button and move handlers accumulate.
  click_ = std::move(handler);
  return std::move(*this);
}
Div& Div::on_click(ClickHandler handler) & {
  click_ = std::move(handler);
  return *this;
}
Div&& Div::on_mouse_down(MouseButton button, MouseDownHandler handler) && {
  mouse_down_.emplace_back(button, std::move(handler));
  return std::move(*this);
}
Div&& Div::on_mouse_up(MouseButton button, MouseUpHandler handler) && {
  mouse_up_.emplace_back(button, std::move(handler));
  return std::move(*this);
}
Div&& Div::on_mouse_move(MouseMoveHandler handler) && {
  mouse_move_.push_back(std::move(handler));
  return std::move(*this);
}
Div&& Div::on_scroll_wheel(ScrollWheelHandler handler) && {
  scroll_wheel_.push_back(std::move(handler));
  return std::move(*this);
}
Div& Div::on_mouse_down(MouseButton button, MouseDownHandler handler) & {
  mouse_down_.emplace_back(button, std::move(handler));
  return *this;
}
Div& Div::on_mouse_up(MouseButton button, MouseUpHandler handler) & {
  mouse_up_.emplace_back(button, std::move(handler));
  return *this;
}
Div& Div::on_mouse_move(MouseMoveHandler handler) & {
  mouse_move_.push_back(std::move(handler));
  return *this;
}
Div& Div::on_scroll_wheel(ScrollWheelHandler handler) & {
  scroll_wheel_.push_back(std::move(handler));
  return *this;
}
Div&& Div::hover(const std::function<StyleBuilder(StyleBuilder)>& fn) && {
  // The style is built by running fn on an empty builder. A second call replaces the first.
  hover_style_ = std::make_unique<StyleRefinement>(fn(StyleBuilder()).take());
  return std::move(*this);
}
Div& Div::hover(const std::function<StyleBuilder(StyleBuilder)>& fn) & {
  hover_style_ = std::make_unique<StyleRefinement>(fn(StyleBuilder()).take());
  return *this;
}
Div&& Div::active(const std::function<StyleBuilder(StyleBuilder)>& fn) && {
  active_style_ = std::make_unique<StyleRefinement>(fn(StyleBuilder()).take());
  return std::move(*this);
}
Div& Div::active(const std::function<StyleBuilder(StyleBuilder)>& fn) & {
  active_style_ = std::make_unique<StyleRefinement>(fn(StyleBuilder()).take());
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

// ---- internals ------------------------------------------------------------------------------------

bool Div::interactive() const {
  // A disabled element is never interactive; it still gets interaction state if it scrolls.
  if (disabled_) return false;
  return click_ || hover_style_ || active_style_ || style_.cursor || !mouse_down_.empty() || !mouse_up_.empty() ||
         !mouse_move_.empty() || !scroll_wheel_.empty();
}

std::shared_ptr<Div::Interaction> Div::interaction_state(Window& window) {
  std::string key;
  if (!id_.empty()) {
    // An element with an id uses its own scope as the key, which stays the same across frames.
    key = *scope_;
  } else {
    // Anonymous elements are told apart by their order in the frame under their parent's path.
    auto& counter = window.element_state_for<AnonymousCounter>("\x01vexa-anonymous", [] { return AnonymousCounter{}; });
    // The count runs over the whole window's frame and advances only for elements that ask for
    // state. For example, a fourth such element under "list" gets "list/~3", so reordering earlier
    // ones shifts the key.
    if (counter.frame != window.frame_count()) counter = {window.frame_count(), 0};
    key = *scope_ + "/~" + std::to_string(counter.next++);
  }
  // A shared pointer, so listeners captured in paint keep the state after the Div is gone.
  return window.element_state_for<std::shared_ptr<Interaction>>(key, [] { return std::make_shared<Interaction>(); });
}

// ---- the element ----------------------------------------------------------------------------------

LayoutNode* Div::prepare(const TextStyle& inherited, Window& window, App& app) {
  const std::string& parent_scope = element_scope();
  if (id_.empty()) {
    // An anonymous Div borrows its parent's scope string. An element with an id keeps its own in
    // own_scope_, so scope_ stays valid for the frame.
    scope_ = &parent_scope;
  } else {
    own_scope_ = parent_scope.empty() ? id_ : parent_scope + "/" + id_;
    scope_ = &own_scope_;
  }
  window_ = &window;
  app_ = &app;
  node_ = LayoutNode{};
  node_.rem = window.rem_size();
  Style style;
  style_.apply_to(style);
  bool scrolls = style.overflow_y == Overflow::scroll;
  interaction_.reset();
  if (interactive() || scrolls) {
    interaction_ = interaction_state(window);
    Interaction& st = *interaction_;
    // Hover uses last frame's hitbox and hit entry. The hover style is applied before the active
    // one, so the active style wins on any property both set.
    pointer_inside_ = st.hitbox && window.is_hitbox_hovered(*st.hitbox);
    hovered_ = pointer_inside_ && st.hits && st.hits->hit(st.hit_index, window.mouse_position());
    if (hovered_ && hover_style_) hover_style_->apply_to(style);
    if (st.pressed && active_style_) active_style_->apply_to(style);
  } else {
    hovered_ = false;
    pointer_inside_ = false;
  }
  // A disabled element shows no cursor.
  if (disabled_) style.cursor.reset();
  if (scrolls) {
    if (scroll_handle_) {
      scroll_ = scroll_handle_->state();
      // When the handle's state replaces the inner one, it takes over the current offset so the
      // position is kept.
      if (interaction_->scroll && interaction_->scroll != scroll_) scroll_->offset_y = interaction_->scroll->offset_y;
      interaction_->scroll = scroll_;
    } else {
      if (!interaction_->scroll) interaction_->scroll = std::make_shared<ScrollState>();
      scroll_ = interaction_->scroll;
    }
  } else {
    scroll_.reset();
  }
  if (style.text.empty()) {
    own_text_style_.reset();
    // Without text style overrides, children inherit the parent's style by pointer; otherwise they
    // get a resolved copy held here.
    text_style_ = &inherited;
  } else {
    own_text_style_ = resolve_text_style(inherited, style.text);
    text_style_ = &*own_text_style_;
  }
  node_.style = std::move(style);
  // Children are made when the layout needs them: a card scrolled out of view never is.
  if (!children_.empty()) node_.lazy = this;
  return &node_;
}

void Div::prepare_children() {
  // Children are prepared under this element's scope, so their ids nest beneath it. A child
  // returning no node is left out of the layout.
  ElementScope scope(*scope_);
  node_.children.clear();
  node_.children.reserve(children_.size());
  for (auto& c : children_) {
    if (LayoutNode* n = c.prepare(*text_style_, *window_, *app_)) node_.children.push_back(n);
  }
}

void Div::prepaint(PointF origin, Window& window, App& app) {
  auto body = [&] {
    place_children(node_);
    const Style& style = node_.style;
    bounds_ = {origin, node_.size};
    hits_ = FrameHits::of(window);
    bool has_background = style.background && !style.background->is_transparent();
    // Any handler makes the entry opaque for hit testing, as does a scroll container.
    bool handlers = !disabled_ && (click_ || !mouse_down_.empty() || !mouse_up_.empty() || !scroll_wheel_.empty() ||
                                   (scroll_ && scroll_->max_offset_y >= 0 && style.overflow_y == Overflow::scroll));
    bool opaque = has_background || handlers || occlude_;
    // A transparent element with interaction state still needs an entry so hover can be judged.
    bool needs_entry = opaque || interaction_;
    hit_index_ = SIZE_MAX;
    // The entry is begun before the children are placed and ended after, so their entries nest
    // inside it.
    if (needs_entry) hit_index_ = hits_->begin(bounds_.intersect(window.content_mask()), opaque);
    hitbox_.reset();
    if (interaction_) {
      hitbox_ = window.insert_hitbox(bounds_);
      interaction_->hits = hits_;
      interaction_->hit_index = hit_index_;
      interaction_->hitbox = hitbox_->id;
    }
    if (!id_.empty()) {
      std::string text;
      for (auto& c : children_) {
        // Only direct Text children contribute to the recorded text.
        if (auto* t = dynamic_cast<Text*>(c.element())) text += t->content();
      }
      window.record_element({id_, "div", bounds_, std::move(text), 0,
                             hitbox_ ? std::optional<HitboxId>(hitbox_->id) : std::nullopt, disabled_});
    }

    float offset_y = 0;
    if (scroll_) {
      float border_top = resolve_px(style.border_widths.top, node_.rem, 0);
      float border_bottom = resolve_px(style.border_widths.bottom, node_.rem, 0);
      // The viewport excludes the top and bottom borders. For example, content 900 high in a
      // 402-high box with 1-pixel borders gives a viewport of 400 and a maximum offset of 500.
      float viewport_h = std::max(0.0f, node_.size.height - border_top - border_bottom);
      scroll_->viewport = bounds_;
      scroll_->content_size = node_.content_size;
      scroll_->max_offset_y = std::max(0.0f, node_.content_size.height - viewport_h);
      // Clamping each frame pulls the offset back when the content shrinks.
      scroll_->offset_y = std::clamp(scroll_->offset_y, 0.0f, scroll_->max_offset_y);
      offset_y = scroll_->offset_y;
    }
    bool clips = style.overflow_x != Overflow::visible || style.overflow_y != Overflow::visible;
    auto place_children = [&] {
      window.with_child_depth([&] {
        BoundsF mask = window.content_mask();
        // Children move up by the scroll offset.
        PointF child_origin{origin.x, origin.y - offset_y};
        for (size_t i = 0; i < children_.size(); ++i) {
          auto& c = children_[i];
          LayoutNode* n = c.node();
          if (!n) continue;
          BoundsF b{child_origin + n->location, n->size};
          // The margin keeps a child whose shadow may reach into view. Absolutely positioned
          // children are never culled.
          BoundsF reach{{b.origin.x - cull_margin, b.origin.y - cull_margin},
                        {b.size.width + 2 * cull_margin, b.size.height + 2 * cull_margin}};
          bool visible = !reach.intersect(mask).empty() || n->style.position == Position::absolute;
          culled_[i] = !visible;
          if (visible) c.prepaint(child_origin, window, app);
        }
      });
    };
    // The culled flags are rebuilt each frame, and paint skips the marked children.
    culled_.assign(children_.size(), false);
    if (clips) {
      window.with_content_mask(bounds_, place_children);
    } else {
      place_children();
    }
    if (hit_index_ != SIZE_MAX) hits_->end(hit_index_);
  };
  body();
}

void Div::paint(Window& window, App& app) {
  auto body = [&] {
    const Style& style = node_.style;
    // Radii come from the final bounds, so the clamp uses the laid-out size.
    Corners<float> radii = resolve_radii(style.corner_radii, node_.rem, bounds_.size);
    float w = bounds_.size.width;
    // Percentage borders resolve against the element's width.
    Edges<float> borders{resolve_px(style.border_widths.top, node_.rem, w),
                         resolve_px(style.border_widths.right, node_.rem, w),
                         resolve_px(style.border_widths.bottom, node_.rem, w),
                         resolve_px(style.border_widths.left, node_.rem, w)};
    auto draw = [&] {
      // Outer shadows go before the background and inset shadows after it, so the fill covers the
      // first and not the second.
      if (!style.box_shadow.empty()) {
        std::vector<BoxShadow> outer;
        for (const auto& s : style.box_shadow) {
          if (!s.inset) outer.push_back(s);
        }
        if (!outer.empty()) window.paint_shadows(bounds_, radii, outer);
      }
      if (style.background && !style.background->is_transparent()) {
        PaintQuad q;
        q.bounds = bounds_;
        q.corner_radii = radii;
        q.background = *style.background;
        window.paint_quad(q);
      }
      if (!style.box_shadow.empty()) {
        std::vector<BoxShadow> inner;
        for (const auto& s : style.box_shadow) {
          if (s.inset) inner.push_back(s);
        }
        if (!inner.empty()) window.paint_shadows(bounds_, radii, inner);
      }
      bool clips = style.overflow_x != Overflow::visible || style.overflow_y != Overflow::visible;
      auto paint_children = [&] {
        for (size_t i = 0; i < children_.size(); ++i) {
          if (i < culled_.size() && culled_[i]) continue;
          children_[i].paint(window, app);
        }
        // The 0.5 threshold hides the bar when the overflow is under a pixel. For example, a view
        // of 400 with a maximum of 500 gives a content height of 900 and a thumb of about 177.8;
        // an offset of 250 places it about 111.1 below the top.
        if (scroll_ && scrollbar_ && scroll_->max_offset_y > 0.5f) {
          float view_h = bounds_.size.height;
          float content_h = view_h + scroll_->max_offset_y;
          float thumb_h = std::max(24.0f, view_h * view_h / content_h);
          float track = view_h - thumb_h;
          float y = bounds_.origin.y + track * (scroll_->offset_y / scroll_->max_offset_y);
          PaintQuad thumb;
          thumb.bounds = {{bounds_.right() - scrollbar_->inset - scrollbar_->width, y},
                          {scrollbar_->width, thumb_h}};
          thumb.corner_radii = Corners<float>::all(scrollbar_->width / 2);
          thumb.background = Background::solid_color(hovered_ ? scrollbar_->thumb_hover : scrollbar_->thumb);
          window.paint_quad(thumb);
        }
      };
      if (clips) {
        window.with_content_mask(bounds_, paint_children);
      } else {
        paint_children();
      }
      bool has_border = borders.top > 0 || borders.right > 0 || borders.bottom > 0 || borders.left > 0;
      if (has_border && !style.border_color.is_transparent()) {
        PaintQuad q;
        q.bounds = bounds_;
        q.corner_radii = radii;
        q.border_widths = borders;
        q.border_color = style.border_color;
        window.paint_quad(q);
      }
    };
    // The opacity wraps the whole drawing, children and border included. A negative opacity counts
    // as 0.
    if (style.opacity < 1) {
      window.with_element_opacity(std::max(0.0f, style.opacity), draw);
    } else {
      draw();
    }

    // Disabled elements and elements with no interaction state register no listeners.
    if (!interaction_ || disabled_) return;
    if (hitbox_ && style.cursor) window.set_cursor_style(*style.cursor, *hitbox_);
    // Hover was judged against the last frame; when this frame covers or uncovers the element
    // under a still pointer, draw once more so the look follows.
    if (hover_style_ && pointer_inside_ && hits_->hit(hit_index_, window.mouse_position()) != hovered_) {
      window.refresh();
    }
    // The listener captures copies, so it does not depend on this Div after the frame.
    auto state = interaction_;
    auto hits = hits_;
    size_t index = hit_index_;
    auto click = click_;
    auto downs = mouse_down_;
    auto ups = mouse_up_;
    auto moves = mouse_move_;
    auto wheels = scroll_wheel_;
    bool presses = static_cast<bool>(click_) || static_cast<bool>(active_style_);
    auto scroll = scroll_;
    window.on_mouse_event([=](const PlatformInput& event, DispatchPhase phase, Window& win, App& a) {
      // Listeners act only in the bubble phase.
      if (phase != DispatchPhase::bubble) return;
      if (const auto* down = std::get_if<MouseDownEvent>(&event)) {
        // A press outside the element's hit entry is ignored. Only a left press starts the pressed
        // state, and only when there is a click handler or an active style.
        if (!hits->hit(index, down->position)) return;
        for (const auto& [button, fn] : downs) {
          if (button == down->button) fn(*down, win, a);
        }
        if (presses && down->button == MouseButton::left) {
          state->pressed = true;
          state->down = *down;
          win.refresh();
        }
      } else if (const auto* up = std::get_if<MouseUpEvent>(&event)) {
        // The press is cleared on any left release, even outside the element, so the active style
        // ends. A click needs the release inside too.
        bool was_pressed = state->pressed && up->button == MouseButton::left;
        if (was_pressed) {
          state->pressed = false;
          win.refresh();
        }
        if (!hits->hit(index, up->position)) return;
        for (const auto& [button, fn] : ups) {
          if (button == up->button) fn(*up, win, a);
        }
        if (was_pressed && click) {
          // Propagation stops before the click runs, so enclosing elements do not also click.
          win.stop_propagation();
          click(ClickEvent{state->down, *up}, win, a);
        }
      } else if (const auto* move = std::get_if<MouseMoveEvent>(&event)) {
        if (moves.empty() || !hits->hit(index, move->position)) return;
        for (const auto& fn : moves) fn(*move, win, a);
      } else if (const auto* wheel = std::get_if<ScrollWheelEvent>(&event)) {
        if (!hits->hit(index, wheel->position)) return;
        for (const auto& fn : wheels) fn(*wheel, win, a);
        if (scroll && scroll->max_offset_y > 0) {
          float dy = wheel->delta.delta.y;
          // Line deltas are scaled by scroll_line_height. A positive dy lowers the offset (scrolls
          // up), clamped to the valid range.
          if (wheel->delta.unit == ScrollDelta::Unit::lines) dy *= scroll_line_height;
          float next = std::clamp(scroll->offset_y - dy, 0.0f, scroll->max_offset_y);
          if (next != scroll->offset_y) {
            scroll->offset_y = next;
            win.refresh();
          }
          // A scrollable element takes the wheel even at its limit, so outer containers do not
          // scroll.
          win.stop_propagation();
        }
      }
    });
  };
  body();
}

}  // namespace vexa
