// IME composition: the caret rules, and a real composition round trip through the system's input
// context into a recording text input.
#include <windows.h>
#include <imm.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "input_test_support.h"

namespace vexa::windows::testing {
namespace {

// The table pins the rounding of ime_caret_point: x is the scaled left edge and y the scaled top
// plus half the scaled height, truncated toward zero, with NaN read as 0. With origin (10, 20),
// size (2, 21) and scale 1.5, x is 15 and y is 30 plus 31 halved to 15, so 45.
TEST(ImeCaret, PointFromCaretBounds) {
  struct Case {
    const char* name;
    BoundsF caret;
    float scale;
    POINT expected;
  };
  // The fractions row shows the halving works on whole numbers: top 0.9 and height 3 must give 1,
  // where truncating the float sum 2.4 would give 2.
  const Case cases[] = {
      {"scale 1", {{10, 20}, {2, 18}}, 1, {10, 29}},
      {"height 21 at 1.5 is 31, half is 15", {{10, 20}, {2, 21}}, 1.5f, {15, 45}},
      {"fractions truncate", {{10.9f, 0.9f}, {1, 3}}, 1, {10, 1}},
      {"negative truncates toward zero", {{-3.7f, -2.5f}, {1, 3}}, 1, {-3, -1}},
      {"not a number is 0", {{std::nanf(""), 0}, {1, 0}}, 1, {0, 0}},
  };
  // Each row is checked on its own, and its name is streamed into the failure message so a failing
  // row names itself.
  for (const auto& c : cases) {
    POINT p = ime_caret_point(c.caret, c.scale);
    EXPECT_EQ(p.x, c.expected.x) << c.name;
    EXPECT_EQ(p.y, c.expected.y) << c.name;
  }
}

// composition_caret places the caret from the IME's cursor, the per-character attributes and the
// composition length. In these rows the cursor is kept when the attribute at its index is
// ATTR_INPUT. Otherwise the caret goes to the length, and that includes an empty attribute list
// and a cursor past the attributes.
TEST(ImeCaret, CaretInsideTheComposition) {
  const BYTE converted = ATTR_TARGET_CONVERTED;
  struct Case {
    const char* name;
    size_t cursor;
    std::vector<BYTE> attributes;
    size_t length;
    size_t expected;
  };
  // Worked rows: cursor 3 over input, input, converted, converted, input sits on converted text,
  // so the caret is the length 5. Cursor 4 over four converted characters and one input character
  // sits on input and stays 4.
  const Case cases[] = {
      {"typing at the cursor", 2, {ATTR_INPUT, ATTR_INPUT, ATTR_INPUT}, 3, 2},
      {"input just before the cursor", 3, {ATTR_INPUT, ATTR_INPUT, ATTR_INPUT}, 3, 3},
      {"converted around the cursor", 3, {ATTR_INPUT, ATTR_INPUT, converted, converted, ATTR_INPUT}, 5, 5},
      {"input after converted", 4, {converted, converted, converted, converted, ATTR_INPUT}, 5, 4},
      {"no attributes", 1, {}, 4, 4},
      {"cursor past the attributes", 9, {ATTR_INPUT}, 4, 4},
      {"cursor at 0 on converted", 0, {converted}, 1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(composition_caret(c.cursor, c.attributes, c.length), c.expected) << c.name;
}

// ---- the composition message's rules ------------------------------------------------------------------

// A composition as the input context would give it; remembers what was read.
struct FakeComposition final : CompositionReader {
  // Answer for GCS_RESULTSTR; nullopt makes that read fail, as in the unreadable-result rows.
  std::optional<std::wstring> result;
  // Answer for every kind other than GCS_RESULTSTR, so GCS_COMPSTR reads this.
  std::optional<std::wstring> composition;
  // -1 is what the unreadable-cursor row feeds in, and there the caret is expected at the
  // composition's end.
  LONG cursor = -1;
  std::vector<BYTE> attrs;
  // Kinds asked for, in order of asking; attributes() is not logged, so the table's read column
  // lists only string and cursor reads.
  std::vector<DWORD> read;

  std::optional<std::wstring> string(DWORD kind) override {
    read.push_back(kind);
    return kind == GCS_RESULTSTR ? result : composition;
  }
  LONG cursor_position() override {
    read.push_back(GCS_CURSORPOS);
    return cursor;
  }
  std::vector<BYTE> attributes() override { return attrs; }
};

// Renders a call in the form the table's calls column uses: "mark 'abc' 2..2" when a selected
// range is present, "replace 'ab'" when it is not.
std::string describe(const RecordingInputHandler::Call& call) {
  std::string out = call.kind + " '" + call.text + "'";
  if (call.selected) out += " " + std::to_string(call.selected->start) + ".." + std::to_string(call.selected->end);
  return out;
}

// apply_ime_composition answers 0 when it handled the message and nullopt when the message goes to
// the system. The rows show that strings are read before the text element is checked, so a missing
// element still leaves the string kind in the read log. Once a result has been typed, the message
// counts as handled even if the composition after it cannot be read.
TEST(ImeCompositionRules, Table) {
  const BYTE typing = ATTR_INPUT;
  const BYTE converted = ATTR_TARGET_CONVERTED;
  const std::optional<LRESULT> handled = 0;
  const std::optional<LRESULT> to_system = std::nullopt;
  struct Case {
    const char* name;
    LPARAM flags;
    bool text_element;
    std::optional<std::wstring> result;
    std::optional<std::wstring> composition;
    LONG cursor;
    std::vector<BYTE> attrs;
    std::optional<LRESULT> answer;
    std::vector<std::string> calls;
    // The GCS_ kinds the reader must have been asked for, in order; a read that should not happen
    // fails the row just as a wrong call does.
    std::vector<DWORD> read;
  };
  // Flags 0 is a cancel, which empties the marked text through a replace with ''. An empty
  // composition is marked without asking for the cursor. Without GCS_CURSORPOS the mark carries no
  // selection, and a cursor of -1 puts the caret at the composition's length.
  const Case cases[] = {
      {"cancel", 0, true, {}, {}, -1, {}, handled, {"replace ''"}, {}},
      {"cancel without a text element", 0, false, {}, {}, -1, {}, to_system, {}, {}},
      {"result", GCS_RESULTSTR, true, L"ab", {}, -1, {}, handled, {"replace 'ab'"}, {GCS_RESULTSTR}},
      {"unreadable result", GCS_RESULTSTR, true, std::nullopt, {}, -1, {}, to_system, {}, {GCS_RESULTSTR}},
      {"result without a text element leaves the composition unread", GCS_RESULTSTR | GCS_COMPSTR, false, L"ab", L"c",
       -1, {}, to_system, {}, {GCS_RESULTSTR}},
      {"result then the new composition", GCS_RESULTSTR | GCS_COMPSTR, true, L"ab", L"c", -1, {}, handled,
       {"replace 'ab'", "mark 'c'"}, {GCS_RESULTSTR, GCS_COMPSTR}},
      {"result in and the composition unreadable: typed once", GCS_RESULTSTR | GCS_COMPSTR, true, L"ab", std::nullopt,
       -1, {}, handled, {"replace 'ab'"}, {GCS_RESULTSTR, GCS_COMPSTR}},
      {"unreadable composition", GCS_COMPSTR, true, {}, std::nullopt, -1, {}, to_system, {}, {GCS_COMPSTR}},
      {"composition without a text element", GCS_COMPSTR, false, {}, L"abc", -1, {}, to_system, {}, {GCS_COMPSTR}},
      {"no cursor flag: no selection", GCS_COMPSTR, true, {}, L"abc", 1, {typing, typing, typing}, handled,
       {"mark 'abc'"}, {GCS_COMPSTR}},
      {"caret at the cursor while typing", GCS_COMPSTR | GCS_CURSORPOS, true, {}, L"abc", 2, {typing, typing, typing},
       handled, {"mark 'abc' 2..2"}, {GCS_COMPSTR, GCS_CURSORPOS}},
      {"converted text at the cursor: caret at the end", GCS_COMPSTR | GCS_CURSORPOS, true, {}, L"abcde", 3,
       {typing, typing, converted, converted, typing}, handled, {"mark 'abcde' 5..5"}, {GCS_COMPSTR, GCS_CURSORPOS}},
      {"unreadable cursor: caret at the end", GCS_COMPSTR | GCS_CURSORPOS, true, {}, L"abc", -1, {typing}, handled,
       {"mark 'abc' 3..3"}, {GCS_COMPSTR, GCS_CURSORPOS}},
      {"empty composition: the cursor is not asked", GCS_COMPSTR | GCS_CURSORPOS, true, {}, L"", 0, {}, handled,
       {"mark ''"}, {GCS_COMPSTR}},
      {"a lone surrogate becomes U+FFFD", GCS_RESULTSTR, true, std::wstring{L'a', static_cast<wchar_t>(0xD800)}, {}, -1,
       {}, handled, {"replace 'a\xEF\xBF\xBD'"}, {GCS_RESULTSTR}},
  };
  for (const auto& c : cases) {
    FakeComposition reader;
    reader.result = c.result;
    reader.composition = c.composition;
    reader.cursor = c.cursor;
    reader.attrs = c.attrs;
    std::vector<RecordingInputHandler::Call> calls;
    // An empty slot is how a row says there is no text element; apply_ime_composition gets the
    // slot itself, and the last check wants it holding the same handler state afterwards.
    std::unique_ptr<PlatformInputHandler> slot;
    if (c.text_element) slot = std::make_unique<RecordingInputHandler>(&calls);
    EXPECT_EQ(apply_ime_composition(slot, reader, c.flags), c.answer) << c.name;
    std::vector<std::string> seen;
    for (const auto& call : calls) seen.push_back(describe(call));
    EXPECT_EQ(seen, c.calls) << c.name;
    EXPECT_EQ(reader.read, c.read) << c.name;
    // A handler must be in the slot again after the call, and an empty slot must still be empty.
    EXPECT_EQ(slot != nullptr, c.text_element) << c.name << ": the handler is back in its slot";
  }
}

// A text element whose every call installs another handler in the window's slot: the one that ran
// stays.
class ReplacingInputHandler final : public PlatformInputHandler {
 public:
  // slot_ and calls_ are borrowed, so the caller's slot and counter must outlive this handler.
  ReplacingInputHandler(std::unique_ptr<PlatformInputHandler>* slot, int* calls) : slot_(slot), calls_(calls) {}
  // Every override answers through replace(), so any call the code under test makes bumps the
  // counter and overwrites the slot.
  std::optional<Utf16Range> selected_text_range() override { return replace(std::optional<Utf16Range>(Utf16Range{0, 0})); }
  std::optional<Utf16Range> marked_text_range() override { return replace(std::optional<Utf16Range>()); }
  std::optional<BoundsF> bounds_for_range(Utf16Range) override { return replace(std::optional<BoundsF>()); }
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view) override { replace(0); }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view, std::optional<Utf16Range>) override {
    replace(0);
  }
  void unmark_text() override { replace(0); }
  bool accepts_text_input() override { return replace(true); }

 private:
  // Returns its argument unchanged, so each override stays a single expression whatever its return
  // type.
  template <class T>
  T replace(T answer) {
    ++*calls_;
    *slot_ = std::make_unique<RecordingInputHandler>(&ignored_);
    return answer;
  }
  std::unique_ptr<PlatformInputHandler>* slot_;
  int* calls_;
  std::vector<RecordingInputHandler::Call> ignored_;
};

// With a result "a" and a new composition "b", the text element is called twice. Each of those
// calls puts a fresh handler in the slot, yet the slot must end up holding the handler that ran.
TEST(ImeCompositionRules, AHandlerInstalledDuringACallIsDropped) {
  FakeComposition reader;
  reader.result = L"a";
  reader.composition = L"b";
  int calls = 0;
  std::unique_ptr<PlatformInputHandler> slot;
  auto handler = std::make_unique<ReplacingInputHandler>(&slot, &calls);
  PlatformInputHandler* running = handler.get();
  slot = std::move(handler);
  EXPECT_EQ(apply_ime_composition(slot, reader, GCS_RESULTSTR | GCS_COMPSTR), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(slot.get(), running);
}

class ImeComposition : public InputFixture {};

// A composition string set through the real input context must arrive as a mark. The IME's
// candidate and composition windows must be placed from the text element's caret bounds.
// Completing the composition must end in a replace with the same text and with no key-down events.
TEST_F(ImeComposition, RealRoundTrip) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  std::vector<RecordingInputHandler::Call> calls;
  const BoundsF caret{{40, 30}, {2, 18}};
  // The caret bounds given here are the ones the expected window position below is computed from.
  window->set_input_handler(std::make_unique<RecordingInputHandler>(&calls, caret));
  // The context is released only after the completion, once nothing more is asked of it.
  HIMC context = ImmGetContext(hwnd);
  ASSERT_NE(context, nullptr);

  const std::wstring typed = L"\u304B\u306A";  // two kana
  // SCS_SETSTR takes the length in bytes, hence the size times sizeof(wchar_t); the const_cast
  // only fits the API's non-const parameter.
  ASSERT_TRUE(ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(typed.c_str()),
                                       static_cast<DWORD>(typed.size() * sizeof(wchar_t)), nullptr, 0));
  // The composition reaches the handler only through window messages, so the test pumps until the
  // first call arrives.
  ASSERT_TRUE(pump_input_until([&] { return !calls.empty(); }));
  EXPECT_EQ(calls.back().kind, "mark");
  EXPECT_EQ(calls.back().text, "\xE3\x81\x8B\xE3\x81\xAA");

  // The IME's windows sit at the vertical middle of the caret's left edge.
  POINT expected = ime_caret_point(caret, window->scale_factor());
  // Index 0 is the first candidate form, which must use CFS_CANDIDATEPOS at the computed point.
  CANDIDATEFORM candidate{};
  ASSERT_TRUE(ImmGetCandidateWindow(context, 0, &candidate));
  EXPECT_EQ(candidate.dwStyle, static_cast<DWORD>(CFS_CANDIDATEPOS));
  EXPECT_EQ(candidate.ptCurrentPos.x, expected.x);
  EXPECT_EQ(candidate.ptCurrentPos.y, expected.y);
  COMPOSITIONFORM composition{};
  ASSERT_TRUE(ImmGetCompositionWindow(context, &composition));
  EXPECT_EQ(composition.ptCurrentPos.x, expected.x);
  EXPECT_EQ(composition.ptCurrentPos.y, expected.y);

  calls.clear();
  ASSERT_TRUE(ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
  // The pump's result is not asserted; if no replace arrives, the checks below fail and show what
  // did arrive.
  pump_input_until([&] { return !calls.empty() && calls.back().kind == "replace"; });
  ImmReleaseContext(hwnd, context);
  ASSERT_FALSE(calls.empty());
  // The system may empty the marked text first; the result is what stays.
  EXPECT_EQ(calls.back().kind, "replace");
  EXPECT_EQ(calls.back().text, "\xE3\x81\x8B\xE3\x81\xAA");
  // Committed text comes through the composition messages, not as key events.
  EXPECT_TRUE(events_of<KeyDownEvent>().empty());
}

// With no text element, WM_IME_STARTCOMPOSITION still answers 0 and the window still has an input
// context. Once a handler is set, WM_IME_COMPOSITION with lParam 0 is the table's cancel row, seen
// through the window.
TEST_F(ImeComposition, StartWithoutTextInputAndCancel) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_STARTCOMPOSITION, 0, 0), 0);
  // With a text element, a cancelled composition removes the marked text.
  HIMC context = ImmGetContext(hwnd);
  ASSERT_NE(context, nullptr);
  // Only the context's existence is checked here, so it is released right away.
  ImmReleaseContext(hwnd, context);
  std::vector<RecordingInputHandler::Call> calls;
  window->set_input_handler(std::make_unique<RecordingInputHandler>(&calls));
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_COMPOSITION, 0, 0), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "replace");
  EXPECT_EQ(calls[0].text, "") << "a cancelled composition removes the marked text";
}

// A frame whose text element has stopped taking text must turn the IME off. Doing so must commit
// the open composition as a replace and leave the window with no input context.
TEST_F(ImeComposition, DisablingCompletesTheComposition) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  // An empty frame callback is enough to let frames run, and the IME is switched on frames.
  window->on_request_frame([](RequestFrameOptions) {});
  std::vector<RecordingInputHandler::Call> calls;
  bool accepts = true;
  window->set_input_handler(std::make_unique<RecordingInputHandler>(&calls, BoundsF{{0, 0}, {1, 10}}, &accepts));
  // Invalidating and then calling UpdateWindow paints at once, and settle lets the frame's work
  // finish before the checks.
  auto frame = [&] {
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    ASSERT_TRUE(settle(*platform));
  };
  frame();
  ASSERT_TRUE(window->state()->ime_enabled);
  HIMC context = ImmGetContext(hwnd);
  ASSERT_NE(context, nullptr);
  const std::wstring typed = L"\u304B";
  ASSERT_TRUE(ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(typed.c_str()),
                                       static_cast<DWORD>(typed.size() * sizeof(wchar_t)), nullptr, 0));
  ImmReleaseContext(hwnd, context);
  ASSERT_TRUE(pump_input_until([&] { return !calls.empty(); }));
  // Settling before the clear keeps late messages of the first composition out of the calls
  // checked after disabling.
  ASSERT_TRUE(settle(*platform)) << "the rest of the composition's messages are handled";
  calls.clear();

  // The handler reads this flag through its pointer, so the next frame sees a text element that
  // takes no text.
  accepts = false;
  frame();
  EXPECT_FALSE(window->state()->ime_enabled);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().kind, "replace");
  EXPECT_EQ(calls.back().text, "\xE3\x81\x8B") << "the open composition is committed";
  // No release follows, because no context came back.
  EXPECT_EQ(ImmGetContext(hwnd), nullptr) << "the window has no input context any more";
}

// After every frame the IME must be on exactly when a text element exists and takes text. This is
// checked both through ime_enabled and through whether ImmGetContext returns a context.
TEST_F(ImeComposition, SwitchedAfterEachFrameByWhetherTheFocusedElementTakesText) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  window->on_request_frame([](RequestFrameOptions) {});
  WindowsWindowState& state = *window->state();
  // Sends the redraw message with the window's current validation number, giving each step one
  // frame before its checks.
  auto frame = [&] { SendMessageW(hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(state.validation_number), 0); };
  // Releases any context it got, so repeated probes leave none held.
  auto has_context = [&] {
    HIMC context = ImmGetContext(hwnd);
    if (context) ImmReleaseContext(hwnd, context);
    return context != nullptr;
  };
  std::vector<RecordingInputHandler::Call> calls;
  bool accepts = true;
  auto text_element = [&] {
    // Writes the handler straight into the window state, bypassing set_input_handler.
    state.input_handler = std::make_unique<RecordingInputHandler>(&calls, BoundsF{{0, 0}, {1, 10}}, &accepts);
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    bool enabled;
  };
  const Step steps[] = {
      {"no text element", [&] { state.input_handler.reset(); }, false},
      {"a text element that takes text", text_element, true},
      {"it stops taking text", [&] { accepts = false; }, false},
      {"it takes text again", [&] { accepts = true; }, true},
      {"the text element goes", [&] { state.input_handler.reset(); }, false},
  };
  // The steps run in order, and each one builds on the state the step before it left.
  for (const auto& step : steps) {
    step.change();
    frame();
    EXPECT_EQ(state.ime_enabled, step.enabled) << step.name;
    EXPECT_EQ(has_context(), step.enabled) << step.name;
  }

  // The last frame must ask the replacing handler exactly once whether it takes text. Its true
  // answer enables the IME, and the handler it installed while being asked must not stay in the
  // slot.
  int asked = 0;
  auto replacing = std::make_unique<ReplacingInputHandler>(&state.input_handler, &asked);
  PlatformInputHandler* running = replacing.get();
  state.input_handler = std::move(replacing);
  frame();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(state.ime_enabled);
  EXPECT_EQ(state.input_handler.get(), running) << "a handler installed while it was asked is dropped";
}

}  // namespace
}  // namespace vexa::windows::testing
