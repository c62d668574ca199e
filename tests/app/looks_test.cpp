// The screens' looks as numbers: the shared builders' styles read back as tables (shadow sets,
// hover and press styles, logo tile, thumbnail, banner, the ticket's age chip and dish list), and
// what the screens draw into the scene where a look is made of several elements (the header's
// cover layers, the on-counter border, sold-out photos in grey, the "Popular" chip, the fallbacks
// of missing photos, the picker's description).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/screens/menu_order.h"
#include "screen_fixture.h"
#include "vexa-kit/theme.h"

namespace sorvane::testing {
namespace {

using vexa::BoxShadow;
using vexa::Hsla;

// Absolute tolerance of 1e-4, so values that differ only by float rounding still match, such as an
// opacity computed as 0.1f * 0.7f against a literal 0.07f. It also covers pixel sizes and
// percentages.
bool near(float a, float b) { return std::fabs(a - b) < 1e-4f; }
// Two colours match only when all four channels (hue, saturation, lightness, alpha) are within the
// tolerance of `near`.
bool same(Hsla a, Hsla b) { return near(a.h, b.h) && near(a.s, b.s) && near(a.l, b.l) && near(a.a, b.a); }

// Used only in failure messages, so a mismatched colour prints its four channels.
std::string describe(Hsla c) { return fmt::format("hsla({}, {}, {}, {})", c.h, c.s, c.l, c.a); }
// Formats a shadow the same way as the shadow tables are written, with " inset" appended only for
// inner shadows.
std::string describe(const BoxShadow& s) {
  return fmt::format("{} ({}, {}) blur {} spread {}{}", describe(s.color), s.offset.x, s.offset.y, s.blur_radius,
                     s.spread_radius, s.inset ? " inset" : "");
}

::testing::AssertionResult same_shadows(const std::vector<BoxShadow>& got, const std::vector<BoxShadow>& want) {
  // A set of a different length fails at once, without comparing any element.
  bool equal = got.size() == want.size();
  // `equal` is part of the loop condition, so the loop stops at the first pair that differs.
  for (size_t i = 0; equal && i < got.size(); ++i) {
    const BoxShadow& g = got[i];
    const BoxShadow& w = want[i];
    // Shadows are compared position by position. The same shadows in a different order count as a
    // mismatch, so the tables below also fix the drawing order.
    equal = same(g.color, w.color) && near(g.offset.x, w.offset.x) && near(g.offset.y, w.offset.y) &&
            near(g.blur_radius, w.blur_radius) && near(g.spread_radius, w.spread_radius) && g.inset == w.inset;
  }
  // On failure, both full sets are printed, one shadow per line, so the two can be read side by
  // side.
  if (equal) return ::testing::AssertionSuccess();
  std::string text = "got";
  for (const BoxShadow& s : got) text += "\n  " + describe(s);
  text += "\nwant";
  for (const BoxShadow& s : want) text += "\n  " + describe(s);
  return ::testing::AssertionFailure() << text;
}

// Only the dark flag is set, and every other palette field keeps its default before resolving.
// Tests using this helper therefore check the built-in palette, not the app's applied one.
ResolvedPalette palette(bool dark) {
  Palette p;
  p.dark = dark;
  return p.resolve();
}

// Gives transparent black when there is no background or it is not a solid fill. Comparing that
// against an expected solid colour then fails cleanly instead of reading an empty optional.
Hsla solid_of(const std::optional<vexa::Background>& background) {
  if (!background || background->tag != vexa::BackgroundTag::solid) return Hsla::transparent_black();
  return background->solid;
}

// ---- shadows ----------------------------------------------------------------------------------------

TEST(Looks, ShadowSets) {
  const Hsla white = Hsla::white();
  const Hsla black = Hsla::black();
  const ResolvedPalette light = palette(false);
  const ResolvedPalette dark = palette(true);
  struct Row {
    const char* what;
    std::vector<BoxShadow> got;
    std::vector<BoxShadow> want;
  };
  // Each row pairs what a builder returns with the expected set, listed inner highlight first and
  // drop shadows after. Dark mode lowers the white inset from 0.7 to 0.07 and raises the black
  // drops from 0.12 and 0.072 to 0.5 and 0.3.
  const Row rows[] = {
      {"card shadows, light",
       tint_for_mode(light),
       {{white.opacity(0.7f), {0, 1}, 0, 0, true}, {black.opacity(0.12f), {0, 18}, 40, -14, false},
        {black.opacity(0.072f), {0, 2}, 6, 0, false}}},
      {"card shadows, dark",
       tint_for_mode(dark),
       {{white.opacity(0.07f), {0, 1}, 0, 0, true}, {black.opacity(0.5f), {0, 18}, 40, -14, false},
        {black.opacity(0.3f), {0, 2}, 6, 0, false}}},
      {"glow of primary",
       accent_gradient(light.primary),
       {{white.opacity(0.28f), {0, 1}, 0, 0, true}, {light.primary.opacity(0.5f), {0, 10}, 28, -8, false}}},
      {"logo tile: the large preset",
       *logo_tile(std::nullopt, "Harbour Kitchen", 84, light).style_ref().box_shadow,
       {{black.opacity(0.1f), {0, 10}, 15, -3, false}, {black.opacity(0.1f), {0, 4}, 6, -4, false}}},
      {"panel surface: the card shadows",
       *panel_surface(dark).style_ref().box_shadow,
       tint_for_mode(dark)},
  };
  // EXPECT rather than ASSERT, so every failing row is reported, each labelled by its `what`.
  for (const Row& row : rows) EXPECT_TRUE(same_shadows(row.got, row.want)) << row.what;
}

// ---- hover and press ----------------------------------------------------------------------------------

TEST(Looks, HoverAndPressStyles) {
  const ResolvedPalette p = palette(true);
  const std::vector<BoxShadow> lifted = accent_gradient(p.accent);
  // Each helper is applied to a fresh div, so the refinements read back come from that helper
  // alone.
  const vexa::Div border_tint = hover_border_tint(vexa::div(), p.primary);
  const vexa::Div lift = hover_card_lift(vexa::div(), lifted, p.accent);
  const vexa::Div pressed = press_dim(vexa::div());
  const vexa::Div strong = hover_text_strong(vexa::div(), p);
  const vexa::Div surface = hover_surface(vexa::div(), p);

  // ASSERT first, because the next line dereferences the hover refinement.
  ASSERT_TRUE(border_tint.hover_refinement());
  EXPECT_TRUE(same(*border_tint.hover_refinement()->border_color, p.primary.opacity(0.6f)));
  // The border tint affects hover only and leaves the pressed state unstyled.
  EXPECT_FALSE(border_tint.active_refinement());

  ASSERT_TRUE(lift.hover_refinement());
  EXPECT_TRUE(same(*lift.hover_refinement()->border_color, p.accent.opacity(0.7f)));
  // The lift takes its hover shadows verbatim from the set passed in.
  EXPECT_TRUE(same_shadows(*lift.hover_refinement()->box_shadow, lifted));

  ASSERT_TRUE(pressed.active_refinement());
  // Pressing dims to 85% opacity. The next check shows the dimming applies only while pressed, not
  // on hover.
  EXPECT_FLOAT_EQ(*pressed.active_refinement()->opacity, 0.85f);
  EXPECT_FALSE(pressed.hover_refinement());

  ASSERT_TRUE(strong.hover_refinement());
  EXPECT_TRUE(same(*strong.hover_refinement()->text.color, p.text));

  ASSERT_TRUE(surface.hover_refinement());
  EXPECT_TRUE(same(solid_of(surface.hover_refinement()->background), p.surface_alt));
}

// ---- builders -------------------------------------------------------------------------------------

TEST(Looks, LogoTileAndThumbnail) {
  const ResolvedPalette p = palette(false);
  struct Row {
    float size;
    float radius;
    float initials;
  };
  // Radius and initials scale with the tile size at 0.24 and 0.38 of it. For example, 84 gives
  // 20.16 and 31.92, and 52 gives 12.48 and 19.76.
  for (const Row& row : {Row{84, 20.16f, 31.92f}, Row{52, 12.48f, 19.76f}}) {
    SCOPED_TRACE(row.size);
    // No logo is given, so the tile falls back to initials on the primary colour, which the checks
    // below read.
    vexa::Div tile = logo_tile(std::nullopt, "Harbour Kitchen", row.size, p);
    const vexa::StyleRefinement& s = tile.style_ref();
    EXPECT_EQ(*s.size.width, vexa::px(row.size));
    EXPECT_NEAR(s.corner_radii.top_left->value, row.radius, 1e-3);
    EXPECT_NEAR(s.text.font_size->value, row.initials, 1e-3);
    EXPECT_TRUE(same(solid_of(s.background), p.primary)) << "initials on primary without a logo";
    EXPECT_TRUE(same(*s.text.color, p.primary_contrast));
    EXPECT_TRUE(same(*s.border_color, Hsla::white().opacity(0.14f)));
  }

  // A 44 px thumbnail with no photo. Its letter is sized at 0.4 of the box, which is 17.6 px, and
  // its corner is a fixed 0.5 rem regardless of size.
  vexa::Div thumb = photo_thumb(std::nullopt, "straße", 44, p);
  const vexa::StyleRefinement& s = thumb.style_ref();
  EXPECT_EQ(*s.size.width, vexa::px(44));
  EXPECT_EQ(*s.corner_radii.top_left, vexa::rems(0.5));
  EXPECT_NEAR(s.text.font_size->value, 17.6f, 1e-3);
  EXPECT_TRUE(same(*s.text.color, p.text.opacity(0.5f)));
  // ASSERT the gradient before indexing its two colour stops.
  ASSERT_TRUE(s.background && s.background->tag == vexa::BackgroundTag::linear_gradient);
  EXPECT_FLOAT_EQ(s.background->gradient_angle_or_pattern_height, 135);
  EXPECT_TRUE(same(s.background->colors[0].color, p.primary.opacity(0.3f)));
  EXPECT_TRUE(same(s.background->colors[1].color, p.surface_alt));
  // Stop positions are fractions, so 0.9 means the second colour sits at 90% along the 135-degree
  // gradient.
  EXPECT_FLOAT_EQ(s.background->colors[1].percentage, 0.9f);
}

// The banner tints one warning colour three ways: 10% for the fill, 40% for the border, and a 1 px
// border width.
TEST(Looks, BannerTint) {
  const Hsla tint = vexa::kit::default_dark_config().colors.warning;
  vexa::Div banner = warning_banner(tint, "The drawer is closed: open a shift to take cash.");
  const vexa::StyleRefinement& s = banner.style_ref();
  EXPECT_TRUE(same(solid_of(s.background), tint.opacity(0.1f)));
  EXPECT_TRUE(same(*s.border_color, tint.opacity(0.4f)));
  EXPECT_EQ(*s.border_widths.top, vexa::px(1));
}

TEST(Looks, LongWaitFromTwentyMinutes) {
  const ResolvedPalette p = palette(true);
  // Only the middle field is used as the warning colour. The other two are set to white and black,
  // far from the warning tint.
  const StatusColors status{Hsla::white(), vexa::kit::default_dark_config().colors.warning, Hsla::black()};
  struct Row {
    std::optional<int64_t> minutes;
    bool warning;
  };
  // The rows straddle the threshold, with 19 minutes plain and 20 warned. A missing age is treated
  // like a fresh ticket, and large ages such as 600 stay warned.
  for (const Row& row : {Row{std::nullopt, false}, Row{0, false}, Row{19, false}, Row{20, true}, Row{29, true},
                         Row{30, true}, Row{600, true}}) {
    SCOPED_TRACE(row.minutes ? fmt::format("{} min", *row.minutes) : std::string("no age"));
    Order order;
    order.id = 5;
    order.elapsed_minutes = row.minutes;
    vexa::Div chip = ticket_age_chip(order, p, status);
    const vexa::StyleRefinement& s = chip.style_ref();
    EXPECT_TRUE(same(*s.text.color, row.warning ? status.warning : p.text_muted));
    EXPECT_TRUE(same(solid_of(s.background), row.warning ? status.warning.opacity(0.12f) : p.surface_alt));
  }
}

TEST(Looks, TicketDishListCutWithAnEllipsis) {
  Order order;
  order.id = 8;
  // Twelve dishes with long names, far more than two lines can hold, so the list must be cut.
  for (int i = 0; i < 12; ++i) order.items.push_back(OrderItem{fmt::format("Braised lamb shoulder no. {}", i), std::nullopt, 2, 100, {}});
  vexa::Div list = ticket_item_previews(order, palette(true));
  const vexa::StyleRefinement& s = list.style_ref();
  // The clamp is two lines whatever the dish count, with an ellipsis on the cut.
  EXPECT_EQ(s.text.line_clamp, 2u);
  EXPECT_EQ(s.text.ellipsis, true) << "a cut list shows that the ticket holds more dishes";
  EXPECT_EQ(s.text.lines_fit_height, true) << "given less room, whole lines only";
}

// ---- what the screens draw ------------------------------------------------------------------------------

class LooksOnScreen : public ScreenTest {
 protected:
  // Each test in this fixture starts with the screen open and a staff member signed in, in that
  // order.
  void SetUp() override {
    ScreenTest::SetUp();
    open_screen();
    sign_in_here();
  }
  // Re-read on every call, not cached, so lookups made after a `change` use the scene current at
  // that moment.
  const vexa::Scene& scene() { return test_.scene(window_); }
  static bool same_bounds(const vexa::BoundsF& a, const vexa::BoundsF& b) {
    return near(a.origin.x, b.origin.x) && near(a.origin.y, b.origin.y) && near(a.size.width, b.size.width) &&
           near(a.size.height, b.size.height);
  }
  // The quad that draws the border of the element with `id`.
  std::optional<vexa::Quad> border_of(std::string_view id) {
    // A quad belongs to the element when its bounds equal the element's bounds. Only quads with a
    // non-zero top border count, and the first such quad in scene order wins.
    const vexa::BoundsF bounds = get(id).bounds;
    for (const vexa::Quad& q : scene().quads) {
      if (same_bounds(q.bounds, bounds) && q.border_widths.top > 0) return q;
    }
    return std::nullopt;
  }
  // Grey-scale flags of the photos drawn inside the element with `id`.
  std::vector<uint32_t> photo_grayscale_inside(std::string_view id) {
    // A sprite counts as inside when its centre lies in the element's bounds. One flag is
    // collected per sprite, in scene order.
    const vexa::BoundsF outer = get(id).bounds;
    std::vector<uint32_t> out;
    for (const vexa::PolychromeSprite& s : scene().polychrome_sprites) {
      if (outer.contains(s.bounds.center())) out.push_back(s.grayscale);
    }
    return out;
  }
};

TEST_F(LooksOnScreen, HeaderCoverLayers) {
  // The layers are placed inside the header's 1 px border.
  const vexa::BoundsF outer = get("header").bounds;
  // Shrinks the header by its 1 px border on each side. For example, 800 by 200 at (0, 0) becomes
  // 798 by 198 at (1, 1).
  const vexa::BoundsF header{{outer.origin.x + 1, outer.origin.y + 1}, {outer.size.width - 2, outer.size.height - 2}};
  // The cover: inside a clip box 24 px in from each side, on a box 24 px out and 8 px over.
  auto cover = std::ranges::find_if(records(), [](const vexa::ElementRecord& r) { return r.kind == "img" && r.bounds.size.width > 300; });
  ASSERT_NE(cover, records().end());
  // Same width as the inner header, starting 8 px above it and 16 px taller, so it overhangs 8 px
  // at the top and the bottom.
  EXPECT_TRUE(same_bounds(cover->bounds, {{header.origin.x, header.origin.y - 8}, {header.size.width, header.size.height + 16}}));

  struct Shade {
    float angle;
    Hsla from;
    float from_at;
    Hsla to;
    float to_at;
  };
  // Two gradient layers over the cover. One runs at 90 degrees from 0.9 to 0.2 black over the
  // whole width. The other runs at 270 degrees from 0.85 black and fades fully clear by 45%.
  const Shade shades[] = {
      {90, Hsla::black().opacity(0.9f), 0, Hsla::black().opacity(0.2f), 1},
      {270, Hsla::black().opacity(0.85f), 0, Hsla::black().opacity(0), 0.45f},
  };
  for (const Shade& shade : shades) {
    SCOPED_TRACE(shade.angle);
    // A layer is found only if a single quad matches the inner header bounds, the angle, both
    // stops and the 24 px corner radius together.
    const bool found = std::ranges::any_of(scene().quads, [&](const vexa::Quad& q) {
      const vexa::Background& b = q.background;
      return same_bounds(q.bounds, header) && b.tag == vexa::BackgroundTag::linear_gradient &&
             near(b.gradient_angle_or_pattern_height, shade.angle) && same(b.colors[0].color, shade.from) &&
             near(b.colors[0].percentage, shade.from_at) && same(b.colors[1].color, shade.to) &&
             near(b.colors[1].percentage, shade.to_at) && near(q.corner_radii.top_left, 24);
    });
    EXPECT_TRUE(found);
  }
}

TEST_F(LooksOnScreen, HeaderColoursOverTheCoverAndWithout) {
  // The colour of the glyphs drawn inside `bounds`.
  auto glyph_color = [&](const vexa::BoundsF& bounds) -> std::optional<Hsla> {
    for (const vexa::MonochromeSprite& s : scene().monochrome_sprites) {
      if (bounds.contains(s.bounds.center())) return s.color;
    }
    return std::nullopt;
  };
  auto tagline = [&] {
    auto found = std::ranges::find_if(records(), [](const vexa::ElementRecord& r) {
      return r.kind == "text" && r.text == "Fresh from the quay since 1998";
    });
    // Gives default bounds when the tagline text is not drawn.
    return found == records().end() ? vexa::BoundsF{} : found->bounds;
  };
  auto chip_background = [&]() -> std::optional<Hsla> {
    const vexa::BoundsF chip = get("staff-chip").bounds;
    for (const vexa::Quad& q : scene().quads) {
      if (same_bounds(q.bounds, chip) && q.background.tag == vexa::BackgroundTag::solid) return q.background.solid;
    }
    return std::nullopt;
  };
  // Expectations come from the app's applied palette, not the built-in one, so they follow
  // whatever palette the app resolves.
  const ResolvedPalette p = pos().applied_palette.resolve();
  struct Row {
    const char* what;
    bool cover;
    Hsla title, secondary, chip;
  };
  const Row rows[] = {
      {"over the cover", true, Hsla::white(), Hsla::white().opacity(0.72f), Hsla::black().opacity(0.45f)},
      {"without a cover", false, p.text, p.text_muted, p.background.opacity(0.7f)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Rows run in order. The cover is removed only for the second row, so the first row still sees
    // it.
    if (!row.cover) change([](PosApp& app) { app.bootstrap->restaurant.cover.reset(); });
    // Guards the premise of each row, that a cover image is drawn exactly when the row expects
    // one.
    ASSERT_EQ(std::ranges::any_of(records(), [](const vexa::ElementRecord& r) { return r.kind == "img" && r.bounds.size.width > 300; }),
              row.cover);
    auto title = glyph_color(get("restaurant-name").bounds);
    auto secondary = glyph_color(tagline());
    auto chip = chip_background();
    // All three lookups must succeed before their colours are compared.
    ASSERT_TRUE(title && secondary && chip);
    EXPECT_TRUE(same(*title, row.title)) << describe(*title);
    EXPECT_TRUE(same(*secondary, row.secondary)) << describe(*secondary);
    EXPECT_TRUE(same(*chip, row.chip)) << describe(*chip);
  }
}

TEST_F(LooksOnScreen, DishCardsTakeTheirCategorysPlaceTint) {
  // Starters (101) come first in the menu's list, mains (201) second: primary, then accent. The
  // place counts, not the category's id.
  const ResolvedPalette p = pos().applied_palette.resolve();
  // Without distinct primary and accent colours, the test could not tell the two places apart.
  ASSERT_FALSE(same(p.primary, p.accent));
  auto tint_of = [&](std::string_view id) {
    auto border = border_of(id);
    return border ? border->border_color : Hsla::transparent_black();
  };
  EXPECT_TRUE(same(tint_of("item-101"), p.primary.opacity(0.22f))) << describe(tint_of("item-101"));
  EXPECT_TRUE(same(tint_of("item-201"), p.accent.opacity(0.22f))) << describe(tint_of("item-201"));
  change([](PosApp& app) {
    auto& categories = app.bootstrap->categories;
    // Rotating left by one moves the first category to the end. Starters, mains, c, d becomes
    // mains, c, d, starters.
    std::rotate(categories.begin(), categories.begin() + 1, categories.end());
  });
  EXPECT_TRUE(same(tint_of("item-101"), p.accent.opacity(0.22f))) << "starters now last of four";
  EXPECT_TRUE(same(tint_of("item-201"), p.primary.opacity(0.22f))) << "mains now first";
}

TEST_F(LooksOnScreen, OnCounterBorder) {
  click("rail-tickets");
  // Settling ticket 1002 puts it on the counter. The tickets tab is then shown so both ticket
  // cards are drawn.
  click("settle-1002");
  show_tab(Tab::tickets);
  const ResolvedPalette p = pos().applied_palette.resolve();
  auto counter = border_of("ticket-1002");
  auto other = border_of("ticket-1001");
  ASSERT_TRUE(counter && other);
  EXPECT_TRUE(same(counter->border_color, p.primary)) << describe(counter->border_color);
  EXPECT_TRUE(same(other->border_color, p.border)) << describe(other->border_color);
  // The border stays 1 px wide, so colour alone marks the ticket on the counter.
  EXPECT_FLOAT_EQ(counter->border_widths.top, 1);
}

TEST_F(LooksOnScreen, SoldOutPhotosInGrey) {
  // Garden salad (104) is sold out; tomato soup (101) is not. Both photos are downloaded.
  EXPECT_EQ(photo_grayscale_inside("item-104"), std::vector<uint32_t>{1});
  EXPECT_EQ(photo_grayscale_inside("item-101"), std::vector<uint32_t>{0});
}

TEST_F(LooksOnScreen, PopularChipOnlyForTheLowerCaseTag) {
  struct Row {
    std::vector<std::string> tags;
    bool featured;
    bool chip;
  };
  // Only the exact lower-case tag, or the featured flag, brings the chip. A featured dish with no
  // tags still shows it, and other casings never do.
  const Row rows[] = {
      {{"popular"}, false, true}, {{"Popular"}, false, false}, {{"POPULAR"}, false, false},
      {{"vegetarian", "popular"}, false, true}, {{}, true, true}, {{}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} tags, featured {}", row.tags.size(), row.featured));
    change([&](PosApp& app) {
      // The first item is the soup, drawn as card item-101.
      MenuItem& soup = app.bootstrap->items[0];
      soup.tags = row.tags;
      soup.is_featured = row.featured;
    });
    EXPECT_EQ(contains(texts_inside("item-101"), "Popular"), row.chip);
    // The flame icon and the "Popular" text appear or vanish together.
    EXPECT_EQ(draws_icon_inside("item-101", "flame"), row.chip);
  }
}

TEST_F(LooksOnScreen, InitialsWhereThereIsNoPhoto) {
  change([](PosApp& app) {
    app.bootstrap->user.avatar.reset();
    // Leading and repeated spaces are skipped, and a hyphenated surname yields one letter, so the
    // chip reads "AL".
    app.bootstrap->user.name = "  ada   lindqvist-berg";
    // Filters to the desserts so the cake's card is laid out and its texts can be found.
    app.category_filter = 3;  // the desserts, so the cake's card is in view
  });
  EXPECT_TRUE(contains(texts_inside("staff-chip"), "AL"));
  // Chocolate cake (302) has no photo: its disc shows the first letter.
  EXPECT_TRUE(contains(texts_inside("item-302"), "C"));
  // A leading parenthesis is skipped and the first letter is upper-cased, so "(new) crème" shows
  // "N".
  change([](PosApp& app) { app.bootstrap->items[9].name = "(new) crème"; });
  EXPECT_TRUE(contains(texts_inside("item-302"), "N"));
}

TEST_F(LooksOnScreen, PickerDescription) {
  struct Row {
    std::optional<std::string> description;
    bool shown;
  };
  // A description of only spaces is treated like none, so it is not shown.
  const Row rows[] = {{"Beef, cheddar, pickles, brioche.", true}, {"   ", false}, {std::nullopt, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.description.value_or("none"));
    change([&](PosApp& app) {
      // The dish is copied, edited and written back with the picker cleared, so the next click
      // builds the picker from the edited dish.
      MenuItem dish = app.bootstrap->items[4];  // Harbour burger, with groups
      dish.description = row.description;
      app.picker.reset();
      app.bootstrap->items[4] = dish;
    });
    // Clicking the burger's card opens the picker, which the next line requires.
    click("item-201");
    ASSERT_TRUE(pos().picker.has_value());
    const auto texts = texts_inside("pick-groups");
    EXPECT_EQ(row.description && contains(texts, *row.description), row.shown);
    // When no description is drawn, the first text in the groups area is the first group's
    // heading.
    EXPECT_EQ(texts.front() == "Size", !row.shown) << "the groups follow at once";
    // Cancelling closes the picker, so the next row's click opens it anew.
    click("pick-cancel");
  }
}

}  // namespace
}  // namespace sorvane::testing
