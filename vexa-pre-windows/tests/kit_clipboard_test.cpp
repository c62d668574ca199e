// The kit's text input in a real window of the layer: copy, cut and paste go through the real
// clipboard of the test desktop, where other programs read and leave UTF-16 text.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "vexa-kit/kit.h"
#include "vexa/app.h"
#include "window_test_support.h"

namespace vexa::windows::testing {
namespace {

// The clipboard's Unicode text as another program reads it; none when there is none.
std::optional<std::wstring> clipboard_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      text = std::wstring(p);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}

// Leaves Unicode text on the clipboard as another program would.
void leave_on_clipboard(std::wstring_view text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
  auto* p = static_cast<wchar_t*>(GlobalLock(h));
  std::memcpy(p, text.data(), text.size() * sizeof(wchar_t));
  p[text.size()] = L'\0';
  GlobalUnlock(h);
  EXPECT_TRUE(SetClipboardData(CF_UNICODETEXT, h));
  ASSERT_TRUE(CloseClipboard());
}

struct FieldView {
  Entity<kit::TextInputState> input;
  AnyElement render(Window&, Context<FieldView>&) { return AnyElement(kit::text_input(input).id("field")); }
};

class KitClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's platform lives for the whole test program; the application only borrows it.
    app_.emplace(std::shared_ptr<Platform>(&shared_platform(), [](Platform*) {}));
    App& app = *app_;
    kit::init(app);
    WindowOptions options;
    options.window_bounds = WindowBounds::windowed(on_screen({400, 120}));
    auto opened = kit::open_window_in_root(app, options, [this](Window& window, App& app) {
      input = app.new_entity<kit::TextInputState>([&](Context<kit::TextInputState>& cx) {
        return kit::TextInputState(window, cx).default_value("Soupe à l’oignon");
      });
      return AnyView::from(app.new_entity_from(FieldView{input}));
    });
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    window = app.window(*opened);
    ASSERT_NE(window, nullptr);
    state = window_state(reinterpret_cast<HWND>(window->platform_window().raw_window_handle()));
    ASSERT_NE(state, nullptr);
    app.update([&](App& app) { input.read(app).focus(*window); });
  }

  void TearDown() override {
    state.reset();
    app_.reset();
    EXPECT_TRUE(pump_until([] { return live_layer_windows() == 0; })) << "the window outlived its test";
  }

  // A shortcut as the window's key handling hands it to the framework.
  void press(std::string_view keys) {
    auto keystroke = Keystroke::parse(keys);
    ASSERT_TRUE(keystroke.has_value()) << keys;
    state->dispatch_input(KeyDownEvent{*keystroke});
    ASSERT_TRUE(settle(shared_platform()));
  }
  std::string value() { return input.read(*app_).value(); }

  std::optional<App> app_;
  Window* window = nullptr;
  std::shared_ptr<WindowsWindowState> state;
  Entity<kit::TextInputState> input;
};

TEST_F(KitClipboard, CopyCutAndPasteThroughTheSystemClipboard) {
  leave_on_clipboard(L"before");
  press("ctrl-a");
  press("ctrl-c");
  EXPECT_EQ(clipboard_text(), std::optional<std::wstring>(L"Soupe à l’oignon"));
  EXPECT_EQ(value(), "Soupe à l’oignon") << "copying leaves the text";

  // Text another program left, with a line break the single-line field turns into a space.
  leave_on_clipboard(L"Tisch 4\r\nOfen – heiß");
  press("end");
  press("ctrl-v");
  EXPECT_EQ(value(), "Soupe à l’oignonTisch 4 Ofen – heiß");

  press("ctrl-a");
  press("ctrl-x");
  EXPECT_EQ(value(), "");
  EXPECT_EQ(clipboard_text(), std::optional<std::wstring>(L"Soupe à l’oignonTisch 4 Ofen – heiß"));
  press("ctrl-v");
  EXPECT_EQ(value(), "Soupe à l’oignonTisch 4 Ofen – heiß");
}

TEST_F(KitClipboard, NothingSelectedOrNothingToPasteChangesNothing) {
  leave_on_clipboard(L"kept");
  press("end");
  press("ctrl-c");
  press("ctrl-x");
  EXPECT_EQ(clipboard_text(), std::optional<std::wstring>(L"kept"));
  EXPECT_EQ(value(), "Soupe à l’oignon");

  // An empty clipboard pastes nothing.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  press("ctrl-v");
  EXPECT_EQ(value(), "Soupe à l’oignon");
}

// The framework's wrapped read answers what the plain read answers: another program's text, or
// nothing from an empty clipboard.
TEST(PlatformClipboard, TheWrappedReadAnswersThePlainRead) {
  Platform& platform = shared_platform();
  leave_on_clipboard(L"Tisch 4");
  auto wrapped = platform.read_clipboard_wrapped();
  ASSERT_TRUE(wrapped.has_value()) << wrapped.error().to_string();
  ASSERT_TRUE(wrapped->has_value());
  EXPECT_EQ((*wrapped)->text(), std::optional<std::string>("Tisch 4"));

  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  wrapped = platform.read_clipboard_wrapped();
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_FALSE(wrapped->has_value());
}

}  // namespace
}  // namespace vexa::windows::testing
