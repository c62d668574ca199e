// The text input: typing and editing keys through the window, events (change, Enter with the
// secondary flag, focus, blur), clipboard (a masked input never copies), IME marking, limits.
#include "kit_fixture.h"

namespace vexa::kit::testing {
namespace {

class InputTest : public KitTest {
 protected:
  Entity<TextInputState> input;
  Entity<TextInputState> other;
  std::vector<InputEvent> events;
  std::vector<Subscription> subscriptions;

  void open_inputs(bool masked = false, std::string initial = "") {
    open(
        {400, 200},
        [&](Window& w, App& app) {
          input = app.new_entity<TextInputState>([&](Context<TextInputState>& cx) {
            return TextInputState(w, cx).placeholder("Your password").masked(masked).default_value(initial);
          });
          other = app.new_entity<TextInputState>([&](Context<TextInputState>& cx) { return TextInputState(w, cx); });
          subscriptions.push_back(app.subscribe<InputEvent>(
              input, [this](const Entity<TextInputState>&, const InputEvent& e, App&) { events.push_back(e); }));
        },
        [&](Window&, App&) {
          return AnyElement(div().flex_col().gap(px(8)).p(px(8))
                                .child(text_input(input).id("field").large().prefix(AnyElement(icon(IconName::search))))
                                .child(text_input(other).id("other")));
        });
  }
  std::string value() { return input.read(test.app()).value(); }
  size_t count(InputEvent::Kind kind) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.kind == kind; }));
  }
};

TEST_F(InputTest, TypingAndEditingKeys) {
  open_inputs();
  EXPECT_FLOAT_EQ(test.find_element(window, "field")->bounds.size.height, 44);
  EXPECT_FLOAT_EQ(test.find_element(window, "other")->bounds.size.height, 36);
  ASSERT_TRUE(test.type_into(window, "field", "hello world"));
  EXPECT_EQ(value(), "hello world");
  test.press_keys(window, "backspace backspace left left shift-left x");
  EXPECT_EQ(value(), "hello xor");
  test.press_keys(window, "home delete ctrl-right !");
  EXPECT_EQ(value(), "ello! xor");
  test.press_keys(window, "end ctrl-backspace");
  EXPECT_EQ(value(), "ello! ");
  test.press_keys(window, "ctrl-a");
  test.type_text(window, "\xC3\xA9t\xC3\xA9");  // "été"
  EXPECT_EQ(value(), "\xC3\xA9t\xC3\xA9");
  test.press_keys(window, "left backspace");
  EXPECT_EQ(value(), "\xC3\xA9\xC3\xA9") << "backspace removes a whole character";
  EXPECT_EQ(count(InputEvent::Kind::change), 21u);
}

TEST_F(InputTest, EventsEnterFocusAndBlur) {
  open_inputs();
  EXPECT_TRUE(test.click(window, "field"));
  EXPECT_EQ(count(InputEvent::Kind::focus), 1u);
  test.press_keys(window, "enter ctrl-enter");
  ASSERT_EQ(count(InputEvent::Kind::press_enter), 2u);
  std::vector<bool> secondary;
  for (const auto& e : events) {
    if (e.kind == InputEvent::Kind::press_enter) secondary.push_back(e.secondary);
  }
  EXPECT_EQ(secondary, (std::vector<bool>{false, true}));
  EXPECT_EQ(value(), "") << "Enter types nothing";
  EXPECT_TRUE(test.click(window, "other"));
  EXPECT_EQ(count(InputEvent::Kind::blur), 1u);
  test.type_text(window, "x");
  EXPECT_EQ(value(), "");
  EXPECT_EQ(other.read(test.app()).value(), "x");
  // Clicking empty space takes the focus away.
  test.click_at(window, {390, 190});
  EXPECT_FALSE(test.type_text(window, "y"));
}

TEST_F(InputTest, ClipboardCopiesCutsPastesButNeverFromAMaskedInput) {
  open_inputs(false, "secret");
  EXPECT_TRUE(test.click(window, "field"));
  test.press_keys(window, "ctrl-a ctrl-c end");
  EXPECT_EQ(test.platform().read_from_clipboard()->text(), "secret");
  test.platform().write_to_clipboard(ClipboardItem::text("one\ntwo\x01"));
  test.press_keys(window, "ctrl-v");
  EXPECT_EQ(value(), "secretone two") << "line breaks become spaces, control characters go";
  test.press_keys(window, "ctrl-a ctrl-x");
  EXPECT_EQ(value(), "");
  EXPECT_EQ(test.platform().read_from_clipboard()->text(), "secretone two");
}

TEST_F(InputTest, MaskedInputShowsDotsAndKeepsItsTextOffTheClipboard) {
  open_inputs(true, "hunter2");
  test.platform().write_to_clipboard(ClipboardItem::text("before"));
  EXPECT_TRUE(test.click(window, "field"));
  test.press_keys(window, "ctrl-a ctrl-c ctrl-x");
  EXPECT_EQ(test.platform().read_from_clipboard()->text(), "before");
  EXPECT_EQ(value(), "hunter2") << "cutting from a masked input removes nothing";
  EXPECT_EQ(input.read(test.app()).display_text(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  // Seven dots drawn, no letters.
  size_t glyphs = 0;
  for (const auto& s : test.scene(window).monochrome_sprites) glyphs += s.bounds.size.height < 20 ? 1 : 0;
  EXPECT_GE(glyphs, 7u);
}

TEST_F(InputTest, PlaceholderSetValueAndLimits) {
  open_inputs();
  EXPECT_EQ(input.read(test.app()).placeholder_text(), "Your password");
  input.update(test.app(), [](TextInputState& s, Context<TextInputState>& cx) { s.set_value("preset", cx); });
  test.run_until_parked();
  EXPECT_EQ(value(), "preset");
  EXPECT_EQ(count(InputEvent::Kind::change), 0u) << "setting the value is not typing";
  EXPECT_TRUE(test.click(window, "field"));
  test.type_text(window, std::string(max_input_bytes, 'a'));
  EXPECT_EQ(value().size(), max_input_bytes);
}

TEST_F(InputTest, ImeMarksAndCommits) {
  open_inputs(false, "ab");
  EXPECT_TRUE(test.click(window, "field"));
  test.press_keys(window, "end");
  auto* handler = test.platform_window(window)->input_handler();
  ASSERT_NE(handler, nullptr);
  handler->replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\x8B", Utf16Range{1, 1});  // "か"
  test.run_until_parked();
  handler = test.platform_window(window)->input_handler();
  EXPECT_EQ(handler->marked_text_range(), (Utf16Range{2, 3}));
  EXPECT_EQ(handler->selected_text_range(), (Utf16Range{3, 3}));
  handler->replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\x8B\xE3\x82\x93", std::nullopt);  // "かん"
  test.run_until_parked();
  handler = test.platform_window(window)->input_handler();
  handler->replace_text_in_range(std::nullopt, "\xE6\xBC\xA2");  // "漢"
  test.run_until_parked();
  EXPECT_EQ(value(), "ab\xE6\xBC\xA2");
  handler = test.platform_window(window)->input_handler();
  EXPECT_EQ(handler->marked_text_range(), std::nullopt);
  EXPECT_TRUE(handler->bounds_for_range({0, 1}).has_value());
}

}  // namespace
}  // namespace vexa::kit::testing
