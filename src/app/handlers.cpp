// The control handlers of the till's screens.
#include "app/handlers.h"

#include "app/orders.h"
#include "app/shift.h"
#include "order_lines.h"
#include "vexa-kit/input.h"

namespace sorvane {

namespace controls {

namespace {

// Runs inside an update of the search input's own entity, because the input's value can change
// only with that entity's context; cx.app() reaches the app through the till's context.
void empty_search(PosApp& app, vexa::Context<PosApp>& cx) {
  app.search_input.update(cx.app(), [](vexa::kit::TextInputState& input, vexa::Context<vexa::kit::TextInputState>& icx) {
    input.set_value(std::string(), icx);
  });
}

}  // namespace

void dish_tapped(PosApp& app, const MenuItem& dish, vexa::Context<PosApp>& cx) {
  // This check comes first, so a frozen cart neither opens the picker nor adds a line.
  if (cart_is_frozen(app)) return;
  if (!dish.modifier_group_ids.empty()) {
    // The span stays empty when no bootstrap is loaded, so the picker then opens with no groups to
    // offer.
    std::span<const ModifierGroup> groups;
    if (app.bootstrap) groups = app.bootstrap->modifier_groups;
    app.picker = PickerState::open(dish, groups);
  } else {
    app.cart.add_line(OrderLine::from_dish(dish));
  }
  cx.notify();
}

void close_picker(PosApp& app, vexa::Context<PosApp>& cx) {
  app.picker.reset();
  cx.notify();
}

void add_picked_line(PosApp& app, vexa::Context<PosApp>& cx) {
  // Returning here leaves the picker open, so the choices are still there once the cart is no
  // longer frozen.
  if (cart_is_frozen(app)) return;
  // std::exchange empties app.picker before the line is added, so the picker closes in the same
  // step; with no picker open nothing is added, but the redraw still runs.
  if (auto picker = std::exchange(app.picker, std::nullopt)) app.cart.add_line(picker->to_order_line());
  cx.notify();
}

// Not refused while the cart is frozen: it changes only the open picker, and adding the picker's
// line is what the frozen check guards.
void toggle_modifier_clicked(PosApp& app, uint64_t group_id, uint64_t modifier_id, vexa::Context<PosApp>& cx) {
  if (app.picker) app.picker->toggle_modifier(group_id, modifier_id);
  cx.notify();
}

void rail_tab(PosApp& app, Tab tab, vexa::Context<PosApp>& cx) {
  // The grid's position is kept only while the menu stays on screen.
  if (tab != app.tab) app.dish_grid_scroll.set_offset_y(0);
  app.tab = tab;
  // Tickets and Drawer reload on every click, even when their tab is already showing, so clicking
  // the current tab again refreshes it.
  if (tab == Tab::tickets) app.refresh_tickets(cx);
  if (tab == Tab::drawer) app.load_current_shift(cx);
  cx.notify();
}

void select_category(PosApp& app, uint64_t category_id, vexa::Context<PosApp>& cx) {
  // Unlike the tab switch, the grid goes back to the top on every click, even when the same
  // category is chosen again, and any search text is emptied.
  app.category_filter = category_id;
  app.dish_grid_scroll.set_offset_y(0);
  empty_search(app, cx);
  cx.notify();
}

void reset_menu_filter(PosApp& app, vexa::Context<PosApp>& cx) {
  app.category_filter.reset();
  app.dish_grid_scroll.set_offset_y(0);
  empty_search(app, cx);
  cx.notify();
}

void set_order_type(PosApp& app, std::string_view order_type, vexa::Context<PosApp>& cx) {
  app.order_type = std::string(order_type);
  cx.notify();
}

void select_table(PosApp& app, uint64_t table_id, vexa::Context<PosApp>& cx) {
  app.table_id = table_id;
  cx.notify();
}

void decrement_line_clicked(PosApp& app, std::string_view key, vexa::Context<PosApp>& cx) {
  if (cart_is_frozen(app)) return;
  app.cart.decrement_line(key);
  cx.notify();
}

void increment_line_clicked(PosApp& app, std::string_view key, vexa::Context<PosApp>& cx) {
  if (cart_is_frozen(app)) return;
  app.cart.increment_line(key);
  cx.notify();
}

// Refused while frozen, like the steppers; clearing would otherwise drop the cart that is being
// sent or that belongs to the ticket on the counter.
void clear_cart(PosApp& app, vexa::Context<PosApp>& cx) {
  if (cart_is_frozen(app)) return;
  app.cart.clear();
  cx.notify();
}

void start_new_sale(PosApp& app, vexa::Context<PosApp>& cx) {
  // Not refused while frozen, because this is how the counter is left; leave_counter does not
  // touch order_sending_in, so a cart whose order is still on its way stays frozen after this.
  leave_counter(app);
  cx.notify();
}

void dismiss_toast(PosApp& app, vexa::Context<PosApp>& cx) {
  app.toast.reset();
  cx.notify();
}

}  // namespace controls

vexa::ClickHandler dish_tapped(PosHandle pos, MenuItem dish) {
  // The dish is moved into the listener once, at build time; each click passes that captured copy
  // by reference.
  return on_pos(std::move(pos), [dish = std::move(dish)](PosApp& app, vexa::Context<PosApp>& cx) {
    controls::dish_tapped(app, dish, cx);
  });
}

vexa::ClickHandler close_picker(PosHandle pos) { return on_pos(std::move(pos), controls::close_picker); }
// Both picker buttons share one control, so cancelling discards the choices exactly as closing
// does.
vexa::ClickHandler cancel_picker(PosHandle pos) { return on_pos(std::move(pos), controls::close_picker); }
vexa::ClickHandler add_picked_line(PosHandle pos) { return on_pos(std::move(pos), controls::add_picked_line); }

vexa::ClickHandler toggle_modifier_clicked(PosHandle pos, uint64_t group_id, uint64_t modifier_id) {
  return on_pos(std::move(pos), [group_id, modifier_id](PosApp& app, vexa::Context<PosApp>& cx) {
    controls::toggle_modifier_clicked(app, group_id, modifier_id, cx);
  });
}

vexa::ClickHandler select_category(PosHandle pos, uint64_t category_id) {
  return on_pos(std::move(pos), [category_id](PosApp& app, vexa::Context<PosApp>& cx) {
    controls::select_category(app, category_id, cx);
  });
}

vexa::ClickHandler reset_menu_filter(PosHandle pos) { return on_pos(std::move(pos), controls::reset_menu_filter); }

vexa::ClickHandler rail_tab(PosHandle pos, Tab tab) {
  return on_pos(std::move(pos), [tab](PosApp& app, vexa::Context<PosApp>& cx) { controls::rail_tab(app, tab, cx); });
}

vexa::ClickHandler set_order_type(PosHandle pos, std::string order_type) {
  return on_pos(std::move(pos), [order_type = std::move(order_type)](PosApp& app, vexa::Context<PosApp>& cx) {
    controls::set_order_type(app, order_type, cx);
  });
}

vexa::ClickHandler select_table(PosHandle pos, uint64_t table_id) {
  return on_pos(std::move(pos),
                [table_id](PosApp& app, vexa::Context<PosApp>& cx) { controls::select_table(app, table_id, cx); });
}

vexa::ClickHandler decrement_line_clicked(PosHandle pos, std::string key) {
  return on_pos(std::move(pos), [key = std::move(key)](PosApp& app, vexa::Context<PosApp>& cx) {
    controls::decrement_line_clicked(app, key, cx);
  });
}

vexa::ClickHandler increment_line_clicked(PosHandle pos, std::string key) {
  return on_pos(std::move(pos), [key = std::move(key)](PosApp& app, vexa::Context<PosApp>& cx) {
    controls::increment_line_clicked(app, key, cx);
  });
}

vexa::ClickHandler clear_cart(PosHandle pos) { return on_pos(std::move(pos), controls::clear_cart); }

vexa::ClickHandler send_to_kitchen_clicked(PosHandle pos) {
  // There is no frozen check here: send_to_kitchen itself refuses an empty cart, a ticket on the
  // counter and a dine-in order without a table.
  return on_pos(std::move(pos), [](PosApp& app, vexa::Context<PosApp>& cx) { app.send_to_kitchen(cx); });
}

vexa::ClickHandler pay_quick_cash(PosHandle pos, int64_t amount) {
  // The amount is the tendered value, which pay formats with the currency's decimals before it is
  // sent.
  return on_pos(std::move(pos), [amount](PosApp& app, vexa::Context<PosApp>& cx) {
    app.pay(std::string(payment_cash), amount, cx);
  });
}

vexa::ClickHandler pay_exact_cash(PosHandle pos) {
  return on_pos(std::move(pos),
                [](PosApp& app, vexa::Context<PosApp>& cx) { app.pay(std::string(payment_cash), std::nullopt, cx); });
}

vexa::ClickHandler pay_cash_clicked(PosHandle pos) {
  // The cash input is read and checked first: a blank input pays like the exact button, and an
  // unparsable or too-small amount only shows an error.
  return on_pos(std::move(pos), [](PosApp& app, vexa::Context<PosApp>& cx) { app.settle_with_cash(cx); });
}

vexa::ClickHandler pay_card_clicked(PosHandle pos) {
  return on_pos(std::move(pos),
                [](PosApp& app, vexa::Context<PosApp>& cx) { app.pay(std::string(payment_card), std::nullopt, cx); });
}

vexa::ClickHandler start_new_sale(PosHandle pos) { return on_pos(std::move(pos), controls::start_new_sale); }

vexa::ClickHandler settle_clicked(PosHandle pos, Order order) {
  // Each click hands over its own copy: the order the card showed, not a fresh answer.
  return on_pos(std::move(pos),
                [order = std::move(order)](PosApp& app, vexa::Context<PosApp>& cx) { app.settle_ticket(order, cx); });
}

vexa::ClickHandler tickets_refresh_clicked(PosHandle pos) {
  return on_pos(std::move(pos), [](PosApp& app, vexa::Context<PosApp>& cx) { app.refresh_tickets(cx); });
}

vexa::ClickHandler open_shift_clicked(PosHandle pos) {
  return on_pos(std::move(pos), [](PosApp& app, vexa::Context<PosApp>& cx) { app.start_open_shift(cx); });
}

vexa::ClickHandler close_shift_clicked(PosHandle pos) {
  return on_pos(std::move(pos), [](PosApp& app, vexa::Context<PosApp>& cx) { app.start_close_shift(cx); });
}

vexa::ClickHandler dismiss_toast(PosHandle pos) { return on_pos(std::move(pos), controls::dismiss_toast); }

vexa::ClickHandler sign_in_clicked(PosHandle pos) {
  return on_pos(std::move(pos), [](PosApp& app, vexa::Context<PosApp>& cx) { app.submit_sign_in(cx); });
}

// Worked: t = 0.5 gives u = 0.5, u^5 = 0.03125 and a result of 0.96875; t = 0 gives 0 and t = 1
// gives 1. Nothing clamps t, so t = 2 gives u = -1 and a result of 2.
float ease_out_quint(float t) {
  float u = 1.0f - t;
  return 1.0f - (u * u) * (u * u) * u;
}

}  // namespace sorvane
