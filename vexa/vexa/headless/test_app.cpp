// The headless test driver.
#include "vexa/headless/test_app.h"

#include <fmt/format.h>

namespace vexa::headless {

// platform_ is declared before app_, so it is built first and the App is constructed around that
// same platform.
TestApp::TestApp(TestDispatcher::Mode mode)
    : platform_(std::make_shared<HeadlessPlatform>(mode)), app_(std::make_unique<App>(platform_)) {
  // Tests find what they click and read by the drawn elements' records.
  app_->set_records_elements(true);
}

TestApp::~TestApp() {
  // The App is shut down and then destroyed here, explicitly, while platform_ still exists.
  app_->shutdown();
  app_.reset();
}

void TestApp::run_until_parked() {
  // Each round drains queued work, then draws every dirty window. Drawing can queue more work, so
  // rounds repeat. The 1000-round cap ends the loop even if some window turns dirty on every
  // frame.
  for (int round = 0; round < 1000; ++round) {
    dispatcher().run_until_parked();
    bool drew = false;
    for (auto* w : platform_->windows()) {
      Window* window = app_->window(w->id());
      if (window && window->is_dirty()) {
        w->simulate_frame();
        drew = true;
      }
    }
    // The loop finishes only when a round drew nothing and the main-thread queue is still empty. A
    // frame that queued main-thread work forces another round.
    if (!drew && dispatcher().main_receiver().is_empty()) return;
  }
}

void TestApp::advance_clock(std::chrono::nanoseconds by) {
  dispatcher().advance_clock(by);
  // Timers that the clock move made due are queued by the dispatcher, so draining here runs them
  // and draws what they changed.
  run_until_parked();
}

Result<WindowId> TestApp::open_window(WindowOptions options, const std::function<AnyView(Window&, App&)>& build) {
  auto id = app_->open_window(std::move(options), build);
  run_until_parked();
  return id;
}

void TestApp::move_mouse(WindowId window, PointF position) {
  HeadlessWindow* w = platform_window(window);
  if (!w) return;
  w->simulate_input(MouseMoveEvent{std::nullopt, position, {}});
  run_until_parked();
}

void TestApp::click_at(WindowId window, PointF position, MouseButton button, Modifiers modifiers) {
  HeadlessWindow* w = platform_window(window);
  if (!w) return;
  // The move, press and release are drained one at a time. That way hover state is set before the
  // press, and each handler finishes before the next event arrives.
  w->simulate_input(MouseMoveEvent{std::nullopt, position, modifiers});
  run_until_parked();
  w->simulate_input(MouseDownEvent{button, position, modifiers, 1, false});
  run_until_parked();
  // The window is looked up again because the press handler may have closed it; in that case the
  // release is skipped.
  if ((w = platform_window(window))) w->simulate_input(MouseUpEvent{button, position, modifiers, 1});
  run_until_parked();
}

bool TestApp::click(WindowId window, std::string_view id) {
  auto element = find_element(window, id);
  if (!element) return false;
  // Clicks the centre of the bounds recorded at the last drawn frame, with the left button and no
  // modifiers.
  click_at(window, element->bounds.center());
  return true;
}

bool TestApp::type_text(WindowId window, std::string_view text) {
  HeadlessWindow* w = platform_window(window);
  if (!w) return false;
  bool typed = w->simulate_typed_text(text);
  run_until_parked();
  return typed;
}

bool TestApp::type_into(WindowId window, std::string_view id, std::string_view text) {
  if (!click(window, id)) return false;
  return type_text(window, text);
}

void TestApp::press_keys(WindowId window, std::string_view keystrokes) {
  while (!keystrokes.empty()) {
    // Splits on each single space. For "ctrl-a enter", the first pass takes "ctrl-a" and leaves
    // "enter"; the second finds no space and empties the view, which ends the loop.
    size_t space = keystrokes.find(' ');
    std::string_view one = keystrokes.substr(0, space);
    keystrokes = space == std::string_view::npos ? std::string_view() : keystrokes.substr(space + 1);
    auto k = Keystroke::parse(one);
    // A token that Keystroke::parse rejects is skipped silently, and the keys around it are still
    // pressed.
    if (!k) continue;
    // Only keys without control, alt or platform get a key_char. For example, "shift-c" yields "C"
    // and "ctrl-a" yields none.
    if (!k->modifiers.control && !k->modifiers.alt && !k->modifiers.platform) {
      if (k->key.size() == 1) {
        char c = k->key[0];
        // A US layout for letters: shift types the capital.
        if (k->modifiers.shift && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        k->key_char = std::string(1, c);
      } else if (k->key == "space") {
        k->key_char = " ";
      }
    }
    HeadlessWindow* w = platform_window(window);
    if (!w) return;
    // The down, the optional typed text and the up are each drained before the next step. The up
    // is sent even when the down was consumed.
    bool consumed = w->simulate_input(KeyDownEvent{*k, false, false});
    run_until_parked();
    // A key nobody consumed that types something reaches the focused input as text.
    if (!consumed && k->key_char && (w = platform_window(window))) {
      w->simulate_typed_text(*k->key_char);
      run_until_parked();
    }
    if ((w = platform_window(window))) w->simulate_input(KeyUpEvent{*k});
    run_until_parked();
  }
}

std::optional<ElementRecord> TestApp::find_element(WindowId window, std::string_view id) {
  Window* w = app_->window(window);
  if (!w) return std::nullopt;
  for (const auto& e : w->rendered_elements()) {
    // Records are scanned in drawn order; if several share the id, the first wins and a copy is
    // returned.
    if (e.id == id) return e;
  }
  return std::nullopt;
}

std::string TestApp::element_tree(WindowId window) {
  Window* w = app_->window(window);
  if (!w) return {};
  std::string out;
  for (const auto& e : w->rendered_elements()) {
    out += std::string(e.depth * 2, ' ');
    out += e.kind;
    if (!e.id.empty()) out += "#" + e.id;
    if (!e.text.empty()) out += fmt::format(" \"{}\"", e.text);
    if (!e.path.empty()) out += " " + e.path;
    if (e.image) out += fmt::format(" image {}", *e.image);
    out += fmt::format(" ({}, {}, {} × {})", e.bounds.origin.x, e.bounds.origin.y, e.bounds.size.width, e.bounds.size.height);
    if (e.disabled) out += " disabled";
    out += "\n";
  }
  return out;
}

const Scene& TestApp::scene(WindowId window) {
  // A shared empty scene lets an unknown window still yield a valid reference.
  static const Scene empty;
  Window* w = app_->window(window);
  return w ? w->rendered_scene() : empty;
}

}  // namespace vexa::headless
