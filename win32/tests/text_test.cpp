// The conversion pair, the exact conversion, the environment read wide, and the system's texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "win32/system_error.h"
#include "win32/text.h"

namespace win32 {
namespace {

// Single UTF-16 units with no partner: a high surrogate expects a low one after it, so either one
// alone is malformed text.
const std::wstring lone_high = std::wstring(1, wchar_t(0xD800));
const std::wstring lone_low = std::wstring(1, wchar_t(0xDC00));

TEST(Text, WideToUtf8AndBack) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  // Every case must round-trip both ways. The pizza case takes two UTF-16 units for four UTF-8
  // bytes. The embedded-NUL case passes only if lengths, not terminators, bound the conversion.
  for (const Case& c : {Case{"", L""}, Case{"plain", L"plain"}, Case{"caf\xc3\xa9", L"caf\u00e9"},
                        Case{"\xf0\x9f\x8d\x95 slice", L"\U0001F355 slice"},  // a surrogate pair
                        Case{std::string("a\0b", 3), std::wstring(L"a\0b", 3)}}) {
    EXPECT_EQ(to_wide(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(to_utf8(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(to_utf8_exact(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Text, BrokenTextIsReplacedOrRefused) {
  struct Case {
    std::wstring utf16;
    std::string replaced;
  };
  // Low-then-high is two unpaired units, not one pair, so each becomes EF BF BD (U+FFFD in UTF-8),
  // while the exact conversion refuses the whole text.
  for (const Case& c : {Case{lone_high + L"x", "\xef\xbf\xbdx"}, Case{L"x" + lone_low, "x\xef\xbf\xbd"},
                        Case{lone_low + lone_high, "\xef\xbf\xbd\xef\xbf\xbd"}}) {
    EXPECT_EQ(to_utf8(c.utf16), c.replaced);
    EXPECT_EQ(to_utf8_exact(c.utf16), std::nullopt) << c.replaced;
  }
  EXPECT_EQ(to_wide("a\xff" "b"), L"a\uFFFDb");
  EXPECT_EQ(to_wide("\xc3"), L"\uFFFD");  // cut in the middle of a sequence
}

TEST(Text, EnvironmentIsReadWide) {
  const wchar_t* name = L"SORVANE_WIN32_TEST_VALUE";
  struct Case {
    std::optional<std::wstring> set;
    std::optional<std::string> read;
  };
  // The 5000-unit value is longer than the first room offered, so it takes the grow-and-retry
  // path. An empty value reads as empty, not as none. The lone surrogate reads as none because the
  // value goes through the exact conversion.
  for (const Case& c : {Case{L"tr\u00fce", "tr\xc3\xbc" "e"}, Case{L"", ""}, Case{std::wstring(5000, L'x'), std::string(5000, 'x')},
                        Case{lone_high + L"x", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    // A null value removes the variable, so the last case reads an unset name.
    SetEnvironmentVariableW(name, c.set ? c.set->c_str() : nullptr);
    // Only the first 20 characters are printed on failure, so the long case does not flood the
    // output.
    EXPECT_EQ(environment_variable(name), c.read) << (c.read ? *c.read : "<none>").substr(0, 20);
  }
}

TEST(SystemText, MessagesComeWithoutTrailingSpace) {
  std::string known = system_message(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(known.empty());
  EXPECT_NE(known.back(), '\n');
  EXPECT_NE(known.back(), ' ');
  // A code the system has no text for gives an empty string, not a failure.
  EXPECT_EQ(system_message(0xDEAD0001u), "");
}

}  // namespace
}  // namespace win32
