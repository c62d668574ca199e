// The kit button: clicks, disabled and loading without a handler, variants and sizes, overrides.
#include "kit_fixture.h"

namespace vexa::kit::testing {
namespace {

class ButtonTest : public KitTest {
 protected:
  int clicks = 0;
  bool disabled = false;
  bool loading = false;

  void open_buttons() {
    open({600, 200}, nullptr, [this](Window&, App&) {
      auto count = [this](const ClickEvent&, Window&, App&) { ++clicks; };
      return AnyElement(div().flex_row().gap(px(8)).p(px(8))
                            .child(button("send").primary().large().label("Send").icon("chef-hat")
                                       .disabled(disabled).loading(loading).on_click(count))
                            .child(button("exact").outline().label("Exact").flex_1().on_click(count))
                            .child(button("close").ghost().small().icon(IconName::close).on_click(count))
                            .child(button("wide").label("Wide").w(px(120)).h(px(44))
                                       .shadow({BoxShadow{rgb(0xFF0000), {0, 10}, 28, -8, false}})));
    });
  }
};

TEST_F(ButtonTest, ClicksUnlessDisabledOrLoading) {
  open_buttons();
  EXPECT_TRUE(test.click(window, "send"));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(test.find_element(window, "send")->text, "Send");
  disabled = true;
  redraw();
  EXPECT_TRUE(test.click(window, "send"));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(test.find_element(window, "send")->disabled);
  disabled = false;
  loading = true;
  redraw();
  EXPECT_TRUE(test.click(window, "send"));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(test.find_element(window, "send")->disabled);
  EXPECT_TRUE(test.click(window, "exact"));
  EXPECT_EQ(clicks, 2);
}

TEST_F(ButtonTest, SizesVariantsAndOverrides) {
  open_buttons();
  auto b = [&](std::string_view id) { return test.find_element(window, id)->bounds; };
  EXPECT_FLOAT_EQ(b("send").size.height, 44);
  EXPECT_FLOAT_EQ(b("exact").size.height, 36);
  EXPECT_EQ(b("close").size, (SizeF{28, 28})) << "an icon alone makes a square";
  EXPECT_EQ(b("wide").size, (SizeF{120, 44}));
  // "exact" takes the free width of the row.
  EXPECT_FLOAT_EQ(b("exact").right(), b("close").left() - 8);
  const Scene& scene = test.scene(window);
  ASSERT_EQ(scene.shadows.size(), 1u);
  EXPECT_EQ(scene.shadows[0].color, rgb(0xFF0000));
  const Theme& theme = Theme::global(test.app());
  bool primary_drawn = false;
  for (const auto& q : scene.quads) {
    if (q.bounds.origin.x == b("send").left() && q.background.solid == theme.colors.button_primary_background) {
      primary_drawn = true;
    }
  }
  EXPECT_TRUE(primary_drawn);
}

TEST_F(ButtonTest, HoverUsesTheThemeHoverColour) {
  open_buttons();
  BoundsF send = test.find_element(window, "send")->bounds;
  test.move_mouse(window, send.center());
  const Theme& theme = Theme::global(test.app());
  bool hovered = false;
  for (const auto& q : test.scene(window).quads) {
    if (q.bounds.origin.x == send.left() && q.background.solid == theme.colors.button_primary_hover_background) {
      hovered = true;
    }
  }
  EXPECT_TRUE(hovered);
}

}  // namespace
}  // namespace vexa::kit::testing
