// Pointer input by element id: hover and press refinements, clicks, occlusion by what lies on
// top, disabled elements, wheel scrolling with the offset kept under the element's id, cursors.
#include "element_fixture.h"

namespace vexa::testing {
namespace {

const Hsla base = rgb(0x336699);
const Hsla hovered = rgb(0x993366);

class InteractionTest : public ElementTest {
 protected:
  int clicks = 0;
  bool overlay_background = false;
  bool overlay = false;
  bool disabled = false;

  void open_button() {
    open({400, 300}, [this](Window&, App&) {
      Div root = div().relative().size_full();
      root.child(div()
                     .id("btn")
                     .w(px(100))
                     .h(px(40))
                     .bg(base)
                     .cursor_pointer()
                     .hover([](StyleBuilder s) { return std::move(s).bg(hovered); })
                     .active([](StyleBuilder s) { return std::move(s).opacity(0.5); })
                     .on_click([this](const ClickEvent&, Window&, App&) { ++clicks; })
                     .disabled(disabled)
                     .child("Press"));
      if (overlay) {
        Div cover = div().id("cover").absolute().inset(px(0));
        if (overlay_background) cover.bg(rgba(0x00000080));
        root.child(std::move(cover));
      }
      return AnyElement(std::move(root));
    });
  }
  // The background colour of the first quad drawn over the point.
  std::optional<Hsla> button_color() {
    for (const auto& q : test.scene(window).quads) {
      if (q.bounds.origin.x == 0 && q.bounds.size.width == 100) return q.background.solid;
    }
    return std::nullopt;
  }
};

TEST_F(InteractionTest, HoverPressAndClickById) {
  open_button();
  EXPECT_EQ(button_color(), base);
  test.move_mouse(window, {50, 20});
  EXPECT_EQ(button_color(), hovered);
  EXPECT_EQ(test.platform().cursor_style(), CursorStyle::pointing_hand);

  test.platform_window(window)->simulate_input(MouseDownEvent{MouseButton::left, {50, 20}, {}, 1, false});
  test.run_until_parked();
  EXPECT_FLOAT_EQ(button_color()->a, 0.5f);  // pressed: drawn at half opacity
  test.platform_window(window)->simulate_input(MouseUpEvent{MouseButton::left, {50, 20}, {}, 1});
  test.run_until_parked();
  EXPECT_EQ(clicks, 1);
  EXPECT_FLOAT_EQ(button_color()->a, 1.0f);

  EXPECT_TRUE(test.click(window, "btn"));
  EXPECT_EQ(clicks, 2);
  auto record = test.find_element(window, "btn");
  EXPECT_EQ(record->text, "Press");

  test.move_mouse(window, {300, 200});
  EXPECT_EQ(button_color(), base);
  EXPECT_EQ(test.platform().cursor_style(), CursorStyle::arrow);
}

TEST_F(InteractionTest, ReleaseOutsideIsNoClick) {
  open_button();
  test.platform_window(window)->simulate_input(MouseDownEvent{MouseButton::left, {50, 20}, {}, 1, false});
  test.run_until_parked();
  test.platform_window(window)->simulate_input(MouseUpEvent{MouseButton::left, {300, 200}, {}, 1});
  test.run_until_parked();
  EXPECT_EQ(clicks, 0);
  EXPECT_FLOAT_EQ(button_color()->a, 1.0f);
}

TEST_F(InteractionTest, PointerPassesThroughBareElementsOnly) {
  overlay = true;
  open_button();
  test.click_at(window, {50, 20});
  EXPECT_EQ(clicks, 1) << "an overlay without background or handler lets the click through";

  overlay_background = true;
  redraw();
  test.click_at(window, {50, 20});
  test.move_mouse(window, {51, 21});
  EXPECT_EQ(clicks, 1) << "an overlay with a background takes the pointer";
  EXPECT_EQ(button_color(), base) << "and the button underneath is not hovered";
}

TEST_F(InteractionTest, DisabledTakesNoClickAndShowsAsDisabled) {
  disabled = true;
  open_button();
  EXPECT_TRUE(test.click(window, "btn"));
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(test.find_element(window, "btn")->disabled);
  test.move_mouse(window, {50, 20});
  EXPECT_EQ(button_color(), base);
}

TEST_F(InteractionTest, WheelScrollsTheInnermostContainerAndKeepsItsOffset) {
  int rows = 10;
  open({300, 300}, [&](Window&, App&) {
    Div list = div().id("list").flex_col().h(px(100)).overflow_y_scroll();
    for (int i = 0; i < rows; ++i) list.child(div().id("row-" + std::to_string(i)).h(px(50)).flex_shrink_0());
    return AnyElement(div().id("outer").h(px(300)).overflow_y_scroll().child(std::move(list)));
  });
  EXPECT_FLOAT_EQ(bounds("row-2").origin.y, 100);
  auto wheel = [&](float lines) {
    test.platform_window(window)->simulate_input(
        ScrollWheelEvent{{50, 50}, {ScrollDelta::Unit::lines, {0, lines}}, {}, TouchPhase::moved});
    test.run_until_parked();
  };
  wheel(-3);  // 60 px down
  EXPECT_FLOAT_EQ(bounds("row-2").origin.y, 40);
  EXPECT_FLOAT_EQ(bounds("list").origin.y, 0) << "the outer container did not move";
  // The offset survives rebuilding the tree, and stops at the end of the content.
  redraw();
  EXPECT_FLOAT_EQ(bounds("row-2").origin.y, 40);
  wheel(-100);
  EXPECT_FLOAT_EQ(bounds("row-9").origin.y, 50);  // 500 − 100 = 400 px scrolled: the last row at the bottom
  // Rows scrolled out of view are not drawn.
  EXPECT_FALSE(test.find_element(window, "row-0").has_value());
  // Shorter content clamps the kept offset.
  rows = 3;
  redraw();
  EXPECT_FLOAT_EQ(bounds("row-2").origin.y, 50);
}

// A list of 9 rows of 50 px in a view 100 px high: 350 px to scroll. Its thumb is 24 px high (the
// least) in the 6 px column 2 px in from the right edge, and its top travels 76 px.
class ScrollbarTest : public InteractionTest {
 protected:
  ScrollHandle scroll;
  int row_presses = 0;
  float view_height = 100;
  int row_count = 9;
  float row_height = 50;

  void open_list() {
    open({300, 300}, [this](Window&, App&) {
      Div list = div().id("list").flex_col().w(px(200)).h(px(view_height)).overflow_y_scroll().track_scroll(scroll).scrollbar(
          ScrollbarLook{base, hovered, 6, 2});
      for (int i = 0; i < row_count; ++i) {
        list.child(div().id("row-" + std::to_string(i)).h(px(row_height)).flex_shrink_0().bg(base).on_mouse_down(
            MouseButton::left, [this](const MouseDownEvent&, Window&, App&) { ++row_presses; }));
      }
      return AnyElement(div().size_full().child(std::move(list)));
    });
    test.run_until_parked();
  }
  void input(PlatformInput event) {
    test.platform_window(window)->simulate_input(std::move(event));
    test.run_until_parked();
  }
  void press(PointF at) { input(MouseDownEvent{MouseButton::left, at, {}, 1, false}); }
  void drag_to(PointF at) { input(MouseMoveEvent{MouseButton::left, at, {}}); }
  void release(PointF at) { input(MouseUpEvent{MouseButton::left, at, {}, 1}); }
};

TEST_F(ScrollbarTest, TheThumbDragsTheContentAlongAndStopsAtTheEnds) {
  open_list();
  ASSERT_FLOAT_EQ(scroll.max_offset_y(), 350);
  press({195, 10});
  struct Step {
    float pointer_y;
    float offset;
  };
  // 76 px of travel carry 350 px of content.
  const Step steps[] = {{48, 175}, {29, 87.5f}, {86, 350}, {600, 350}, {67, 350 - 19 * 350.0f / 76}, {-400, 0}, {10, 0}};
  for (const Step& step : steps) {
    drag_to({195, step.pointer_y});
    EXPECT_NEAR(scroll.offset_y(), step.offset, 1e-3) << "pointer at y " << step.pointer_y;
  }
  drag_to({40, 48});
  EXPECT_NEAR(scroll.offset_y(), 175, 1e-3) << "the held thumb follows a pointer that left its column";
  release({40, 48});
  drag_to({40, 90});
  input(MouseMoveEvent{std::nullopt, {195, 90}, {}});
  EXPECT_NEAR(scroll.offset_y(), 175, 1e-3) << "released: the thumb stays";
  EXPECT_EQ(row_presses, 0) << "the rows under the scrollbar saw no press";
}

TEST_F(ScrollbarTest, InAViewOfAFewPixelsTheThumbFitsItsTrackAndStillDrags) {
  struct Case {
    const char* view;
    float view_height;
    int rows;
    float row_height;
    float thumb_height;
    float press_y, drag_y, offset;
  };
  const Case cases[] = {
      // Half the track: the 24 px least would fill it.
      {"24 px over 450", 24, 9, 50, 12, 6, 12, 6 * 426 / 12.0f},
      {"12 px over 450", 12, 9, 50, 6, 3, 6, 3 * 438 / 6.0f},
      // The thumb fills all but 0.8 px of the track: the drag is mapped over the whole track.
      {"20 px over 20.8", 20, 1, 20.8f, 400 / 20.8f, 10, 20, 10 * 0.8f / 20},
  };
  for (const Case& c : cases) {
    view_height = c.view_height;
    row_count = c.rows;
    row_height = c.row_height;
    scroll.set_offset_y(0);
    open_list();
    const Quad* thumb = nullptr;
    for (const Quad& q : test.window(window)->rendered_scene().quads) {
      if (q.bounds.size.width == 6) thumb = &q;
    }
    ASSERT_NE(thumb, nullptr) << c.view;
    EXPECT_NEAR(thumb->bounds.size.height, c.thumb_height, 1e-3) << c.view << ": never longer than its track";
    press({195, c.press_y});
    drag_to({195, c.drag_y});
    EXPECT_NEAR(scroll.offset_y(), c.offset, 1e-3) << c.view;
    drag_to({195, c.drag_y + 400});
    EXPECT_NEAR(scroll.offset_y(), scroll.max_offset_y(), 1e-3) << c.view << ": the drag reaches the end";
    release({195, c.drag_y + 400});
  }
}

TEST_F(ScrollbarTest, APressOnTheTrackPagesByOneView) {
  open_list();
  // The thumb's top is at 76 × offset / 350; a press below it moves down a view, above it up one.
  struct Press {
    float y;
    float offset;
  };
  const Press presses[] = {{90, 100}, {90, 200}, {90, 300}, {95, 350}, {95, 350}, {5, 250}, {5, 150}, {5, 50}, {5, 0}};
  for (const Press& p : presses) {
    press({199, p.y});
    release({199, p.y});
    EXPECT_NEAR(scroll.offset_y(), p.offset, 1e-3) << "press at y " << p.y;
  }
  EXPECT_EQ(row_presses, 0) << "the rows under the track saw no press";
  // Beside the scrollbar the rows take their presses, and a press there does not page.
  press({185, 90});
  release({185, 90});
  EXPECT_EQ(row_presses, 1);
  EXPECT_FLOAT_EQ(scroll.offset_y(), 0);
}

}  // namespace
}  // namespace vexa::testing
