// The Menu tab's centre pane: the heading with the number of dishes shown, the dish search, the
// category chips and the dish grid; and the dish card each grid cell shows. The grid builds cards
// only for the rows in view, so a menu of thousands of dishes costs a frame what a dozen cost.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "app/orders.h"
#include "app/screens/menu_order.h"
#include "app/screens/screens.h"
#include "search.h"
#include "unicode/unicode.h"
#include "vexa-kit/input.h"
#include "vexa-kit/scroll.h"
#include "vexa/animation.h"
#include "vexa/img.h"
#include "vexa/uniform_grid.h"

namespace sorvane {

using vexa::Div;
using vexa::Hsla;
using vexa::px;
using vexa::rems;

namespace {

// ---- the dish card --------------------------------------------------------------------------------

constexpr std::chrono::milliseconds badge_settle_time{360};
constexpr float badge_start_size = 36;
constexpr float badge_shrink = 10;

// Primary for dishes of categories at even places of the menu's list, accent for odd places.
Hsla category_tint(const PosApp& app, const MenuItem& dish, const ResolvedPalette& p) {
  if (!app.bootstrap || !dish.category_id) return p.primary;
  const auto& categories = app.bootstrap->categories;
  const auto found = std::find_if(categories.begin(), categories.end(),
                                  [&](const Category& c) { return c.id == *dish.category_id; });
  if (found == categories.end()) return p.primary;
  return (found - categories.begin()) % 2 == 0 ? p.primary : p.accent;
}

bool is_popular(const MenuItem& dish) {
  return dish.is_featured || std::find(dish.tags.begin(), dish.tags.end(), "popular") != dish.tags.end();
}

Div popular_chip(const ResolvedPalette& p) {
  return vexa::div()
      .h_flex()
      .gap(rems(0.25))
      .p_x(rems(0.5))
      .p_y(rems(0.125))
      .rounded_full()
      .bg(p.background.opacity(0.55f))
      .border_1()
      .border_color(p.accent.opacity(0.45f))
      .text_color(p.text)
      .text_xs()
      .font_weight(700)
      .child(icon_of("flame", 12, p.accent))
      .child("Popular");
}

// The number of this dish on the order; a new count is a new id, so the badge pops again.
vexa::AnimationElement<Div> count_badge(uint64_t dish_id, uint64_t count, const ResolvedPalette& p) {
  std::string id = fmt::format("on-order-{}-{}", dish_id, count);
  Div badge = vexa::div()
                  .id(id)
                  .rounded_full()
                  .bg(p.primary)
                  .text_color(p.primary_contrast)
                  .text_sm()
                  .font_weight(700)
                  .flex_center()
                  .shadow(accent_gradient(p.primary))
                  .accessible(vexa::AccessibilityRole::static_text)
                  .accessible_name(fmt::format("quantity {}", count))
                  .child(fmt::format("{}", count));
  return vexa::with_animation(std::move(badge), std::move(id), vexa::Animation(badge_settle_time).with_easing(ease_out_quint),
                              [](Div d, float t) { return std::move(d).size(px(badge_start_size - badge_shrink * t)); });
}

Div photo_disc(const PosApp& app, const MenuItem& dish, Hsla tint, const ResolvedPalette& p, vexa::App& cx) {
  Div disc = vexa::div()
                 .size_full()
                 .rounded_full()
                 .border(px(2))
                 .border_color(Hsla::white().opacity(p.dark ? 0.1f : 0.8f))
                 .shadow({{Hsla::black().opacity(p.dark ? 0.6f : 0.25f), {0, 14}, 22, -6, false},
                          {tint.opacity(0.35f), {0, 0}, 30, 2, false}});
  if (auto photo = photo_for_path(app, cx, dish.image)) {
    return std::move(disc).child(vexa::img(std::move(*photo)).size_full().rounded_full().grayscale(!dish.is_available));
  }
  return std::move(disc)
      .bg(vexa::linear_gradient(160, vexa::color_stop(tint.opacity(0.45f), 0), vexa::color_stop(p.surface_alt, 0.9f)))
      .flex_center()
      .text_size(px(45.36f))
      .font_weight(700)
      .text_color(p.text.opacity(0.4f))
      .child(first_initial(dish.name));
}

// Read by clients with the dish it adds ("Add Tomato soup to order"): every card has one, and a
// name alone would not tell them apart. It takes the card's click as its own, so that Tab reaches
// it and Enter presses it.
Div add_button(const MenuItem& dish, std::string_view shown_name, const ResolvedPalette& p) {
  return vexa::div()
      .id(fmt::format("add-{}", dish.id))
      .accessible(vexa::AccessibilityRole::button)
      .accessible_name(fmt::format("Add {} to order", shown_name))
      .size(px(dish_add_button_size))
      .flex_shrink_0()
      .rounded_full()
      .bg(accent_fill(p.primary))
      .shadow(accent_gradient(p.primary))
      .flex_center()
      .child(icon_of(dish.modifier_group_ids.empty() ? "plus" : "ellipsis", 16, p.primary_contrast));
}

Div sold_out_veil(float radius, const ResolvedPalette& p) {
  return vexa::div()
      .absolute()
      .inset(px(0))
      .rounded(px(radius))
      .bg(Hsla::black().opacity(0.45f))
      .flex_center()
      .child(vexa::div()
                 .p_x(rems(0.75))
                 .p_y(rems(0.25))
                 .rounded_full()
                 .bg(p.surface)
                 .border_1()
                 .border_color(p.border)
                 .text_sm()
                 .font_weight(600)
                 .child("Sold out"));
}

// ---- the pane -------------------------------------------------------------------------------------

// What the grid's cells need when they are built, after the pane's frame is over: the dishes
// shown (places in the menu) and the frame's palette.
struct MenuGridCells {
  PosHandle handle;
  ResolvedPalette palette;
  std::shared_ptr<const std::vector<size_t>> dishes;
};

// What `fn` answers of the dish at `index` as the app is now, or `none` when it is gone.
template <class T, class F>
T of_dish_at(const MenuGridCells& cells, size_t index, vexa::App& cx, T none, F&& fn) {
  auto pos = cells.handle.upgrade();
  if (!pos || index >= cells.dishes->size()) return none;
  const PosApp& app = pos->read(cx);
  const size_t dish = (*cells.dishes)[index];
  if (!app.bootstrap || dish >= app.bootstrap->items.size()) return none;
  return fn(app, app.bootstrap->items[dish]);
}

vexa::AnyElement grid_cell(const MenuGridCells& cells, size_t index, vexa::App& cx) {
  auto pos = cells.handle.upgrade();
  if (!pos) return vexa::div();
  const PosApp& app = pos->read(cx);
  const size_t dish = (*cells.dishes)[index];
  if (!app.bootstrap || dish >= app.bootstrap->items.size()) return vexa::div();
  return render_dish_card(app, app.bootstrap->items[dish], cells.palette, cells.handle, cx);
}

Div search_box(const ScreenFrame& f) {
  return vexa::div().w(px(300)).flex_shrink_0().child(
      vexa::kit::text_input(f.app.search_input).id("search-input").prefix(icon_of("search", 16, f.palette.text_muted)));
}

std::optional<uint32_t> count_chip_value(size_t count) {
  if (count > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(count);
}

// Dishes of one menu often differ only in a number at their end ("Grilled lamb shoulder no. 2" and
// "… no. 3"): a card's name too long for its line is cut before that number and the word before
// it ("no. 2"), which stay in view. Any other name is cut at its end: a last word without a digit
// ("… with egg", "… (v)", "… XL") tells no two dishes of one menu apart as a number does, and the
// start says more.
constexpr size_t longest_kept_end = 16;

size_t kept_end_at(std::string_view name) {
  constexpr size_t none = std::string_view::npos;
  const size_t last = name.find_last_of(' ');
  if (last == none || last == 0 || last + 1 == name.size()) return none;
  const std::string_view last_word = name.substr(last + 1);
  if (std::ranges::none_of(last_word, [](char c) { return c >= '0' && c <= '9'; })) return none;
  const size_t before = name.find_last_of(' ', last - 1);
  const size_t at = before != none && before > 0 ? before : last;
  return name.size() - at <= longest_kept_end ? at : none;
}

// A dish's name on one line, cut with an ellipsis when too long, before its numbered end if it has one.
Div name_keeping_end(const std::string& name) {
  const size_t at = kept_end_at(name);
  if (at == std::string_view::npos) return vexa::div().truncate().child(name);
  return vexa::div()
      .flex_row()
      .min_w(px(0))
      .whitespace_nowrap()
      .text_ellipsis()
      .record_text(name)
      .child(name.substr(0, at))
      .child(vexa::div().flex_shrink_0().max_w(vexa::full()).overflow_hidden().child(name.substr(at)));
}

// A dish's card takes it onto the order (and holds a stop, its add button) while the dish is
// available and the cart takes dishes: not while a ticket is on the counter or an order is on its
// way to the kitchen.
bool dish_takes_orders(const PosApp& app, const MenuItem& dish) { return dish.is_available && !cart_is_frozen(app); }

}  // namespace

// ---- the card and the chips -----------------------------------------------------------------------

vexa::AnyElement render_dish_card(const PosApp& app, const MenuItem& dish, const ResolvedPalette& p,
                                  const PosHandle& handle, vexa::App& cx) {
  const uint64_t count = app.cart.quantity_of(dish.id);
  const Hsla tint = category_tint(app, dish, p);
  const float radius = card_radius(app.applied_palette.radius);
  // A ticket on the counter, or an order on its way to the kitchen: the cart takes no dish now,
  // and the cards say so.
  const bool locked = cart_is_frozen(app);
  // As the grid tells the keyboard, without building the card.
  const bool clickable = dish_takes_orders(app, dish);

  Div top = vexa::div().h_flex().h(px(24)).gap(rems(0.5));
  if (is_popular(dish)) top.child(popular_chip(p));
  top.child(vexa::div().flex_1());
  if (count > 0) top.child(count_badge(dish.id, count, p));

  const std::string name = shown_text(dish.name);
  const std::string price = shown_price(app, dish.price);
  // The price beside the add button: set smaller where the card is short of room, its code cut
  // only past the least size.
  Div bottom = vexa::div()
                   .h_flex()
                   .gap(rems(0.5))
                   .child(vexa::div().min_w(px(0)).text_size(rems(1.125)).font_weight(700).child(price_text(app, dish.price)))
                   .child(vexa::div().flex_1());
  // While the order is on its way to the kitchen the button is only held back: the focus it has
  // stays on it.
  const bool held = dish.is_available && order_is_sending(app) && !app.ticket_on_counter;
  if (dish.is_available) bottom.child(add_button(dish, name, p).disabled(!clickable && !held).held_back(held).on_click(dish_tapped(handle, dish)));

  Div card = vexa::div()
                 .id(fmt::format("item-{}", dish.id))
                 .relative()
                 .flex_col()
                 .h(px(dish_card_height))
                 .p(rems(0.75))
                 .gap(rems(0.25))
                 .rounded(px(radius))
                 .border_1()
                 .border_color(count > 0 ? p.primary : tint.opacity(0.22f))
                 .bg(vexa::linear_gradient(165, vexa::color_stop(tint.opacity(0.26f), 0), vexa::color_stop(p.surface, 0.72f)))
                 .shadow(tint_for_mode(p))
                 .accessible(vexa::AccessibilityRole::list_item)
                 .accessible_name(name + " " + price)
                 .accessible_status(dish.is_available ? std::string() : std::string("Sold out"))
                 .child(std::move(top))
                 .child(vexa::div().h_flex().justify_center().pb(rems(0.5)).child(
                     vexa::div().size(px(108)).child(photo_disc(app, dish, tint, p, cx))))
                 .child(name_keeping_end(name).font_weight(600).line_height(px(20)).flex_shrink_0());
  if (dish.description && !unicode::trim_white_space(*dish.description).empty()) {
    card.child(vexa::div()
                                     .text_xs()
                                     .line_height(px(16))
                                     .text_color(p.text_muted)
                                     .line_clamp(2)
                                     .text_ellipsis()
                                     .overflow_hidden()
                                     .flex_shrink_0()
                                     .child(shown_text(*dish.description)));
  }
  card.child(vexa::div().flex_1()).child(std::move(bottom));
  if (!dish.is_available) card.child(sold_out_veil(radius, p));
  if (locked) card.opacity(0.5f);
  if (!clickable) return std::move(card).disabled(true);

  std::vector<vexa::BoxShadow> hovered = tint_for_mode(p);
  for (vexa::BoxShadow& glow : accent_gradient(tint)) hovered.push_back(glow);
  card = hover_card_lift(std::move(card).cursor_pointer(), std::move(hovered), tint);
  return press_dim(std::move(card)).on_click(dish_tapped(handle, dish));
}

Div render_category_chip(const Category& category, bool searching, const ScreenFrame& f) {
  return chip(fmt::format("category-{}", category.id), shown_text(category.name), category.items_count,
              !searching && f.app.category_filter == category.id, f.palette)
      .on_click(select_category(f.handle, category.id));
}

// ---- the pane -------------------------------------------------------------------------------------

uint16_t dish_columns(float pane_width) {
  const float columns = std::floor((pane_width + dish_grid_gap_share) / dish_column_width);
  return static_cast<uint16_t>(std::clamp(columns, 1.0f, static_cast<float>(std::numeric_limits<uint16_t>::max())));
}

vexa::AnyElement render_menu_pane(const ScreenFrame& f) {
  const PosApp& app = f.app;
  const Bootstrap& bootstrap = f.bootstrap;
  const ResolvedPalette& p = f.palette;

  const std::string query = app.search_input.read(f.cx.app()).value();
  const std::string_view trimmed_query = unicode::trim_white_space(query);
  const bool searching = !trimmed_query.empty();
  // A filter naming a category that a refresh took away shows as no filter; the stored one stays,
  // so the category comes back into effect if the menu brings it back.
  std::optional<uint64_t> filter = app.category_filter;
  const Category* chosen = nullptr;
  if (filter) {
    const auto found = std::find_if(bootstrap.categories.begin(), bootstrap.categories.end(),
                                    [&](const Category& c) { return c.id == *filter; });
    if (found == bootstrap.categories.end()) {
      filter.reset();
    } else {
      chosen = &*found;
    }
  }
  std::shared_ptr<const std::vector<size_t>> matching =
      app.shown_dishes.of(app.menu_version, bootstrap.items, searching, query, filter, bootstrap.categories);

  std::string heading;
  if (searching) {
    heading = "Results for \u201C" + shown_text(trimmed_query) + "\u201D";
  } else {
    heading = chosen ? shown_text(chosen->name) : std::string("All dishes");
  }
  std::string count_line = matching->size() == 1 ? std::string("1 dish") : fmt::format("{} dishes", matching->size());

  Div heading_row = vexa::div()
                        .h_flex()
                        .p_x(px(4))
                        .pt(rems(1.25))
                        .gap(rems(1))
                        .child(vexa::div()
                                   .flex_col()
                                   .flex_grow()
                                   .min_w(px(0))
                                   .child(vexa::div()
                                              .id("menu-heading")
                                              .text_xl()
                                              .font_weight(700)
                                              .truncate()
                                              .accessible(vexa::AccessibilityRole::static_text)
                                              .child(std::move(heading)))
                                   .child(vexa::div()
                                              .id("menu-count")
                                              .text_sm()
                                              .text_color(p.text_muted)
                                              .accessible(vexa::AccessibilityRole::static_text)
                                              .child(std::move(count_line))))
                        .child(search_box(f));

  Div chips = vexa::div().flex_row().flex_wrap().gap(rems(0.5)).choice_group();
  chips.child(chip("category-all", "All", count_chip_value(bootstrap.items.size()), !filter && !searching, p)
                                     .on_click(reset_menu_filter(f.handle)));
  for (const Category& category : bootstrap.categories) {
    chips.child(render_category_chip(category, searching, f));
  }

  vexa::AnyElement content;
  if (!matching->empty()) {
    auto cells = std::make_shared<MenuGridCells>();
    cells->handle = f.handle;
    cells->palette = p;
    const size_t count = matching->size();
    cells->dishes = std::move(matching);
    // A dish's card holds a stop, its add button, while it takes orders.
    auto holds_stop = [cells, &cx = f.cx.app()](size_t i) { return of_dish_at(*cells, i, cx, false, dish_takes_orders); };
    auto dish_key = [cells, &cx = f.cx.app()](size_t i) {
      return of_dish_at(*cells, i, cx, uint64_t{0}, [](const PosApp&, const MenuItem& dish) { return dish.id; });
    };
    content = vexa::uniform_grid("menu-grid", count,
                                 [cells = std::move(cells)](size_t i, vexa::Window&, vexa::App& cx) {
                                   return grid_cell(*cells, i, cx);
                                 })
                  .columns(dish_columns(f.pane_width))
                  .item_holds_stop(std::move(holds_stop))
                  .item_key(std::move(dish_key))
                  .item_height(px(dish_card_height))
                  .gap(rems(1));
  } else if (searching) {
    content = empty_state("search", "No dish matches \u201C" + shown_text(trimmed_query) + "\u201D",
                          "Try part of the name, in any of the menu's spellings.", p);
  } else {
    content = empty_state("utensils-crossed", "No dishes here yet", "Dishes added in the panel appear after a refresh.", p);
  }

  return vexa::div()
      .id("menu-pane")
      .flex_col()
      .flex_1()
      .min_h(px(0))
      .w_full()
      .child(std::move(heading_row))
      // Many categories would leave the dishes no room: the chips wrap as ever, within a height
      // of their own that scrolls.
      .child(vexa::div().flex_shrink_0().p_x(px(4)).p_y(rems(1)).child(
          vexa::kit::v_scroll_area(f.cx.app(), "category-chips").max_h(px(category_chips_max_height)).child(std::move(chips))))
      .child(vexa::kit::v_scroll_area(f.cx.app(), "items")
                 .track_scroll(f.app.dish_grid_scroll)
                 .flex_1()
                 .min_h(px(0))
                 .w_full()
                 .child(vexa::div().p_x(px(4)).pt(rems(0.25)).pb(px(24)).accessible(vexa::AccessibilityRole::list).child(
                     std::move(content))));
}

}  // namespace sorvane
