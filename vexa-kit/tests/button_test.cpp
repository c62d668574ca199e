// The kit button: clicks, disabled and loading without a handler, variants and sizes, overrides, a
// trailing amount.
#include <string>
#include <tuple>
#include <vector>

#include "kit_fixture.h"

namespace vexa::kit::testing {
namespace {

// Fixture with one row of four buttons: "send" (primary, large, with an icon, driven by the
// `disabled` and `loading` fields), "exact" (outline, flex_1), "close" (ghost, small, icon only)
// and "wide" (fixed size with a red shadow). The first three share one click counter; "wide" has
// no handler.
class ButtonTest : public KitTest {
 protected:
  int clicks = 0;
  // These are read inside the build function, so a change takes effect only after redraw() builds
  // the frame again.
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
  // test.click still returns true on a disabled button. It reports that the element was hit, not
  // that a handler ran, and `clicks` stays at 1.
  EXPECT_TRUE(test.click(window, "send"));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(test.find_element(window, "send")->disabled);
  disabled = false;
  loading = true;
  redraw();
  EXPECT_TRUE(test.click(window, "send"));
  EXPECT_EQ(clicks, 1);
  // A loading button reads as disabled too, although the button code does not pass the disabled
  // flag for it.
  EXPECT_TRUE(test.find_element(window, "send")->disabled);
  EXPECT_TRUE(test.click(window, "exact"));
  // Only "send" was inert, so "exact" still increments the shared counter, taking it to 2.
  EXPECT_EQ(clicks, 2);
}

TEST_F(ButtonTest, SizesVariantsAndOverrides) {
  open_buttons();
  auto b = [&](std::string_view id) { return test.find_element(window, id)->bounds; };
  // The heights come from button_metrics: large 44, default 36, small 28. An icon-only button
  // takes its height as its width, so "close" is 28 by 28.
  EXPECT_FLOAT_EQ(b("send").size.height, 44);
  EXPECT_FLOAT_EQ(b("exact").size.height, 36);
  EXPECT_EQ(b("close").size, (SizeF{28, 28})) << "an icon alone makes a square";
  // The explicit w/h override the default metrics because the button's own style is refined last.
  EXPECT_EQ(b("wide").size, (SizeF{120, 44}));
  // "exact" takes the free width of the row.
  EXPECT_FLOAT_EQ(b("exact").right(), b("close").left() - 8);
  const Scene& scene = test.scene(window);
  // Only "wide" sets a shadow, so the scene holds exactly one.
  ASSERT_EQ(scene.shadows.size(), 1u);
  EXPECT_EQ(scene.shadows[0].color, rgb(0xFF0000));
  const Theme& theme = Theme::global(test.app());
  bool primary_drawn = false;
  for (const auto& q : scene.quads) {
    // The primary button's background is found as a quad at the left edge of "send" filled with
    // the theme's primary background.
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
    // Hovering swaps the primary background for the theme's primary hover background.
    if (q.bounds.origin.x == send.left() && q.background.solid == theme.colors.button_primary_hover_background) {
      hovered = true;
    }
  }
  EXPECT_TRUE(hovered);
}

// A button with a trailing amount in boxes of several widths: the label gives way first and the
// amount keeps its width; an amount wider than the button itself (its text came from elsewhere) is
// cut within the button instead of running past it.
TEST_F(ButtonTest, TrailingAmountKeepsItsWidthWithinTheButton) {
  // Two hundred X's make the amount wider than its 300-px row, let alone the button inside it.
  const std::string long_code(200, 'X');
  open({1200, 300}, nullptr, [&](Window&, App&) {
    Div column = div().flex_col().gap(px(8)).p(px(8));
    // "wide" leaves the label room, in "narrow" the label must shrink, and in "long-code" the
    // amount alone is wider than the button.
    for (auto [id, width, amount] : {std::tuple{"wide", 600.f, std::string("12.50 EUR")},
                                     std::tuple{"narrow", 150.f, std::string("12.50 EUR")},
                                     std::tuple{"long-code", 300.f, "12.50 " + long_code}}) {
      column.child(div().flex_row().w(px(width)).child(
          button(id).primary().label("Add to order \u00B7 ").trailing(amount).flex_1().min_w(px(0))));
    }
    return AnyElement(std::move(column));
  });
  // The text runs drawn inside each button: the label, then the amount.
  auto runs = [&](std::string_view id) {
    const auto& all = test.window(window)->rendered_elements();
    std::vector<ElementRecord> out;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].id != id) continue;
      // In the flat list of rendered elements, the records after the button with greater depth are
      // its descendants. The first record at the same or a lower depth ends the button's subtree.
      for (size_t j = i + 1; j < all.size() && all[j].depth > all[i].depth; ++j) {
        if (all[j].kind == "text") out.push_back(all[j]);
      }
    }
    return out;
  };
  for (const char* id : {"wide", "narrow", "long-code"}) {
    SCOPED_TRACE(id);
    const BoundsF b = test.find_element(window, id)->bounds;
    const auto texts = runs(id);
    ASSERT_FALSE(texts.empty());
    for (const ElementRecord& t : texts) {
      // A half-pixel tolerance on each side allows for rounding.
      EXPECT_GE(t.bounds.left(), b.left() - 0.5f) << t.text;
      EXPECT_LE(t.bounds.right(), b.right() + 0.5f) << t.text;
    }
  }
  const auto wide = runs("wide");
  const auto narrow = runs("narrow");
  // Each button draws two runs: the label first, then the amount.
  ASSERT_EQ(wide.size(), 2u);
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_LT(narrow[0].bounds.size.width, wide[0].bounds.size.width) << "the label gives way";
  // Both rows show "12.50 EUR", so the amount's width is the same in both.
  EXPECT_FLOAT_EQ(narrow[1].bounds.size.width, wide[1].bounds.size.width) << "the amount keeps its width";
}

}  // namespace
}  // namespace vexa::kit::testing
