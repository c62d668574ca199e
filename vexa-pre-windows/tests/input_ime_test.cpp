// IME composition: the caret rules, and a real composition round trip through the system's input
// context into a recording text input.
#include <windows.h>
#include <imm.h>

#include <gtest/gtest.h>

#include "input_test_support.h"

namespace vexa::windows::testing {
namespace {

TEST(ImeCaret, PointFromCaretBounds) {
  struct Case {
    const char* name;
    BoundsF caret;
    float scale;
    POINT expected;
  };
  const Case cases[] = {
      {"scale 1", {{10, 20}, {2, 18}}, 1, {10, 29}},
      {"height 21 at 1.5 is 31, half is 15", {{10, 20}, {2, 21}}, 1.5f, {15, 45}},
      {"fractions truncate", {{10.9f, 0.9f}, {1, 3}}, 1, {10, 1}},
      {"negative truncates toward zero", {{-3.7f, -2.5f}, {1, 3}}, 1, {-3, -1}},
      {"not a number is 0", {{std::nanf(""), 0}, {1, 0}}, 1, {0, 0}},
  };
  for (const auto& c : cases) {
    POINT p = ime_caret_point(c.caret, c.scale);
    EXPECT_EQ(p.x, c.expected.x) << c.name;
    EXPECT_EQ(p.y, c.expected.y) << c.name;
  }
}

TEST(ImeCaret, CaretInsideTheComposition) {
  const BYTE converted = ATTR_TARGET_CONVERTED;
  struct Case {
    const char* name;
    size_t cursor;
    std::vector<BYTE> attributes;
    size_t length;
    size_t expected;
  };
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

class ImeComposition : public InputFixture {};

TEST_F(ImeComposition, RealRoundTrip) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  std::vector<RecordingInputHandler::Call> calls;
  const BoundsF caret{{40, 30}, {2, 18}};
  window->set_input_handler(std::make_unique<RecordingInputHandler>(&calls, caret));
  HIMC context = ImmGetContext(hwnd);
  ASSERT_NE(context, nullptr);

  const std::wstring typed = L"\u304B\u306A";  // two kana
  ASSERT_TRUE(ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(typed.c_str()),
                                       static_cast<DWORD>(typed.size() * sizeof(wchar_t)), nullptr, 0));
  ASSERT_TRUE(pump_input_until([&] { return !calls.empty(); }));
  EXPECT_EQ(calls.back().kind, "mark");
  EXPECT_EQ(calls.back().text, "\xE3\x81\x8B\xE3\x81\xAA");

  // The IME's windows sit at the vertical middle of the caret's left edge.
  POINT expected = ime_caret_point(caret, window->scale_factor());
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
  pump_input_until([&] { return !calls.empty() && calls.back().kind == "replace"; });
  ImmReleaseContext(hwnd, context);
  ASSERT_FALSE(calls.empty());
  // The system may empty the marked text first; the result is what stays.
  EXPECT_EQ(calls.back().kind, "replace");
  EXPECT_EQ(calls.back().text, "\xE3\x81\x8B\xE3\x81\xAA");
  EXPECT_TRUE(events_of<KeyDownEvent>().empty());
}

TEST_F(ImeComposition, StartWithoutTextInputAndCancel) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_STARTCOMPOSITION, 0, 0), 0);
  // With a text element, a cancelled composition removes the marked text.
  HIMC context = ImmGetContext(hwnd);
  ASSERT_NE(context, nullptr);
  ImmReleaseContext(hwnd, context);
  std::vector<RecordingInputHandler::Call> calls;
  window->set_input_handler(std::make_unique<RecordingInputHandler>(&calls));
  EXPECT_EQ(SendMessageW(hwnd, WM_IME_COMPOSITION, 0, 0), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "replace");
  EXPECT_EQ(calls[0].text, "") << "a cancelled composition removes the marked text";
}

TEST_F(ImeComposition, DisablingCompletesTheComposition) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  window->on_request_frame([](RequestFrameOptions) {});
  std::vector<RecordingInputHandler::Call> calls;
  bool accepts = true;
  window->set_input_handler(std::make_unique<RecordingInputHandler>(&calls, BoundsF{{0, 0}, {1, 10}}, &accepts));
  auto frame = [&] {
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    pump_input_for(50ms);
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
  pump_input_for(50ms);
  calls.clear();

  accepts = false;
  frame();
  EXPECT_FALSE(window->state()->ime_enabled);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().kind, "replace");
  EXPECT_EQ(calls.back().text, "\xE3\x81\x8B") << "the open composition is committed";
  EXPECT_EQ(ImmGetContext(hwnd), nullptr) << "the window has no input context any more";
}

}  // namespace
}  // namespace vexa::windows::testing
