// Keyboard and pointer input as the platform hands it to a window: modifiers, keystrokes and the
// `PlatformInput` events. Positions are logical pixels relative to the window's client area.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexa/geometry.h"

namespace vexa {

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // the Windows key
  bool function = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
  bool any() const { return control || alt || shift || platform || function; }
  // The secondary modifier of shortcuts (control on Windows).
  bool secondary() const { return control; }
};

struct Keystroke {
  Modifiers modifiers;
  std::string key;                      // "enter", "a", "f5", "!"
  std::optional<std::string> key_char;  // what the key types, when it types something
  friend bool operator==(const Keystroke&, const Keystroke&) = default;

  // "ctrl-shift-a", "enter", "alt-f4": modifiers ctrl, alt, shift, win (platform), fn joined with
  // "-" before the key. Answers none for an empty key.
  static std::optional<Keystroke> parse(std::string_view text);
  std::string to_string() const;
};

enum class MouseButton : uint8_t { left, right, middle, navigate_back, navigate_forward };
enum class TouchPhase : uint8_t { started, moved, ended };

struct ScrollDelta {
  enum class Unit : uint8_t { pixels, lines } unit = Unit::lines;
  PointF delta;
  friend bool operator==(const ScrollDelta&, const ScrollDelta&) = default;
};

struct KeyDownEvent {
  Keystroke keystroke;
  bool is_held = false;                 // auto-repeat
  bool prefer_character_input = false;  // AltGr and dead keys: let the text input have it
};

struct KeyUpEvent {
  Keystroke keystroke;
};

struct ModifiersChangedEvent {
  Modifiers modifiers;
  bool capslock = false;
};

struct MouseDownEvent {
  MouseButton button = MouseButton::left;
  PointF position;
  Modifiers modifiers;
  uint32_t click_count = 1;
  bool first_mouse = false;
};

struct MouseUpEvent {
  MouseButton button = MouseButton::left;
  PointF position;
  Modifiers modifiers;
  uint32_t click_count = 1;
};

struct MouseMoveEvent {
  std::optional<MouseButton> pressed_button;
  PointF position;
  Modifiers modifiers;
};

// The pointer left the window (the window's hover ended); hands hovered elements their leave.
struct MouseExitEvent {
  PointF position;
  Modifiers modifiers;
};

struct ScrollWheelEvent {
  PointF position;
  ScrollDelta delta;
  Modifiers modifiers;
  TouchPhase touch_phase = TouchPhase::moved;
};

struct PinchEvent {
  PointF position;
  float delta = 0;  // relative scale change
  Modifiers modifiers;
  TouchPhase phase = TouchPhase::moved;
};

struct FileDropEvent {
  enum class Kind : uint8_t { entered, pending, submit, exited } kind = Kind::entered;
  PointF position;
  std::vector<std::filesystem::path> paths;  // entered only
};

using PlatformInput = std::variant<KeyDownEvent, KeyUpEvent, ModifiersChangedEvent, MouseDownEvent, MouseUpEvent,
                                   MouseMoveEvent, MouseExitEvent, ScrollWheelEvent, PinchEvent, FileDropEvent>;

// Where a pointer event is, when it has a position.
std::optional<PointF> event_position(const PlatformInput& event);

}  // namespace vexa
