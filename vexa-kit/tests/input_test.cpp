// The text input: typing and editing keys through the window, events (change, Enter with the
// secondary flag, focus, blur), clipboard (a masked input never copies), IME marking, limits.
#include "kit_fixture.h"

namespace vexa::kit::testing {
namespace {

// Fixture with two text inputs: "field" (large, with a search-icon prefix and a placeholder,
// optionally masked and prefilled), whose events are recorded, and a plain "other" that serves as
// a second focus target.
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
  // Counts the recorded events of one kind.
  size_t count(InputEvent::Kind kind) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.kind == kind; }));
  }
};

TEST_F(InputTest, TypingAndEditingKeys) {
  open_inputs();
  // A large input is 44 tall and a default one 36.
  EXPECT_FLOAT_EQ(test.find_element(window, "field")->bounds.size.height, 44);
  EXPECT_FLOAT_EQ(test.find_element(window, "other")->bounds.size.height, 36);
  ASSERT_TRUE(test.type_into(window, "field", "hello world"));
  EXPECT_EQ(value(), "hello world");
  // From "hello world", two backspaces leave "hello wor" with the caret at 9. Two lefts bring it
  // to 7, shift-left selects the "w", and typing x replaces it.
  test.press_keys(window, "backspace backspace left left shift-left x");
  EXPECT_EQ(value(), "hello xor");
  // Home and delete remove the "h". Ctrl-right then stops at the end of "ello", where the "!"
  // goes.
  test.press_keys(window, "home delete ctrl-right !");
  EXPECT_EQ(value(), "ello! xor");
  // Ctrl-backspace at the end removes the whole word "xor" and leaves the space before it.
  test.press_keys(window, "end ctrl-backspace");
  EXPECT_EQ(value(), "ello! ");
  test.press_keys(window, "ctrl-a");
  // With everything selected by ctrl-a, the typed text replaces it.
  test.type_text(window, "\xC3\xA9t\xC3\xA9");  // "été"
  EXPECT_EQ(value(), "\xC3\xA9t\xC3\xA9");
  // Left steps back over the final two-byte character, and backspace then removes the "t" before
  // it.
  test.press_keys(window, "left backspace");
  EXPECT_EQ(value(), "\xC3\xA9\xC3\xA9") << "backspace removes a whole character";
  // 21 is one change per typed character and per deleting key: 11 for "hello world", 2 backspaces,
  // x, delete, !, ctrl-backspace, 3 for "été" and the last backspace. Caret moves and ctrl-a add
  // nothing.
  EXPECT_EQ(count(InputEvent::Kind::change), 21u);
}

TEST_F(InputTest, EventsEnterFocusAndBlur) {
  open_inputs();
  EXPECT_TRUE(test.click(window, "field"));
  EXPECT_EQ(count(InputEvent::Kind::focus), 1u);
  // Both keys give press_enter; only ctrl-enter sets secondary.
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
  // Text now goes to "other", the input that holds the focus.
  test.type_text(window, "x");
  EXPECT_EQ(value(), "");
  EXPECT_EQ(other.read(test.app()).value(), "x");
  // Clicking empty space takes the focus away.
  test.click_at(window, {390, 190});
  // type_text returns false when no input takes the text.
  EXPECT_FALSE(test.type_text(window, "y"));
  // Tab from the field: it is drawn again as it is now, without the focus, and hears so.
  EXPECT_TRUE(test.click(window, "field"));
  ASSERT_EQ(count(InputEvent::Kind::focus), 2u);
  // Tab moves focus off the field, which gives the second blur.
  test.press_keys(window, "tab");
  EXPECT_EQ(count(InputEvent::Kind::blur), 2u) << "drawn as focused after Tab left it";
}

TEST_F(InputTest, ClipboardCopiesCutsPastesButNeverFromAMaskedInput) {
  open_inputs(false, "secret");
  EXPECT_TRUE(test.click(window, "field"));
  // Copying puts "secret" on the clipboard. End then collapses the selection at the end, so the
  // paste appends rather than replaces.
  test.press_keys(window, "ctrl-a ctrl-c end");
  EXPECT_EQ(test.platform().read_from_clipboard()->text(), "secret");
  test.platform().write_to_clipboard(ClipboardItem::text("one\ntwo\x01"));
  test.press_keys(window, "ctrl-v");
  EXPECT_EQ(value(), "secretone two") << "line breaks become spaces, control characters go";
  // Cut empties the input and puts its whole text on the clipboard.
  test.press_keys(window, "ctrl-a ctrl-x");
  EXPECT_EQ(value(), "");
  EXPECT_EQ(test.platform().read_from_clipboard()->text(), "secretone two");
}

TEST_F(InputTest, MaskedInputShowsDotsAndKeepsItsTextOffTheClipboard) {
  open_inputs(true, "hunter2");
  // The clipboard is seeded so that any copy or cut from the masked input would show as a change.
  test.platform().write_to_clipboard(ClipboardItem::text("before"));
  EXPECT_TRUE(test.click(window, "field"));
  test.press_keys(window, "ctrl-a ctrl-c ctrl-x");
  EXPECT_EQ(test.platform().read_from_clipboard()->text(), "before");
  EXPECT_EQ(value(), "hunter2") << "cutting from a masked input removes nothing";
  // Seven copies of one three-byte UTF-8 sequence, one for each character of "hunter2".
  EXPECT_EQ(input.read(test.app()).display_text(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  // Seven dots drawn, no letters.
  size_t glyphs = 0;
  // Sprites under 20 px tall are counted as glyphs; only a lower bound of seven is checked.
  for (const auto& s : test.scene(window).monochrome_sprites) glyphs += s.bounds.size.height < 20 ? 1 : 0;
  EXPECT_GE(glyphs, 7u);
}

TEST_F(InputTest, PlaceholderSetValueAndLimits) {
  open_inputs();
  EXPECT_EQ(input.read(test.app()).placeholder_text(), "Your password");
  // A value set through the entity emits no change event.
  input.update(test.app(), [](TextInputState& s, Context<TextInputState>& cx) { s.set_value("preset", cx); });
  test.run_until_parked();
  EXPECT_EQ(value(), "preset");
  EXPECT_EQ(count(InputEvent::Kind::change), 0u) << "setting the value is not typing";
  EXPECT_TRUE(test.click(window, "field"));
  // After typing max_input_bytes of 'a' into an empty field, the value holds exactly that many
  // bytes.
  test.type_text(window, std::string(max_input_bytes, 'a'));
  EXPECT_EQ(value().size(), max_input_bytes);
}

TEST_F(InputTest, ImeMarksAndCommits) {
  open_inputs(false, "ab");
  EXPECT_TRUE(test.click(window, "field"));
  test.press_keys(window, "end");
  auto* handler = test.platform_window(window)->input_handler();
  ASSERT_NE(handler, nullptr);
  // With the caret after "ab", the marked text takes UTF-16 range 2..3. The selection {1,1} is
  // relative to the marked text, so it lands at 2+1 = 3.
  handler->replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\x8B", Utf16Range{1, 1});  // "か"
  test.run_until_parked();
  // The handler is fetched again after each settle rather than kept across it.
  handler = test.platform_window(window)->input_handler();
  EXPECT_EQ(handler->marked_text_range(), (Utf16Range{2, 3}));
  EXPECT_EQ(handler->selected_text_range(), (Utf16Range{3, 3}));
  // A null range replaces the whole marked text, which now becomes two characters.
  handler->replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\x8B\xE3\x82\x93", std::nullopt);  // "かん"
  test.run_until_parked();
  handler = test.platform_window(window)->input_handler();
  // Committing replaces the marked text with the result and clears the marking, so the value is
  // "ab" plus the committed character.
  handler->replace_text_in_range(std::nullopt, "\xE6\xBC\xA2");  // "漢"
  test.run_until_parked();
  EXPECT_EQ(value(), "ab\xE6\xBC\xA2");
  handler = test.platform_window(window)->input_handler();
  EXPECT_EQ(handler->marked_text_range(), std::nullopt);
  // The bounds of the first UTF-16 unit are available after the commit.
  EXPECT_TRUE(handler->bounds_for_range({0, 1}).has_value());
}

// A click on an input followed at once by typing: no frame is drawn in between, as when the UI
// thread is busy and the characters are already queued behind the click.
class FocusHandOverTest : public InputTest {
 protected:
  // Sends a raw mouse down and up at the element's centre without settling, so no frame is drawn
  // before the next typed text.
  void press_at(std::string_view id) {
    auto element = test.find_element(window, id);
    ASSERT_TRUE(element);
    auto* w = test.platform_window(window);
    w->simulate_input(MouseDownEvent{MouseButton::left, element->bounds.center(), {}, 1, false});
    w->simulate_input(MouseUpEvent{MouseButton::left, element->bounds.center(), {}, 1});
  }
  // Returns whether some input took the text.
  bool type(std::string_view text) { return test.platform_window(window)->simulate_typed_text(text); }
  PlatformInputHandler* handler() { return test.platform_window(window)->input_handler(); }
  std::string other_value() { return other.read(test.app()).value(); }
};

TEST_F(FocusHandOverTest, TextTypedBeforeTheNextFrameReachesTheClickedInput) {
  open_inputs();
  // The draw count is taken before the click to show that no frame came between the click and the
  // text.
  uint64_t draws = test.platform_window(window)->draw_count();
  press_at("field");
  EXPECT_TRUE(type("150"));
  EXPECT_EQ(test.platform_window(window)->draw_count(), draws) << "no frame came between the click and the text";
  EXPECT_EQ(value(), "150");
}

TEST_F(FocusHandOverTest, EachInputKeepsItsOwnTextInOrder) {
  open_inputs();
  press_at("field");
  ASSERT_TRUE(type("ab"));
  press_at("other");
  ASSERT_TRUE(type("12"));
  press_at("field");
  ASSERT_TRUE(type("c"));
  EXPECT_EQ(value(), "abc");
  EXPECT_EQ(other_value(), "12");
  // Settling afterwards changes neither value.
  test.run_until_parked();
  EXPECT_EQ(value(), "abc");
  EXPECT_EQ(other_value(), "12");
}

TEST_F(FocusHandOverTest, NothingIsTypedAfterAClickOutsideEveryInput) {
  open_inputs();
  press_at("field");
  ASSERT_TRUE(type("a"));
  auto* w = test.platform_window(window);
  // A mouse down alone, with no mouse up yet, already stops "b" reaching the field.
  w->simulate_input(MouseDownEvent{MouseButton::left, {390, 190}, {}, 1, false});
  EXPECT_FALSE(type("b")) << "a click on no input takes text input away at once";
  EXPECT_EQ(value(), "a");
}

TEST_F(FocusHandOverTest, AnOpenCompositionFollowsTheFocus) {
  open_inputs(false, "ab");
  press_at("field");
  ASSERT_NE(handler(), nullptr);
  // The composition appears in the field's value at once, before any settle.
  handler()->replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\x8B", Utf16Range{1, 1});  // "か"
  EXPECT_EQ(value(), "ab\xE3\x81\x8B");
  // Moving focus removes the uncommitted composition from the field and clears its marked range.
  press_at("other");
  EXPECT_EQ(value(), "ab") << "the uncommitted composition leaves the input that lost focus";
  EXPECT_EQ(input.read(test.app()).marked_range(), std::nullopt);
  // The IME sends the whole composition with its next change, and then its result.
  ASSERT_NE(handler(), nullptr);
  // The IME goes on with "other": the whole marked text, then its committed result, land there and
  // the field keeps "ab".
  handler()->replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\x8B\xE3\x82\x93", std::nullopt);  // "かん"
  handler()->replace_text_in_range(std::nullopt, "\xE6\xBC\xA2");                                  // "漢"
  test.run_until_parked();
  EXPECT_EQ(other_value(), "\xE6\xBC\xA2");
  EXPECT_EQ(value(), "ab");
}

TEST_F(FocusHandOverTest, TheImeWindowsFollowTheCaret) {
  open_inputs();
  EXPECT_TRUE(test.click(window, "other"));
  // ime_position gives a rectangle at the caret of the focused input, here "other".
  auto first = test.platform_window(window)->ime_position();
  ASSERT_TRUE(first);
  test.type_text(window, "1234");
  auto moved = test.platform_window(window)->ime_position();
  ASSERT_TRUE(moved);
  EXPECT_GT(moved->origin.x, first->origin.x) << "typing moves the caret and the IME's windows with it";
  EXPECT_EQ(moved->origin.y, first->origin.y);
  EXPECT_TRUE(test.click(window, "field"));
  // "field" sits above "other" in the column, so its caret, and the IME rectangle with it, has a
  // smaller y.
  EXPECT_LT(test.platform_window(window)->ime_position()->origin.y, first->origin.y) << "the field above has the caret now";
}

}  // namespace
}  // namespace vexa::kit::testing
