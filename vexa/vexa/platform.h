// The platform interface: what a platform layer (Win32 + Direct3D, or the headless one) provides to
// the framework — the application object, windows with their callbacks, displays, the text system,
// the sprite atlas, keyboard layouts, clipboard, prompts, notifications and credentials.
//
// Callback rule for implementers: a stored callback is taken out of its slot, called with no borrow
// of the owner's state held, and put back; a callback stored into the same slot during the call is
// dropped and the one that ran stays. A window's close callback is called once and consumed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexa/accessibility.h"
#include "vexa/async.h"
#include "vexa/color.h"
#include "vexa/dispatcher.h"
#include "vexa/error.h"
#include "vexa/executor.h"
#include "vexa/geometry.h"
#include "vexa/image.h"
#include "vexa/input.h"
#include "vexa/scene.h"
#include "vexa/secret_bytes.h"
#include "vexa/text_system.h"

namespace vexa {

// ---- window records -------------------------------------------------------------------------------

// Cursor styles; the numbers are stable (platforms map them to system cursors).
enum class CursorStyle : uint8_t {
  arrow = 0,
  ibeam = 1,
  crosshair = 2,
  closed_hand = 3,
  open_hand = 4,
  pointing_hand = 5,
  resize_left = 6,
  resize_right = 7,
  resize_left_right = 8,
  resize_up = 9,
  resize_down = 10,
  resize_up_down = 11,
  resize_up_left_down_right = 12,
  resize_up_right_down_left = 13,
  resize_column = 14,
  resize_row = 15,
  ibeam_for_vertical_layout = 16,
  operation_not_allowed = 17,
  drag_link = 18,
  drag_copy = 19,
  contextual_menu = 20,
};

enum class WindowAppearance : uint8_t { light, dark };
enum class WindowBackgroundAppearance : uint8_t { opaque, transparent, blurred, main_backdrop, tabbed_backdrop };
enum class WindowKind : uint8_t { normal, popup, floating, dialog };
enum class WindowDecorations : uint8_t { server, client };
enum class WindowControlArea : uint8_t { drag, close, max, min };

// A logical rectangle tagged with the window's state.
struct WindowBounds {
  enum class State : uint8_t { windowed, maximized, fullscreen } state = State::windowed;
  BoundsF bounds;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
  static WindowBounds windowed(BoundsF b) { return {State::windowed, b}; }
};

struct TitlebarOptions {
  std::optional<std::string> title;
  bool appears_transparent = false;
  std::optional<PointF> traffic_light_position;
};

// What the application asks for when it opens a window.
struct WindowOptions {
  std::optional<WindowBounds> window_bounds;  // none: the display's default bounds
  std::optional<TitlebarOptions> titlebar = TitlebarOptions{};
  bool focus = true;
  bool show = true;
  WindowKind kind = WindowKind::normal;
  bool is_movable = true;
  bool is_resizable = true;
  bool is_minimizable = true;
  std::optional<uint64_t> display_id;
  WindowBackgroundAppearance window_background = WindowBackgroundAppearance::opaque;
  std::optional<std::string> app_id;
  std::optional<SizeF> window_min_size;
  std::optional<WindowDecorations> window_decorations;
  // Frames of this window are drawn at most this often (0: every request).
  std::chrono::nanoseconds min_frame_interval{0};
};

// What the framework hands the platform to create the native window.
struct WindowParams {
  BoundsF bounds;
  std::optional<TitlebarOptions> titlebar;
  WindowKind kind = WindowKind::normal;
  bool is_movable = true;
  bool is_resizable = true;
  bool is_minimizable = true;
  bool focus = true;
  bool show = true;
  std::optional<uint64_t> display_id;
  std::optional<SizeF> window_min_size;
};

struct RequestFrameOptions {
  bool require_presentation = false;
  bool force_render = false;  // a forced draw: render even when nothing changed
};

struct WindowControls {
  bool fullscreen = true, maximize = true, minimize = true, window_menu = true;
};

// The kind of display connection a window's raw handle belongs to; a Windows window's carries no data.
struct RawDisplayHandle {
  enum class Kind : uint8_t { none, windows } kind = Kind::none;
  friend bool operator==(const RawDisplayHandle&, const RawDisplayHandle&) = default;
};

struct GpuDescription {
  std::string device_name;
  std::string driver_name;
  std::string driver_info;
  bool is_software_emulated = false;
};

// Identifies a framework window towards the platform (opaque to it).
struct WindowId {
  uint64_t value = 0;
  friend bool operator==(const WindowId&, const WindowId&) = default;
};

// ---- prompts, clipboard, desktop services --------------------------------------------------------

enum class PromptLevel : uint8_t { info = 0, warning = 1, critical = 2 };

struct PromptButton {
  enum class Kind : uint8_t { ok = 0, cancel = 1, other = 2 } kind = Kind::ok;
  std::string label;
};

struct PathPromptOptions {
  bool files = true;
  bool directories = false;
  bool multiple = false;
  std::optional<std::string> prompt;  // button label
};

struct ClipboardString {
  std::string text;
  std::optional<std::string> metadata;
};

struct ExternalPaths {
  std::vector<std::filesystem::path> paths;
};

using ClipboardEntry = std::variant<ClipboardString, Image, ExternalPaths>;

struct ClipboardItem {
  std::vector<ClipboardEntry> entries;
  static ClipboardItem text(std::string s) { return {{ClipboardString{std::move(s), std::nullopt}}}; }
  // The first text entry's text, if any.
  std::optional<std::string> text() const;
};

struct NotificationAction {
  std::string id;
  std::string label;
};

struct SystemNotification {
  std::string id;
  std::string title;
  std::string body;
  std::vector<NotificationAction> actions;
};

struct Credentials {
  std::string username;
  SecretBytes secret;  // wiped when the record goes
};

// An action a menu item or jump-list entry performs.
class Action {
 public:
  virtual ~Action() = default;
  virtual std::string_view name() const = 0;
  virtual std::unique_ptr<Action> boxed_clone() const = 0;
};

struct MenuItem {
  enum class Kind : uint8_t { separator, action, submenu } kind = Kind::action;
  std::string name;
  std::shared_ptr<const Action> action;
  std::vector<MenuItem> items;  // submenu
};

struct Menu {
  std::string name;
  std::vector<MenuItem> items;
};

using PathList = std::vector<std::filesystem::path>;

// Ends its power request when dropped.
class PowerRequestGuard {
 public:
  virtual ~PowerRequestGuard() = default;
};

// ---- displays and keyboards -----------------------------------------------------------------------

class PlatformDisplay {
 public:
  virtual ~PlatformDisplay() = default;
  virtual uint64_t id() const = 0;
  virtual Result<std::array<uint8_t, 16>> uuid() const = 0;
  virtual BoundsF bounds() const = 0;          // logical pixels
  virtual BoundsF visible_bounds() const = 0;  // without task bars
  // Window bounds centred on the display, at most the default window size.
  virtual BoundsF default_bounds() const;
  virtual std::string fmt_debug() const { return "PlatformDisplay"; }
};

// The default window size on a display, and the centring rule for it.
inline constexpr SizeF default_window_size{1536, 1095};
BoundsF centered_bounds(BoundsF display, SizeF size);

class PlatformKeyboardLayout {
 public:
  virtual ~PlatformKeyboardLayout() = default;
  virtual std::string id() const = 0;
  virtual std::string name() const = 0;
};

struct KeybindingKeystroke {
  Keystroke inner;
  Modifiers display_modifiers;
  std::string display_key;
};

class PlatformKeyboardMapper {
 public:
  virtual ~PlatformKeyboardMapper() = default;
  virtual KeybindingKeystroke map_keystroke(Keystroke keystroke, bool use_key_equivalents) const = 0;
};

// ---- sprite atlas ---------------------------------------------------------------------------------

struct RenderSvgParams {
  std::string path;
  SizeI size;  // device pixels
  friend bool operator==(const RenderSvgParams&, const RenderSvgParams&) = default;
};

struct RenderImageParams {
  uint64_t image_id = 0;
  size_t frame_index = 0;
  friend bool operator==(const RenderImageParams&, const RenderImageParams&) = default;
};

struct AtlasKey {
  std::variant<RenderGlyphParams, RenderSvgParams, RenderImageParams> params;
  friend bool operator==(const AtlasKey&, const AtlasKey&) = default;
  // Glyphs: polychrome for emoji, subpixel for ClearType, else monochrome; icons monochrome;
  // images polychrome.
  AtlasTextureKind texture_kind() const;
  size_t hash() const;
};

struct AtlasKeyHash {
  size_t operator()(const AtlasKey& k) const { return k.hash(); }
};

// Pixels handed to the atlas: rows top to bottom, tightly packed (1 byte a pixel for monochrome, 4
// for polychrome (BGRA) and subpixel).
struct AtlasPixels {
  SizeI size;
  std::vector<uint8_t> owned;
  std::span<const uint8_t> borrowed;
  std::span<const uint8_t> bytes() const { return owned.empty() ? borrowed : std::span<const uint8_t>(owned); }
};

class PlatformAtlas {
 public:
  virtual ~PlatformAtlas() = default;
  // A key already present answers its tile; otherwise `build` is called once: an error passes
  // through, no pixels answers none, and both store nothing.
  virtual Result<std::optional<AtlasTile>> get_or_insert_with(
      const AtlasKey& key, const std::function<Result<std::optional<AtlasPixels>>()>& build) = 0;
  virtual void remove(const AtlasKey& key) = 0;
  // Changes whenever a tile handed out before may have gone (removed, or every tile dropped after
  // a lost device); it never changes otherwise. A holder of tiles asks again only when it moved.
  virtual uint64_t generation() const = 0;
};

// ---- windows --------------------------------------------------------------------------------------

// The focused text input, as the platform's IME and typed characters see it. Ranges are UTF-16
// offsets into the input's text.
struct Utf16Range {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

class PlatformInputHandler {
 public:
  virtual ~PlatformInputHandler() = default;
  virtual std::optional<Utf16Range> selected_text_range() = 0;
  virtual std::optional<Utf16Range> marked_text_range() = 0;
  virtual std::optional<BoundsF> bounds_for_range(Utf16Range range) = 0;
  // Replaces the marked range, or the selection when nothing is marked (when `range` is none).
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                              std::optional<Utf16Range> new_selected_range) = 0;
  virtual void unmark_text() = 0;
  virtual bool accepts_text_input() = 0;
};

class PlatformWindow {
 public:
  // Dropping the window starts its close sequence.
  virtual ~PlatformWindow() = default;

  virtual BoundsF bounds() const = 0;
  virtual bool is_maximized() const = 0;
  virtual WindowBounds window_bounds() const = 0;
  virtual SizeF content_size() const = 0;
  // The content size as the first of two kinds of answer.
  virtual std::variant<SizeF, std::monostate> content_size_tagged() const = 0;
  virtual void resize(SizeF size) = 0;
  virtual float scale_factor() const = 0;
  virtual WindowAppearance appearance() const = 0;
  virtual std::shared_ptr<PlatformDisplay> display() const = 0;
  virtual PointF mouse_position() const = 0;
  virtual Modifiers modifiers() const = 0;
  virtual bool capslock() const = 0;
  virtual void set_input_handler(std::unique_ptr<PlatformInputHandler> handler) = 0;
  virtual std::unique_ptr<PlatformInputHandler> take_input_handler() = 0;
  // Answers the index of the chosen answer, or closes without a value.
  virtual std::optional<oneshot::Receiver<size_t>> prompt(PromptLevel level, std::string_view message,
                                                          std::optional<std::string_view> detail,
                                                          std::span<const PromptButton> answers) = 0;
  virtual void activate() = 0;
  virtual void flash_if_inactive() {}
  virtual bool is_active() const = 0;
  virtual bool is_hidden_or_minimized() const { return false; }
  virtual bool is_hovered() const = 0;
  virtual WindowBackgroundAppearance background_appearance() const = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual void set_background_appearance(WindowBackgroundAppearance appearance) = 0;
  virtual void minimize() = 0;
  virtual void zoom() = 0;
  virtual void toggle_fullscreen() = 0;
  virtual bool is_fullscreen() const = 0;

  // Callbacks (see the callback rule at the top of this file).
  virtual void on_request_frame(std::function<void(RequestFrameOptions)> callback) = 0;
  // Answers whether the event was consumed.
  virtual void on_input(std::function<bool(PlatformInput)> callback) = 0;
  virtual void on_active_status_change(std::function<void(bool)> callback) = 0;
  virtual void on_hidden_status_change(std::function<void(bool)> callback) = 0;
  virtual void on_hover_status_change(std::function<void(bool)> callback) = 0;
  virtual void on_resize(std::function<void(SizeF, float)> callback) = 0;
  virtual void on_moved(std::function<void()> callback) = 0;
  virtual void on_should_close(std::function<bool()> callback) = 0;
  virtual void on_close(std::function<void()> callback) = 0;
  virtual void on_hit_test_window_control(std::function<std::optional<WindowControlArea>()> callback) = 0;
  virtual void on_appearance_changed(std::function<void()> callback) = 0;

  virtual void draw(const Scene& scene) = 0;
  virtual std::shared_ptr<PlatformAtlas> sprite_atlas() = 0;
  // Fixed answers some platforms give: none of them carries information for the framework.
  virtual std::vector<std::string> empty_list() const = 0;
  virtual void ignore_text(std::string_view text) = 0;
  virtual uint32_t constant_two() const = 0;
  virtual std::array<uint32_t, 4> zero_value() const = 0;
  // The window's bounds once more, as a second entry of its own.
  virtual WindowBounds second_window_bounds() const = 0;
  virtual std::optional<GpuDescription> gpu_specs() const { return std::nullopt; }
  virtual void update_ime_position(BoundsF caret) { (void)caret; }
  virtual void play_system_bell() {}
  virtual WindowControls window_controls() const { return {}; }
  virtual uintptr_t raw_window_handle() const { return 0; }  // the HWND on Windows
  virtual RawDisplayHandle display_handle() const { return {}; }

  // Accessibility: the adapter replaces any earlier one; the deactivation handler is dropped without
  // being called. Updates sent before any client asked for the window are dropped. An update answers
  // false when the adapter could not take it (it was busy): its changes never reached clients.
  virtual void create_accessibility_adapter(AccessibilityActivationHandler activation,
                                            AccessibilityActionHandler action,
                                            AccessibilityDeactivationHandler deactivation) {
    (void)activation, (void)action, (void)deactivation;
  }
  virtual bool update_accessibility_tree(AccessibilityTreeUpdate update) {
    (void)update;
    return true;
  }
};

// ---- the platform ---------------------------------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  virtual BackgroundExecutor background_executor() = 0;
  virtual ForegroundExecutor foreground_executor() = 0;
  virtual std::shared_ptr<PlatformTextSystem> text_system() = 0;

  // Calls `on_finish_launching` once, then runs the message loop until quit.
  virtual void run(std::function<void()> on_finish_launching) = 0;
  virtual void quit() = 0;
  virtual void restart(std::optional<std::filesystem::path> binary, std::vector<std::string> arguments) {
    (void)binary, (void)arguments;
  }
  // Operations a platform may leave out; the Windows one stops the program when they are called.
  virtual void unimplemented_platform_op_a() {}
  virtual void unimplemented_platform_op_b() {}

  virtual std::vector<std::shared_ptr<PlatformDisplay>> displays() = 0;
  virtual std::shared_ptr<PlatformDisplay> primary_display() = 0;
  virtual std::optional<WindowId> active_window() = 0;
  virtual Result<std::unique_ptr<PlatformWindow>> open_window(WindowId id, WindowParams params) = 0;
  virtual WindowAppearance window_appearance() = 0;

  virtual void open_url(std::string_view url) { (void)url; }
  // Stored-only callbacks: a platform keeps them, or drops them, and never calls them.
  virtual void set_stored_only_callback_a(std::function<void()> callback) { (void)callback; }
  virtual Result<void> register_url_scheme(std::string_view scheme);
  virtual void reveal_path(const std::filesystem::path& path) { (void)path; }
  virtual void open_with_system(const std::filesystem::path& path) { (void)path; }
  virtual oneshot::Receiver<Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
      PathPromptOptions options);
  virtual oneshot::Receiver<Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
      const std::filesystem::path& directory, std::optional<std::string_view> suggested_name);

  // The quit callback runs after the message loop ends, and when the desktop session ends; it
  // answers true once the application has shut down and the process may end at once.
  virtual void on_quit(std::function<bool()> callback) = 0;
  virtual void set_stored_only_callback_b(std::function<void()> callback) { (void)callback; }
  virtual void on_system_suspend(std::function<void()> callback) { (void)callback; }
  virtual void on_system_resume(std::function<void()> callback) { (void)callback; }
  virtual void on_app_menu_action(std::function<void(const Action&)> callback) { (void)callback; }
  virtual void set_stored_only_callback_c(std::function<void()> callback) { (void)callback; }
  virtual void set_stored_only_callback_d(std::function<void()> callback) { (void)callback; }
  virtual void on_keyboard_layout_change(std::function<void()> callback) { (void)callback; }

  virtual void set_menus(std::vector<Menu> menus) { (void)menus; }
  virtual std::vector<Menu> get_menus() { return {}; }
  virtual void set_dock_menu(std::vector<MenuItem> items) { (void)items; }
  // Runs the dock-menu entry at `index` through the app-menu action callback, later on the UI thread.
  virtual void post_app_menu_action(size_t index) { (void)index; }
  // Answers the entries the user removed from the jump list.
  virtual Task<std::vector<PathList>> update_jump_list(std::vector<MenuItem> items, std::vector<PathList> entries);

  virtual Result<std::unique_ptr<PowerRequestGuard>> create_power_request(std::string_view reason);
  virtual void set_app_identity(std::string_view app_id, std::string_view display_name) {
    (void)app_id, (void)display_name;
  }
  virtual void show_notification(SystemNotification notification) { (void)notification; }
  virtual void dismiss_notification(std::string_view id) { (void)id; }
  // Called with the notification's id and the chosen action's id (none for the body).
  virtual void on_notification_activated(std::function<void(std::string, std::optional<std::string>)> callback) {
    (void)callback;
  }

  virtual Result<std::filesystem::path> app_path() = 0;
  virtual Result<bool> unsupported_platform_query();
  virtual void set_cursor_style(CursorStyle style) = 0;
  virtual void hide_cursor() {}
  virtual bool is_cursor_visible() { return true; }
  virtual bool should_auto_hide_scrollbars() { return false; }

  virtual std::optional<ClipboardItem> read_from_clipboard() = 0;
  virtual void write_to_clipboard(ClipboardItem item) = 0;
  // What read_from_clipboard answers, as a result.
  virtual Result<std::optional<ClipboardItem>> read_clipboard_wrapped() { return read_from_clipboard(); }

  virtual Task<Result<void>> write_credentials(std::string url, std::string username, std::vector<uint8_t> secret);
  virtual Task<Result<std::optional<Credentials>>> read_credentials(std::string url);
  virtual Task<Result<void>> delete_credentials(std::string url);

  virtual std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() = 0;
  virtual std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() = 0;
};

}  // namespace vexa
