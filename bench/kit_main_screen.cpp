// One frame of a main-screen-shaped tree: a rail, a header with a cover gradient, a menu pane with
// a search field, category chips and a scrolling grid of 500 dish cards (gradients, shadows,
// hover and press styles, a photo disc with an initial, a clamped description, a price and an add
// button with an icon), and an order panel with lines and buttons. Each iteration rebuilds the
// whole tree as the till does, lays it out and paints it into the scene.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "vexa-kit/kit.h"
#include "vexa/headless/test_app.h"
#include "vexa/uniform_grid.h"

namespace {

using namespace vexa;
using namespace vexa::kit;

// Number of dish cards. It is also the item count handed to the uniform grid, so both grid forms
// hold the same cards. The "500 dishes" subtitle in the menu header is a separate literal and does
// not follow this value.
constexpr int dish_count = 500;

// The colours every element of the screen reads. `MainScreen` holds one default-built copy, so the
// colours stay the same for the life of the screen.
struct Palette {
  Hsla primary = rgb(0xC8E01B), contrast = rgb(0x111111), background = rgb(0x121212), surface = rgb(0x1C1C1C),
       surface_alt = rgb(0x262626), text = rgb(0xF5F3EC), muted = rgb(0xA8A39A), border = rgb(0x333333),
       accent = rgb(0xFF7A45);
};

// Three shadows that the cards, the rail, the header and the order panel share. Each call returns
// a new vector, so every element gets its own list.
std::vector<BoxShadow> card_shadows() {
  return {{Hsla::white().opacity(0.07f), {0, 1}, 0, 0, true},
          {Hsla::black().opacity(0.5f), {0, 18}, 40, -14, false},
          {Hsla::black().opacity(0.3f), {0, 2}, 6, 0, false}};
}

// A shadow in the given colour at half its opacity under a faint white entry. The "2" badge, the
// add buttons and the send button use it.
std::vector<BoxShadow> glow(Hsla c) {
  return {{Hsla::white().opacity(0.28f), {0, 1}, 0, 0, true}, {c.opacity(0.5f), {0, 10}, 28, -8, false}};
}

// The view behind the window. Each `render` call rebuilds the whole tree from the palette, the
// search entity and `uniform`. Nothing built in one frame is kept for the next.
struct MainScreen {
  // Built in `open_screen` before this struct, because aggregate initialisation needs it ready to
  // pass in. The search field in the menu header renders from it.
  Entity<TextInputState> search;
  Palette p;
  bool uniform = false;  // the dish grid as a uniform grid that builds only the rows in view

  // Builds one card whose parts depend on `i`, so neighbouring cards differ. Odd cards take the
  // accent tint and even ones the primary. Every fifth card gets the Popular pill and every
  // seventh the "2" badge. Cards where `i % 3` is non-zero show a plus icon, and the rest show an
  // ellipsis. Example: for i = 35 the tint is accent, both pill and badge appear, the icon is
  // plus, the disc letter is 'A' + 9 = 'J', and the price is 5 + 15 = "20.50 EUR".
  AnyElement dish_card(int i) {
    Hsla tint = i % 2 ? p.accent : p.primary;
    Div top = div().h_flex().h(px(24)).gap(rems(0.5));
    if (i % 5 == 0) {
      top.child(div().h_flex().gap(rems(0.25)).p_x(rems(0.5)).p_y(rems(0.125)).rounded_full()
                    .bg(p.background.opacity(0.55f)).border_1().border_color(p.accent.opacity(0.45f)).text_xs()
                    .font_weight(700).child(icon("flame").size(px(12)).text_color(p.accent)).child("Popular"));
    }
    // This spacer takes the free width, so the badge sits at the right edge whether or not the
    // pill is there.
    top.child(div().flex_1());
    if (i % 7 == 0) {
      top.child(div().rounded_full().bg(p.primary).text_color(p.contrast).text_sm().font_weight(700).flex_center()
                    .size(px(26)).shadow(glow(p.primary)).child("2"));
    }
    // The card is 272 px tall, which is the `item_height` the uniform grid is given. The id
    // differs per card, so each card keeps its own hover and press state. The hover closure reads
    // `p` through `this`. Prices run from 5.50 to 24.50, and the disc letter cycles from A to Z.
    return AnyElement(
        div().id(fmt::format("item-{}", i)).relative().flex_col().h(px(272)).p(rems(0.75)).gap(rems(0.25))
            .rounded(px(18)).border_1().border_color(tint.opacity(0.22f))
            .bg(linear_gradient(165, color_stop(tint.opacity(0.26f), 0), color_stop(p.surface, 0.72f)))
            .shadow(card_shadows())
            .cursor_pointer()
            .hover([&](StyleBuilder s) { return std::move(s).border_color(p.primary.opacity(0.7f)); })
            .active([](StyleBuilder s) { return std::move(s).opacity(0.85f); })
            .on_click([](const ClickEvent&, Window&, App&) {})
            .child(std::move(top))
            .child(div().h_flex().justify_center().pb(rems(0.5)).child(
                div().size(px(108)).child(
                    div().size_full().rounded_full().border(px(2)).border_color(Hsla::white().opacity(0.1f))
                        .shadow({{Hsla::black().opacity(0.6f), {0, 14}, 22, -6, false}, {tint.opacity(0.35f), {0, 0}, 30, 2, false}})
                        .bg(linear_gradient(160, color_stop(tint.opacity(0.45f), 0), color_stop(p.surface_alt, 0.9f)))
                        .flex_center().text_size(px(45.36f)).font_weight(700).text_color(p.text.opacity(0.4f))
                        .child(std::string(1, static_cast<char>('A' + i % 26))))))
            .child(div().truncate().font_weight(600).line_height(px(20)).flex_shrink_0()
                       .child(fmt::format("Dish number {} with a long and tasty name", i)))
            .child(div().text_xs().line_height(px(16)).text_color(p.muted).line_clamp(2).text_ellipsis()
                       .overflow_hidden().flex_shrink_0()
                       .child("Slow-cooked with herbs from the garden, served with bread and a small salad on the side."))
            .child(div().flex_1())
            .child(div().h_flex().gap(rems(0.5))
                       .child(div().text_lg().font_weight(700).child(fmt::format("{}.50 EUR", 5 + i % 20)))
                       .child(div().flex_1())
                       .child(div().size(px(32)).flex_shrink_0().rounded_full()
                                  .bg(linear_gradient(180, color_stop(p.primary.blend(Hsla::white().opacity(0.22f)), 0), color_stop(p.primary, 1)))
                                  .shadow(glow(p.primary)).flex_center()
                                  .child(icon(i % 3 ? IconName::plus : IconName::ellipsis).text_color(p.contrast)))));
  }

  // Works out the grid's column count from the window width. The rail is 88 px. The 48 is the
  // outer padding of 12 on each side plus two 12 px gaps. Example at 1280 px: panel = 400, pane =
  // 1280 − 88 − 400 − 48 = 744, and columns = floor(752 / 200) = 3. At 1100 px the panel shrinks
  // to 340, pane = 624, and columns is still 3. `max` keeps at least one column on very narrow
  // windows.
  AnyElement render(Window& window, Context<MainScreen>& cx) {
    float width = window.viewport_size().width;
    float panel = width < 1200 ? 340 : 400;
    float pane = width - 88 - panel - 48;
    auto columns = static_cast<uint16_t>(std::max(1.0f, std::floor((pane + 8) / 200)));

    // The rail's fixed width is the 88 subtracted from the pane width above. If one changes
    // without the other, the column count no longer fits.
    Div rail_panel = div().flex_col().h_full().flex_shrink_0().w(px(88)).items_center().p_y(rems(1)).gap(rems(0.5))
                         .rounded(px(24)).bg(p.surface.opacity(0.82f)).border_1().border_color(p.border)
                         .shadow(card_shadows());
    // Each of the five names is used three times: as the icon, as the label text and as the suffix
    // of the item's id.
    for (const char* name : {"utensils-crossed", "receipt", "wallet", "refresh-cw", "log-out"}) {
      rail_panel.child(div().id(fmt::format("rail-{}", name)).flex_col().w(px(68)).p_y(rems(0.625)).gap(rems(0.25))
                           .items_center().rounded(rems(0.75)).cursor_pointer()
                           .hover([&](StyleBuilder s) { return std::move(s).bg(p.surface_alt); })
                           .on_click([](const ClickEvent&, Window&, App&) {})
                           .child(icon(name).size(px(22)).text_color(p.muted))
                           .child(div().text_xs().font_weight(500).text_color(p.muted).child(name)));
    }

    // Twelve chips that wrap onto further rows when the pane is narrow, each showing a constant
    // count.
    Div chips = div().flex_row().flex_wrap().p_x(px(4)).p_y(rems(1)).gap(rems(0.5));
    for (int c = 0; c < 12; ++c) {
      chips.child(div().id(fmt::format("category-{}", c)).h_flex().gap(rems(0.375)).p_x(rems(0.75)).p_y(rems(0.375))
                      .rounded_full().border_1().border_color(p.border).bg(p.surface.opacity(0.7f)).text_sm()
                      .font_weight(500).cursor_pointer()
                      .hover([&](StyleBuilder s) { return std::move(s).border_color(p.primary.opacity(0.6f)); })
                      .child(fmt::format("Category {}", c)).child(div().text_xs().text_color(p.muted).child("42")));
    }
    // Holds one of two forms of the dish grid. The uniform grid builds cards only for the rows in
    // view, through a callback into `dish_card`. The plain grid builds all 500 cards on every
    // render, whatever is scrolled into view.
    AnyElement grid;
    if (uniform) {
      // The callback captures `this`, so cards are built from this screen's palette when the grid
      // asks for them. The index is narrowed to `int` for `dish_card`.
      grid = AnyElement(uniform_grid("menu-grid", dish_count,
                                     [this](size_t i, Window&, App&) { return dish_card(static_cast<int>(i)); })
                            .columns(columns).item_height(px(272)).gap(rems(1)));
    } else {
      // Uses the same column count as the uniform form, so both modes lay out alike.
      Div all = div().grid_cols(columns).gap(rems(1));
      for (int i = 0; i < dish_count; ++i) all.child(dish_card(i));
      grid = AnyElement(std::move(all));
    }

    // `min_h(0)` on the column and on the scroll area lets them shrink below their content. The
    // scroll area then gets a bounded height and scrolls the grid instead of growing with it.
    Div menu = div().flex_col().flex_1().min_h(px(0)).w_full()
                   .child(div().h_flex().p_x(px(4)).pt(rems(1.25)).gap(rems(1))
                              .child(div().flex_col().flex_1().min_w(px(0))
                                         .child(div().text_xl().font_weight(700).truncate().child("All dishes"))
                                         .child(div().text_sm().text_color(p.muted).child("500 dishes")))
                              .child(div().w(px(300)).child(text_input(search).prefix(AnyElement(icon(IconName::search))))))
                   .child(std::move(chips))
                   .child(v_scroll_area(cx.app(), "items").flex_1().min_h(px(0)).w_full()
                              .child(div().p_x(px(4)).pt(rems(0.25)).pb(px(24)).child(std::move(grid))));

    // The header is a fixed 128 px and does not shrink, so the menu below absorbs any shortfall in
    // height. `overflow_hidden` clips the absolutely placed inner layer to the rounded border.
    Div header = div().relative().w_full().h(px(128)).flex_shrink_0().overflow_hidden().rounded(px(24)).border_1()
                     .border_color(p.border).shadow(card_shadows())
                     .bg(linear_gradient(100, color_stop(p.primary.opacity(0.22f), 0), color_stop(p.surface, 0.8f)))
                     .child(div().absolute().inset(px(0)).p_x(px(24)).h_flex().gap(rems(1))
                                .child(div().flex_col().flex_1().min_w(px(0)).gap(rems(0.25))
                                           .child(div().text_xs().font_weight(700).text_color(p.primary).truncate().child("MAIN STREET"))
                                           .child(div().text_size(px(30)).line_height(px(36)).font_weight(700).truncate().child("The Restaurant"))
                                           .child(div().text_sm().text_color(p.muted).truncate().child("Food worth waiting for")))
                                .child(div().id("drawer-chip").h_flex().flex_shrink_0().gap(rems(0.5)).p_x(rems(0.75)).p_y(rems(0.5))
                                           .rounded_full().bg(p.background.opacity(0.7f)).border_1().cursor_pointer()
                                           .child(div().size(px(8)).rounded_full().bg(rgb(0x22C55E)))
                                           .child(div().text_sm().child("Drawer open · expected 120.00 EUR"))));

    // Six cart lines in a list that scrolls by itself. Each line's minus and plus buttons carry
    // the line index in their ids, so the twelve buttons stay distinct.
    Div lines = div().flex_col().flex_1().min_h(px(0)).p_x(rems(1.25)).overflow_y_scroll().id("cart-lines");
    for (int l = 0; l < 6; ++l) {
      lines.child(div().h_flex().gap(rems(0.75)).p(rems(0.5)).mb(rems(0.5)).rounded(rems(0.75))
                      .bg(p.surface_alt.opacity(0.6f)).border_1().border_color(p.border.opacity(0.6f))
                      .child(div().size(px(52)).flex_shrink_0().rounded(rems(0.5)).flex_center().child("D"))
                      .child(div().flex_col().flex_1().min_w(px(0)).gap(rems(0.125))
                                 .child(div().font_weight(600).truncate().child(fmt::format("Line {}", l)))
                                 .child(div().text_xs().text_color(p.muted).child("9.50 EUR each")))
                      .child(div().flex_col().items_end().gap(rems(0.375))
                                 .child(div().font_weight(600).child("19.00 EUR"))
                                 .child(div().h_flex().gap(rems(0.25)).p(rems(0.125)).rounded_full()
                                            .child(button(fmt::format("minus-{}", l)).ghost().small().icon(IconName::minus))
                                            .child(div().w(px(22)).text_center().text_sm().child("2"))
                                            .child(button(fmt::format("plus-{}", l)).ghost().small().icon(IconName::plus)))));
    }
    // The width is `panel`, the same value subtracted when sizing the pane, so the grid's columns
    // fit the space the order panel leaves.
    Div order = div().flex_col().h_full().flex_shrink_0().w(px(panel)).rounded(px(24)).bg(p.surface.opacity(0.82f))
                    .border_1().border_color(p.border).shadow(card_shadows()).overflow_hidden()
                    .child(div().h_flex().p(rems(1.25)).gap(rems(0.75))
                               .child(div().flex_col().flex_1().min_w(px(0))
                                          .child(div().text_xl().font_weight(700).truncate().child("Current order"))
                                          .child(div().text_sm().text_color(p.muted).child("12 items"))))
                    .child(std::move(lines))
                    .child(div().flex_col().gap(rems(0.75)).p(rems(1.25)).border_t(px(1)).border_color(p.border)
                               .child(button("place-order").primary().large().w_full().h(px(44)).label("Send to the kitchen")
                                          .icon("chef-hat").shadow(glow(p.primary))));

    // The root has two children. The gradient layer comes first, so it is drawn under the row. It
    // is absolutely placed over the whole window and fades to transparent at 60 %. The row then
    // places the rail, the header-over-menu column and the order panel.
    return AnyElement(div().relative().size_full().bg(p.background).text_color(p.text)
                          .child(div().absolute().inset(px(0))
                                     .bg(linear_gradient(155, color_stop(p.primary.opacity(0.13f), 0), color_stop(p.background.opacity(0), 0.6f))))
                          .child(div().flex_row().size_full().p(px(12)).gap(px(12))
                                     .child(std::move(rail_panel))
                                     .child(div().relative().flex_col().flex_1().min_w(px(0)).h_full()
                                                .child(std::move(header)).child(std::move(menu)))
                                     .child(std::move(order))));
  }
};

// The till window with the main screen open, drawn once.
struct Fixture {
  // Owns the headless app and its windows. It must outlive `window`.
  headless::TestApp test;
  // Points into `test`'s windows. It stays null until `open_screen` finds the opened window.
  Window* window = nullptr;
};

// Opens a 1280 × 800 window whose root view is a `MainScreen`, then settles all pending work so
// the timed loops do not include start-up. Returns null when the window does not open.
std::unique_ptr<Fixture> open_screen(bool uniform = false) {
  auto f = std::make_unique<Fixture>();
  WindowOptions options;
  options.window_bounds = WindowBounds::windowed({{0, 0}, {1280, 800}});
  // `uniform` is copied into the callback that builds the root view.
  auto id = open_window_in_root(f->test.app(), options, [uniform](Window& window, App& app) {
    auto search = app.new_entity<TextInputState>(
        [&](Context<TextInputState>& cx) { return TextInputState(window, cx).placeholder("Find a dish"); });
    // The aggregate order is search, then palette (left at its defaults), then `uniform`.
    return AnyView::from(app.new_entity_from(MainScreen{search, {}, uniform}));
  });
  if (!id) return nullptr;
  f->test.run_until_parked();
  f->window = f->test.window(*id);
  return f;
}

// Parts of a frame, for finding where the time goes: building the tree alone, and building plus
// layout.
void BM_MainScreenRender(benchmark::State& state) {
  // Times building the tree only. `render` is called directly on the root view, with no layout or
  // paint. `root` is destroyed inside each iteration, so freeing the tree is timed as well.
  auto f = open_screen();
  for (auto _ : state) {
    AnyElement root = f->window->root().render(*f->window, f->test.app());
    benchmark::DoNotOptimize(root.get());
  }
}
BENCHMARK(BM_MainScreenRender)->Unit(benchmark::kMillisecond);

// Adds layout at the viewport size to the same build. The difference from the benchmark above is
// the cost of layout.
void BM_MainScreenRenderLayout(benchmark::State& state) {
  auto f = open_screen();
  for (auto _ : state) {
    AnyElement root = f->window->root().render(*f->window, f->test.app());
    benchmark::DoNotOptimize(root.layout(f->window->viewport_size(), *f->window, f->test.app()));
  }
}
BENCHMARK(BM_MainScreenRenderLayout)->Unit(benchmark::kMillisecond);

// The frame the goal is about: every card built, laid out where seen, painted.
void BM_MainScreenFrame(benchmark::State& state) {
  // A non-zero argument selects the uniform grid.
  auto f = open_screen(state.range(0) != 0);
  if (!f) {
    state.SkipWithError("the window did not open");
    return;
  }
  for (auto _ : state) {
    // Runs a full frame: render, layout and paint. Reading the primitive count keeps the scene in
    // use.
    f->window->draw(f->test.app());
    benchmark::DoNotOptimize(f->window->rendered_scene().primitive_count());
  }
  // Taken from the last frame drawn, so it shows how much of the grid reached the scene in each
  // mode.
  state.counters["primitives"] = static_cast<double>(f->window->rendered_scene().primitive_count());
}
// Argument 0: all 500 cards built every frame; 1: the dish grid as a uniform grid.
BENCHMARK(BM_MainScreenFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// Supplies `main` for the registered benchmarks.
BENCHMARK_MAIN();
