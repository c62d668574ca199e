// The headless platform: windows without a GPU that still lay out and paint into a Scene, a text
// system with fixed metrics, an in-memory sprite atlas and the test dispatcher. Tests and tools
// drive an App through it.
//
// Text metrics of the headless text system (every font, every character):
//   units per em 1000, ascent 800, descent −200, line gap 0, cap height 700, x height 500,
//   underline position −100, thickness 50; advance 600 units (0.6 em) per character, so a line is
//   0.6 × font size × characters wide; glyph id = the character's code point; a glyph rasterises as
//   a solid block 0.6 em wide and 0.7 em high above the baseline (a space as nothing).
// Missing glyphs, so that fallback chains can be tested: a family whose name ends in " Latin"
//   ("Test Latin") has glyphs only for U+0000–U+024F, and no family has a glyph for the private-use
//   characters U+E000–U+F8FF; every other family has every character. A character a font lacks
//   answers glyph 0 from glyph_for_char, and is shaped as glyph 0 in a run of that font.
#pragma once

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexa/accessibility_tree.h"
#include "vexa/headless/test_dispatcher.h"
#include "vexa/platform.h"

namespace vexa::headless {

// ---- text system ----------------------------------------------------------------------------------

inline constexpr float headless_units_per_em = 1000;
inline constexpr float headless_advance = 600;
inline constexpr float headless_ascent = 800;
inline constexpr float headless_descent = 200;
inline constexpr std::string_view headless_latin_suffix = " Latin";
inline constexpr char32_t headless_latin_last = 0x24F;

// The missing-glyph rule above.
bool headless_font_has_char(std::string_view family, char32_t ch);

class HeadlessTextSystem final : public PlatformTextSystem {
 public:
  Result<void> add_fonts(std::vector<std::shared_ptr<const std::vector<uint8_t>>> fonts) override;
  std::vector<std::string> all_font_names() override;
  Result<FontId> font_id(const Font& font) override;
  FontMetrics font_metrics(FontId font) override;
  Result<BoundsF> typographic_bounds(FontId font, GlyphId glyph) override;
  Result<SizeF> advance(FontId font, GlyphId glyph) override;
  std::optional<GlyphId> glyph_for_char(FontId font, char32_t ch) override;
  Result<BoundsI> glyph_raster_bounds(const RenderGlyphParams& params) override;
  Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams& params, BoundsI raster_bounds) override;
  LineLayout layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) override;

  const std::vector<Font>& fonts() const { return fonts_; }
  // Tests: glyphs larger than `device_pixels` (font size × scale) fail, as on a platform that
  // refuses large glyphs; none lifts the limit.
  void fail_glyphs_above(std::optional<float> device_pixels);
  // How often glyph raster bounds were asked for.
  size_t raster_bounds_requests() const { return raster_bounds_requests_; }

 private:
  // The glyph of `ch` in `font` by the missing-glyph rule; the mutex is held.
  GlyphId glyph_locked(FontId font, char32_t ch) const;

  std::mutex mutex_;
  std::vector<Font> fonts_;
  std::atomic<float> failing_above_ = std::numeric_limits<float>::infinity();
  std::atomic<size_t> raster_bounds_requests_ = 0;
};

// ---- atlas ----------------------------------------------------------------------------------------

class MemoryAtlas final : public PlatformAtlas {
 public:
  Result<std::optional<AtlasTile>> get_or_insert_with(
      const AtlasKey& key, const std::function<Result<std::optional<AtlasPixels>>()>& build) override;
  void remove(const AtlasKey& key) override;
  uint64_t generation() const override { return generation_.load(std::memory_order_acquire); }

  // Drops every tile, as a renderer's atlas does after a lost device.
  void drop_all();
  size_t tile_count() const;
  size_t build_count() const { return builds_; }
  // The pixels stored for a key (tests).
  std::optional<std::vector<uint8_t>> pixels(const AtlasKey& key) const;

 private:
  struct Entry {
    AtlasTile tile;
    std::vector<uint8_t> pixels;
  };
  struct Shelf {
    int32_t x = 0, y = 0, row_height = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<AtlasKey, Entry, AtlasKeyHash> tiles_;
  Shelf shelves_[3];
  uint32_t next_tile_id_ = 1;
  size_t builds_ = 0;
  std::atomic<uint64_t> generation_ = 0;
};

// ---- displays and windows -------------------------------------------------------------------------

class HeadlessDisplay final : public PlatformDisplay {
 public:
  explicit HeadlessDisplay(BoundsF bounds, uint64_t id = 1) : bounds_(bounds), id_(id) {}
  uint64_t id() const override { return id_; }
  Result<std::array<uint8_t, 16>> uuid() const override { return std::array<uint8_t, 16>{static_cast<uint8_t>(id_)}; }
  BoundsF bounds() const override { return bounds_; }
  BoundsF visible_bounds() const override { return bounds_; }

 private:
  BoundsF bounds_;
  uint64_t id_;
};

class HeadlessPlatform;

class HeadlessWindow final : public PlatformWindow {
 public:
  HeadlessWindow(HeadlessPlatform& platform, WindowId id, WindowParams params);
  ~HeadlessWindow() override;

  BoundsF bounds() const override { return bounds_; }
  bool is_maximized() const override { return false; }
  WindowBounds window_bounds() const override { return WindowBounds::windowed(bounds_); }
  SizeF content_size() const override { return bounds_.size; }
  std::variant<SizeF, std::monostate> content_size_tagged() const override { return bounds_.size; }
  void resize(SizeF size) override;
  float scale_factor() const override { return scale_factor_; }
  WindowAppearance appearance() const override { return WindowAppearance::light; }
  std::shared_ptr<PlatformDisplay> display() const override;
  PointF mouse_position() const override { return mouse_position_; }
  Modifiers modifiers() const override { return modifiers_; }
  bool capslock() const override { return false; }
  void set_input_handler(std::unique_ptr<PlatformInputHandler> handler) override { input_handler_ = std::move(handler); }
  std::unique_ptr<PlatformInputHandler> take_input_handler() override { return std::move(input_handler_); }
  void update_ime_position(BoundsF caret) override { ime_position_ = caret; }
  std::optional<oneshot::Receiver<size_t>> prompt(PromptLevel level, std::string_view message,
                                                  std::optional<std::string_view> detail,
                                                  std::span<const PromptButton> answers) override;
  void activate() override { active_ = true; }
  bool is_active() const override { return active_; }
  bool is_hovered() const override { return hovered_; }
  WindowBackgroundAppearance background_appearance() const override { return background_; }
  void set_title(std::string_view title) override { title_ = std::string(title); }
  void set_background_appearance(WindowBackgroundAppearance a) override { background_ = a; }
  void minimize() override {}
  void zoom() override {}
  void toggle_fullscreen() override { fullscreen_ = !fullscreen_; }
  bool is_fullscreen() const override { return fullscreen_; }

  void on_request_frame(std::function<void(RequestFrameOptions)> cb) override { request_frame_ = std::move(cb); }
  void on_input(std::function<bool(PlatformInput)> cb) override { input_ = std::move(cb); }
  void on_active_status_change(std::function<void(bool)> cb) override { active_status_ = std::move(cb); }
  void on_hidden_status_change(std::function<void(bool)> cb) override { hidden_status_ = std::move(cb); }
  void on_hover_status_change(std::function<void(bool)> cb) override { hover_status_ = std::move(cb); }
  void on_resize(std::function<void(SizeF, float)> cb) override { resize_ = std::move(cb); }
  void on_moved(std::function<void()> cb) override { moved_ = std::move(cb); }
  void on_should_close(std::function<bool()> cb) override { should_close_ = std::move(cb); }
  void on_close(std::function<void()> cb) override { close_ = std::move(cb); }
  void on_hit_test_window_control(std::function<std::optional<WindowControlArea>()> cb) override {
    hit_test_ = std::move(cb);
  }
  void on_appearance_changed(std::function<void()> cb) override { appearance_changed_ = std::move(cb); }

  void draw(const Scene& scene) override;
  std::shared_ptr<PlatformAtlas> sprite_atlas() override { return atlas_; }
  std::vector<std::string> empty_list() const override { return {}; }
  void ignore_text(std::string_view) override {}
  uint32_t constant_two() const override { return 2; }
  std::array<uint32_t, 4> zero_value() const override { return {}; }
  WindowBounds second_window_bounds() const override { return window_bounds(); }

  void create_accessibility_adapter(AccessibilityActivationHandler activation, AccessibilityActionHandler action,
                                    AccessibilityDeactivationHandler deactivation) override;
  bool update_accessibility_tree(AccessibilityTreeUpdate update) override;

  // ---- simulation (as the Windows layer would call the callbacks) ----
  // The platform asks for a frame (vsync).
  void simulate_frame(bool force = false);
  bool simulate_input(PlatformInput event);
  void simulate_resize(SizeF size, float scale_factor);
  void simulate_active(bool active);
  void simulate_hover(bool hovered);
  // The user closes the window: should-close, then close.
  bool simulate_close();
  // Typed text as the platform delivers characters to the focused input; false when no input
  // has focus.
  bool simulate_typed_text(std::string_view text);

  WindowId id() const { return id_; }
  const std::string& title() const { return title_; }
  const Scene& last_scene() const { return last_scene_; }
  uint64_t draw_count() const { return draw_count_; }
  PlatformInputHandler* input_handler() const { return input_handler_.get(); }
  // Where the framework last placed the IME's windows.
  std::optional<BoundsF> ime_position() const { return ime_position_; }
  const std::shared_ptr<MemoryAtlas>& memory_atlas() const { return atlas_; }
  // Answers the open prompt's index (tests).
  bool answer_prompt(size_t index);

  // ---- accessibility (as a client would use the adapter) ----
  bool has_accessibility_adapter() const { return static_cast<bool>(accessibility_activation_); }
  // A client asks for the window: the first time, the activation handler's tree (or the window's
  // node alone) becomes the client's tree and updates are applied from then on. False without
  // an adapter.
  bool simulate_accessibility_client();
  // The client asks for an action.
  void simulate_accessibility_action(AccessibilityActionRequest request);
  // The client goes away (the deactivation handler, which the adapter keeps for this).
  void simulate_accessibility_client_gone();
  // The tree as the client sees it, and the updates applied to it since the client came.
  const AccessibilityTree& accessibility_tree() const { return accessibility_tree_; }
  const std::vector<AccessibilityTreeUpdate>& accessibility_updates() const { return accessibility_updates_; }
  // Updates that came while no client listened, dropped.
  size_t dropped_accessibility_updates() const { return dropped_accessibility_updates_; }
  // The next update is refused, as a busy adapter refuses one.
  void refuse_next_accessibility_update() { refuse_accessibility_update_ = true; }

 private:
  // The callback rule: take the callback out, call it, put it back unless replaced meanwhile.
  template <class F, class... A>
  auto call(std::function<F>& slot, A&&... args);

  HeadlessPlatform& platform_;
  WindowId id_;
  BoundsF bounds_;
  float scale_factor_ = 1;
  std::string title_;
  bool active_ = true;
  bool hovered_ = false;
  bool fullscreen_ = false;
  bool closed_ = false;
  PointF mouse_position_;
  Modifiers modifiers_;
  WindowBackgroundAppearance background_ = WindowBackgroundAppearance::opaque;
  std::shared_ptr<MemoryAtlas> atlas_ = std::make_shared<MemoryAtlas>();
  std::unique_ptr<PlatformInputHandler> input_handler_;
  std::optional<BoundsF> ime_position_;
  std::optional<oneshot::Sender<size_t>> prompt_;
  Scene last_scene_;
  uint64_t draw_count_ = 0;

  std::function<void(RequestFrameOptions)> request_frame_;
  std::function<bool(PlatformInput)> input_;
  std::function<void(bool)> active_status_, hidden_status_, hover_status_;
  std::function<void(SizeF, float)> resize_;
  std::function<void()> moved_, close_, appearance_changed_;
  std::function<bool()> should_close_;
  std::function<std::optional<WindowControlArea>()> hit_test_;

  AccessibilityActivationHandler accessibility_activation_;
  AccessibilityActionHandler accessibility_action_;
  AccessibilityDeactivationHandler accessibility_deactivation_;
  bool accessibility_client_ = false;
  AccessibilityTree accessibility_tree_;
  std::vector<AccessibilityTreeUpdate> accessibility_updates_;
  size_t dropped_accessibility_updates_ = 0;
  bool refuse_accessibility_update_ = false;
};

// ---- the platform ---------------------------------------------------------------------------------

class HeadlessPlatform final : public Platform {
 public:
  explicit HeadlessPlatform(TestDispatcher::Mode mode = TestDispatcher::Mode::deterministic);

  BackgroundExecutor background_executor() override { return BackgroundExecutor(dispatcher_); }
  ForegroundExecutor foreground_executor() override { return ForegroundExecutor(dispatcher_); }
  std::shared_ptr<PlatformTextSystem> text_system() override { return text_system_; }
  void run(std::function<void()> on_finish_launching) override;
  void quit() override;
  std::vector<std::shared_ptr<PlatformDisplay>> displays() override { return {display_}; }
  std::shared_ptr<PlatformDisplay> primary_display() override { return display_; }
  std::optional<WindowId> active_window() override;
  Result<std::unique_ptr<PlatformWindow>> open_window(WindowId id, WindowParams params) override;
  WindowAppearance window_appearance() override { return WindowAppearance::light; }
  void on_quit(std::function<bool()> callback) override { quit_callback_ = std::move(callback); }
  Result<std::filesystem::path> app_path() override { return std::filesystem::path("vexa-headless"); }
  void set_cursor_style(CursorStyle style) override { cursor_style_ = style; }
  std::optional<ClipboardItem> read_from_clipboard() override { return clipboard_; }
  void write_to_clipboard(ClipboardItem item) override { clipboard_ = std::move(item); }
  std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() override;
  std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() override;

  TestDispatcher& dispatcher() { return *dispatcher_; }
  const std::shared_ptr<TestDispatcher>& dispatcher_ptr() const { return dispatcher_; }
  HeadlessTextSystem& headless_text_system() { return *text_system_; }
  CursorStyle cursor_style() const { return cursor_style_; }
  bool quit_requested() const { return quit_requested_; }
  // Open windows, in opening order.
  std::vector<HeadlessWindow*> windows() const { return windows_; }
  HeadlessWindow* window(WindowId id) const;
  // Fails the next open_window with this error (tests of start-up failures).
  void fail_next_window(Error error) { fail_next_window_ = std::move(error); }

 private:
  friend class HeadlessWindow;
  std::shared_ptr<TestDispatcher> dispatcher_;
  std::shared_ptr<HeadlessTextSystem> text_system_ = std::make_shared<HeadlessTextSystem>();
  std::shared_ptr<HeadlessDisplay> display_ = std::make_shared<HeadlessDisplay>(BoundsF{{0, 0}, {1920, 1080}});
  std::function<bool()> quit_callback_;
  std::optional<ClipboardItem> clipboard_;
  CursorStyle cursor_style_ = CursorStyle::arrow;
  bool quit_requested_ = false;
  std::vector<HeadlessWindow*> windows_;
  std::optional<Error> fail_next_window_;
};

}  // namespace vexa::headless
