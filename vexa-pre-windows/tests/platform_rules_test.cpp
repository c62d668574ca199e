// Pure rules of the platform core: dispatch priorities, timer due times, the vsync interval, cursor
// and appearance mappings, the environment switch, and the vsync provider's pacing.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/platform_internal.h"
#include "vexa-pre-windows/system_settings.h"
#include "platform_test_support.h"
#include "vexa-pre-windows/vsync.h"

namespace vexa::windows {
namespace {

using namespace std::chrono_literals;

// Known priorities map one to one, and a value outside the enumeration (7) is expected to fall
// back to the high pool priority rather than to normal or low.
TEST(DispatchRules, PriorityMapsToPoolCallbackPriority) {
  struct Case {
    Priority priority;
    TP_CALLBACK_PRIORITY expected;
  };
  for (Case c : {Case{Priority::high, TP_CALLBACK_PRIORITY_HIGH}, Case{Priority::medium, TP_CALLBACK_PRIORITY_NORMAL},
                 Case{Priority::low, TP_CALLBACK_PRIORITY_LOW},
                 Case{static_cast<Priority>(7), TP_CALLBACK_PRIORITY_HIGH}}) {
    EXPECT_EQ(callback_priority(c.priority), c.expected) << static_cast<int>(c.priority);
  }
}

// Due times are counted in 100 ns ticks and made negative, the Windows form for a time relative to
// now, so 1 s 500,000,000 ns gives 15,000,000 ticks and -15,000,000; anything under one tick
// truncates to 0.
TEST(DispatchRules, DueTimeIsNegativeHundredsOfNanosecondsAndClamped) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    uint64_t seconds;
    uint32_t nanoseconds;
    int64_t expected;
  };
  // The largest case is 922,337,203,685 s × 10,000,000 plus 4,775,807 ticks, which is exactly the
  // int64 maximum; one more tick would overflow, so the result is clamped to -max.
  for (Case c : {Case{0, 0, 0}, Case{0, 99, 0}, Case{0, 100, -1}, Case{0, 999'999'999, -9'999'999},
                 Case{1, 0, -10'000'000}, Case{1, 500'000'000, -15'000'000},
                 Case{922'337'203'685, 477'580'700, -max},       // exactly the largest due time
                 Case{922'337'203'685, 477'580'800, -max},       // one tick past it
                 Case{std::numeric_limits<uint64_t>::max(), 999'999'999, -max}}) {
    EXPECT_EQ(relative_due_time(c.seconds, c.nanoseconds), c.expected) << c.seconds << " s " << c.nanoseconds << " ns";
  }
  // The duration overload treats zero and negative durations alike as due at once (0), and its
  // largest input gives max / 100 ticks, so it never needs the clamp.
  EXPECT_EQ(relative_due_time(0ns), 0);
  EXPECT_EQ(relative_due_time(-5s), 0);
  EXPECT_EQ(relative_due_time(250ms), -2'500'000);
  EXPECT_EQ(relative_due_time(std::chrono::nanoseconds::max()), -(max / 100));
}

// The measured period over the counter frequency wins when plausible: 166,666 / 10,000,000 s is
// 16,666.6 µs, truncated to 16,666. Otherwise the refresh rate is used, so 60,000 / 1,001 Hz gives
// 16,683 µs. With neither, 16,666 µs is the fallback.
TEST(VsyncRules, IntervalFromTimingInfo) {
  struct Case {
    uint64_t period, frequency;
    uint32_t numerator, denominator;
    int64_t expected_us;
  };
  for (Case c : {
           Case{166'666, 10'000'000, 60, 1, 16'666},        // 60 Hz measured through a 10 MHz counter
           Case{69'444, 10'000'000, 144, 1, 6'944},         // 144 Hz
           Case{16'666, 1'000'000, 0, 0, 16'666},           // 1 MHz counter
           Case{0, 10'000'000, 60, 1, 16'666},              // no period: the refresh rate
           Case{5'000, 10'000'000, 120, 1, 8'333},          // 0.5 ms period is not believed
           Case{0, 10'000'000, 60'000, 1'001, 16'683},      // 59.94 Hz
           Case{166'666, 0, 75, 1, 13'333},                 // no counter frequency: the refresh rate
           Case{0, 10'000'000, 0, 1, 16'666},               // zero rate: fallback
           Case{0, 10'000'000, 60, 0, 16'666},              // zero denominator: fallback
           Case{0, 0, 0, 0, 16'666},                        // nothing known
           Case{0, 3'000'000, 2'000'000, 1, 16'666},        // a rate that rounds to 0 µs
       }) {
    EXPECT_EQ(vsync_interval(c.period, c.frequency, c.numerator, c.denominator).count(), c.expected_us)
        << c.period << " / " << c.frequency << ", " << c.numerator << " / " << c.denominator;
  }
}

// The provider pads with one interval of its injected sleep when the wait fails or returns quicker
// than expected; a failed wait that still took 3 ms is padded too, and only a successful 3 ms wait
// is not.
TEST(VsyncRules, ProviderSleepsOneIntervalWhenTheWaitFailsOrIsTooShort) {
  struct Case {
    bool succeeds;
    std::chrono::milliseconds takes;
    bool expect_sleep;
  };
  for (Case c : {Case{false, 0ms, true}, Case{true, 0ms, true}, Case{false, 3ms, true}, Case{true, 3ms, false}}) {
    std::vector<std::chrono::microseconds> slept;
    // The provider takes the wait function, the interval (7 ms here) and the sleep function, so
    // the test can record each pause instead of sleeping.
    VSyncProvider provider(
        [&] {
          if (c.takes.count()) Sleep(static_cast<DWORD>(c.takes.count()));
          return c.succeeds;
        },
        7'000us, [&](std::chrono::microseconds d) { slept.push_back(d); });
    // The capture has to exist before the wait so that the provider's warning is kept.
    testing::LogCapture log;
    provider.wait_for_vsync();
    if (c.expect_sleep) {
      ASSERT_EQ(slept.size(), 1u);
      EXPECT_EQ(slept[0], 7'000us);
      EXPECT_TRUE(log.has("VSyncProvider::wait_for_vsync() took less time than expected"));
    } else {
      EXPECT_TRUE(slept.empty());
    }
  }
}

TEST(PlatformRules, CursorStyleMapsToSystemCursor) {
  struct Case {
    int style;
    LPCWSTR cursor;
  };
  // Styles with no system cursor of their own, and out-of-range values such as 19, 20 and 255,
  // fall back to the arrow.
  for (Case c : {Case{0, IDC_ARROW}, Case{1, IDC_IBEAM}, Case{2, IDC_CROSS}, Case{3, IDC_ARROW}, Case{4, IDC_ARROW},
                 Case{5, IDC_HAND}, Case{6, IDC_SIZEWE}, Case{7, IDC_SIZEWE}, Case{8, IDC_SIZEWE},
                 Case{9, IDC_SIZENS}, Case{10, IDC_SIZENS}, Case{11, IDC_SIZENS}, Case{12, IDC_SIZENWSE},
                 Case{13, IDC_SIZENESW}, Case{14, IDC_SIZEWE}, Case{15, IDC_SIZENS}, Case{16, IDC_IBEAM},
                 Case{17, IDC_NO}, Case{18, IDC_HAND}, Case{19, IDC_ARROW}, Case{20, IDC_ARROW},
                 Case{255, IDC_ARROW}}) {
    EXPECT_EQ(system_cursor_id(static_cast<CursorStyle>(c.style)), c.cursor) << c.style;
  }
}

TEST(PlatformRules, AppearanceFromForegroundColour) {
  struct Case {
    uint8_t r, g, b;
    WindowAppearance expected;
  };
  // A bright foreground means a dark theme. Grey 128 sits on the boundary and stays light, and
  // green counts for more than red and blue: pure green 205 is dark while magenta 255, 0, 255 is
  // light.
  for (Case c : {Case{0, 0, 0, WindowAppearance::light}, Case{255, 255, 255, WindowAppearance::dark},
                 Case{128, 128, 128, WindowAppearance::light},  // exactly 1024
                 Case{128, 128, 129, WindowAppearance::dark}, Case{255, 0, 255, WindowAppearance::light},
                 Case{0, 205, 0, WindowAppearance::dark}}) {
    EXPECT_EQ(appearance_for_foreground(c.r, c.g, c.b), c.expected) << +c.r << "," << +c.g << "," << +c.b;
  }
}

TEST(PlatformRules, EnvironmentSwitchTakesOnlyExactTexts) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  };
  // Only "1" and "true" switch the flag on: matching is case-sensitive, spaces are not trimmed,
  // and an empty or absent variable is off.
  for (const Case& c : {Case{"1", true}, Case{"true", true}, Case{"TRUE", false}, Case{"yes", false},
                        Case{" 1", false}, Case{"", false}, Case{"0", false}, Case{std::nullopt, false}}) {
    EXPECT_EQ(env_flag_enabled(c.value), c.expected) << c.value.value_or("<absent>");
  }
}

TEST(PlatformRules, OnlyWorkMessagesAreValidated) {
  // Of the nine private messages, six are validated by the platform, and only WM_USER + 7 is also
  // validated per window.
  for (UINT m = WM_USER + 1; m <= WM_USER + 9; ++m) {
    bool expected = m == WM_USER + 2 || m == WM_USER + 3 || m == WM_USER + 4 || m == WM_USER + 6 ||
                    m == WM_USER + 7 || m == WM_USER + 9;
    EXPECT_EQ(is_validated_platform_message(m), expected) << m;
    EXPECT_EQ(is_validated_window_message(m), m == WM_USER + 7) << m;
  }
}

TEST(Win32Helpers, ErrorChains) {
  EXPECT_TRUE(check_bool(TRUE, "Opening"));
  SetLastError(0xDEAD0001);  // a code without a system message prints alone
  auto failed = check_bool(FALSE, "Opening");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Opening: 0xDEAD0001");
  EXPECT_EQ(failed.error().os_code(), 0xDEAD0001u);
  // S_FALSE is a success code, since HRESULTs are tested by sign, while E_NOINTERFACE is formatted
  // with its context and ends with its hexadecimal value.
  EXPECT_TRUE(check_hresult(S_FALSE, "Querying"));
  auto refused = check_hresult(E_NOINTERFACE, "Querying");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().contexts(), std::vector<std::string>{"Querying"});
  EXPECT_TRUE(refused.error().to_string().ends_with("0x80004002")) << refused.error().to_string();
}

// The stored callback replaces its own slot while running; call_stored is expected to put the
// original back, so the second call runs the first body again and the replacement never runs.
TEST(PlatformRules, StoredCallbackThatReplacesItselfStays) {
  int first = 0, second = 0;
  std::function<bool()> slot;
  slot = [&] {
    ++first;
    slot = [&] {
      ++second;
      return false;
    };
    return true;
  };
  EXPECT_EQ(call_stored(slot), std::optional<bool>(true));
  EXPECT_EQ(call_stored(slot), std::optional<bool>(true));
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
  std::function<bool()> empty;
  // An empty slot is not called and yields no result.
  EXPECT_EQ(call_stored(empty), std::nullopt);
}

}  // namespace
}  // namespace vexa::windows
