// Keyboard input: keystrokes built from the real US layout and from recorded layouts the test
// machine cannot load, and real key input typed into a window with a text-input handler.
#include <windows.h>

#include <gtest/gtest.h>

#include "input_test_support.h"

namespace vexa::windows::testing {
namespace {

// Builds a key message lParam: the layout's scan code in bits 16 to 23 and a repeat count of 1 in
// the low word. A key up also gets the previous-state and transition bits 30 and 31. For a scan
// code s, a down is (s << 16) | 1 and an up adds 0xC0000000.
LPARAM key_lparam(UINT vk, bool up = false) {
  LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  return (scan << 16) | (up ? static_cast<LPARAM>(0xC0000000u) : 0) | 1;
}

// Sets the thread's keyboard state to exactly these keys down.
void hold_keys(std::initializer_list<int> keys) {
  // Zero-filled, so every key not listed is up and every toggle, Caps Lock included, is off; 0x80
  // is the down bit.
  BYTE state[256]{};
  for (int vk : keys) state[vk] = 0x80;
  // SetKeyboardState changes only the calling thread's key state, the one GetKeyState reports on
  // this thread.
  SetKeyboardState(state);
}

// ---- keystrokes on the real US layout -------------------------------------------------------------------

TEST(Keystrokes, UsLayout) {
  // prefer_text is the expected prefer_character_input of the built keystroke.
  struct Case {
    const char* name;
    UINT vk;
    std::initializer_list<int> held;
    Modifiers modifiers;
    std::optional<Keystroke> expected;
    bool prefer_text;
  };
  const Modifiers none{}, shift{.shift = true}, ctrl{.control = true};
  // Shift folds into the character only where it makes a different symbol: Shift+1 becomes key "!"
  // with no modifiers, while Shift+A keeps shift, key "a" and character "A". Ctrl+A, Enter, Escape
  // and F13 to F24 carry no character, space carries " ", and the left-hand modifier codes build
  // nothing.
  const Case cases[] = {
      {"a", 'A', {}, none, Keystroke{none, "a", "a"}, false},
      {"shift+a", 'A', {VK_SHIFT}, shift, Keystroke{shift, "a", "A"}, false},
      {"shift+1", '1', {VK_SHIFT}, shift, Keystroke{none, "!", "!"}, false},
      {"shift+slash", VK_OEM_2, {VK_SHIFT}, shift, Keystroke{none, "?", "?"}, false},
      {"ctrl+a", 'A', {VK_CONTROL}, ctrl, Keystroke{ctrl, "a", std::nullopt}, false},
      {"enter", VK_RETURN, {}, none, Keystroke{none, "enter", std::nullopt}, false},
      {"escape", VK_ESCAPE, {}, none, Keystroke{none, "escape", std::nullopt}, false},
      {"space", VK_SPACE, {}, none, Keystroke{none, "space", " "}, false},
      {"f13", VK_F13, {}, none, Keystroke{none, "f13", std::nullopt}, false},
      {"f24", VK_F24, {}, none, Keystroke{none, "f24", std::nullopt}, false},
      {"left shift code", VK_LSHIFT, {}, none, std::nullopt, false},
      {"left control code", VK_LCONTROL, {}, none, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The held keys mirror the modifiers passed, so the thread's key state agrees with the
    // Modifiers argument.
    hold_keys(c.held);
    auto built = build_keystroke(system_key_translator(), c.vk, key_lparam(c.vk), c.modifiers);
    // Asserted rather than expected, so a missing keystroke stops the test before the optional is
    // dereferenced below.
    ASSERT_EQ(built.has_value(), c.expected.has_value()) << c.name;
    if (!built) continue;
    EXPECT_EQ(built->keystroke, *c.expected) << c.name << ": " << built->keystroke.to_string();
    EXPECT_EQ(built->prefer_character_input, c.prefer_text) << c.name;
  }
  // Clears the held keys so no later test starts with Shift or Ctrl down.
  hold_keys({});
}

// ---- keystrokes on recorded layouts ------------------------------------------------------------------

TEST(Keystrokes, RecordedLayouts) {
  // A German layout: AltGr (Ctrl+Alt) with Q types the at sign; with E nothing else than e.
  RecordedLayout german;
  // Ctrl, Alt and right Alt down together is the AltGr state these answers are recorded under.
  german.held[VK_CONTROL] = german.held[VK_MENU] = german.held[VK_RMENU] = 0x80;
  // Q answers '@' and 'q' for the two settings of the first flag, while X answers 'x' for both;
  // that difference is what the two prefer_character_input checks below turn on.
  german.to_unicode_answers[{'Q', true, false}] = {1, L"@"};
  german.to_unicode_answers[{'Q', false, false}] = {1, L"q"};
  german.to_unicode_answers[{'X', true, false}] = {1, L"x"};
  german.to_unicode_answers[{'X', false, false}] = {1, L"x"};
  german.chars = {{'Q', 'Q'}, {'X', 'X'}};
  const Modifiers altgr{.control = true, .alt = true};

  // AltGr+Q keeps its modifiers, is named by the plain "q" and types "@".
  auto at = build_keystroke(german, 'Q', 0, altgr);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->keystroke, (Keystroke{altgr, "q", "@"}));
  EXPECT_TRUE(at->prefer_character_input) << "AltGr that types another character is text";

  auto same = build_keystroke(german, 'X', 0, altgr);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->keystroke, (Keystroke{altgr, "x", "x"}));
  EXPECT_FALSE(same->prefer_character_input) << "Ctrl+Alt typing the same character is a shortcut";

  // A French layout: the circumflex is a dead key; its key name keeps only the low 16 bits.
  RecordedLayout french;
  // A count of -1 is how ToUnicode reports a dead key.
  french.to_unicode_answers[{VK_OEM_6, false, false}] = {-1, L"^"};
  // The high bit is how MapVirtualKey's character mapping flags a dead key; cut to the low 16
  // bits, 0x8000005E leaves the '^' the key is named by.
  french.chars = {{VK_OEM_6, 0x8000005E}};
  auto dead = build_keystroke(french, VK_OEM_6, 0, {});
  ASSERT_TRUE(dead);
  EXPECT_EQ(dead->keystroke, (Keystroke{{}, "^", "^"}));
  // A dead key counts as text even with no modifiers.
  EXPECT_TRUE(dead->prefer_character_input);

  // A key that types an undecodable lone surrogate keeps its name and loses its character.
  RecordedLayout broken;
  broken.to_unicode_answers[{'B', false, false}] = {1, std::wstring(1, static_cast<wchar_t>(0xD800))};
  broken.chars = {{'B', 'B'}};
  auto lone = build_keystroke(broken, 'B', 0, {});
  ASSERT_TRUE(lone);
  EXPECT_EQ(lone->keystroke, (Keystroke{{}, "b", std::nullopt}));

  // A shifted digit that types nothing builds no keystroke; a key with no character neither.
  RecordedLayout empty;
  // Nothing is recorded for either key, so neither has anything to build a keystroke from.
  EXPECT_FALSE(build_keystroke(empty, '1', 0, Modifiers{.shift = true}));
  EXPECT_FALSE(build_keystroke(empty, 'Z', 0, {}));
}

// ---- real key input ------------------------------------------------------------------------------------

class KeyboardInput : public InputFixture {
 protected:
  // Resets the thread's key state before the base teardown, so keys a test left held do not reach
  // the next test.
  void TearDown() override {
    hold_keys({});
    InputFixture::TearDown();
  }
};

// press_chord presses and then releases its keys. Shift alone must give one modifiers-changed
// event going down and one coming up, and no key events.
TEST_F(KeyboardInput, ShiftAloneGivesOneModifiersEventEachWay) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  press_chord({VK_SHIFT});
  ASSERT_TRUE(settle_input());
  auto changes = events_of<ModifiersChangedEvent>();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].modifiers.shift);
  EXPECT_FALSE(changes[1].modifiers.shift);
  EXPECT_TRUE(events_of<KeyDownEvent>().empty());
  EXPECT_TRUE(events_of<KeyUpEvent>().empty());
}

// Each press toggles Caps Lock; the machine's starting toggle is unknown, so the two events are
// compared with each other instead of with fixed values.
TEST_F(KeyboardInput, CapsLockTwiceReportsOnThenOff) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  press_chord({VK_CAPITAL});
  press_chord({VK_CAPITAL});
  ASSERT_TRUE(settle_input());
  auto changes = events_of<ModifiersChangedEvent>();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_NE(changes[0].capslock, changes[1].capslock);
}

// Key downs go to the input callback first. A consumed one types nothing, and an unconsumed one
// reaches the text input as a replace.
TEST_F(KeyboardInput, TypingReachesTheTextInput) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  std::vector<RecordingInputHandler::Call> calls;
  window->set_input_handler(std::make_unique<RecordingInputHandler>(&calls));
  // The application takes B as a shortcut and lets A and Shift+1 through to the text.
  consume = [](const PlatformInput& e) {
    auto* down = std::get_if<KeyDownEvent>(&e);
    // Only the key-down named "b" is consumed; key ups and every other key go on.
    return down && down->keystroke.key == "b";
  };
  press_chord({'A'});
  press_chord({'B'});
  press_chord({VK_SHIFT, '1'});
  press_chord({VK_RETURN});
  // Waits for Enter's down and at least four key ups, then settles so late character messages are
  // in before the checks.
  ASSERT_TRUE(pump_input_until([&] {
    auto downs = events_of<KeyDownEvent>();
    return !downs.empty() && downs.back().keystroke.key == "enter" && events_of<KeyUpEvent>().size() >= 4;
  }));
  ASSERT_TRUE(settle_input());
  std::vector<std::string> typed;
  for (const auto& c : calls) typed.push_back(c.kind + ":" + c.text);
  EXPECT_EQ(typed, (std::vector<std::string>{"replace:a", "replace:!"})) << "B was consumed; Enter types nothing";
  std::vector<std::string> keys;
  for (const auto& d : events_of<KeyDownEvent>()) keys.push_back(d.keystroke.to_string());
  // Shift gives no key-down event of its own, and Shift+1 appears as "!".
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "!", "enter"}));
  auto downs = events_of<KeyDownEvent>();
  // A first press is not a repeat.
  EXPECT_FALSE(downs[0].is_held);
}

// Keys that arrive while foreground tasks overrun their budget must still reach the text before
// Enter is handled.
TEST_F(KeyboardInput, BurstTypedWhileTasksRunLateReachesTheTextBeforeEnter) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  std::vector<RecordingInputHandler::Call> calls;
  window->set_input_handler(std::make_unique<RecordingInputHandler>(&calls));
  // What the text held when Enter arrived, as a sign-in form would read it.
  std::optional<size_t> typed_at_enter;
  consume = [&](const PlatformInput& e) {
    auto* down = std::get_if<KeyDownEvent>(&e);
    if (!down || down->keystroke.key != "enter") return false;
    // Four calls when Enter arrives means D, E, M and O were all typed first.
    typed_at_enter = calls.size();
    return true;
  };
  // The keys arrive together while the main thread's tasks overrun their budget, so the task pump
  // takes the waiting input itself.
  auto now = std::chrono::steady_clock::time_point{};
  // The fake clock starts at the epoch and this task moves it 20ms forward, which is the overrun;
  // the empty task after it stays queued behind it.
  platform->foreground_executor().dispatch([&] { now += 20ms; });
  platform->foreground_executor().dispatch([] {});
  // A pointer move after the keys marks the burst's end: input keeps its order, so once the move is
  // queued every key before it is too. It goes to a point where the pointer is not, so it is a move.
  POINT cursor{};
  GetCursorPos(&cursor);
  ScreenToClient(hwnd, &cursor);
  // Moving to the pointer's own position would make no move, so the marker switches to (30, 20)
  // when the pointer already sits at (20, 20).
  const POINT marker = cursor.x == 20 && cursor.y == 20 ? POINT{30, 20} : POINT{20, 20};
  INPUT burst[] = {key_input('D', false), key_input('D', true), key_input('E', false), key_input('E', true),
                   key_input('M', false), key_input('M', true), key_input('O', false), key_input('O', true),
                   key_input(VK_RETURN, false), key_input(VK_RETURN, true), pointer_move_input(hwnd, marker)};
  // SendInput returns how many events it inserted, so a short count means the burst did not all go
  // in.
  ASSERT_EQ(SendInput(static_cast<UINT>(std::size(burst)), burst, sizeof(INPUT)), std::size(burst));
  // Waits, taking nothing, until the burst is queued.
  MSG last;
  // PM_NOREMOVE leaves the move in the queue, so the task pump still finds every event of the
  // burst.
  ASSERT_TRUE(pump_until_queued([&] { return PeekMessageW(&last, hwnd, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_NOREMOVE) != 0; }))
      << "the burst never reached the window's queue";
  // The pump reads the fake clock, so the 20ms task is what makes it overrun.
  run_foreground_tasks(*platform->state(), [&] { return now; });
  ASSERT_TRUE(typed_at_enter.has_value()) << "Enter was taken by the task pump";
  EXPECT_EQ(*typed_at_enter, 4u) << "every character typed before Enter reached the text first";
  ASSERT_TRUE(settle_input());
  // Enter types nothing, so settling adds no call.
  EXPECT_EQ(calls.size(), 4u);
}

// Two downs with no up between them make the second an auto-repeat, which must be reported as
// held; the up ends the wait.
TEST_F(KeyboardInput, RepeatedKeyIsHeld) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  INPUT repeat[3] = {key_input('C', false), key_input('C', false), key_input('C', true)};
  SendInput(3, repeat, sizeof(INPUT));
  ASSERT_TRUE(pump_input_until([&] { return !events_of<KeyUpEvent>().empty(); }));
  auto downs = events_of<KeyDownEvent>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_FALSE(downs[0].is_held);
  EXPECT_TRUE(downs[1].is_held);
}

// Each WM_CHAR unit is sent as its own message. A high surrogate is held until the next unit and
// joined with a following low surrogate into one character; anything else drops it. A lone low
// surrogate and control characters reach no text.
TEST_F(KeyboardInput, CharactersAndSurrogates) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  std::vector<RecordingInputHandler::Call> calls;
  window->set_input_handler(std::make_unique<RecordingInputHandler>(&calls));
  struct Case {
    const char* name;
    std::vector<wchar_t> units;
    std::vector<std::string> texts;  // what reaches the text input
    LRESULT last_answer;
  };
  // The rows run in order on one window, and none ends with a high surrogate waiting, so no row
  // leaks into the next.
  const Case cases[] = {
      {"emoji pair", {0xD83D, 0xDE00}, {"\xF0\x9F\x98\x80"}, 0},
      {"plain letter", {L'x'}, {"x"}, 0},
      {"lone low surrogate", {0xDC00}, {}, 1},  // DefWindowProcW answers it
      {"high then letter", {0xD83D, L'y'}, {"y"}, 0},
      {"control character", {0x08}, {}, 1},
  };
  for (const auto& c : cases) {
    calls.clear();
    LRESULT last = -1;
    // lParam 1 is a repeat count of one.
    for (wchar_t u : c.units) last = SendMessageW(hwnd, WM_CHAR, u, 1);
    std::vector<std::string> texts;
    for (const auto& call : calls) texts.push_back(call.text);
    EXPECT_EQ(texts, c.texts) << c.name;
    // DefWindowProcW answers WM_CHAR with 0 as well; only the handled ones are sure to be 0.
    if (c.last_answer == 0) {
      EXPECT_EQ(last, 0) << c.name;
    }
  }
}

// The modifier path reports a modifiers-changed event only when the message's key changes the
// state. Repeats, a second up, and a Control up with Control not held report nothing.
TEST_F(KeyboardInput, ModifierKeyMessagesReportOnlyWhatChanged) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  WindowsWindowState& state = *window->state();
  // Bit 30 marks the key as already down, which is what makes the next two downs repeats.
  const LPARAM repeat = 1 << 30;
  struct Step {
    const char* name;
    std::initializer_list<int> held;  // the keyboard state while the message is handled
    UINT message;
    UINT vk;
    LPARAM extra;
    std::optional<bool> shift;  // the modifiers-changed event's shift, or no event
  };
  // The steps share one window and one key state. Shift is up again when the left-shift step runs,
  // and even with shift held there it gives no event of any kind.
  const Step steps[] = {
      {"shift goes down", {VK_SHIFT}, WM_VEXA_KEYDOWN_PREDISPATCH, VK_SHIFT, 0, true},
      {"shift repeats", {VK_SHIFT}, WM_VEXA_KEYDOWN_PREDISPATCH, VK_SHIFT, repeat, std::nullopt},
      {"shift repeats again", {VK_SHIFT}, WM_VEXA_KEYDOWN_PREDISPATCH, VK_SHIFT, repeat, std::nullopt},
      {"a control message with no control held", {VK_SHIFT}, WM_KEYUP, VK_CONTROL, 0, std::nullopt},
      {"shift comes up", {}, WM_KEYUP, VK_SHIFT, 0, false},
      {"a second shift up", {}, WM_KEYUP, VK_SHIFT, 0, std::nullopt},
      {"left shift takes the general path", {VK_SHIFT, VK_LSHIFT}, WM_VEXA_KEYDOWN_PREDISPATCH, VK_LSHIFT, 0,
       std::nullopt},
  };
  for (const auto& step : steps) {
    events.clear();
    hold_keys(step.held);
    // Key ups get the up bits in their lParam, and the repeat steps add bit 30.
    SendMessageW(state.hwnd, step.message, step.vk, key_lparam(step.vk, step.message == WM_KEYUP) | step.extra);
    auto changes = events_of<ModifiersChangedEvent>();
    // Equal counts mean no key-down or key-up event was emitted alongside.
    EXPECT_EQ(events.size(), changes.size()) << step.name << ": nothing but modifier changes";
    if (step.shift) {
      ASSERT_EQ(changes.size(), 1u) << step.name;
      EXPECT_EQ(changes[0].modifiers.shift, *step.shift) << step.name;
    } else {
      EXPECT_TRUE(changes.empty()) << step.name;
    }
  }
}

// Each key handler is called directly. It answers 0 when the input callback consumed the event,
// and 1 when the event was not consumed, no callback was set or no event was built. The system key
// up is the exception: it answers 0 for any event it delivers and leaves the message to the system
// when it has no callback or no event.
TEST_F(KeyboardInput, KeyMessageAnswersAndWhatGoesToTheSystem) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  WindowsWindowState& state = *window->state();
  using Handler = std::optional<LRESULT> (*)(WindowsWindowState&, WPARAM, LPARAM);
  const std::optional<LRESULT> to_system = std::nullopt;
  struct Case {
    const char* name;
    Handler handler;
    UINT vk;
    bool up;
    bool callback;
    bool consume;
    std::optional<LRESULT> answer;
  };
  const Case cases[] = {
      {"key down consumed", handle_key_down_message, 'A', false, true, true, 0},
      {"key down not consumed", handle_key_down_message, 'A', false, true, false, 1},
      {"key down without a callback", handle_key_down_message, 'A', false, false, true, 1},
      {"key down that builds no event", handle_key_down_message, VK_PACKET, false, true, true, 1},
      {"key up consumed", handle_key_up, 'A', true, true, true, 0},
      {"key up not consumed", handle_key_up, 'A', true, true, false, 1},
      {"key up without a callback", handle_key_up, 'A', true, false, true, 1},
      {"system key up consumed", handle_sys_key_up, VK_F10, true, true, true, 0},
      {"system key up not consumed is still taken", handle_sys_key_up, VK_F10, true, true, false, 0},
      {"system key up without a callback", handle_sys_key_up, VK_F10, true, false, true, to_system},
      {"system key up that builds no event", handle_sys_key_up, VK_PACKET, true, true, true, to_system},
  };
  // With nothing held, every row builds a plain, unmodified event.
  hold_keys({});
  for (const auto& c : cases) {
    events.clear();
    // Captures the row by reference; the row lives in cases for the whole loop.
    consume = [&](const PlatformInput&) { return c.consume; };
    // Removing the callback is how a row runs without one; the callback is put back at the end of
    // the row.
    if (!c.callback) window->on_input(nullptr);
    EXPECT_EQ(c.handler(state, c.vk, key_lparam(c.vk, c.up)), c.answer) << c.name;
    // VK_PACKET builds no event, so only rows with a callback and a real key expect exactly one.
    EXPECT_EQ(events.size(), c.callback && c.vk != VK_PACKET ? 1u : 0u) << c.name;
    if (!c.callback) {
      // Restores a callback that records each event and answers with consume, so later rows record
      // again.
      window->on_input([this](PlatformInput event) {
        events.push_back(event);
        return consume(event);
      });
    }
  }
}

// A window opened without a recording callback answers 1 for key down and key up. WM_CHAR is still
// answered 0 although no text input is set.
TEST_F(KeyboardInput, WithoutCallbackKeysAnswerOne) {
  WindowsWindow* window = open(params(on_screen({200, 150})));
  ASSERT_TRUE(window);
  HWND h = window->state()->hwnd;
  EXPECT_EQ(SendMessageW(h, WM_VEXA_KEYDOWN_PREDISPATCH, 'A', key_lparam('A')), 1);
  EXPECT_EQ(SendMessageW(h, WM_KEYUP, 'A', key_lparam('A', true)), 1);
  // Without a text input the character is still taken.
  EXPECT_EQ(SendMessageW(h, WM_CHAR, 'a', 1), 0);
}

}  // namespace
}  // namespace vexa::windows::testing
