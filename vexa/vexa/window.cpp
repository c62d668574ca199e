// The window: frame cycle, hit testing, dispatch and painting into the scene.
#include "vexa/window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "vexa/log.h"
#include "vexa/div.h"
#include "vexa/svg.h"
#include "vexa/window_accessibility.h"

namespace vexa {

namespace {

std::atomic<FocusId> next_focus_id{1};

Hsla fade(Hsla c, float opacity) { return opacity >= 1 ? c : c.opacity(opacity); }

Background fade(Background b, float opacity) {
  if (opacity >= 1) return b;
  b.solid = b.solid.opacity(opacity);
  b.colors[0].color = b.colors[0].color.opacity(opacity);
  b.colors[1].color = b.colors[1].color.opacity(opacity);
  return b;
}

// The platform's view of the focused element's input handler, for typed text and the IME.
class PlatformInputAdapter final : public PlatformInputHandler {
 public:
  PlatformInputAdapter(std::weak_ptr<detail::AppShared> app, WindowId window) : app_(std::move(app)), window_(window) {}

  std::optional<Utf16Range> selected_text_range() override {
    return with<std::optional<Utf16Range>>([](InputHandler& h, Window& w, App& a) { return h.selected_text_range(w, a); })
        .value_or(std::nullopt);
  }
  std::optional<Utf16Range> marked_text_range() override {
    return with<std::optional<Utf16Range>>([](InputHandler& h, Window& w, App& a) { return h.marked_text_range(w, a); })
        .value_or(std::nullopt);
  }
  std::optional<BoundsF> bounds_for_range(Utf16Range range) override {
    return with<std::optional<BoundsF>>([&](InputHandler& h, Window& w, App& a) { return h.bounds_for_range(range, w, a); })
        .value_or(std::nullopt);
  }
  // The changes go through the window, where they wait behind a navigation as keys do.
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override {
    type({TypedText::Kind::replace, range, std::string(text), std::nullopt});
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected) override {
    type({TypedText::Kind::mark, range, std::string(text), selected});
  }
  void unmark_text() override { type({TypedText::Kind::unmark, std::nullopt, {}, std::nullopt}); }
  bool accepts_text_input() override {
    return on_window<bool>([](Window& w, App&) { return w.takes_text(); }).value_or(false);
  }

 private:
  // `fn` on the window, while the app and the window are there.
  template <class R, class F>
  std::optional<R> on_window(F&& fn) {
    auto shared = app_.lock();
    App* app = shared ? shared->app : nullptr;
    if (!app) return std::nullopt;
    return app->update([&](App& a) -> std::optional<R> {
      Window* w = a.window(window_);
      if (!w) return std::nullopt;
      return fn(*w, a);
    });
  }

  // `fn` on the focused element's input handler, when there is one.
  template <class R, class F>
  std::optional<R> with(F&& fn) {
    return on_window<R>([&](Window& w, App& a) -> std::optional<R> {
      auto handler = w.current_input_handler();
      if (!handler) return std::nullopt;
      return fn(*handler, w, a);
    });
  }

  void type(TypedText text) {
    on_window<bool>([&](Window& w, App& a) {
      w.type(std::move(text), a);
      return true;
    });
  }

  std::weak_ptr<detail::AppShared> app_;
  WindowId window_;
};

}  // namespace

bool Hitbox::is_hovered(const Window& window) const { return window.is_hitbox_hovered(id); }
bool FocusHandle::is_focused(const Window& window) const { return id_ != 0 && window.focused() == id_; }
void FocusHandle::focus(Window& window) const { window.focus(*this); }

// ---- construction ---------------------------------------------------------------------------------

Window::Window(App& app, WindowId id, std::unique_ptr<PlatformWindow> platform_window, WindowOptions options)
    : app_(app), id_(id), platform_window_(std::move(platform_window)), options_(std::move(options)) {
  atlas_ = platform_window_->sprite_atlas();
  viewport_size_ = platform_window_->content_size();
  scale_factor_ = platform_window_->scale_factor();
  active_ = platform_window_->is_active();
  if (app.text_system()) {
    text_rendering_mode_ = app.text_system()->rendering_mode();
    if (text_rendering_mode_ == TextRenderingMode::platform_default) text_rendering_mode_ = TextRenderingMode::grayscale;
  }
  install_platform_callbacks();
}

Window::~Window() = default;

void Window::install_platform_callbacks() {
  std::weak_ptr<detail::AppShared> weak = app_.shared_;
  WindowId id = id_;
  auto with_window = [weak, id](auto&& fn) {
    auto shared = weak.lock();
    App* app = shared ? shared->app : nullptr;
    if (!app) return;
    app->update([&](App& a) {
      if (Window* w = a.window(id)) fn(*w, a);
    });
  };
  platform_window_->on_request_frame(
      [with_window](RequestFrameOptions o) { with_window([&](Window& w, App& a) { w.on_request_frame(o, a); }); });
  platform_window_->on_input([weak, id](PlatformInput event) {
    auto shared = weak.lock();
    App* app = shared ? shared->app : nullptr;
    if (!app) return false;
    return app->update([&](App& a) {
      Window* w = a.window(id);
      return w ? w->dispatch_input(event, a) : false;
    });
  });
  platform_window_->on_active_status_change([with_window](bool active) {
    with_window([&](Window& w, App&) {
      w.active_ = active;
      w.refresh();
    });
  });
  platform_window_->on_hidden_status_change([](bool) {});
  platform_window_->on_hover_status_change([with_window](bool hovered) {
    if (hovered) return;
    with_window([&](Window& w, App& a) { w.dispatch_input(MouseExitEvent{w.mouse_position_, w.modifiers_}, a); });
  });
  platform_window_->on_resize([with_window](SizeF size, float scale) {
    with_window([&](Window& w, App&) {
      w.viewport_size_ = size;
      w.scale_factor_ = scale;
      w.glyphs_.clear();
      w.refresh();
    });
  });
  platform_window_->on_moved([] {});
  platform_window_->on_should_close([] { return true; });
  platform_window_->on_close([weak, id] {
    auto shared = weak.lock();
    App* app = shared ? shared->app : nullptr;
    if (!app) return;
    // Not from inside the platform window's own callback: the window goes at the next turn.
    app->foreground_executor().dispatch([weak, id] {
      auto s = weak.lock();
      if (s && s->app) s->app->close_window(id);
    });
  });
  platform_window_->on_hit_test_window_control([] { return std::optional<WindowControlArea>(); });
  platform_window_->on_appearance_changed([with_window] { with_window([](Window& w, App&) { w.refresh(); }); });
  platform_window_->create_accessibility_adapter(
      [with_window] {
        std::optional<AccessibilityTreeUpdate> tree;
        with_window([&](Window& w, App&) { tree = w.activate_accessibility(); });
        return tree;
      },
      [with_window](AccessibilityActionRequest request) {
        with_window([&](Window& w, App& a) { w.perform_accessibility_action(request, a); });
      },
      [with_window] { with_window([](Window& w, App&) { w.deactivate_accessibility(); }); });
}

// ---- frame cycle ----------------------------------------------------------------------------------

void Window::on_request_frame(RequestFrameOptions options, App& app) {
  if (drawing_) return;
  if (!dirty_ && !options.force_render) return;
  if (!options.force_render && last_draw_ && options_.min_frame_interval.count() > 0) {
    auto now = app.foreground_executor().dispatcher()->now();
    if (now - *last_draw_ < options_.min_frame_interval) return;  // stays dirty for the next request
  }
  draw(app);
}

void Window::draw(App& app) {
  drawing_ = true;
  dirty_ = false;
  viewport_size_ = platform_window_->content_size();
  scale_factor_ = platform_window_->scale_factor();
  start_next_frame(std::move(next_.scene));
  // A frame records about as many elements, hitboxes, listeners and states as the one before.
  next_.elements.reserve(rendered_.elements.size());
  next_.hitboxes.reserve(rendered_.hitboxes.size());
  next_.mouse_listeners.reserve(rendered_.mouse_listeners.size());
  next_.states.reserve(rendered_.states.size());
  id_path_.clear();
  mask_stack_.clear();
  focus_.begin_frame();
  ring_masks_.clear();
  opacity_ = 1;
  depth_ = 0;
  next_hitbox_id_ = 1;

  AnyElement root = root_.render(*this, app);
  root.layout(viewport_size_, *this, app);
  if (accessibility_ && accessibility_->listening()) {
    std::string_view name =
        options_.titlebar && options_.titlebar->title ? std::string_view(*options_.titlebar->title) : std::string_view();
    accessibility_->begin_frame(viewport_size_, scale_factor_, name);
    accessibility_building_ = accessibility_.get();
  }
  root.prepaint({0, 0}, *this, app);
  accessibility_building_ = nullptr;
  settle_navigation(app);
  focus_.end_frame();
  root.paint(*this, app);
  next_.scene.finish();

  Scene spare = std::move(rendered_.scene);
  rendered_ = std::move(next_);
  start_next_frame(std::move(spare));
  glyphs_.keep_lines_of(frame_count_);
  last_draw_ = app.foreground_executor().dispatcher()->now();
  ++frame_count_;
  platform_window_->draw(rendered_.scene);
  if (accessibility_ && accessibility_->listening()) {
    auto update = accessibility_->finish_frame(focused());
    if (update && !platform_window_->update_accessibility_tree(std::move(*update))) {
      // The client's tree lacks this frame's changes: the next frame sends it whole.
      accessibility_->resend_whole_tree();
      refresh();
    }
  }

  update_hover(app);
  apply_cursor();
  sync_platform_input_handler();
  follow_caret_with_ime();
  drawing_ = false;
  focus_.frame_drawn();
  if (input_.frame_drawn()) {
    // After the frame, from the loop that drew it: never inside the input dispatch that queued them.
    app.defer([id = id_](App& a) {
      if (Window* w = a.window(id)) w->replay_waiting_input(a);
    });
  }
}

void Window::start_next_frame(Scene spare) {
  // The scene's lists keep their room: a frame's thousand primitives are not grown into empty lists
  // again.
  spare.clear();
  next_ = Frame{};
  next_.scene = std::move(spare);
}

std::string Window::global_element_id() const {
  std::string out;
  for (const auto& part : id_path_) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// ---- hitboxes and hover ---------------------------------------------------------------------------

Hitbox Window::insert_hitbox(BoundsF bounds, HitboxBehavior behavior) {
  Hitbox h{next_hitbox_id_++, bounds.intersect(content_mask()), behavior};
  next_.hitboxes.push_back(h);
  return h;
}

bool Window::is_hitbox_hovered(HitboxId id) const {
  return std::find(hovered_.begin(), hovered_.end(), id) != hovered_.end();
}

bool Window::records_elements() const { return app_.records_elements(); }

void Window::record_element(ElementRecord record) {
  record.depth = depth_;
  next_.elements.push_back(std::move(record));
}

void Window::update_hover(App&) {
  std::vector<HitboxId> now;
  if (mouse_in_window_) {
    for (auto it = rendered_.hitboxes.rbegin(); it != rendered_.hitboxes.rend(); ++it) {
      if (!it->bounds.contains(mouse_position_)) continue;
      now.push_back(it->id);
      if (it->behavior == HitboxBehavior::block_mouse) break;
    }
  }
  if (now != hovered_) {
    hovered_ = std::move(now);
    refresh();
  }
}

void Window::set_cursor_style(CursorStyle style, const Hitbox& hitbox) { next_.cursors.push_back({hitbox.id, style}); }

void Window::apply_cursor() {
  CursorStyle style = CursorStyle::arrow;
  for (auto it = rendered_.cursors.rbegin(); it != rendered_.cursors.rend(); ++it) {
    if (is_hitbox_hovered(it->hitbox)) {
      style = it->style;
      break;
    }
  }
  if (style != current_cursor_ && mouse_in_window_) {
    current_cursor_ = style;
    app_.platform().set_cursor_style(style);
  }
}

// ---- listeners, focus, typing ---------------------------------------------------------------------

void Window::on_mouse_event(InputListener listener) { next_.mouse_listeners.push_back(std::move(listener)); }

void Window::on_key_event(std::optional<FocusId> focus, InputListener listener) {
  next_.key_listeners.push_back({focus, std::move(listener)});
}

FocusHandle Window::new_focus_handle() { return FocusHandle(next_focus_id.fetch_add(1)); }

void Window::focus(const FocusHandle& handle) {
  if (focused() == handle.id()) return;
  // The program's choice of focus stands over a navigation key still waiting for its frame, and
  // over the first stop of a container the key opened.
  hand_over_input(focus_.set_by_program(handle.id()));
  refresh();
}

void Window::blur() {
  if (!focused()) return;
  hand_over_input(focus_.set_by_program(std::nullopt));
  refresh();
}

void Window::focus_from_pointer(FocusId focus, size_t depth) {
  // The innermost stop under the pointer takes it: the containers around it see the same press.
  if (pointer_focus_depth_ && *pointer_focus_depth_ >= depth) return;
  pointer_focus_depth_ = depth;
  if (focused() == focus) return;
  hand_over_input(focus_.set_by_pointer(focus));
  refresh();
}

void Window::move_focus(std::optional<FocusId> to) {
  const std::optional<FocusId> from = focus_.move_to(to);
  hand_over_input(from);
  // A text element takes its focused look (its caret, its border) while the frame is laid out,
  // before a navigation settles in it: the next frame shows the look where the focus is now.
  if (drawing_ && ((from && input_handler_for(*from)) || (to && input_handler_for(*to)))) refresh();
}

void Window::handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler) {
  next_.input_handlers.push_back({focus.id(), std::move(handler)});
}

void Window::type(TypedText text, App& app) {
  if (input_.take(text)) return;
  type_now(text, app);
}

void Window::type_now(const TypedText& text, App& app) {
  auto handler = current_input_handler();
  if (!handler) return;
  switch (text.kind) {
    case TypedText::Kind::replace: handler->replace_text_in_range(text.range, text.text, *this, app); break;
    case TypedText::Kind::mark: handler->replace_and_mark_text_in_range(text.range, text.text, text.selected, *this, app); break;
    case TypedText::Kind::unmark:
      handler->unmark_text(*this, app);
      return;
  }
  refresh();
}

bool Window::request_navigation(Navigation key) {
  if (!focus_.request(key)) return false;
  focus_.key_acted();
  refresh();
  return true;
}

void Window::settle_navigation(App& app) {
  if (auto moved = focus_.settle_scopes()) {
    // Into a container that opened, or back to its opener: shown as a Tab's landing is.
    if (moved->stop) {
      const TabStop& stop = focus_.stop(*moved->stop);
      bring_into_view(stop);
      if (focused() != stop.focus) move_focus(stop.focus);
    } else if (focused() != moved->back) {
      move_focus(moved->back);
    }
  }
  auto landing = focus_.settle();
  if (focus_.pending()) refresh();  // it goes on in rows the next frame builds
  if (!landing) {
    if (focus_.floating_changed()) keep_clear_of_floating();
    return;
  }
  const TabStop& stop = focus_.stop(landing->stop);
  bring_into_view(stop);
  // Settled before the frame is painted: the frame shows the ring where it went, and needs no other.
  if (focused() != stop.focus) move_focus(stop.focus);
  if (landing->press && stop.press) {
    // Chosen once the frame is done, as a click would be.
    app.defer([press = stop.press, id = id_](App& a) {
      if (Window* w = a.window(id)) press(*w, a);
    });
  }
}

void Window::bring_into_view(const TabStop& stop) {
  // A stop placed out of its container's view (a chip below the edge, a grid row built for the
  // key) is brought into it with the ring round it: a person tabbing there expects to see what has
  // the focus, and in a grid the whole item it acts on (a card's name and photo with its button).
  // The frame drawn now keeps its offsets; the next one shows the move.
  // What floats over the area (a notice) is padding at its end: the stop is shown clear of it, where
  // the area leaves room for both.
  if (!stop.scroll) return;
  const float before = stop.scroll->offset_y;
  // A stop taller than the room left shows its top at the room's top; only where nothing floats
  // clear of the area's whole height is the area's own top used.
  const BoundsF ringed = stop.bounds.dilate(focus_ring_outset);
  Edges<float> padding = focus_.floating_over(stop.scroll->viewport);
  float room = stop.scroll->viewport.size.height - padding.top - padding.bottom;
  if (room <= 0) {
    padding = {};
    room = stop.scroll->viewport.size.height;
  }
  BoundsF shown = ringed;
  if (stop.card) {
    const BoundsF card = stop.card->dilate(focus_ring_outset);
    if (card.size.height <= room) shown = card.union_with(ringed);
  }
  scroll_into_view(*stop.scroll, shown, padding);
  if (stop.scroll->offset_y != before) refresh();
}

void Window::keep_clear_of_floating() {
  // A notice came, grew, moved or went: the focused stop it covers in view is shown clear of it; one
  // scrolled away stays where the person left it.
  if (const std::optional<size_t> at = focus_.focused_stop(); at && focus_.stop(*at).scroll) {
    const TabStop& stop = focus_.stop(*at);
    const BoundsF view = stop.scroll->viewport;
    const BoundsF ringed = stop.bounds.dilate(focus_ring_outset);
    const Edges<float> padding = focus_.floating_over(view);
    const bool covered = (padding.bottom > 0 && ringed.bottom() > view.bottom() - padding.bottom) ||
                         (padding.top > 0 && ringed.top() < view.top() + padding.top);
    if (covered && !ringed.intersect(view).empty()) bring_into_view(stop);
  }
  // Room past a list's end kept for what no longer floats over it closes.
  for (const std::shared_ptr<ScrollState>& scroll : focus_.scrolls_with_room()) {
    if (focus_.floating_over(scroll->viewport).bottom > 0) continue;
    scroll->max_offset_y -= scroll->overscroll_y;
    scroll->overscroll_y = 0;
    scroll->offset_y = std::min(scroll->offset_y, scroll->max_offset_y);
    refresh();
  }
}

void Window::paint_focus_ring(BoundsF bounds, Corners<float> radii) {
  if (!focus_visible_) return;
  // Outside the element, so it shows whatever the element's own border and background are; not cut
  // by the scroll container the element lies in, which would leave only its sides of a chip whose
  // row fills the container.
  const float out = focus_ring_outset;
  PaintQuad ring;
  ring.bounds = bounds.dilate(out);
  ring.corner_radii = {radii.top_left + out, radii.top_right + out, radii.bottom_right + out, radii.bottom_left + out};
  ring.border_widths = Edges<float>::all(focus_ring_width);
  ring.border_color = focus_ring_color_;
  if (ring_masks_.empty()) {
    paint_quad(ring);
    return;
  }
  mask_stack_.push_back(ring_masks_.back());
  paint_quad(ring);
  mask_stack_.pop_back();
}

std::shared_ptr<InputHandler> Window::current_input_handler() const {
  const std::optional<FocusId> focus = focused();
  return focus ? input_handler_for(*focus) : nullptr;
}

std::shared_ptr<InputHandler> Window::input_handler_for(FocusId focus) const {
  for (auto it = rendered_.input_handlers.rbegin(); it != rendered_.input_handlers.rend(); ++it) {
    if (it->focus == focus) return it->handler;
  }
  return nullptr;
}

void Window::hand_over_input(std::optional<FocusId> previous) {
  // The IME sends its whole composition again with its next change, so the composition's marked
  // text is taken out of the element that had it rather than committed there (which would type it
  // twice once the IME commits into the new one).
  if (auto old = previous ? input_handler_for(*previous) : nullptr; old && old->marked_text_range(*this, app_)) {
    old->replace_text_in_range(std::nullopt, "", *this, app_);
  }
  ime_caret_.reset();
  if (!drawing_) sync_platform_input_handler();
}

void Window::sync_platform_input_handler() {
  if (takes_text()) {
    platform_window_->set_input_handler(std::make_unique<PlatformInputAdapter>(app_.shared_, id_));
  } else {
    (void)platform_window_->take_input_handler();
  }
}

void Window::follow_caret_with_ime() {
  auto handler = current_input_handler();
  if (!handler) return;
  auto selection = handler->selected_text_range(*this, app_);
  auto caret = selection ? handler->bounds_for_range(*selection, *this, app_) : std::nullopt;
  if (!caret || caret == ime_caret_) return;
  ime_caret_ = caret;
  platform_window_->update_ime_position(*caret);
}

// ---- accessibility --------------------------------------------------------------------------------

std::optional<AccessibilityTreeUpdate> Window::activate_accessibility() {
  if (!accessibility_) accessibility_ = std::make_unique<WindowAccessibility>();
  refresh();
  return accessibility_->activate();
}

void Window::deactivate_accessibility() {
  if (accessibility_) accessibility_->deactivate();
}

void Window::perform_accessibility_action(const AccessibilityActionRequest& request, App& app) {
  if (!accessibility_) return;
  if (drawing_) {
    // Not in the middle of a frame: the request runs once the frame is done.
    app.defer([id = id_, request](App& a) {
      if (Window* w = a.window(id)) w->perform_accessibility_action(request, a);
    });
    return;
  }
  accessibility_->perform(request, *this, app);
}

// ---- dispatch -------------------------------------------------------------------------------------

bool Window::dispatch_input(const PlatformInput& event, App& app) {
  if (const std::optional<bool> consumed = input_.take(event)) {
    // The text the platform types meanwhile comes to the window, which keeps it in its place.
    sync_platform_input_handler();
    return *consumed;
  }
  return dispatch_now(event, app);
}

bool Window::dispatch_now(const PlatformInput& event, App& app) {
  propagate_ = true;
  bool is_mouse = !std::holds_alternative<KeyDownEvent>(event) && !std::holds_alternative<KeyUpEvent>(event) &&
                  !std::holds_alternative<ModifiersChangedEvent>(event);
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (requires { e.modifiers; }) modifiers_ = e.modifiers;
        if constexpr (std::is_same_v<E, MouseExitEvent>) {
          mouse_in_window_ = false;
        } else if constexpr (std::is_same_v<E, FileDropEvent>) {
          mouse_position_ = e.position;
          mouse_in_window_ = e.kind != FileDropEvent::Kind::exited;
        } else if constexpr (requires { e.position; }) {
          mouse_position_ = e.position;
          mouse_in_window_ = true;
        }
      },
      event);

  if (is_mouse) {
    pointer_focus_depth_.reset();
    if (std::holds_alternative<MouseDownEvent>(event) && std::exchange(focus_visible_, false) && focused()) refresh();
    update_hover(app);
    apply_cursor();
    // Listeners of one frame; copied because a listener may cause a redraw.
    auto listeners = rendered_.mouse_listeners;
    for (auto& l : listeners) {
      if (!propagate_) break;
      l(event, DispatchPhase::capture, *this, app);
    }
    for (auto it = listeners.rbegin(); it != listeners.rend() && propagate_; ++it) {
      (*it)(event, DispatchPhase::bubble, *this, app);
    }
  } else {
    return dispatch_key(event, app);
  }
  return !propagate_;
}

bool Window::dispatch_key(const PlatformInput& event, App& app) {
  propagate_ = true;
  if (std::holds_alternative<KeyDownEvent>(event) && !std::exchange(focus_visible_, true)) refresh();
  auto listeners = rendered_.key_listeners;
  if (const std::optional<FocusId> focus = focused()) {
    for (auto it = listeners.rbegin(); it != listeners.rend() && propagate_; ++it) {
      if (it->focus == focus) it->listener(event, DispatchPhase::bubble, *this, app);
    }
  }
  for (auto it = listeners.rbegin(); it != listeners.rend() && propagate_; ++it) {
    if (!it->focus) it->listener(event, DispatchPhase::bubble, *this, app);
  }
  // Tab and the arrows move the focus unless something focused took the key for itself.
  const auto* down = std::get_if<KeyDownEvent>(&event);
  if (propagate_ && down) {
    if (auto key = navigation_of(down->keystroke); key && request_navigation(*key)) propagate_ = false;
  }
  return !propagate_;
}

void Window::replay_waiting_input(App& app) {
  input_.replay([&](const WaitingInput& input) {
    if (const auto* text = std::get_if<TypedText>(&input)) {
      type_now(*text, app);
      return false;
    }
    return dispatch_now(std::get<PlatformInput>(input), app);
  });
}

// ---- paint ----------------------------------------------------------------------------------------

void Window::paint_quad(const PaintQuad& quad) {
  Quad q;
  q.border_style = quad.border_style;
  q.bounds = to_scaled(quad.bounds);
  q.content_mask = to_scaled(content_mask());
  q.background = fade(quad.background, opacity_);
  q.border_color = fade(quad.border_color, opacity_);
  q.corner_radii = {quad.corner_radii.top_left * scale_factor_, quad.corner_radii.top_right * scale_factor_,
                    quad.corner_radii.bottom_right * scale_factor_, quad.corner_radii.bottom_left * scale_factor_};
  q.border_widths = {quad.border_widths.top * scale_factor_, quad.border_widths.right * scale_factor_,
                     quad.border_widths.bottom * scale_factor_, quad.border_widths.left * scale_factor_};
  bool has_border = quad.border_widths.top > 0 || quad.border_widths.right > 0 || quad.border_widths.bottom > 0 ||
                    quad.border_widths.left > 0;
  if (q.background.is_transparent() && (!has_border || q.border_color.is_transparent())) return;
  next_.scene.insert(q);
}

void Window::paint_shadows(BoundsF bounds, Corners<float> radii, std::span<const BoxShadow> shadows) {
  float s = scale_factor_;
  for (const auto& sh : shadows) {
    float spread = sh.inset ? -sh.spread_radius : sh.spread_radius;
    BoundsF b{{bounds.origin.x + sh.offset.x - spread, bounds.origin.y + sh.offset.y - spread},
              {bounds.size.width + 2 * spread, bounds.size.height + 2 * spread}};
    Shadow shadow;
    shadow.blur_radius = sh.blur_radius * s;
    shadow.bounds = to_scaled(sh.inset ? bounds : b);
    auto grow = [&](float r) { return std::max(0.0f, r + spread) * s; };
    shadow.corner_radii = {grow(radii.top_left), grow(radii.top_right), grow(radii.bottom_right), grow(radii.bottom_left)};
    shadow.content_mask = to_scaled(content_mask());
    shadow.color = fade(sh.color, opacity_);
    shadow.element_bounds = to_scaled(sh.inset ? b : bounds);
    shadow.element_corner_radii = {radii.top_left * s, radii.top_right * s, radii.bottom_right * s,
                                   radii.bottom_left * s};
    shadow.inset = sh.inset ? 1 : 0;
    if (sh.inset) {
      // Inner shadows are drawn over the element's own area, clipped to it.
      shadow.content_mask = to_scaled(bounds.intersect(content_mask()));
    }
    next_.scene.insert(shadow);
  }
}

void Window::paint_underline(PointF origin, float width, Hsla color, float thickness, bool wavy) {
  float height = wavy ? thickness * 3 : thickness;
  Underline u;
  u.bounds = to_scaled({origin, {width, height}});
  u.content_mask = to_scaled(content_mask());
  u.color = fade(color, opacity_);
  u.thickness = thickness * scale_factor_;
  u.wavy = wavy ? 1 : 0;
  next_.scene.insert(u);
}

std::optional<AtlasTile> Window::atlas_tile(const AtlasKey& key,
                                            const std::function<Result<std::optional<AtlasPixels>>()>& build,
                                            Result<void>& status) {
  if (!atlas_) {
    status = std::unexpected(Error("the window has no sprite atlas"));
    return std::nullopt;
  }
  auto tile = atlas_->get_or_insert_with(key, build);
  if (!tile) {
    status = std::unexpected(std::move(tile.error()));
    return std::nullopt;
  }
  return *tile;
}

std::unexpected<Error> Window::forget_failed_glyph(GlyphEntry& entry, uint64_t generation, Error error) {
  // Remembered with no bounds, so that later frames draw nothing for it without asking the text
  // system again: a failure is reported once, not at every frame that shows the glyph. A lost
  // device fails every glyph first drawn while it is gone; the atlas starting over (its generation
  // moving) or a change of scale forgets the failure and the glyph is tried again.
  entry = GlyphEntry{};
  entry.tile_generation = generation;
  return std::unexpected(std::move(error));
}

LineGlyphs& Window::line_glyphs(const std::shared_ptr<const LineLayout>& layout, float x) {
  return glyphs_.line(layout, x, scale_factor_, frame_count_);
}

Result<void> Window::paint_glyph(PointF origin, FontId font, GlyphId glyph, float font_size, Hsla color,
                                 LineGlyphs* line, size_t index) {
  float s = scale_factor_;
  PointF scaled{origin.x * s, origin.y * s};
  // A line drawn again where it was drawn before: the same glyph, with its tile (or its failure)
  // while the atlas's generation stands.
  GlyphEntry* cached = line && line->table_epoch == glyphs_.epoch() ? line->entries[index] : nullptr;
  if (cached && cached->tile_generation != no_atlas_generation &&
      (!atlas_ || cached->tile_generation != atlas_->generation())) {
    cached = nullptr;
  }
  if (!cached) {
    auto found = glyph_entry(scaled, font, glyph, font_size);
    if (!found) return std::unexpected(std::move(found.error()));
    cached = *found;
    if (line) {
      // Finding it may have moved every entry: the line's others are stale then.
      if (line->table_epoch != glyphs_.epoch()) {
        std::fill(line->entries.begin(), line->entries.end(), nullptr);
        line->table_epoch = glyphs_.epoch();
      }
      line->entries[index] = cached;
    }
  }
  const BoundsI raster = cached->raster;
  if (raster.size.width <= 0 || raster.size.height <= 0) return {};
  const AtlasTile* tile = &cached->tile;
  ScaledBounds bounds{{std::floor(scaled.x) + raster.origin.x, std::floor(scaled.y) + raster.origin.y},
                      {static_cast<float>(tile->bounds.size.width), static_cast<float>(tile->bounds.size.height)}};
  // The two sprite records are the same; the renderer blends them differently.
  auto insert = [&](auto sprite) {
    sprite.bounds = bounds;
    sprite.content_mask = to_scaled(content_mask());
    sprite.color = fade(color, opacity_);
    sprite.tile = *tile;
    next_.scene.insert(sprite);
  };
  if (text_rendering_mode_ == TextRenderingMode::subpixel) {
    insert(SubpixelSprite{});
  } else {
    insert(MonochromeSprite{});
  }
  return {};
}

Result<GlyphEntry*> Window::glyph_entry(PointF scaled, FontId font, GlyphId glyph, float font_size) {
  const auto& text_system = app_.text_system();
  if (!text_system) return std::unexpected(Error("no text system"));
  float s = scale_factor_;
  float fx = scaled.x - std::floor(scaled.x);
  RenderGlyphParams params;
  params.font_id = font;
  params.glyph_id = glyph;
  params.font_size = font_size;
  params.scale_factor = s;
  params.subpixel_variant_x = static_cast<uint8_t>(std::min<int>(subpixel_variants_x - 1, static_cast<int>(fx * subpixel_variants_x)));
  params.subpixel_rendering = text_rendering_mode_ == TextRenderingMode::subpixel;
  auto [cached, is_new] = glyphs_.find_or_insert(params);
  // The generation is read before the atlas is asked: a tile dropped meanwhile is asked for again.
  const uint64_t generation = atlas_ ? atlas_->generation() : no_atlas_generation;
  const bool blank = cached.raster.size.width <= 0 || cached.raster.size.height <= 0;
  const bool failed = !is_new && blank && cached.tile_generation != no_atlas_generation;
  if (failed && cached.tile_generation == generation) return &cached;
  if (is_new || failed) {
    auto b = text_system->glyph_raster_bounds(params);
    if (!b) return forget_failed_glyph(cached, generation, std::move(b.error()));
    cached.raster = *b;
    cached.tile_generation = no_atlas_generation;
  }
  const BoundsI raster = cached.raster;
  if (raster.size.width <= 0 || raster.size.height <= 0) return &cached;
  if (!atlas_ || cached.tile_generation != generation) {
    Result<void> status;
    // One reference captured, so the builder fits in the function object without an allocation.
    struct Job {
      PlatformTextSystem& system;
      const RenderGlyphParams& params;
      BoundsI raster;
    } job{*text_system, params, raster};
    auto tile = atlas_tile(
        AtlasKey{params},
        [&job]() -> Result<std::optional<AtlasPixels>> {
          auto r = job.system.rasterize_glyph(job.params, job.raster);
          if (!r) return std::unexpected(std::move(r.error()));
          return AtlasPixels{r->size, std::move(r->bytes), {}};
        },
        status);
    if (!tile) return forget_failed_glyph(cached, generation, std::move(status.error()));
    cached.tile = *tile;
    cached.tile_generation = generation;
  }
  return &cached;
}

Result<void> Window::paint_emoji(PointF origin, FontId font, GlyphId glyph, float font_size) {
  auto text_system = app_.text_system();
  if (!text_system) return std::unexpected(Error("no text system"));
  float s = scale_factor_;
  RenderGlyphParams params;
  params.font_id = font;
  params.glyph_id = glyph;
  params.font_size = font_size;
  params.scale_factor = s;
  params.is_emoji = true;
  // Only emoji that failed are in the table: drawn nothing until the atlas starts over, as above.
  const uint64_t generation = atlas_ ? atlas_->generation() : no_atlas_generation;
  if (const GlyphEntry* failed = glyphs_.find(params); failed && failed->tile_generation == generation) return {};
  AtlasKey key{params};
  auto raster = text_system->glyph_raster_bounds(params);
  if (!raster) return forget_failed_glyph(glyphs_.find_or_insert(params).first, generation, std::move(raster.error()));
  if (raster->size.width <= 0 || raster->size.height <= 0) return {};
  Result<void> status;
  auto tile = atlas_tile(
      key,
      [&]() -> Result<std::optional<AtlasPixels>> {
        auto r = text_system->rasterize_glyph(params, *raster);
        if (!r) return std::unexpected(std::move(r.error()));
        return AtlasPixels{r->size, std::move(r->bytes), {}};
      },
      status);
  if (!tile) return forget_failed_glyph(glyphs_.find_or_insert(params).first, generation, std::move(status.error()));
  PolychromeSprite sprite;
  sprite.bounds = {{std::floor(origin.x * s) + raster->origin.x, std::floor(origin.y * s) + raster->origin.y},
                   {static_cast<float>(tile->bounds.size.width), static_cast<float>(tile->bounds.size.height)}};
  sprite.content_mask = to_scaled(content_mask());
  sprite.opacity = opacity_;
  sprite.tile = *tile;
  next_.scene.insert(sprite);
  return {};
}

Result<void> Window::paint_svg(BoundsF bounds, std::string_view path, Hsla color) {
  SizeI size = to_device_pixels(bounds.size, scale_factor_);
  if (size.width <= 0 || size.height <= 0) return {};
  Result<void> status;
  auto tile = atlas_tile(
      AtlasKey{RenderSvgParams{std::string(path), size}},
      [&]() -> Result<std::optional<AtlasPixels>> {
        auto bytes = app_.assets().load(path);
        if (!bytes) return std::unexpected(std::move(bytes.error()).context(fmt::format("Loading {}", path)));
        if (!*bytes) return std::optional<AtlasPixels>();
        auto doc = parse_svg((*bytes)->text());
        if (!doc) return std::unexpected(std::move(doc.error()).context(fmt::format("Reading {}", path)));
        return AtlasPixels{size, rasterize_svg_mask(*doc, size), {}};
      },
      status);
  if (!tile) return status;
  MonochromeSprite sprite;
  PointF o{std::round(bounds.origin.x * scale_factor_), std::round(bounds.origin.y * scale_factor_)};
  sprite.bounds = {o, {static_cast<float>(size.width), static_cast<float>(size.height)}};
  sprite.content_mask = to_scaled(content_mask());
  sprite.color = fade(color, opacity_);
  sprite.tile = *tile;
  next_.scene.insert(sprite);
  return {};
}

Result<void> Window::paint_image(BoundsF bounds, Corners<float> radii, const std::shared_ptr<RenderImage>& image,
                                 size_t frame, bool grayscale) {
  if (!image || frame >= image->frames.size()) return std::unexpected(Error("image frame out of range"));
  const ImageFrame& f = image->frames[frame];
  // A picture without pixels shows nothing; the atlas has no room for it either.
  if (f.size.width <= 0 || f.size.height <= 0) return {};
  Result<void> status;
  auto tile = atlas_tile(
      AtlasKey{RenderImageParams{image->id, frame}},
      [&]() -> Result<std::optional<AtlasPixels>> { return AtlasPixels{f.size, {}, std::span<const uint8_t>(f.bgra)}; },
      status);
  if (!tile) return status;
  float s = scale_factor_;
  PolychromeSprite sprite;
  sprite.grayscale = grayscale ? 1 : 0;
  sprite.opacity = opacity_;
  sprite.bounds = to_scaled(bounds);
  sprite.content_mask = to_scaled(content_mask());
  sprite.corner_radii = {radii.top_left * s, radii.top_right * s, radii.bottom_right * s, radii.bottom_left * s};
  sprite.tile = *tile;
  next_.scene.insert(sprite);
  return {};
}

Result<bool> Window::paint_image(BoundsF bounds, Corners<float> corner_radii, const Image& image, bool grayscale) {
  auto found = app_.image_cache().get(image, app_);
  if (auto* error = std::get_if<Error>(&found)) return std::unexpected(*error);
  auto* decoded = std::get_if<std::shared_ptr<RenderImage>>(&found);
  if (!decoded) return false;
  auto painted = paint_image(bounds, corner_radii, *decoded, 0, grayscale);
  if (!painted) return std::unexpected(painted.error());
  return true;
}

}  // namespace vexa
