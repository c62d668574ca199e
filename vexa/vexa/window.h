// A window of the application: the root view, the frame cycle, element state by id, hitboxes,
// listeners, focus and the paint operations that fill the scene.
//
// One frame: render the root view into an element tree → layout → prepaint (bounds, hitboxes,
// content masks) → paint into the Scene → PlatformWindow::draw. Elements implement `Element`; the
// window knows nothing of how they lay out. Input from the platform is hit-tested against the last
// frame's hitboxes and handed to the listeners that frame registered.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexa/app.h"
#include "vexa/glyph_cache.h"
#include "vexa/platform.h"
#include "vexa/scene.h"
#include "vexa/input_queue.h"
#include "vexa/window_focus.h"

namespace vexa {

class Window;
class WindowAccessibility;
struct ScrollState;
class LayoutElement;

// ---- the element seam -----------------------------------------------------------------------------

class Element {
 public:
  virtual ~Element() = default;
  // Lays out the element and its children in `available` logical pixels; answers its size.
  virtual SizeF layout(SizeF available, Window& window, App& app) = 0;
  // Places the laid-out tree at `origin`: bounds, hitboxes, content masks, element records.
  virtual void prepaint(PointF origin, Window& window, App& app) = 0;
  // Paints into the window's scene and registers listeners.
  virtual void paint(Window& window, App& app) = 0;
  // The framework's own elements lay out through its layout engine (asked for every child of
  // every frame, so answered without a cast).
  virtual LayoutElement* layout_element() { return nullptr; }
};

class AnyElement {
 public:
  AnyElement() = default;
  explicit AnyElement(std::unique_ptr<Element> e) : impl_(std::move(e)) {}
  template <class E>
    requires std::is_base_of_v<Element, E>
  AnyElement(E element) : impl_(std::make_unique<E>(std::move(element))) {}

  explicit operator bool() const { return static_cast<bool>(impl_); }
  Element* get() const { return impl_.get(); }
  SizeF layout(SizeF available, Window& w, App& a) { return impl_ ? impl_->layout(available, w, a) : SizeF{}; }
  void prepaint(PointF origin, Window& w, App& a) {
    if (impl_) impl_->prepaint(origin, w, a);
  }
  void paint(Window& w, App& a) {
    if (impl_) impl_->paint(w, a);
  }

 private:
  std::unique_ptr<Element> impl_;
};

// An entity that renders: V has `AnyElement render(Window&, Context<V>&)`.
class AnyView {
 public:
  AnyView() = default;
  template <class V>
  static AnyView from(const Entity<V>& entity) {
    AnyView view;
    view.entity_ = entity;
    view.render_ = [entity](Window& window, App& app) {
      return entity.update(app, [&](V& v, Context<V>& cx) { return AnyElement(v.render(window, cx)); });
    };
    return view;
  }
  AnyElement render(Window& window, App& app) const { return render_ ? render_(window, app) : AnyElement(); }
  const AnyEntity& entity() const { return entity_; }

 private:
  AnyEntity entity_;
  std::function<AnyElement(Window&, App&)> render_;
};

// ---- hitboxes, focus, listeners -------------------------------------------------------------------

using HitboxId = uint64_t;

enum class HitboxBehavior : uint8_t { normal, block_mouse };

struct Hitbox {
  HitboxId id = 0;
  BoundsF bounds;  // logical pixels, already clipped to the content mask
  HitboxBehavior behavior = HitboxBehavior::normal;
  bool is_hovered(const Window& window) const;
};

class FocusHandle {
 public:
  FocusHandle() = default;
  explicit FocusHandle(FocusId id) : id_(id) {}
  FocusId id() const { return id_; }
  bool is_focused(const Window& window) const;
  void focus(Window& window) const;
  friend bool operator==(const FocusHandle&, const FocusHandle&) = default;

 private:
  FocusId id_ = 0;
};

enum class DispatchPhase : uint8_t { capture, bubble };

using InputListener = std::function<void(const PlatformInput&, DispatchPhase, Window&, App&)>;

// The focused text element's side of typing and IME (offsets are UTF-16).
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual std::optional<Utf16Range> selected_text_range(Window&, App&) = 0;
  virtual std::optional<Utf16Range> marked_text_range(Window&, App&) = 0;
  virtual std::optional<BoundsF> bounds_for_range(Utf16Range range, Window&, App&) = 0;
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Window&, App&) = 0;
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                              std::optional<Utf16Range> new_selected, Window&, App&) = 0;
  virtual void unmark_text(Window&, App&) = 0;
};

// ---- painting records -----------------------------------------------------------------------------

struct PaintQuad {
  BoundsF bounds;
  Corners<float> corner_radii;
  Background background = Background::solid_color(Hsla::transparent_black());
  Edges<float> border_widths;
  Hsla border_color;
  BorderStyle border_style = BorderStyle::solid;
};

struct BoxShadow {
  Hsla color;
  PointF offset;
  float blur_radius = 0;
  float spread_radius = 0;
  bool inset = false;
};

// What an element says about itself while it is placed, for tests and tools.
struct ElementRecord {
  std::string id;    // the element's own id ("settle-42"); empty for anonymous elements
  std::string kind;  // "div", "text", "img", "svg", "input"
  BoundsF bounds;
  std::string text;  // text content, when it shows text
  size_t depth = 0;
  std::optional<HitboxId> hitbox;
  bool disabled = false;
  std::string path;                 // svg: the asset drawn ("icons/receipt.svg")
  std::optional<uint64_t> image;    // img: the id of the image drawn
  // text: the box its glyphs are set in (their advances across, ascent to descent down), and where
  // its clipping ancestors let it show (the window's, where none clips).
  std::optional<BoundsF> ink;
  BoundsF clip;
};

// ---- the window -----------------------------------------------------------------------------------

class Window {
 public:
  Window(App& app, WindowId id, std::unique_ptr<PlatformWindow> platform_window, WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowId id() const { return id_; }
  PlatformWindow& platform_window() const { return *platform_window_; }
  SizeF viewport_size() const { return viewport_size_; }
  float scale_factor() const { return scale_factor_; }
  float rem_size() const { return rem_size_; }
  void set_rem_size(float px) { rem_size_ = px; }
  WindowAppearance appearance() const { return platform_window_->appearance(); }
  bool is_window_active() const { return active_; }
  PointF mouse_position() const { return mouse_position_; }
  Modifiers modifiers() const { return modifiers_; }

  void set_root(AnyView root) { root_ = std::move(root); }
  const AnyView& root() const { return root_; }

  // Asks for a new frame at the next request from the platform.
  void refresh() { dirty_ = true; }
  bool is_dirty() const { return dirty_; }
  // Redraw next frame without anything changing (animations).
  void request_animation_frame() { dirty_ = true; }

  // ---- frame cycle ----
  // The platform's frame request: draws when something changed (or forced) and the minimum frame
  // interval has passed.
  void on_request_frame(RequestFrameOptions options, App& app);
  // Draws one frame now.
  void draw(App& app);
  const Scene& rendered_scene() const { return rendered_.scene; }
  // Empty unless the app records elements (`App::set_records_elements`).
  const std::vector<ElementRecord>& rendered_elements() const { return rendered_.elements; }
  bool records_elements() const;
  uint64_t frame_count() const { return frame_count_; }

  // ---- element ids and state ----
  // Runs fn with `id` pushed on the element-id path.
  template <class F>
  decltype(auto) with_element_id(std::string_view id, F&& fn) {
    id_path_.emplace_back(id);
    struct Pop {
      Window& w;
      ~Pop() { w.id_path_.pop_back(); }
    } pop{*this};
    return fn();
  }
  // The path of ids from the root to the current element, joined by "/".
  std::string global_element_id() const;
  // State kept from frame to frame under the current global element id (made with init() the first
  // time); state that a frame does not ask for is dropped after it.
  template <class S, class Init>
  S& element_state(Init&& init) {
    return element_state_for<S>(global_element_id(), std::forward<Init>(init));
  }
  template <class S, class Init>
  S& element_state_for(std::string_view global_id, Init&& init);

  // ---- prepaint: hitboxes and records ----
  Hitbox insert_hitbox(BoundsF bounds, HitboxBehavior behavior = HitboxBehavior::normal);
  bool is_hitbox_hovered(HitboxId id) const;
  void record_element(ElementRecord record);
  size_t element_depth() const { return depth_; }
  template <class F>
  decltype(auto) with_child_depth(F&& fn) {
    ++depth_;
    struct Back {
      Window& w;
      ~Back() { --w.depth_; }
    } back{*this};
    return fn();
  }

  // ---- content masks and opacity ----
  BoundsF content_mask() const { return mask_stack_.empty() ? BoundsF{{0, 0}, viewport_size_} : mask_stack_.back(); }
  template <class F>
  decltype(auto) with_content_mask(BoundsF mask, F&& fn) {
    mask_stack_.push_back(mask.intersect(content_mask()));
    struct Pop {
      Window& w;
      ~Pop() { w.mask_stack_.pop_back(); }
    } pop{*this};
    return fn();
  }
  float element_opacity() const { return opacity_; }
  template <class F>
  decltype(auto) with_element_opacity(float opacity, F&& fn) {
    float saved = opacity_;
    opacity_ *= opacity;
    struct Back {
      Window& w;
      float o;
      ~Back() { w.opacity_ = o; }
    } back{*this, saved};
    return fn();
  }

  // ---- paint ----
  Scene& scene() { return next_.scene; }
  void paint_quad(const PaintQuad& quad);
  void paint_shadows(BoundsF bounds, Corners<float> corner_radii, std::span<const BoxShadow> shadows);
  void paint_underline(PointF origin, float width, Hsla color, float thickness, bool wavy = false);
  // A glyph whose pen position on the baseline is `origin` (logical pixels); with `line`, glyph
  // `index` of a line drawn through `line_glyphs`, which remembers its entry for the next frame.
  Result<void> paint_glyph(PointF origin, FontId font, GlyphId glyph, float font_size, Hsla color,
                           LineGlyphs* line = nullptr, size_t index = 0);
  // The glyphs of a shaped line whose pen starts at `x` (logical pixels), as remembered from the
  // frames that drew it there; kept while each frame draws it.
  LineGlyphs& line_glyphs(const std::shared_ptr<const LineLayout>& layout, float x);
  Result<void> paint_emoji(PointF origin, FontId font, GlyphId glyph, float font_size);
  // A monochrome SVG asset tinted with `color` (its currentColor).
  Result<void> paint_svg(BoundsF bounds, std::string_view path, Hsla color);
  Result<void> paint_image(BoundsF bounds, Corners<float> corner_radii, const std::shared_ptr<RenderImage>& image,
                           size_t frame = 0, bool grayscale = false);
  // An encoded image: decoded in the background the first time; nothing is drawn until the pixels
  // are ready (the window redraws then). Answers whether it was drawn, or the decode's error.
  Result<bool> paint_image(BoundsF bounds, Corners<float> corner_radii, const Image& image, bool grayscale = false);
  void set_cursor_style(CursorStyle style, const Hitbox& hitbox);
  TextRenderingMode text_rendering_mode() const { return text_rendering_mode_; }

  // ---- listeners (registered while painting; live for one frame) ----
  void on_mouse_event(InputListener listener);
  // Key listeners run while `focus` (or a listener without focus) is in effect.
  void on_key_event(std::optional<FocusId> focus, InputListener listener);
  void stop_propagation() { propagate_ = false; }
  bool propagation_stopped() const { return !propagate_; }

  // ---- focus and typing ----
  FocusHandle new_focus_handle();
  void focus(const FocusHandle& handle);
  void blur();
  // A press of the pointer on a stop at `depth` in the element tree gives it the focus, as on
  // desktop buttons; its ring shows once a key is used again.
  void focus_from_pointer(FocusId focus, size_t depth);
  std::optional<FocusId> focused() const { return focus_.focused(); }
  // Every text element registers its handler while painting, focused or not, so that text typed
  // right after a focus change reaches the newly focused element before a frame shows the change.
  void handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler);
  // Text from the platform for the focused element: it waits behind a navigation as keys do.
  void type(TypedText text, App& app);
  // Whether the platform is to hand the window typed text: a text element has the focus, or input
  // waits (the text typed meanwhile goes where the navigation leaves the focus).
  bool takes_text() const { return current_input_handler() || input_.waits(); }

  // ---- keyboard navigation (see window_focus.h) ----
  // The focus unit: the focus, the stops a frame places and the navigation.
  WindowFocus& focus_unit() { return focus_; }
  const WindowFocus& focus_unit() const { return focus_; }
  // A key pressed something (a button, by Enter): the keys after it wait for the next frame, which
  // shows what the press did, and act there.
  void hold_keys_until_frame() {
    input_.hold_until_frame();
    focus_.key_acted();
    refresh();
  }
  // Runs fn painting a scroll container's children: the ring round one of them is drawn whole,
  // past the container's edge.
  template <class F>
  decltype(auto) with_scroll_paint(BoundsF container, F&& fn) {
    ring_masks_.push_back(container.dilate(focus_ring_outset).intersect(content_mask()));
    struct Pop {
      Window& w;
      ~Pop() { w.ring_masks_.pop_back(); }
    } pop{*this};
    return fn();
  }
  // The focus ring round an element of `bounds` and corner radii, in the window's ring colour.
  void paint_focus_ring(BoundsF bounds, Corners<float> corner_radii);
  // The kit's focus ring: the colour of the ring drawn round the focused stop.
  void set_focus_ring_color(Hsla color) { focus_ring_color_ = color; }
  Hsla focus_ring_color() const { return focus_ring_color_; }
  // The focused element's handler: where typed text and the IME go.
  std::shared_ptr<InputHandler> current_input_handler() const;
  // The handler the last frame registered for `focus`, focused or not.
  std::shared_ptr<InputHandler> input_handler_for(FocusId focus) const;

  // ---- accessibility ----
  // The tree being built, while a client listens and a frame places its elements; else null.
  WindowAccessibility* accessibility_building() const { return accessibility_building_; }
  // Runs fn with no tree being built: what it places is shown but not read.
  template <class F>
  decltype(auto) without_accessibility(F&& fn) {
    struct Back {
      Window& w;
      WindowAccessibility* saved;
      ~Back() { w.accessibility_building_ = saved; }
    } back{*this, std::exchange(accessibility_building_, nullptr)};
    return fn();
  }
  // The platform adapter's requests, on the UI thread.
  std::optional<AccessibilityTreeUpdate> activate_accessibility();
  void deactivate_accessibility();
  void perform_accessibility_action(const AccessibilityActionRequest& request, App& app);

  // ---- input from the platform ----
  // Answers whether a listener consumed the event.
  bool dispatch_input(const PlatformInput& event, App& app);

 private:
  // Looked up by a view of the id, so asking for state that exists copies nothing. The hash is
  // taken once per request: every element asks each frame, in both frames' maps.
  struct StateKeyView {
    std::string_view id;
    std::type_index type;
    size_t hash;
  };
  struct StateKey {
    std::string id;
    std::type_index type;
    size_t hash;
    operator StateKeyView() const { return {id, type, hash}; }
  };
  struct StateKeyHash {
    using is_transparent = void;
    size_t operator()(const StateKeyView& k) const { return k.hash; }
  };
  template <class S>
  static size_t state_type_hash() {
    static const size_t hash = typeid(S).hash_code();
    return hash;
  }
  struct StateKeyEq {
    using is_transparent = void;
    bool operator()(const StateKeyView& a, const StateKeyView& b) const { return a.type == b.type && a.id == b.id; }
  };
  struct KeyListener {
    std::optional<FocusId> focus;
    InputListener listener;
  };
  struct CursorRequest {
    HitboxId hitbox;
    CursorStyle style;
  };
  struct InputHandlerEntry {
    FocusId focus;
    std::shared_ptr<InputHandler> handler;
  };
  struct Frame {
    Scene scene;
    std::vector<Hitbox> hitboxes;
    std::vector<ElementRecord> elements;
    std::vector<InputListener> mouse_listeners;
    std::vector<KeyListener> key_listeners;
    std::vector<CursorRequest> cursors;
    std::vector<InputHandlerEntry> input_handlers;
    std::unordered_map<StateKey, std::shared_ptr<void>, StateKeyHash, StateKeyEq> states;
  };

  void install_platform_callbacks();
  // Empties `next_` for a frame, painting into `spare`'s lists.
  void start_next_frame(Scene spare);
  // Settles the navigation key waiting against the frame's stops, once they are placed.
  void settle_navigation(App& app);
  void move_focus(std::optional<FocusId> to);
  void bring_into_view(const TabStop& stop);
  void keep_clear_of_floating();
  // A key event to the key listeners of the last frame, then to the focus's navigation; answers
  // whether it was consumed.
  bool dispatch_key(const PlatformInput& event, App& app);
  // An event handled now, waiting for nothing.
  bool dispatch_now(const PlatformInput& event, App& app);
  void type_now(const TypedText& text, App& app);
  // The input that waited for a navigation to settle, each where what came before left the focus,
  // until a navigation waits in its turn.
  void replay_waiting_input(App& app);
  // Takes a navigation key (as a Tab or arrow pressed would); answers whether it was the focus's.
  bool request_navigation(Navigation key);
  // Focus moved from `previous`: its IME composition leaves it (the IME carries on in the newly
  // focused element) and the platform learns whether text input is wanted now.
  void hand_over_input(std::optional<FocusId> previous);
  void sync_platform_input_handler();
  void follow_caret_with_ime();
  // The table entry of a glyph whose pen is at `scaled` (device pixels), with its raster bounds and,
  // unless it draws nothing, its atlas tile of the atlas's present generation.
  Result<GlyphEntry*> glyph_entry(PointF scaled, FontId font, GlyphId glyph, float font_size);
  // Remembers that `entry` could not be drawn while the atlas is at `generation`; hands `error` on.
  std::unexpected<Error> forget_failed_glyph(GlyphEntry& entry, uint64_t generation, Error error);
  void update_hover(App& app);
  void apply_cursor();
  std::optional<AtlasTile> atlas_tile(const AtlasKey& key,
                                      const std::function<Result<std::optional<AtlasPixels>>()>& build,
                                      Result<void>& status);
  ScaledBounds to_scaled(BoundsF b) const { return b.scale(scale_factor_); }

  App& app_;
  WindowId id_;
  std::unique_ptr<PlatformWindow> platform_window_;
  WindowOptions options_;
  std::shared_ptr<PlatformAtlas> atlas_;
  AnyView root_;

  SizeF viewport_size_;
  float scale_factor_ = 1;
  float rem_size_ = 16;
  bool active_ = false;
  bool dirty_ = true;
  bool drawing_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
  uint64_t frame_count_ = 0;
  TextRenderingMode text_rendering_mode_ = TextRenderingMode::grayscale;

  Frame rendered_;
  Frame next_;
  std::vector<std::string> id_path_;
  std::vector<BoundsF> mask_stack_;
  float opacity_ = 1;
  size_t depth_ = 0;
  HitboxId next_hitbox_id_ = 1;

  PointF mouse_position_;
  Modifiers modifiers_;
  bool mouse_in_window_ = false;
  std::vector<HitboxId> hovered_;
  bool propagate_ = true;
  WindowFocus focus_;
  InputQueue input_{focus_};  // what waits for a frame
  bool focus_visible_ = true;  // the ring shows: the last input was a key, not the pointer
  std::optional<size_t> pointer_focus_depth_;  // of the stop the press being dispatched focused
  std::vector<BoundsF> ring_masks_;  // per scroll container being painted: where a ring may show
  Hsla focus_ring_color_ = rgb(0x3b82f6);
  std::optional<BoundsF> ime_caret_;  // where the IME's windows were last placed
  CursorStyle current_cursor_ = CursorStyle::arrow;

  // Per glyph: its raster bounds (kept while the scale stays) and its atlas tile, kept until the
  // atlas's generation moves (a lost device drops every tile).
  GlyphCache glyphs_;

  // Made when a client first asks: a window nobody reads builds no tree.
  std::unique_ptr<WindowAccessibility> accessibility_;
  WindowAccessibility* accessibility_building_ = nullptr;
};

template <class S, class Init>
S& Window::element_state_for(std::string_view global_id, Init&& init) {
  StateKeyView key{global_id, typeid(S), std::hash<std::string_view>{}(global_id) ^ state_type_hash<S>()};
  auto it = next_.states.find(key);
  if (it == next_.states.end()) {
    if (auto old = rendered_.states.find(key); old != rendered_.states.end()) {
      it = next_.states.insert(rendered_.states.extract(old)).position;
    } else {
      it = next_.states.emplace(StateKey{std::string(global_id), typeid(S), key.hash}, std::make_shared<S>(init())).first;
    }
  }
  return *static_cast<S*>(it->second.get());
}

}  // namespace vexa
