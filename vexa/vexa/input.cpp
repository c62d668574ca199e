// Keystroke text forms and event helpers.
#include "vexa/input.h"

namespace vexa {

// Peels known modifier words off the front, one per dash, and stops at the first word it does not
// know, so "ctrl-shift-a" sets control and shift with key "a", while "foo-a" keeps "foo-a" whole
// as the key.
std::optional<Keystroke> Keystroke::parse(std::string_view text) {
  Keystroke k;
  while (true) {
    size_t dash = text.find('-');
    // A trailing "-" is the minus key itself ("ctrl--").
    if (dash == std::string_view::npos || dash + 1 >= text.size()) break;
    std::string_view part = text.substr(0, dash);
    if (part == "ctrl") k.modifiers.control = true;
    else if (part == "alt") k.modifiers.alt = true;
    else if (part == "shift") k.modifiers.shift = true;
    else if (part == "win" || part == "platform") k.modifiers.platform = true;
    else if (part == "fn") k.modifiers.function = true;
    else break;
    text.remove_prefix(dash + 1);
  }
  // Only an empty input ends here.
  if (text.empty()) return std::nullopt;
  k.key = std::string(text);
  return k;
}

// Writes the modifiers in a fixed order, and writes platform as "win", which parse reads back.
std::string Keystroke::to_string() const {
  std::string s;
  if (modifiers.control) s += "ctrl-";
  if (modifiers.alt) s += "alt-";
  if (modifiers.shift) s += "shift-";
  if (modifiers.platform) s += "win-";
  if (modifiers.function) s += "fn-";
  return s + key;
}

std::optional<PointF> event_position(const PlatformInput& event) {
  return std::visit(
      [](const auto& e) -> std::optional<PointF> {
        // Picks alternatives that have a position member; key, key-up and modifier events have
        // none.
        if constexpr (requires { e.position; }) {
          return e.position;
        } else {
          return std::nullopt;
        }
      },
      event);
}

}  // namespace vexa
