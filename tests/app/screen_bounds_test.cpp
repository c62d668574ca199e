// The screens with the data of a large or careless restaurant at the smallest window and on a
// full-HD screen: many tables, many categories, server texts of 120 and 400 characters, a thousand
// open tickets. Nothing drawn may leave its card, pane or window, and the controls staff need
// ("Send to the kitchen", the first dish card, "Sign in") stay on screen. The modifier picker's
// options stay where they are while they are chosen. And the texts staff need read whole at every
// window size: the quick-cash amounts in their buttons, the sign-in title, "Add to order" with its
// price, a ticket's caption, the ends that tell dishes apart.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/screens/menu_order.h"
#include "money.h"
#include "screen_fixture.h"
#include "tickets.h"

namespace sorvane::testing {
namespace {

using vexa::BoundsF;
using vexa::ElementRecord;

constexpr float slack = 0.5f;

bool holds(const BoundsF& outer, const BoundsF& inner) {
  return inner.origin.x >= outer.origin.x - slack && inner.origin.y >= outer.origin.y - slack &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + slack &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height + slack;
}

std::string describe(const ElementRecord& r) {
  return fmt::format("{} {} \"{}\" at ({}, {}) size {} × {}", r.kind, r.id, r.text.substr(0, 30), r.bounds.origin.x,
                     r.bounds.origin.y, r.bounds.size.width, r.bounds.size.height);
}

// A text of `length` characters without a blank, the worst case for a box: it cannot wrap.
std::string long_text(std::string_view stem, size_t length) {
  std::string out;
  while (out.size() < length) out += stem;
  out.resize(length);
  return out;
}

// Boxes whose contents must stay inside them, by id prefix: cards, chips, rows and the panels.
// Scroll areas are not among them: what they hold scrolls past their edges by design.
constexpr std::string_view bounded_boxes[] = {"item-",      "ticket-",     "modifier-", "category-", "table-",
                                              "line-",      "staff-chip",  "drawer-chip", "header",  "order-panel",
                                              "picker",     "sign-in-form", "group-",    "rail-"};
// The scroll areas: what they hold may lie past their top and bottom edges, never past their sides.
constexpr std::string_view scroll_areas[] = {"items", "tickets", "cart-lines", "ticket-lines", "pick-groups",
                                             "tables", "category-chips", "drawer"};

bool is_scroll_area(const std::string& id) { return std::ranges::find(scroll_areas, id) != std::end(scroll_areas); }

bool is_bounded_box(const std::string& id) {
  if (is_scroll_area(id) || id == "ticket-grid") return false;
  return std::ranges::any_of(bounded_boxes, [&](std::string_view prefix) { return id.starts_with(prefix); });
}

bool holds_across(const BoundsF& outer, const BoundsF& inner) {
  return inner.origin.x >= outer.origin.x - slack &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + slack;
}

enum class Data { no_tables, many_tables, many_categories, long_names_120, long_names_400, long_currency, many_tickets };

struct Case {
  const char* name;
  Data data;
};

class HostileData : public ScreenTest, public ::testing::WithParamInterface<std::tuple<vexa::SizeF, Case>> {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    size_ = std::get<0>(GetParam());
    open_screen(size_);
    sign_in_here();
  }

  void apply(Data data) {
    const size_t length = data == Data::long_names_400 ? 400 : 120;
    const bool long_names = data == Data::long_names_120 || data == Data::long_names_400;
    change([&](PosApp& p) {
      Bootstrap& b = *p.bootstrap;
      p.order_type = std::string(order_type_dine_in);
      if (data == Data::no_tables) b.tables.clear();
      if (data == Data::many_tables) {
        b.tables.clear();
        for (uint64_t t = 1; t <= 200; ++t) b.tables.push_back(Table{t, fmt::format("Table {}", t)});
      }
      if (data == Data::many_categories) {
        for (uint64_t c = 100; b.categories.size() < 65; ++c) b.categories.push_back(Category{c, std::nullopt, fmt::format("Category {}", c), 3});
      }
      // The code written after every amount, as the server sends it: nothing bounds its length.
      if (data == Data::long_currency) b.restaurant.currency = long_text("EUR", 120);
      if (data == Data::many_tickets) {
        const Order model = p.open_tickets.front();
        p.open_tickets.clear();
        for (uint64_t i = 0; i < 1000; ++i) {
          Order o = model;
          o.id = 5000 + i;
          o.code = fmt::format("A-{}", 5000 + i);
          o.elapsed_minutes = static_cast<int64_t>(i % 40);
          p.open_tickets.push_back(o);
        }
      }
      if (long_names) {
        b.restaurant.name = long_text("Harbour", length);
        b.restaurant.tagline = long_text("Fresh", length);
        b.branch = Branch{long_text("Quayside", length)};
        b.user.name = long_text("Ada", length);
        b.user.role_label = long_text("Lead", length);
        for (Category& c : b.categories) c.name = long_text(c.name, length);
        for (Table& t : b.tables) t.label = long_text(t.label, length);
        for (MenuItem& d : b.items) {
          d.name = long_text(d.name, length);
          d.description = long_text("Slow", length);
        }
        for (ModifierGroup& g : b.modifier_groups) {
          g.name = long_text(g.name, length);
          for (Modifier& m : g.modifiers) m.name = long_text(m.name, length);
        }
        for (Order& o : p.open_tickets) {
          o.code = long_text(o.code, length);
          o.customer_name = long_text("Mira", length);
          o.table.reset();
          for (int i = 0; i < 7; ++i) o.items.push_back(OrderItem{long_text("Dish", length), std::nullopt, 1, 100, {}});
        }
      }
    });
    // A cart of a few lines with their choices, as staff would ring up.
    for (size_t i : {4u, 0u, 9u}) {
      act([&](PosApp& p, vexa::Context<PosApp>& cx) { controls::dish_tapped(p, p.bootstrap->items[i], cx); });
      if (pos().picker) {
        change([&](PosApp& p) {
          for (const ModifierGroup& g : p.picker->groups) {
            if (!g.modifiers.empty()) p.picker->toggle_modifier(g.id, g.modifiers.front().id);
          }
        });
        click("pick-add");
      }
    }
    if (long_names) {
      change([&](PosApp& p) {
        for (OrderLine& line : p.cart.lines) line.name = long_text("Line", length);
      });
    }
    run();
  }

  // Every record drawn from inside a bounded box stays within it; every record stays within the
  // window's width; the panels stay within the window. (Records of anonymous containers are not
  // kept, so a box's contents are told by their place: deeper than the box, starting inside it.)
  void expect_everything_bounded(std::string_view where) {
    SCOPED_TRACE(where);
    const auto& all = records();
    const BoundsF window{{0, 0}, size_};
    size_t failures = 0;
    for (size_t i = 0; i < all.size() && failures < 10; ++i) {
      const ElementRecord& r = all[i];
      const bool horizontal = r.bounds.origin.x >= -slack && r.bounds.origin.x + r.bounds.size.width <= size_.width + slack;
      if (!horizontal) {
        ADD_FAILURE() << "leaves the window: " << describe(r);
        ++failures;
      }
      if (r.id.empty() || !is_bounded_box(r.id)) continue;
      // A box in a scroll area is seen only within it: what lies below the area's edge there is
      // something else drawn over the box's hidden part.
      BoundsF seen = r.bounds;
      for (size_t k = i; k-- > 0;) {
        if (all[k].depth < r.depth && is_scroll_area(all[k].id) && all[k].bounds.contains(r.bounds.origin)) {
          seen = seen.intersect(all[k].bounds);
          break;
        }
      }
      std::optional<size_t> scrolled_from;  // depth of the scroll area the record is inside
      for (size_t j = i + 1; j < all.size() && all[j].depth > r.depth; ++j) {
        if (scrolled_from && all[j].depth <= *scrolled_from) scrolled_from.reset();
        const vexa::PointF at = all[j].bounds.origin;
        if (at.x < seen.origin.x - slack || at.y < seen.origin.y - slack || at.x > seen.origin.x + seen.size.width ||
            at.y > seen.origin.y + seen.size.height) {
          continue;
        }
        const bool ok = scrolled_from ? holds_across(r.bounds, all[j].bounds) : holds(r.bounds, all[j].bounds);
        if (!scrolled_from && is_scroll_area(all[j].id)) scrolled_from = all[j].depth;
        if (!ok) {
          ADD_FAILURE() << describe(all[j]) << "\n  leaves " << describe(r);
          ++failures;
          break;
        }
      }
    }
    for (const char* id : {"centre", "header", "order-panel", "picker", "rail-sign-out", "sign-in-form"}) {
      if (auto r = find(id)) {
        EXPECT_TRUE(holds(window, r->bounds)) << describe(*r);
      }
    }
  }

  void expect_on_screen(std::string_view id) {
    auto r = find(id);
    ASSERT_TRUE(r) << id << " is not drawn";
    EXPECT_TRUE(holds({{0, 0}, size_}, r->bounds)) << describe(*r);
  }

  vexa::SizeF size_;
};

TEST_P(HostileData, EverythingStaysInItsBox) {
  const Case& c = std::get<1>(GetParam());
  apply(c.data);

  // The menu with the order being rung up, dine in.
  show_tab(Tab::menu);
  expect_everything_bounded("menu");
  ASSERT_FALSE(pos().bootstrap->items.empty());
  const std::string first_card = fmt::format("item-{}", pos().bootstrap->items.front().id);
  expect_on_screen(first_card);
  EXPECT_TRUE(holds(get("items").bounds, get(first_card).bounds)) << "a full row of dishes is in view";
  expect_on_screen("place-order");

  // The picker of a dish with choices.
  act([&](PosApp& p, vexa::Context<PosApp>& cx) { controls::dish_tapped(p, p.bootstrap->items[4], cx); });
  run();
  expect_everything_bounded("picker");
  expect_on_screen("pick-add");
  expect_on_screen("pick-cancel");
  click("pick-cancel");

  // The tickets.
  show_tab(Tab::tickets);
  expect_everything_bounded("tickets");
  expect_on_screen("tickets-refresh");

  // The ticket on the counter, ready to be settled.
  change([](PosApp& p) {
    p.ticket_on_counter = p.open_tickets.front();
    p.tab = Tab::menu;
  });
  expect_everything_bounded("settling");
  expect_on_screen("pay-card");
  expect_on_screen("new-sale");

  // Signed out: the remembered restaurant greets the next staff member.
  change([&](PosApp& p) {
    p.end_session(Toast::success("Signed out."));
    if (p.remembered_restaurant && (c.data == Data::long_names_120 || c.data == Data::long_names_400)) {
      p.remembered_restaurant->name = long_text("Harbour", c.data == Data::long_names_400 ? 400 : 120);
      p.remembered_restaurant->tagline = long_text("Fresh", 400);
    }
  });
  expect_everything_bounded("sign-in");
  expect_on_screen("sign-in");
}

const Case cases[] = {
    {"NoTables", Data::no_tables},           {"TwoHundredTables", Data::many_tables},
    {"SixtyFiveCategories", Data::many_categories}, {"Names120", Data::long_names_120},
    {"Names400", Data::long_names_400},      {"LongCurrencyCode", Data::long_currency},
    {"ThousandTickets", Data::many_tickets},
};

INSTANTIATE_TEST_SUITE_P(Windows, HostileData,
                         ::testing::Combine(::testing::Values(vexa::SizeF{1024, 680}, vexa::SizeF{1920, 1080}),
                                            ::testing::ValuesIn(cases)),
                         [](const auto& info) {
                           const vexa::SizeF size = std::get<0>(info.param);
                           return fmt::format("{}At{}x{}", std::get<1>(info.param).name, size.width, size.height);
                         });

// ---- ticket thumbnails -----------------------------------------------------------------------------

TEST(TicketThumbs, FitTheCardAtEveryWidth) {
  for (float window = 1024; window <= 1920; window += 1) {
    const float card = ticket_card_width(pane_width_for(window));
    for (size_t items : {1u, 4u, 5u, 6u, 7u, 40u}) {
      const size_t shown = ticket_thumbs_shown(items, card);
      const size_t tiles = shown + (items > shown ? 1 : 0);
      const float row = static_cast<float>(tiles) * 44 + static_cast<float>(tiles - 1) * 8;
      ASSERT_LE(row, card - 34) << "window " << window << ", " << items << " items";
      ASSERT_LE(shown, 5u);
      ASSERT_GE(shown, std::min<size_t>(items, 4)) << "window " << window;
    }
  }
  EXPECT_EQ(ticket_thumbs_shown(5, 540), 5u) << "five fit a wide card, and no \"+\" tile";
  EXPECT_EQ(ticket_thumbs_shown(7, 540), 5u);
  EXPECT_EQ(ticket_thumbs_shown(7, 292), 4u) << "a narrow card keeps a place for \"+3\"";
}

// ---- the picker's options ----------------------------------------------------------------------------

TEST_F(ScreenTest, ChoosingOptionsMovesNoOtherOption) {
  open_screen({1024, 680});
  sign_in_here();
  click("category-2");
  click("item-201");  // Harbour burger: size, extras, sauces
  ASSERT_TRUE(pos().picker.has_value());
  auto options = [&] {
    std::map<std::string, BoundsF> out;
    for (const ElementRecord& r : records()) {
      if (r.id.starts_with("modifier-")) out[r.id] = r.bounds;
    }
    return out;
  };
  const auto before = options();
  ASSERT_GE(before.size(), 6u) << "sizes and extras in view";
  for (const char* id : {"modifier-21", "modifier-22", "modifier-12", "modifier-24", "modifier-23", "modifier-21", "modifier-11"}) {
    SCOPED_TRACE(id);
    click(id);
    const auto now = options();
    ASSERT_EQ(now.size(), before.size());
    for (const auto& [option, bounds] : before) {
      EXPECT_EQ(now.at(option).origin, bounds.origin) << option;
      EXPECT_EQ(now.at(option).size, bounds.size) << option;
    }
  }
}

// ---- texts staff need, shown whole --------------------------------------------------------------

// The headless text system's metrics: every character 0.6 em wide, and a text without a line height
// of its own 1.5 em high.
constexpr float advance_em = 0.6f;
constexpr float line_em = 1.5f;

size_t characters(std::string_view text) {
  return static_cast<size_t>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// What a one-line text record at `font_size` px shows: its text, or as many characters as fit
// before an ellipsis.
std::string shown_line(const ElementRecord& text, float font_size) {
  const float advance = advance_em * font_size;
  const size_t all = characters(text.text);
  if (text.bounds.size.width + slack >= advance * static_cast<float>(all)) return text.text;
  const auto fit = static_cast<size_t>(std::max(0.0f, std::floor((text.bounds.size.width + slack) / advance) - 1));
  std::string out;
  size_t count = 0;
  for (char c : text.text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && count++ == fit) break;
    out += c;
  }
  return out + "\u2026";
}

// Whether a text record's glyphs lie where every box that clips it lets them show.
bool ink_inside_clip(const ElementRecord& text) { return text.ink && holds(text.clip, *text.ink); }

// Whether a one-line text record of the framework's line height shows its whole text, none of its
// glyphs clipped away.
bool shown_whole(const ElementRecord& text) {
  return shown_line(text, text.bounds.size.height / line_em) == text.text && ink_inside_clip(text);
}

// The text records drawn by the element with `id`, in paint order.
std::vector<ElementRecord> drawn_texts(const std::vector<ElementRecord>& all, std::string_view id) {
  std::vector<ElementRecord> out;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].id != id) continue;
    for (size_t j = i + 1; j < all.size() && all[j].depth > all[i].depth; ++j) {
      if (all[j].kind == "text") out.push_back(all[j]);
    }
    break;
  }
  return out;
}

// An amount as staff read it, written here from the money and the currency code.
std::string money_text(int64_t amount, uint32_t decimals, std::string_view currency) {
  return format_money(amount, decimals) + " " + std::string(currency);
}

class ShownWhole : public ScreenTest, public ::testing::WithParamInterface<vexa::SizeF> {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    size_ = GetParam();
    open_screen(size_);
  }

  std::vector<ElementRecord> texts_drawn_by(std::string_view id) { return drawn_texts(records(), id); }

  vexa::SizeF size_;
};

TEST_P(ShownWhole, QuickCashAmountsFitTheirButtonsInThePanel) {
  sign_in_here();
  change([](PosApp& p) {
    p.bootstrap->shift = Shift{"open", 0, 0, std::nullopt};
    p.ticket_on_counter = p.open_tickets.front();
  });
  // Dues from one minor unit to 99,999.99 (written with each number of decimals).
  const int64_t cents[] = {1, 19650, 4000, 99999, 432109, 9999999};
  for (uint32_t decimals = 0; decimals <= 3; ++decimals) {
    for (int64_t due_cents : cents) {
      int64_t due = due_cents;
      if (decimals < 2) due = std::max<int64_t>(1, due_cents / (decimals == 0 ? 100 : 10));
      if (decimals == 3) due = due_cents * 10 + 9;
      SCOPED_TRACE(fmt::format("due {} with {} decimals", format_money(due, decimals), decimals));
      change([&](PosApp& p) {
        p.bootstrap->restaurant.currency_decimals = decimals;
        p.ticket_on_counter->amount_due = due;
      });
      const vexa::BoundsF panel = get("order-panel").bounds;
      std::vector<std::pair<std::string, std::string>> buttons{{"cash-exact", "Exact"}};
      for (int64_t amount : quick_cash_amounts(due, decimals)) {
        buttons.emplace_back(fmt::format("cash-{}", amount), format_money(amount, decimals));
      }
      const float share = get("cash-exact").bounds.size.width;
      for (const auto& [id, label] : buttons) {
        const ElementRecord button = get(id);
        EXPECT_TRUE(holds(panel, button.bounds)) << describe(button) << " leaves the panel";
        EXPECT_NEAR(button.bounds.size.width, share, slack) << id << ": the row's shares are equal";
        const std::vector<ElementRecord> texts = texts_drawn_by(id);
        ASSERT_EQ(texts.size(), 1u) << id;
        EXPECT_EQ(texts[0].text, label);
        EXPECT_TRUE(shown_whole(texts[0])) << describe(texts[0]);
        EXPECT_TRUE(holds(button.bounds, texts[0].bounds)) << describe(texts[0]) << "\n  leaves " << describe(button);
      }
      EXPECT_TRUE(holds(panel, get("pay-card").bounds));
    }
  }
}

TEST_P(ShownWhole, SignInTitleTakesASecondLine) {
  sign_in_here();
  click("rail-sign-out");
  const float line = 38;
  EXPECT_NEAR(get("sign-in-title").bounds.size.height, 2 * line, slack) << "\"Sign in to Harbour Kitchen\" on two lines";
  change([](PosApp& p) { p.remembered_restaurant->name = "Tide"; });
  EXPECT_NEAR(get("sign-in-title").bounds.size.height, line, slack) << "a short name keeps one line";
  change([](PosApp& p) { p.remembered_restaurant->name = std::string(400, 'x'); });
  EXPECT_NEAR(get("sign-in-title").bounds.size.height, 2 * line, slack) << "two lines at most";
  EXPECT_TRUE(holds({{0, 0}, size_}, get("sign-in").bounds)) << "\"Sign in\" stays on screen";
}

TEST_P(ShownWhole, PickerAddButtonReadsWhole) {
  sign_in_here();
  click("category-2");
  click("item-201");  // Harbour burger, with required choices
  ASSERT_TRUE(pos().picker.has_value());
  for (const char* id : {"modifier-11", "modifier-21"}) click(id);
  const ElementRecord button = get("pick-add");
  const std::vector<ElementRecord> texts = texts_drawn_by("pick-add");
  ASSERT_EQ(texts.size(), 2u);
  const Restaurant& restaurant = pos().bootstrap->restaurant;
  EXPECT_EQ(texts[0].text + texts[1].text,
            "Add to order \u00B7 " + money_text(pos().picker->to_order_line().unit_price, restaurant.currency_decimals, restaurant.currency));
  for (const ElementRecord& text : texts) {
    EXPECT_TRUE(shown_whole(text)) << describe(text);
    EXPECT_TRUE(holds(button.bounds, text.bounds)) << describe(text) << "\n  leaves " << describe(button);
  }
  EXPECT_TRUE(holds(get("picker").bounds, button.bounds));
}

TEST_P(ShownWhole, TicketCaptionKeepsSixCharacters) {
  sign_in_here();
  show_tab(Tab::tickets);
  struct Row {
    std::string code;
    std::optional<std::string> table;
    std::optional<std::string> customer;
  };
  const Row rows[] = {{"A-1042", std::nullopt, "Aiko Tanaka-Whitfield"},
                      {"A-1042", std::nullopt, "Jonas"},
                      {"A-1042", std::nullopt, "Tom\u00E1s"},
                      {"A-1042", "Terrace 12", std::nullopt},
                      {"A-1042", "T3", std::nullopt},
                      {"A-1042", std::nullopt, std::nullopt},
                      // A code the server made long: it gives way once the caption is down to six.
                      {"TAKEAWAY-2026-12-15-000042", std::nullopt, "Aiko Tanaka-Whitfield"}};
  const Order model = pos().open_tickets.front();
  for (const Row& row : rows) {
    // Twenty-four dishes waiting 45 minutes: a long age chip, which gives way first.
    Order order = model;
    order.code = row.code;
    order.table = row.table ? std::optional<OrderTable>(OrderTable{*row.table}) : std::nullopt;
    order.customer_name = row.customer;
    order.type_label = "Takeaway";
    order.elapsed_minutes = 45;
    order.items.assign(12, OrderItem{"Slow-cooked chicken thigh no. 10", std::nullopt, 2, 900, {}});
    change([&](PosApp& p) { p.open_tickets = {order}; });
    const std::string caption = order_caption(order);
    SCOPED_TRACE(caption);
    const std::vector<ElementRecord> texts = texts_drawn_by(fmt::format("ticket-{}", order.id));
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, order.code);
    ASSERT_EQ(texts[1].text, caption);
    const std::string shown = shown_line(texts[1], 12);
    if (row.code.size() < 10) {
      EXPECT_TRUE(shown_whole(texts[0])) << "the code names the ticket: " << describe(texts[0]);
    }
    if (characters(caption) <= 10 && row.code.size() < 10) {
      EXPECT_EQ(shown, caption) << "the age gives way first";
    } else {
      EXPECT_GE(characters(shown), 7u) << "six characters and the ellipsis: " << shown;
    }
    EXPECT_EQ(texts[2].text, ticket_subtitle(order));
  }
}

// A card's previews give way when its amount due takes a second line: they show the lines their
// room holds whole, never a line cut through by the card's bottom.
TEST_P(ShownWhole, TicketPreviewsShowWholeLines) {
  sign_in_here();
  show_tab(Tab::tickets);
  constexpr float preview_line = 21;  // 0.875 rem at the line height of 1.5
  Order order = pos().open_tickets.front();
  order.items = {OrderItem{"Wedding banquet for four hundred", std::nullopt, 1, 8999999, {}},
                 OrderItem{"Champagne", std::nullopt, 99, 1, {}}, OrderItem{"Sparkling water", std::nullopt, 40, 1, {}},
                 OrderItem{"Oysters on crushed ice, by the dozen", std::nullopt, 30, 1, {}}};
  for (const int64_t total : {int64_t{4500}, int64_t{99999999}}) {
    for (const int64_t paid : {int64_t{0}, int64_t{500}}) {
      SCOPED_TRACE(fmt::format("due {} of {}", total - paid, total));
      order.total = total;
      order.paid_amount = paid;
      order.amount_due = total - paid;
      change([&](PosApp& p) { p.open_tickets = {order}; });
      const std::string id = fmt::format("previews-{}", order.id);
      const BoundsF box = get(id).bounds;
      EXPECT_TRUE(holds(get(fmt::format("ticket-{}", order.id)).bounds, box)) << "inside its card";
      size_t drawn = 0;
      for (const ElementRecord& text : records()) {
        if (text.kind != "text" || !text.text.contains("Wedding banquet")) continue;
        ++drawn;
        EXPECT_LE(text.bounds.origin.y + text.bounds.size.height, box.origin.y + box.size.height + slack)
            << "a line cut through: " << describe(text) << " in a box " << box.size.height << " px tall";
        const float lines = text.bounds.size.height / preview_line;
        EXPECT_NEAR(lines, std::round(lines), 0.01f) << describe(text);
        EXPECT_GE(lines, 1.0f) << "a line at least: " << describe(text);
        // A short amount due sits beside the button and leaves the previews both their lines.
        if (total < 10000 && paid == 0) {
          EXPECT_NEAR(lines, 2, 0.01f) << describe(text);
        }
      }
      EXPECT_EQ(drawn, 1u);
    }
  }
}

// A name too long for its line ends in an ellipsis on one line; only a dish card keeps a numbered
// end in view ("… no. 2"), so dishes that differ in their number stay apart on the menu.
TEST_P(ShownWhole, NamesAreCutAtTheirEndOnlyACardKeepsANumber) {
  sign_in_here();
  show_tab(Tab::menu);
  constexpr float name_size = 16;
  // What a name line drawn by element `id` shows: the text records whose texts make up `name`.
  auto shown_name = [&](const std::string& id, const std::string& name) {
    const std::vector<ElementRecord> texts = texts_drawn_by(id);
    for (size_t first = 0; first < texts.size(); ++first) {
      std::string joined, shown;
      for (size_t k = first; k < texts.size() && joined.size() < name.size(); ++k) {
        joined += texts[k].text;
        shown += shown_line(texts[k], name_size);
      }
      if (joined == name) return shown;
    }
    ADD_FAILURE() << "no line \"" << name << "\" in " << id;
    return std::string();
  };
  // Shown whole, or its start and an ellipsis, on one line.
  auto expect_cut_at_end = [&](const ElementRecord& text) {
    EXPECT_NEAR(text.bounds.size.height, name_size * line_em, slack) << "one line: " << describe(text);
    const std::string shown = shown_line(text, name_size);
    if (shown == text.text) return;
    ASSERT_TRUE(shown.ends_with("\u2026")) << shown;
    EXPECT_TRUE(text.text.starts_with(shown.substr(0, shown.size() - 3))) << shown;
  };
  struct Name {
    const char* name;
    const char* kept_end;  // what a card keeps in view when it cuts the name
  };
  struct Row {
    Name first, second;
    bool apart_on_cards;  // the two differ only in their numbered ends
  };
  const Row rows[] = {
      {{"Grilled lamb shoulder", nullptr}, {"Grilled lamb shoulder no. 2", " no. 2"}, true},
      {{"Slow-cooked chicken thigh no. 9", " no. 9"}, {"Slow-cooked chicken thigh no. 10", " no. 10"}, true},
      {{"Braised octopus with fennel No 11", " No 11"}, {"Braised octopus with fennel No 12", " No 12"}, true},
      {{"Slow-roasted beef burger", nullptr}, {"Slow-roasted beef burger with egg", nullptr}, false},
      {{"Roasted cauliflower and lentils (v)", nullptr}, {"Roasted cauliflower and lentils", nullptr}, false},
      {{"Slow-roasted beef burger XL", nullptr}, {"Slow-roasted beef burger L", nullptr}, false},
  };
  const MenuItem model = pos().bootstrap->items.front();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.second.name);
    std::vector<MenuItem> dishes;
    for (const Name& n : {row.first, row.second}) {
      MenuItem dish = model;
      dish.id = 900 + dishes.size();
      dish.name = n.name;
      dish.modifier_group_ids.clear();
      dishes.push_back(dish);
    }
    // On the menu's cards, and as lines of the cart in the narrower order panel.
    change([&](PosApp& p) {
      p.bootstrap->items = dishes;
      p.ticket_on_counter.reset();
      p.cart.lines.clear();
      for (const MenuItem& dish : dishes) p.cart.lines.push_back(OrderLine::from_dish(dish));
    });
    std::vector<std::string> on_cards;
    for (size_t i = 0; i < 2; ++i) {
      const Name& n = i == 0 ? row.first : row.second;
      SCOPED_TRACE(n.name);
      const std::string shown = shown_name(fmt::format("item-{}", dishes[i].id), n.name);
      on_cards.push_back(shown);
      if (shown != n.name && n.kept_end) {
        EXPECT_TRUE(shown.ends_with(std::string("\u2026") + n.kept_end)) << "the number stays in view: " << shown;
      } else if (shown != n.name) {
        EXPECT_TRUE(shown.ends_with("\u2026") && std::string(n.name).starts_with(shown.substr(0, shown.size() - 3)))
            << "cut at its end: " << shown;
      }
      const OrderLine& line = pos().cart.lines[i];
      const std::vector<ElementRecord> texts = texts_drawn_by("line-" + line.key());
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts[0].text, n.name) << "a cart line's name is one text";
      expect_cut_at_end(texts[0]);
    }
    if (row.apart_on_cards) {
      EXPECT_NE(on_cards[0], on_cards[1]);
    }

    // As lines of the ticket on the counter.
    change([&](PosApp& p) {
      p.cart.lines.clear();
      Order ticket = p.open_tickets.front();
      ticket.items = {OrderItem{row.first.name, std::nullopt, 2, 900, {}}, OrderItem{row.second.name, std::nullopt, 12, 900, {}}};
      p.ticket_on_counter = ticket;
    });
    for (const std::string& title : {fmt::format("2 \u00D7 {}", row.first.name), fmt::format("12 \u00D7 {}", row.second.name)}) {
      const std::vector<ElementRecord> texts = texts_drawn_by("ticket-lines");
      const auto text = std::ranges::find_if(texts, [&](const ElementRecord& r) { return r.text == title; });
      ASSERT_NE(text, texts.end()) << "a ticket line's title is one text: " << title;
      expect_cut_at_end(*text);
    }
  }
}

// Every text that shows an amount shows its figures whole and at least at the least figure size,
// at the largest amounts a till meets (999999.99 with two decimals, 99999.999 with three), with
// the demo's currency code, a longer one and one the server made long: a row short of room puts
// its second text under its first, or sets the amount smaller; only a code too long for the room
// is cut, after the figures.
TEST_P(ShownWhole, AmountsShowTheirFiguresWhole) {
  sign_in_here();
  constexpr int64_t largest = 99999999;
  enum class Screen { ringing_up, counter, tickets, drawer, picker };
  struct MoneyText {
    Screen screen;
    std::string id;    // the element that draws it
    std::string text;  // its lines joined by blanks
    std::string box;   // what it stays inside
    float line_ratio = line_em;  // its line height over its text size
  };
  const MenuItem model = pos().bootstrap->items.front();
  const Order ticket_model = pos().open_tickets.front();
  const std::string card = fmt::format("ticket-{}", ticket_model.id);
  const std::string due_box = fmt::format("due-{}", ticket_model.id);

  // A text record of an amount: at least at the least figure size; whole, or with a code the server
  // made long, cut only after its figures.
  bool long_code = false;
  auto expect_figures_whole = [&](const ElementRecord& r, float line_ratio) {
    const float size = r.bounds.size.height / line_ratio;
    EXPECT_GE(size, least_figure_size - 0.01f) << "drawn smaller than the least figure size: " << describe(r);
    EXPECT_TRUE(ink_inside_clip(r)) << "glyphs clipped away: " << describe(r);
    const std::string shown = shown_line(r, size);
    if (!long_code || shown == r.text) {
      EXPECT_EQ(shown, r.text) << describe(r);
      return;
    }
    const size_t digit = r.text.find_first_of("0123456789");
    const std::string figures = r.text.substr(0, std::min(r.text.find(' ', digit == std::string::npos ? 0 : digit), r.text.size()));
    EXPECT_TRUE(shown.ends_with("\u2026") && shown.starts_with(figures)) << "cut before its code: " << shown << "\n  " << describe(r);
  };
  // The texts drawn by the element `id` that make up `text`: each shows its figures whole on its
  // line and stays inside its box.
  auto expect_whole = [&](const MoneyText& m) {
    SCOPED_TRACE(fmt::format("{} \"{}\"", m.id, m.text));
    const std::vector<ElementRecord> texts = texts_drawn_by(m.id);
    for (size_t first = 0; first < texts.size(); ++first) {
      std::string joined;
      size_t end = first;
      for (; end < texts.size() && joined.size() < m.text.size(); ++end) {
        if (end > first) joined += ' ';
        joined += texts[end].text;
      }
      if (joined != m.text) continue;
      const BoundsF outer = get(m.box).bounds;
      for (size_t k = first; k < end; ++k) {
        const ElementRecord& r = texts[k];
        expect_figures_whole(r, m.line_ratio);
        EXPECT_TRUE(holds(outer, r.bounds)) << describe(r) << "\n  leaves " << m.box;
      }
      return;
    }
    std::string all;
    for (const ElementRecord& r : texts) all += " [" + r.text + "]";
    ADD_FAILURE() << "not drawn; drawn:" << all;
  };
  auto show = [&](Screen screen, int64_t paid) {
    change([&](PosApp& p) {
      MenuItem dish = model;
      dish.price = largest;
      dish.is_available = true;
      dish.modifier_group_ids = {1};
      p.bootstrap->items = {dish};
      p.picker.reset();
      p.cart.lines = {OrderLine::from_dish(dish)};
      Order ticket = ticket_model;
      ticket.total = largest;
      ticket.paid_amount = paid;
      ticket.amount_due = largest - paid;
      ticket.items = {OrderItem{"Banquet", std::nullopt, 1, largest, {}}};
      p.open_tickets = {ticket};
      p.ticket_on_counter.reset();
      if (screen == Screen::counter) p.ticket_on_counter = ticket;
      p.tab = screen == Screen::tickets ? Tab::tickets : screen == Screen::drawer ? Tab::drawer : Tab::menu;
    });
    if (screen == Screen::picker) click(fmt::format("item-{}", model.id));
  };

  for (uint32_t decimals : {2u, 3u}) {
    for (const std::string& currency : {std::string("EUR"), std::string("Euros"), long_text("EUR", 120)}) {
      long_code = currency.size() > 5;
      change([&](PosApp& p) {
        p.bootstrap->restaurant.currency_decimals = decimals;
        p.bootstrap->restaurant.currency = currency;
        p.bootstrap->shift = Shift{"open", largest, largest - 1, std::nullopt};
      });
      // Nothing paid, a little, all but one minor unit.
      for (int64_t paid : {int64_t{0}, int64_t{500}, largest - 1}) {
        SCOPED_TRACE(fmt::format("{} with {} decimals, code of {} characters, paid {}", format_money(largest, decimals),
                                 decimals, currency.size(), paid));
        const std::string price = money_text(largest, decimals, currency);
        const std::string due = money_text(largest - paid, decimals, currency);
        const std::string key = OrderLine::from_dish(model).key();
        std::vector<MoneyText> rows = {
            {Screen::ringing_up, fmt::format("item-{}", model.id), price, fmt::format("item-{}", model.id)},
            {Screen::ringing_up, "total-" + key, price, "order-panel"},
            {Screen::ringing_up, "line-" + key, price + " each", "order-panel"},
            {Screen::ringing_up, "subtotal", price, "order-panel"},
            {Screen::counter, "amount-of-total",
             paid > 0 ? fmt::format("{} paid of {}", money_text(paid, decimals, currency), price) : "Total " + price, "order-panel"},
            {Screen::counter, "amount-due", due, "order-panel", 42.0f / 34.0f},
            {Screen::counter, "ticket-lines", price, "order-panel"},
            {Screen::tickets, due_box, paid > 0 ? "Due, of " + price : "Due", card},
            {Screen::tickets, due_box, due, card},
            {Screen::drawer, "drawer-column", price, "drawer-column"},
            {Screen::drawer, "drawer-column", money_text(largest - 1, decimals, currency), "drawer-column"},
            {Screen::picker, "pick-price", price, "picker"},
            {Screen::picker, "pick-add", price, "pick-add"},
        };
        for (int64_t amount : quick_cash_amounts(largest - paid, decimals)) {
          rows.push_back({Screen::counter, fmt::format("cash-{}", amount), format_money(amount, decimals), "order-panel"});
        }
        for (Screen screen : {Screen::ringing_up, Screen::counter, Screen::tickets, Screen::drawer, Screen::picker}) {
          show(screen, paid);
          for (const MoneyText& row : rows) {
            if (row.screen == screen) expect_whole(row);
          }
          if (screen == Screen::ringing_up) {
            // Inside the card's 0.75 rem padding and 1 px border.
            const BoundsF card_box = get(fmt::format("item-{}", model.id)).bounds;
            const BoundsF inside{{card_box.origin.x + 13, card_box.origin.y + 13}, {card_box.size.width - 26, card_box.size.height - 26}};
            EXPECT_TRUE(holds(inside, get(fmt::format("add-{}", model.id)).bounds)) << "the price leaves the add button its place";
          }
          // The header's drawer chip names the expected cash from a pane of 900 px.
          const std::vector<ElementRecord> chip = texts_drawn_by("drawer-chip");
          ASSERT_EQ(chip.size(), 1u);
          if (get("centre").bounds.size.width >= long_drawer_text_from) {
            EXPECT_EQ(chip[0].text, "Drawer open \u00B7 expected " + money_text(largest - 1, decimals, currency));
            expect_figures_whole(chip[0], line_em);
            EXPECT_TRUE(holds(get("header").bounds, chip[0].bounds)) << describe(chip[0]);
          } else {
            EXPECT_EQ(chip[0].text, "Drawer open");
          }
        }
      }
    }
  }
}

// A part payment reads as one text beside or under "Amount due"; it takes two lines, broken before
// the total, only where the amount box cannot hold it on one at the least figure size.
TEST_P(ShownWhole, APartPaymentIsOneTextWhereItFits) {
  sign_in_here();
  struct Row {
    int64_t paid, total;
    std::string currency;
    bool two_lines_in_a_narrow_panel;  // the 340 px panel of a window under 1200 px
  };
  const Row rows[] = {
      {500, 4500, "EUR", false},
      {99999998, 99999999, "EUR", false},
      {99999998, 99999999, "Euros", true},
  };
  for (const Row& row : rows) {
    const std::string paid = money_text(row.paid, 2, row.currency);
    const std::string total = money_text(row.total, 2, row.currency);
    SCOPED_TRACE(paid + " of " + total);
    change([&](PosApp& p) {
      p.bootstrap->restaurant.currency = row.currency;
      p.bootstrap->restaurant.currency_decimals = 2;
      Order ticket = p.open_tickets.front();
      ticket.total = row.total;
      ticket.paid_amount = row.paid;
      ticket.amount_due = row.total - row.paid;
      p.ticket_on_counter = ticket;
    });
    std::vector<std::string> lines;
    for (const ElementRecord& text : texts_drawn_by("amount-of-total")) {
      lines.push_back(text.text);
      EXPECT_TRUE(shown_whole(text)) << describe(text);
      EXPECT_GE(text.bounds.size.height / line_em, least_figure_size - 0.01f) << describe(text);
    }
    const bool two_lines = row.two_lines_in_a_narrow_panel && size_.width < 1200;
    const std::vector<std::string> expected =
        two_lines ? std::vector<std::string>{paid + " paid of", total} : std::vector<std::string>{paid + " paid of " + total};
    EXPECT_EQ(lines, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, ShownWhole,
                         ::testing::Values(vexa::SizeF{1024, 680}, vexa::SizeF{1199, 720}, vexa::SizeF{1280, 800},
                                           vexa::SizeF{1920, 1080}),
                         [](const auto& info) { return fmt::format("At{}x{}", info.param.width, info.param.height); });

// ---- the header ----------------------------------------------------------------------------------

// The drawer chip shows its whole text, the expected cash's figures and code included; a long
// restaurant name gives way to it, cut with an ellipsis. The name here is 52 characters.
TEST_F(ScreenTest, TheHeaderNameGivesWayToTheDrawerChip) {
  const std::string name = "The Harbour Kitchen and Oyster Bar by the Quay Steps";
  ASSERT_EQ(name.size(), 52u);
  struct Size {
    vexa::SizeF window;
    bool long_texts;  // a pane of 900 px or more
  };
  const Size sizes[] = {{{1024, 680}, false}, {{1600, 900}, true}, {{1920, 1080}, true}};
  open_screen(sizes[0].window);
  sign_in_here();
  change([&](PosApp& p) { p.bootstrap->restaurant.name = name; });
  for (const Size& size : sizes) {
    resize(size.window);
    for (const bool open : {false, true}) {
      SCOPED_TRACE(fmt::format("{} × {}, drawer {}", size.window.width, size.window.height, open ? "open" : "closed"));
      change([&](PosApp& p) {
        p.bootstrap->restaurant.currency = "EUR";
        p.bootstrap->restaurant.currency_decimals = 2;
        p.bootstrap->shift = open ? std::optional<Shift>(Shift{"open", 10000, 123456, std::nullopt}) : std::nullopt;
      });
      const std::string expected = open ? (size.long_texts ? "Drawer open \u00B7 expected 1234.56 EUR" : "Drawer open")
                                        : (size.long_texts ? "Drawer closed: no cash payments" : "Drawer closed");
      const std::vector<ElementRecord> chip = drawn_texts(records(), "drawer-chip");
      ASSERT_EQ(chip.size(), 1u);
      EXPECT_EQ(chip[0].text, expected);
      EXPECT_TRUE(shown_whole(chip[0])) << describe(chip[0]);
      EXPECT_NEAR(chip[0].bounds.size.height / line_em, 14, 0.01f) << "at its size: " << describe(chip[0]);
      EXPECT_TRUE(holds(get("drawer-chip").bounds, *chip[0].ink)) << describe(chip[0]);

      // Its first text (the tagline's follows).
      const std::vector<ElementRecord> title = drawn_texts(records(), "restaurant-name");
      ASSERT_FALSE(title.empty());
      EXPECT_EQ(title[0].text, name);
      const std::string shown = shown_line(title[0], 30);
      EXPECT_TRUE(shown.ends_with("\u2026") && name.starts_with(shown.substr(0, shown.size() - 3))) << "cut at its end: " << shown;
      EXPECT_GE(shown.size(), 4u) << "some of the name stays";
      EXPECT_TRUE(ink_inside_clip(title[0])) << describe(title[0]);
      EXPECT_LE(title[0].ink->origin.x + title[0].ink->size.width, get("drawer-chip").bounds.origin.x) << "the name ends before the chip";
    }
  }
}

// Only a chip wider than the whole header is cut, and then after the expected cash's figures: a
// currency code of 300 characters from the server.
TEST_F(ScreenTest, OnlyAChipWiderThanTheHeaderIsCutAfterItsFigures) {
  open_screen({1920, 1080});
  sign_in_here();
  const std::string code = long_text("EUR", 300);
  change([&](PosApp& p) {
    p.bootstrap->restaurant.currency = code;
    p.bootstrap->restaurant.currency_decimals = 2;
    p.bootstrap->shift = Shift{"open", 10000, 123456, std::nullopt};
  });
  const std::vector<ElementRecord> chip = drawn_texts(records(), "drawer-chip");
  ASSERT_EQ(chip.size(), 1u);
  EXPECT_EQ(chip[0].text, "Drawer open \u00B7 expected 1234.56 " + code);
  const std::string shown = shown_line(chip[0], chip[0].bounds.size.height / line_em);
  EXPECT_TRUE(shown.starts_with("Drawer open \u00B7 expected 1234.56") && shown.ends_with("\u2026")) << shown;
  EXPECT_TRUE(ink_inside_clip(chip[0])) << describe(chip[0]);
  EXPECT_TRUE(holds(get("header").bounds, get("drawer-chip").bounds)) << describe(get("drawer-chip"));
}

}  // namespace
}  // namespace sorvane::testing
