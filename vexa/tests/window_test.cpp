// Focus and typing through the platform's input handler, key listeners, hover and cursors, and
// element state kept by id from frame to frame.
#include <gtest/gtest.h>

#include <map>

#include "vexa/app.h"
#include "vexa/headless/test_app.h"
#include "vexa/window.h"

namespace vexa {
namespace {

using headless::TestApp;

// Drives a two-field form through a headless test app to check focus, key and text-input routing,
// hover cursors and state kept by element id. Form holds each field's text and a log of
// keystrokes, and renders a Row of two Field elements that keep only a weak reference back to it.
// During prepaint each Field places a hitbox and fetches its focus handle from state stored under
// its id. During paint it registers a mouse-down focus listener, a key listener and an input
// handler, and each of these updates Form and notifies. FormFixture opens the window in SetUp, and
// the tests then drive it with clicks, presses, keys and typed text, with or without frames in
// between.
struct Form {
  std::map<std::string, std::string> texts;  // by field id
  std::vector<std::string> keys;
  AnyElement render(Window& window, Context<Form>& cx);
};

// A one-line input: takes focus on mouse down, receives typed text, handles backspace and enter.
class Field final : public Element {
 public:
  Field(std::string id, WeakEntity<Form> form) : id_(std::move(id)), form_(std::move(form)) {}

  SizeF layout(SizeF, Window&, App&) override { return {200, 24}; }

  void prepaint(PointF origin, Window& w, App&) override {
    bounds_ = {origin, {200, 24}};
    hitbox_ = w.insert_hitbox(bounds_);
    // Keying the handle by id_ through element_state returns the same handle on every frame, so
    // focus survives redraws. Without it, each prepaint would create a new, unfocused handle.
    focus_ = w.with_element_id(id_, [&] { return w.element_state<FocusHandle>([&] { return w.new_focus_handle(); }); });
    w.record_element({id_, "input", bounds_, "", 0, hitbox_.id});
  }

  void paint(Window& w, App&) override {
    w.set_cursor_style(CursorStyle::ibeam, hitbox_);
    auto focus = focus_;
    auto hitbox = hitbox_;
    // The listener runs after paint returns, so it holds copies of the handle and hitbox. Focus is
    // taken only in the bubble phase, and only when the press lands in this field's hitbox.
    w.on_mouse_event([focus, hitbox](const PlatformInput& e, DispatchPhase phase, Window& win, App&) {
      if (phase == DispatchPhase::bubble && std::holds_alternative<MouseDownEvent>(e) && hitbox.is_hovered(win)) {
        win.focus(focus);
      }
    });
    auto form = form_;
    auto id = id_;
    // Keyed to this field's focus id. Every key down is logged, and backspace also drops the last
    // character of this field's text. An empty text is left as it is.
    w.on_key_event(focus_.id(), [form, id](const PlatformInput& e, DispatchPhase, Window& win, App& app) {
      auto* down = std::get_if<KeyDownEvent>(&e);
      if (!down) return;
      (void)form.update(app, [&](Form& f, Context<Form>& cx) {
        f.keys.push_back(down->keystroke.to_string());
        if (down->keystroke.key == "backspace" && !f.texts[id].empty()) f.texts[id].pop_back();
        cx.notify();
      });
      // Stopping backspace and enter keeps them from going on as typed text. Other keys are not
      // stopped, so in the test below a, b and shift-c still reach the input handler, and the keys
      // a b backspace shift-c enter leave aC.
      if (down->keystroke.key == "backspace" || down->keystroke.key == "enter") win.stop_propagation();
    });
    // Registers the text handler for this focus handle, so text typed while it holds focus lands
    // in replace_text_in_range.
    w.handle_input(focus_, std::make_shared<Handler>(form_, id_));
  }

 private:
  // Appends committed text to its field and ignores ranges. It reports no selection, marked text
  // or bounds, and its composition calls do nothing.
  struct Handler final : InputHandler {
    Handler(WeakEntity<Form> f, std::string i) : form(std::move(f)), id(std::move(i)) {}
    WeakEntity<Form> form;
    std::string id;
    std::optional<Utf16Range> selected_text_range(Window&, App&) override { return std::nullopt; }
    std::optional<Utf16Range> marked_text_range(Window&, App&) override { return std::nullopt; }
    std::optional<BoundsF> bounds_for_range(Utf16Range, Window&, App&) override { return std::nullopt; }
    void replace_text_in_range(std::optional<Utf16Range>, std::string_view text, Window&, App& app) override {
      (void)form.update(app, [&](Form& f, Context<Form>& cx) {
        // texts[id] creates the entry on the first input, and the given range is ignored, so text
        // is always appended at the end.
        f.texts[id] += text;
        cx.notify();
      });
    }
    void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view, std::optional<Utf16Range>, Window&,
                                        App&) override {}
    void unmark_text(Window&, App&) override {}
  };

  std::string id_;
  WeakEntity<Form> form_;
  BoundsF bounds_;
  Hitbox hitbox_;
  FocusHandle focus_;
};

// Two fields side by side: "email" at x 0..200, "name" at x 200..400.
class Row final : public Element {
 public:
  explicit Row(WeakEntity<Form> form) : email_("email", form), name_("name", form) {}
  SizeF layout(SizeF, Window&, App&) override { return {400, 24}; }
  void prepaint(PointF origin, Window& w, App& app) override {
    email_.prepaint(origin, w, app);
    // The name field starts 200 to the right, so a point at x 100 lands in email and one at x 300
    // lands in name.
    name_.prepaint({origin.x + 200, origin.y}, w, app);
  }
  void paint(Window& w, App& app) override {
    email_.paint(w, app);
    name_.paint(w, app);
  }

 private:
  Field email_, name_;
};

// Row gets only a weak entity, so the elements do not keep Form alive.
AnyElement Form::render(Window&, Context<Form>& cx) { return AnyElement(std::make_unique<Row>(cx.weak_entity())); }

struct FormFixture : ::testing::Test {
  TestApp t;
  std::optional<Entity<Form>> form;
  WindowId id{};
  void SetUp() override {
    WindowOptions options;
    options.window_bounds = WindowBounds::windowed({{0, 0}, {400, 300}});
    auto opened = t.open_window(options, [&](Window&, App& app) {
      form = app.new_entity<Form>([](Context<Form>&) { return Form{}; });
      return AnyView::from(*form);
    });
    ASSERT_TRUE(opened);
    id = *opened;
  }
  const Form& read() { return form->read(t.app()); }
  std::string text(const std::string& field) {
    auto it = read().texts.find(field);
    // Uses find because read() is const, and returns an empty string for a field that was never
    // typed into.
    return it == read().texts.end() ? "" : it->second;
  }
  // A press and release with no frame drawn after it, as when the UI thread is busy.
  void press_without_frame(PointF at) {
    // No frame is drawn after the press or the release, so any focus change must come from the
    // input events alone.
    t.platform_window(id)->simulate_input(MouseDownEvent{MouseButton::left, at, {}, 1, false});
    t.platform_window(id)->simulate_input(MouseUpEvent{MouseButton::left, at, {}, 1});
  }
  // Returns what the platform window reports; the tests expect false when no field has focus.
  bool type_without_frame(std::string_view text) { return t.platform_window(id)->simulate_typed_text(text); }
};

TEST_F(FormFixture, TypingReachesTheFocusedInputOnly) {
  EXPECT_FALSE(t.type_text(id, "lost"));  // nothing focused yet
  EXPECT_EQ(text("email"), "");
  ASSERT_TRUE(t.type_into(id, "email", "anna@example.com"));
  EXPECT_EQ(text("email"), "anna@example.com");
  EXPECT_EQ(text("name"), "");
}

TEST_F(FormFixture, KeysGoToTheFocusedElementAndUnconsumedKeysType) {
  ASSERT_TRUE(t.click(id, "email"));
  t.press_keys(id, "a b backspace shift-c enter");
  EXPECT_EQ(text("email"), "aC");
  EXPECT_EQ(read().keys, (std::vector<std::string>{"a", "b", "backspace", "shift-c", "enter"}));
}

TEST_F(FormFixture, FocusSurvivesRedrawsThroughElementState) {
  ASSERT_TRUE(t.click(id, "email"));
  auto focused = t.window(id)->focused();
  ASSERT_TRUE(focused);
  // Two forced frames redraw the fields, and element state gives back the same handle, so focus
  // and typing stay on email.
  t.platform_window(id)->simulate_frame(true);
  t.platform_window(id)->simulate_frame(true);
  EXPECT_EQ(t.window(id)->focused(), focused);
  EXPECT_TRUE(t.type_text(id, "x"));
  EXPECT_EQ(text("email"), "x");
}

TEST_F(FormFixture, TextTypedBeforeTheNextFrameReachesTheClickedField) {
  // Moving the mouse first means the email hitbox is hovered before the unframed press at the same
  // point.
  t.move_mouse(id, {100, 12});
  press_without_frame({100, 12});
  EXPECT_TRUE(type_without_frame("150"));
  EXPECT_EQ(text("email"), "150");
}

TEST_F(FormFixture, FocusHandOverWithoutFramesKeepsEachFieldsTextInOrder) {
  press_without_frame({100, 12});
  ASSERT_TRUE(type_without_frame("an"));
  press_without_frame({300, 12});
  ASSERT_TRUE(type_without_frame("Bo"));
  press_without_frame({100, 12});
  ASSERT_TRUE(type_without_frame("na"));
  // Traced: an goes to email, Bo goes to name after the press at x 300, and na goes to email
  // again, giving anna and Bo.
  EXPECT_EQ(text("email"), "anna");
  EXPECT_EQ(text("name"), "Bo");
  t.run_until_parked();
  ASSERT_TRUE(t.type_text(id, "!"));
  EXPECT_EQ(text("email"), "anna!") << "the frame after the hand-over keeps the same field";
}

TEST_F(FormFixture, BlurTakesTextInputAwayAtOnce) {
  ASSERT_TRUE(t.click(id, "email"));
  t.window(id)->blur();
  // Blur takes effect before any frame, so the typed text is refused and email stays empty.
  EXPECT_FALSE(type_without_frame("x"));
  EXPECT_EQ(text("email"), "");
}

TEST_F(FormFixture, HoverSetsTheCursorAndLeavingResetsIt) {
  t.move_mouse(id, {10, 10});
  // (10, 10) is inside the email hitbox, which gives ibeam; (10, 200) is below the 24-high row, so
  // the cursor goes back to arrow.
  EXPECT_EQ(t.platform().cursor_style(), CursorStyle::ibeam);
  t.move_mouse(id, {10, 200});
  EXPECT_EQ(t.platform().cursor_style(), CursorStyle::arrow);
}

}  // namespace
}  // namespace vexa
