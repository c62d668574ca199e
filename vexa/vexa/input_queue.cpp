// The window's input queue: what waits for a frame, in arrival order, and how it is handed back.
#include "vexa/input_queue.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace vexa {

std::optional<bool> InputQueue::take(const PlatformInput& event) {
  if (!waits()) return std::nullopt;
  // The system's keys are not the focus's: they go to the system at once.
  const auto* down = std::get_if<KeyDownEvent>(&event);
  if (down && is_system_key(down->keystroke)) return false;
  const auto* move = std::get_if<MouseMoveEvent>(&event);
  const bool acts_on_focus = down || std::holds_alternative<KeyUpEvent>(event) || std::holds_alternative<MouseDownEvent>(event) ||
                             std::holds_alternative<MouseUpEvent>(event) || (move && move->pressed_button);
  if (!acts_on_focus) return std::nullopt;
  text_for_key_ = down && down->keystroke.key_char;
  waiting_.push_back(event);
  // A key-down is left to the platform, which types it as ever (a dead key composes with the key
  // after it): its text waits behind it, and is dropped should the key be taken. An Alt shortcut
  // types nothing; left to the system, it would only beep.
  return !down || is_alt_shortcut(down->keystroke);
}

bool InputQueue::take(TypedText text) {
  if (!waits()) return false;
  text.of_key = text_for_key_ && text.kind == TypedText::Kind::replace;
  text_for_key_ = false;
  waiting_.push_back(std::move(text));
  return true;
}

bool InputQueue::frame_drawn() {
  hold_until_frame_ = false;
  if (focus_.pending()) {
    const auto click = std::ranges::find_if(waiting_, [](const WaitingInput& input) {
      const auto* event = std::get_if<PlatformInput>(&input);
      return event && std::holds_alternative<MouseDownEvent>(*event);
    });
    if (click != waiting_.end()) {
      // A click came before this frame: a walk that did not end in it ends here, and the click acts
      // now. The keys and text typed after the walk's key were meant for where it would have ended:
      // they go with it rather than act on the control it left.
      focus_.cancel_walk();
      const auto typed = std::remove_if(waiting_.begin(), click, [](const WaitingInput& input) {
        const auto* event = std::get_if<PlatformInput>(&input);
        return !event || std::holds_alternative<KeyDownEvent>(*event);
      });
      waiting_.erase(typed, click);
    }
  }
  return !waiting_.empty() && !focus_.pending() && !std::exchange(replay_scheduled_, true);
}

void InputQueue::replay(const std::function<bool(const WaitingInput&)>& act) {
  replay_scheduled_ = false;
  bool key_taken = false;
  while (!waiting_.empty() && !focus_.pending() && !hold_until_frame_) {
    const WaitingInput input = std::move(waiting_.front());
    waiting_.pop_front();
    if (waiting_.empty()) text_for_key_ = false;
    // Typed by a key that was taken where it acted now: it would never have been typed.
    if (const auto* text = std::get_if<TypedText>(&input); text && text->of_key && key_taken) continue;
    const bool taken = act(input);
    if (const auto* event = std::get_if<PlatformInput>(&input); event && std::holds_alternative<KeyDownEvent>(*event)) {
      key_taken = taken;
    }
  }
}

}  // namespace vexa
