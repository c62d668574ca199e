// A window's input queue: the one place that says input acts where the keys before it went.
//
// A Tab or an arrow is settled in the next frame, and a key that pressed something (Enter on a
// button) acts in the next frame too: what comes meanwhile (keys, their text, text without a key,
// IME compositions, clicks) waits here in arrival order and is handed back once that frame is
// drawn, each where what came before it left the focus. The system's keys never wait. A click
// waits behind a walk for the frame in hand only: a walk still going after it is cancelled, and
// with it the keys and text that came between the walk's key and the click, which were meant for
// wherever the walk would have ended, never for the control it left.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "vexa/window_focus.h"

namespace vexa {

class InputQueue {
 public:
  explicit InputQueue(WindowFocus& focus) : focus_(focus) {}

  // Input from the platform, while input waits: it joins the queue and the answer is whether the
  // platform is told it was consumed; none when it is handled now (nothing waits, or it is not input
  // that acts on the focus: a move without a button, a wheel). The system's keys are answered
  // "not consumed" and never reach the window.
  std::optional<bool> take(const PlatformInput& event);
  // Typed text: answers whether it waits.
  bool take(TypedText text);
  // Input waits: a navigation waits for its frame, a key pressed something, or input that came
  // meanwhile is still to be handed back (what comes after it waits behind it).
  bool waits() const { return focus_.pending() || hold_until_frame_ || !waiting_.empty(); }
  // A key pressed something: what comes after it waits for the next frame, which shows what the
  // press did (a panel that takes the focus), and acts there.
  void hold_until_frame() { hold_until_frame_ = true; }
  // The frame is drawn: answers whether what waits may now be handed back, from the loop (once).
  bool frame_drawn();
  // Hands what waits to `act` in order, until a navigation waits in its turn; `act` answers, for a
  // key-down, whether it was taken: the text it typed is dropped then, as it would never have been
  // typed.
  void replay(const std::function<bool(const WaitingInput&)>& act);

 private:
  WindowFocus& focus_;
  std::deque<WaitingInput> waiting_;
  bool text_for_key_ = false;  // the last to wait is a key-down whose text has not come yet
  bool replay_scheduled_ = false;
  bool hold_until_frame_ = false;
};

}  // namespace vexa
