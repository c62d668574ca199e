// Drives an App on the headless platform the way staff would: click an element by id, type into
// an input, press keys; and reads back what the window shows (its element records and scene).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexa/app.h"
#include "vexa/headless/headless_platform.h"
#include "vexa/window.h"

namespace vexa::headless {

class TestApp {
 public:
  explicit TestApp(TestDispatcher::Mode mode = TestDispatcher::Mode::deterministic);
  ~TestApp();

  App& app() { return *app_; }
  HeadlessPlatform& platform() { return *platform_; }
  TestDispatcher& dispatcher() { return platform_->dispatcher(); }

  // Runs queued work and draws every window that asked for a frame, until nothing changes.
  void run_until_parked();
  void advance_clock(std::chrono::nanoseconds by);

  Result<WindowId> open_window(WindowOptions options, const std::function<AnyView(Window&, App&)>& build);
  Window* window(WindowId id) { return app_->window(id); }
  HeadlessWindow* platform_window(WindowId id) { return platform_->window(id); }

  // ---- acting ----
  // Moves the mouse to the centre of the element with `id`, presses and releases the left button.
  // False when no such element was drawn.
  bool click(WindowId window, std::string_view id);
  void click_at(WindowId window, PointF position, MouseButton button = MouseButton::left, Modifiers modifiers = {});
  void move_mouse(WindowId window, PointF position);
  // Clicks the element (to focus it) and types `text` into it.
  bool type_into(WindowId window, std::string_view id, std::string_view text);
  // Types into whatever input has focus; false when none has.
  bool type_text(WindowId window, std::string_view text);
  // Space-separated keystrokes ("ctrl-a backspace shift-c enter"), each pressed and released; a
  // one-character key (and "space") carries what it types as key_char — capital with shift for
  // letters — and, when no listener consumed it, reaches the focused input as text.
  void press_keys(WindowId window, std::string_view keystrokes);

  // ---- reading ----
  std::optional<ElementRecord> find_element(WindowId window, std::string_view id);
  // One line per element record, indented by depth: `kind#id "text" (x, y, w × h)`.
  std::string element_tree(WindowId window);
  const Scene& scene(WindowId window);

 private:
  std::shared_ptr<HeadlessPlatform> platform_;
  std::unique_ptr<App> app_;
};

}  // namespace vexa::headless
