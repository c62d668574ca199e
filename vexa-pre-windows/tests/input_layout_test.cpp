// The keyboard layout and the key-equivalent mapper: the layout's name from the machine's registry
// (the test machine has none, so the answer is "unknown"), the mapper on the real US layout and on
// recorded layouts the test machine cannot load, and the layout-change callback reached from a
// window's input-language change.
#include <windows.h>

#include <gtest/gtest.h>

#include "input_test_support.h"
#include "platform_test_support.h"
#include "vexa-pre-windows/keyboard_layout.h"

namespace vexa::windows::testing {
namespace {

// ---- the layout's name ------------------------------------------------------------------------------

TEST(KeyboardLayout, PlatformAnswersTheLayoutOrUnknownWithOneErrorLine) {
  WindowsPlatform& platform = shared_platform();
  auto expected = current_keyboard_layout();
  LogCapture log;
  auto layout = platform.keyboard_layout();
  ASSERT_TRUE(layout);
  if (expected) {
    EXPECT_EQ(layout->id(), expected->id());
    EXPECT_EQ(layout->name(), expected->name());
    EXPECT_TRUE(log.lines().empty());
    return;
  }
  // The test machine keeps no layout names: neither the real id nor a guessed name survives.
  EXPECT_EQ(layout->id(), "unknown");
  EXPECT_EQ(layout->name(), "unknown");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::error);
  EXPECT_EQ(lines[0].target, "vexa_windows::platform");
  EXPECT_EQ(lines[0].message, expected.error().to_string());
}

TEST(KeyboardLayout, ThisThreadsLayoutHasAnEightDigitId) {
  wchar_t name[KL_NAMELENGTH]{};
  ASSERT_TRUE(GetKeyboardLayoutNameW(name));
  auto layout = current_keyboard_layout();
  if (!layout) {
    // Only the registry step may fail; the id itself is always there.
    EXPECT_NE(layout.error().to_string().find("keyboard layout's"), std::string::npos) << layout.error().to_string();
    return;
  }
  EXPECT_EQ(layout->id(), to_utf8(name));
  EXPECT_EQ(layout->id().size(), 8u);
}

// A key of this run under the current user, removed at the end.
class LayoutKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    base = L"Software\\Sorvane tests\\keyboard-layouts-" + std::to_wstring(GetCurrentProcessId());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str()); }
  void make(const std::wstring& sub, const wchar_t* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\" + sub).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (text) {
      auto bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
      EXPECT_EQ(RegSetValueExW(key, L"Layout Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }
  std::wstring base;
};

TEST_F(LayoutKeys, DisplayNameOrTheStepThatFailed) {
  make(L"00000407", L"German");
  make(L"0000040C", L"Fran\u00E7ais");
  make(L"00000410", nullptr);
  struct Case {
    const wchar_t* sub;
    std::optional<std::string> name;
    const char* failure;
  };
  const Case cases[] = {
      {L"00000407", "German", nullptr},
      {L"0000040C", "Fran\xC3\xA7" "ais", nullptr},
      {L"00000410", std::nullopt, "Reading the keyboard layout's display name"},
      {L"00000411", std::nullopt, "Opening the keyboard layout's registry key"},
  };
  for (const auto& c : cases) {
    auto text = keyboard_layout_text(HKEY_CURRENT_USER, base + L"\\" + c.sub);
    ASSERT_EQ(text.has_value(), c.name.has_value()) << to_utf8(c.sub);
    if (text) {
      EXPECT_EQ(*text, *c.name);
    } else {
      EXPECT_EQ(text.error().contexts().front(), c.failure);
      EXPECT_TRUE(text.error().os_code()) << "the system's code is kept";
    }
  }
}

// ---- the mapper on recorded layouts ------------------------------------------------------------------

// One key of a recorded layout: what MapVirtualKeyW answers and what Shift types.
struct Row {
  UINT vk;
  UINT unshifted;  // MapVirtualKeyW's answer; a dead key carries the top bit
  int shifted_result = 0;
  std::wstring shifted;
};

RecordedLayout recorded(std::initializer_list<Row> rows) {
  RecordedLayout layout;
  for (const Row& row : rows) {
    if (row.unshifted) layout.chars[row.vk] = row.unshifted;
    layout.scan_codes[row.vk] = 0x10 + row.vk % 0x40;
    if (row.shifted_result) layout.to_unicode_answers[{row.vk, false, true}] = {row.shifted_result, row.shifted};
  }
  return layout;
}

// A German keyboard's punctuation and digit keys.
RecordedLayout german() {
  return recorded({
      {0xC0, L'\u00F6', 1, L"\u00D6"},
      {0xBD, L'-', 1, L"_"},
      {0xBB, L'+', 1, L"*"},
      {0xDB, L'\u00DF', 1, L"?"},
      {0xDC, 0x8000005E, 1, L"\u00B0"},
      {0xDD, 0x800000B4, -1, L"`"},
      {0xBA, L'\u00FC', 1, L"\u00DC"},
      {0xDE, L'\u00E4', 1, L"\u00C4"},
      {0xBC, L',', 1, L";"},
      {0xBE, L'.', 1, L":"},
      {0xBF, L'#', 1, L"'"},
      {0xE2, L'<', 1, L">"},
      {'1', '1', 1, L"!"},
      {'2', '2', 1, L"\""},
      {'3', '3', 1, L"\u00A7"},
      {'4', '4', 1, L"$"},
      {'5', '5', 1, L"%"},
      {'6', '6', 1, L"&"},
      {'7', '7', 1, L"/"},
      {'8', '8', 1, L"("},
      {'9', '9', 1, L")"},
      {'0', '0', 1, L"="},
  });
}

Keystroke key(std::string text, Modifiers modifiers = {}) { return Keystroke{modifiers, std::move(text), std::nullopt}; }

struct MapCase {
  const char* name;
  Keystroke keystroke;
  bool us_table;
  std::string key;  // the keystroke to match
  Modifiers display_modifiers;
  std::string display_key;
};

void expect_mapped(const PlatformKeyboardMapper& mapper, const MapCase& c) {
  auto mapped = mapper.map_keystroke(c.keystroke, c.us_table);
  Keystroke inner = c.keystroke;
  inner.key = c.key;
  inner.modifiers.shift = false;
  EXPECT_EQ(mapped.inner, inner) << c.name << ": " << mapped.inner.to_string();
  EXPECT_EQ(mapped.display_modifiers, c.display_modifiers) << c.name;
  EXPECT_EQ(mapped.display_key, c.display_key) << c.name;
}

TEST(KeyEquivalents, GermanLayout) {
  auto layout = german();
  auto mapper = KeyEquivalentMapper::build(layout);
  const Modifiers none{}, shift{.shift = true}, ctrl{.control = true}, ctrl_shift{.control = true, .shift = true};
  const MapCase cases[] = {
      // A US shortcut character goes to the key in the same place.
      {"us !", key("!"), true, "!", shift, "1"},
      {"us at sign", key("@"), true, "\"", shift, "2"},
      {"us slash", key("/"), true, "#", none, "#"},
      {"us question mark", key("?"), true, "'", shift, "#"},
      {"us bracket", key("["), true, "\xC3\x9F", none, "\xC3\x9F"},
      {"us grave", key("`"), true, "\xC3\xB6", none, "\xC3\xB6"},
      {"us tilde", key("~"), true, "\xC3\x96", shift, "\xC3\xB6"},
      {"us ctrl-=", key("=", ctrl), true, "+", ctrl, "+"},
      {"us ctrl-shift-=", key("=", ctrl_shift), true, "*", ctrl_shift, "+"},
      {"us dead key", key("]"), true, "\xC2\xB4", none, "\xC2\xB4"},
      // A character of the layout goes to the key that types it.
      {"layout slash", key("/"), false, "/", shift, "7"},
      {"layout hash", key("#"), false, "#", none, "#"},
      {"layout shift-hash", key("#", shift), false, "'", shift, "#"},
      {"layout u-umlaut", key("\xC3\xBC"), false, "\xC3\xBC", none, "\xC3\xBC"},
      {"layout degree", key("\xC2\xB0"), false, "\xC2\xB0", shift, "^"},
      {"layout shifted dead key", key("`"), false, "`", shift, "\xC2\xB4"},
  };
  for (const auto& c : cases) expect_mapped(*mapper, c);
}

TEST(KeyEquivalents, KeysNoKeyTypesComeBackUnchanged) {
  auto layout = german();
  auto mapper = KeyEquivalentMapper::build(layout);
  const Keystroke unmappable[] = {
      key("a"), key("a", {.control = true, .shift = true}), key("enter"), key("f5", {.alt = true}), key("@"),
      key("\xE2\x82\xAC"), key("!!"), key(""),
  };
  for (bool us_table : {false, true}) {
    for (const Keystroke& k : unmappable) {
      // "@" has a US place; everything else is unmapped either way.
      if (us_table && k.key == "@") continue;
      auto mapped = mapper->map_keystroke(k, us_table);
      EXPECT_EQ(mapped.inner, k) << k.to_string() << " us table " << us_table;
      EXPECT_EQ(mapped.display_modifiers, k.modifiers) << k.to_string();
      EXPECT_EQ(mapped.display_key, k.key) << k.to_string();
    }
  }
}

TEST(KeyEquivalents, LaterKeysWinACharacterTwoKeysType) {
  // The minus key and Shift+6 both type "-"; one key types "=" with and without Shift; a key
  // without a scan code has no shifted form.
  auto layout = recorded({
      {0xBD, L'-', 1, L"_"},
      {0xBB, L'=', 1, L"="},
      {0xBE, L'.', 1, L":"},
      {'6', '6', 1, L"-"},
  });
  layout.scan_codes.erase(0xBE);
  auto mapper = KeyEquivalentMapper::build(layout);
  auto expect_key = [&](const std::string& text, std::optional<KeyEquivalentMapper::VirtualKey> expected) {
    auto found = mapper->virtual_key_for(text);
    ASSERT_EQ(found.has_value(), expected.has_value()) << text;
    if (!found) return;
    EXPECT_EQ(found->code, expected->code) << text;
    EXPECT_EQ(found->shifted, expected->shifted) << text;
  };
  expect_key("-", KeyEquivalentMapper::VirtualKey{'6', true});
  expect_key("_", KeyEquivalentMapper::VirtualKey{0xBD, true});
  expect_key("=", KeyEquivalentMapper::VirtualKey{0xBB, true});
  expect_key(".", KeyEquivalentMapper::VirtualKey{0xBE, false});
  expect_key(":", std::nullopt);
  EXPECT_EQ(mapper->key_text(0xBD), "-");
  EXPECT_EQ(mapper->key_text(0xBB), "=");
}

TEST(KeyEquivalents, KeysWithoutTheNeededTextStayAsTheyWereWithAnErrorLine) {
  // The 1 key types nothing with Shift; the 2 key types something only with Shift.
  auto layout = recorded({{'1', '1'}, {'2', 0, 1, L"\""}});
  auto mapper = KeyEquivalentMapper::build(layout);
  struct Case {
    const char* name;
    Keystroke keystroke;
    const char* logged;
  };
  const Case cases[] = {
      {"shifted US key", key("!"), "with virtual key '49' to a shifted key"},
      {"shift held", key("1", {.control = true, .shift = true}), "with virtual key '49' to a shifted key"},
      {"no unshifted text", key("@"), "Failed to map key equivalent 'Keystroke { modifiers: Modifiers { control: false"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto mapped = mapper->map_keystroke(c.keystroke, true);
    // Shift stays: nothing else in the result would say it.
    EXPECT_EQ(mapped.inner, c.keystroke) << c.name;
    EXPECT_EQ(mapped.display_modifiers, c.keystroke.modifiers) << c.name;
    EXPECT_EQ(mapped.display_key, c.keystroke.key) << c.name;
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, log::Level::error) << c.name;
    EXPECT_EQ(lines[0].target, "vexa_windows::keyboard") << c.name;
    EXPECT_NE(lines[0].message.find(c.logged), std::string::npos) << c.name << ": " << lines[0].message;
  }
}

// ---- the mapper on the real US layout -----------------------------------------------------------------

TEST(KeyEquivalents, UsLayoutMapsEveryUsCharacterToItself) {
  auto mapper = shared_platform().keyboard_mapper();
  ASSERT_TRUE(mapper);
  const std::string unshifted = "0123456789;=,-./`[\\]'";
  const std::string shifted = "!@#$%^&*():+<_>?~{|}\"";
  // Through the layout's own table a character may sit on a second key too (the test machine's
  // 102nd key types "<" unshifted), so only the US table fixes Shift.
  for (bool us_table : {true, false}) {
    for (char c : unshifted + shifted) {
      auto mapped = mapper->map_keystroke(key(std::string(1, c)), us_table);
      EXPECT_EQ(mapped.inner.key, std::string(1, c)) << us_table;
      EXPECT_FALSE(mapped.inner.modifiers.shift) << c;
      if (us_table) {
        EXPECT_EQ(mapped.display_modifiers.shift, shifted.contains(c)) << c;
      }
    }
  }
  const Modifiers shift{.shift = true}, none{};
  const MapCase cases[] = {
      {"!", key("!"), true, "!", shift, "1"},
      {"?", key("?"), false, "?", shift, "/"},
      {"ctrl-shift-;", key(";", {.control = true, .shift = true}), true, ":", {.control = true, .shift = true}, ";"},
      {";", key(";"), false, ";", none, ";"},
  };
  for (const auto& c : cases) expect_mapped(*mapper, c);
}

TEST(KeyEquivalents, ShiftWithAShiftedKeyWarnsOnceAndMapsTheSame) {
  auto mapper = shared_platform().keyboard_mapper();
  ASSERT_TRUE(mapper);
  auto plain = mapper->map_keystroke(key("!"), true);
  LogCapture log;
  auto doubled = mapper->map_keystroke(key("!", {.shift = true}), true);
  EXPECT_EQ(doubled.inner, plain.inner);
  EXPECT_EQ(doubled.display_modifiers, plain.display_modifiers);
  EXPECT_EQ(doubled.display_key, "1");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_EQ(lines[0].target, "vexa_windows::keyboard");
  EXPECT_EQ(lines[0].message, "Keystroke '!' has both shift and a shifted key, this is likely a bug");
}

// ---- layout changes ---------------------------------------------------------------------------------

class LayoutChange : public InputFixture {
 protected:
  void TearDown() override {
    platform->on_keyboard_layout_change(nullptr);
    InputFixture::TearDown();
  }
};

TEST_F(LayoutChange, EachInputLanguageChangeRunsTheCallbackOnce) {
  WindowsWindow* window = open_recording();
  ASSERT_TRUE(window);
  int changes = 0;
  platform->on_keyboard_layout_change([&] { ++changes; });
  // The layout the thread has: the test machine has no other to change to.
  const auto layout = reinterpret_cast<LPARAM>(GetKeyboardLayout(0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SendMessageW(hwnd, WM_INPUTLANGCHANGE, DEFAULT_CHARSET, layout), 0);
  EXPECT_TRUE(pump_until([&] { return changes >= 3; }));
  ASSERT_TRUE(settle(*platform)) << "a fourth report would have come by now";
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace vexa::windows::testing
