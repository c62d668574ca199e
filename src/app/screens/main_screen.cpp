// The main screen's frame: the rail on the left, the centre column with the restaurant header
// above the chosen pane and the notice floating over it, and the right column with the order
// panel or the modifier picker.
#include <fmt/format.h>

#include "app/screens/screens.h"
#include "app/session_actions.h"
#include "search.h"
#include "vexa/img.h"
#include "vexa/text.h"
#include "unicode/unicode.h"

namespace sorvane {

using vexa::Div;
using vexa::Hsla;
using vexa::px;
using vexa::rems;

namespace {

// ---- rail -----------------------------------------------------------------------------------------

Div render_rail(const ScreenFrame& f) {
  const PosApp& app = f.app;
  const ResolvedPalette& p = f.palette;
  std::optional<RailBadge> tickets_badge;
  // The tickets badge appears only when open tickets exist and shows their count as plain decimal:
  // three open tickets give "3".
  if (!app.open_tickets.empty()) {
    tickets_badge = RailBadge{fmt::format("{}", app.open_tickets.size()), p.primary, p.primary_contrast};
  }
  std::optional<RailBadge> drawer_badge;
  // With no shift the drawer item carries a "!" in the warning colour, its text black or white by
  // `badge_text_color` so it reads on that colour.
  if (!f.bootstrap.shift) drawer_badge = RailBadge{"!", f.status.warning, badge_text_color(f.status.warning)};

  // None while the logo is still downloading or decoding, or when it fails; `logo_tile` then draws
  // the initials on primary.
  auto logo = photo_for_path(app, f.cx, f.bootstrap.restaurant.logo);
  // The three tab items are marked as tabs and selected when they match `app.tab`, inside a choice
  // group. The empty `flex_1` spacer pushes Refresh and Sign out to the bottom of the rail.
  return panel_surface(p)
      .choice_group()
      .w(px(rail_width))
      .items_center()
      .p_y(rems(1))
      .gap(rems(0.5))
      .child(logo_tile(std::move(logo), f.bootstrap.restaurant.name, 52, p))
      .child(vexa::div().h(px(12)).flex_shrink_0())
      .child(rail_button("rail-menu", "utensils-crossed", "Menu", app.tab == Tab::menu, std::nullopt, p)
                 .accessible(vexa::AccessibilityRole::tab)
                 .selected(app.tab == Tab::menu)
                 .on_click(rail_tab(f.handle, Tab::menu)))
      .child(rail_button("rail-tickets", "receipt", "Tickets", app.tab == Tab::tickets, std::move(tickets_badge), p)
                 .accessible(vexa::AccessibilityRole::tab)
                 .selected(app.tab == Tab::tickets)
                 .on_click(rail_tab(f.handle, Tab::tickets)))
      .child(rail_button("rail-drawer", "wallet", "Drawer", app.tab == Tab::drawer, std::move(drawer_badge), p)
                 .accessible(vexa::AccessibilityRole::tab)
                 .selected(app.tab == Tab::drawer)
                 .on_click(rail_tab(f.handle, Tab::drawer)))
      .child(vexa::div().flex_1())
      .child(rail_button("rail-refresh", "refresh-cw", "Refresh", false, std::nullopt, p)
                 // Told apart from the tickets pane's own Refresh.
                 .accessible_name("Refresh the menu")
                 .on_click(on_pos(f.handle, rail_refresh)))
      .child(rail_button("rail-sign-out", "log-out", "Sign out", false, std::nullopt, p)
                 .on_click(on_pos(f.handle, rail_sign_out)));
}

// ---- header ---------------------------------------------------------------------------------------

struct HeaderColors {
  // Colour of the restaurant name and the chips' main text.
  Hsla title;
  // Colour of the tagline and the staff role.
  Hsla secondary;
  // Background of the drawer and staff chips.
  Hsla chip;
};

Div drawer_chip(const ScreenFrame& f, const HeaderColors& colors) {
  const std::optional<Shift>& shift = f.bootstrap.shift;
  // Green-ish success while a shift is open, warning otherwise; it colours both the dot and, at
  // 0.55, the border.
  const Hsla status = shift ? f.status.success : f.status.warning;
  // Narrow panes get the short wording in both states; only from `long_drawer_text_from` onward
  // does the closed chip add its warning and the open chip add the expected cash.
  const bool long_text = f.pane_width >= long_drawer_text_from;
  // The chip shows its whole text: the restaurant's name gives way to it. Only a chip wider than
  // the whole header (a currency code the server made long) is cut, and then after the figures.
  vexa::AnyElement label;
  if (!shift) {
    label = vexa::text(long_text ? "Drawer closed: no cash payments" : "Drawer closed");
  } else if (!long_text) {
    label = vexa::text("Drawer open");
  } else {
    label = price_text(f.app, shift->expected_cash, "Drawer open \u00B7 expected ").gives_way();
  }
  // Clicking the chip switches to the Drawer tab, as the rail's Drawer item does.
  return vexa::div()
      .id("drawer-chip")
      .h_flex()
      .flex_shrink_0()
      .max_w(vexa::full())
      .gap(rems(0.5))
      .p_x(rems(0.75))
      .p_y(rems(0.5))
      .rounded_full()
      .cursor_pointer()
      .bg(colors.chip)
      .border_1()
      .border_color(status.opacity(0.55f))
      .child(vexa::div().size(px(drawer_chip_dot)).flex_shrink_0().rounded_full().bg(status))
      .child(vexa::div().text_sm().text_color(colors.title).whitespace_nowrap().child(std::move(label)))
      .on_click(rail_tab(f.handle, Tab::drawer));
}

Div staff_chip(const ScreenFrame& f, const HeaderColors& colors) {
  const StaffUser& user = f.bootstrap.user;
  const ResolvedPalette& p = f.palette;
  // Below `staff_name_from` only the avatar shows, and the right padding drops to match the left
  // so the chip stays round.
  const bool with_name = f.pane_width >= staff_name_from;
  Div avatar = vexa::div().size(px(36)).flex_shrink_0().rounded_full();
  // The avatar photo when the cache has it decoded, else the name's initials on primary.
  if (auto photo = photo_for_path(f.app, f.cx, user.avatar)) {
    avatar.child(vexa::img(std::move(*photo)).size_full().rounded_full());
  } else {
    avatar
                 .bg(p.primary)
                 .flex_center()
                 .text_sm()
                 .font_weight(700)
                 .text_color(p.primary_contrast)
                 .child(name_initials(user.name));
  }
  // The name and role come from the account: the chip has a widest size, so a long name never
  // takes the restaurant's name's room; they are cut with an ellipsis inside it.
  Div chip = vexa::div()
                 .id("staff-chip")
                 .h_flex()
                 .flex_shrink_0()
                 .max_w(px(staff_chip_max_width))
                 .gap(rems(0.75))
                 .pt(rems(0.25))
                 .pb(rems(0.25))
                 .pl(rems(0.25))
                 .pr(with_name ? rems(1) : rems(0.25))
                 .rounded_full()
                 .bg(colors.chip)
                 .border_1()
                 .border_color(Hsla::white().opacity(0.12f))
                 .child(std::move(avatar));
  if (with_name) {
    // `min_w(0)` lets this column shrink inside the row, which `truncate` needs to cut the name
    // with an ellipsis instead of widening the chip.
    Div names = vexa::div().flex_col().min_w(px(0)).child(
        vexa::div().id("staff-name").text_sm().font_weight(600).text_color(colors.title).truncate().child(shown_text(user.name)));
    // The role line is added only when the account carries a role label.
    if (user.role_label) {
      names.child(vexa::div().text_xs().text_color(colors.secondary).truncate().child(shown_text(*user.role_label)));
    }
    chip.child(std::move(names));
  }
  return chip;
}

// Upper-cases the branch name one code point at a time, e.g. "Harbour" gives "HARBOUR"; with no
// branch the eyebrow reads "COUNTER".
std::string eyebrow_text(const std::optional<Branch>& branch) {
  if (!branch) return "COUNTER";
  std::string out;
  const std::string name = shown_text(branch->name);
  // `pos` advances by each decoded length. `shown_text` has already replaced ill-formed UTF-8 with
  // U+FFFD, so the loop walks text that decodes cleanly.
  for (size_t pos = 0; pos < name.size();) {
    const unicode::Decoded d = unicode::decode_utf8(name, pos);
    pos += d.length;
    unicode::append_upper(out, d.code);
  }
  return out;
}

Div render_header(const ScreenFrame& f) {
  const Restaurant& restaurant = f.bootstrap.restaurant;
  const ResolvedPalette& p = f.palette;
  auto cover = photo_for_path(f.app, f.cx, restaurant.cover);
  // Over a cover photo the text turns white and the chips dark and translucent so they read on the
  // darkened image; without one they take the palette's text colours and a translucent background.
  const HeaderColors colors = cover ? HeaderColors{Hsla::white(), Hsla::white().opacity(0.72f), Hsla::black().opacity(0.45f)}
                                    : HeaderColors{p.text, p.text_muted, p.background.opacity(0.7f)};

  Div header = vexa::div()
                   .id("header")
                   .relative()
                   .w_full()
                   .h(px(128))
                   .flex_shrink_0()
                   .overflow_hidden()
                   .rounded(px(24))
                   .border_1()
                   .border_color(p.border)
                   .shadow(tint_for_mode(p))
                   .bg(vexa::linear_gradient(100, vexa::color_stop(p.primary.opacity(0.22f), 0),
                                             vexa::color_stop(p.surface, 0.8f)));
  // The photo's box is inset 24 px left and right and clipped. The image inside overreaches it by
  // 8 px vertically and 24 px sideways, then is cut back to the box. Two gradients follow: black
  // from 0.9 to 0.2 across the header, and from the opposite side 0.85 black fading to clear by
  // 45%. Together they darken both ends where the titles and chips sit.
  if (cover) {
    header
                 .child(vexa::div().absolute().top(px(0)).bottom(px(0)).left(px(24)).right(px(24)).overflow_hidden().child(
                     vexa::div().absolute().top(px(-8)).bottom(px(-8)).left(px(-24)).right(px(-24)).child(
                         vexa::img(std::move(*cover)).size_full())))
                 .child(vexa::div().absolute().inset(px(0)).rounded(px(24)).bg(vexa::linear_gradient(
                     90, vexa::color_stop(Hsla::black().opacity(0.9f), 0), vexa::color_stop(Hsla::black().opacity(0.2f), 1))))
                 .child(vexa::div().absolute().inset(px(0)).rounded(px(24)).bg(vexa::linear_gradient(
                     270, vexa::color_stop(Hsla::black().opacity(0.85f), 0), vexa::color_stop(Hsla::black().opacity(0), 0.45f))));
  }

  // The titles take the room the two chips leave, since the chips never shrink; `min_w(0)` lets
  // the name and tagline truncate instead of pushing the chips out.
  Div titles = vexa::div()
                   .flex_col()
                   .flex_grow()
                   .min_w(px(0))
                   .gap(rems(0.25))
                   .child(vexa::div().text_xs().font_weight(700).text_color(p.primary).truncate().child(
                       eyebrow_text(f.bootstrap.branch)))
                   .child(vexa::div()
                              .id("restaurant-name")
                              .text_size(px(30))
                              .line_height(px(36))
                              .font_weight(700)
                              .text_color(colors.title)
                              .truncate()
                              .child(shown_text(restaurant.name)));
  // A tagline made only of white space is left out, so no empty line takes room under the name.
  if (restaurant.tagline && !unicode::trim_white_space(*restaurant.tagline).empty()) {
    titles.child(
        vexa::div().text_sm().text_color(colors.secondary).truncate().child(shown_text(*restaurant.tagline)));
  }

  // This row is the last child and is laid over the whole header, above the cover and its
  // gradients.
  return std::move(header).child(vexa::div()
                                     .absolute()
                                     .inset(px(0))
                                     .p_x(px(24))
                                     .h_flex()
                                     .gap(rems(1))
                                     .child(std::move(titles))
                                     .child(drawer_chip(f, colors))
                                     .child(staff_chip(f, colors)));
}

// ---- centre column --------------------------------------------------------------------------------

vexa::AnyElement render_pane(const ScreenFrame& f) {
  switch (f.app.tab) {
    case Tab::tickets: return render_tickets_pane(f);
    case Tab::drawer: return render_drawer_pane(f);
    // Menu breaks out to the return below, which also serves any value outside these three cases.
    case Tab::menu: break;
  }
  return render_menu_pane(f);
}

}  // namespace

vexa::AnyElement render_main_screen(const PosApp& app, const Bootstrap& bootstrap, const ResolvedPalette& palette,
                                    float window_width, vexa::Window& window, vexa::Context<PosApp>& cx) {
  // One frame is built per render and handed to every part, so all parts see the same status
  // colours and the same panel and pane widths derived from `window_width`.
  const ScreenFrame frame{app,
                          bootstrap,
                          palette,
                          status_colors(cx),
                          window_width,
                          panel_width_for(window_width),
                          pane_width_for(window_width),
                          cx.weak_entity(),
                          window,
                          cx};

  Div centre = vexa::div()
                   .id("centre")
                   .relative()
                   .flex_col()
                   .flex_1()
                   .min_w(px(0))
                   .h_full()
                   .child(render_header(frame))
                   .child(render_pane(frame));
  // Added after the pane inside the relative centre column, so the notice is drawn over the pane
  // only while a toast is set.
  if (app.toast) centre.child(render_notice(frame, *app.toast));

  // While a modifier picker is open it takes the right column in place of the order panel.
  return vexa::div()
      .id("main-screen")
      .flex_row()
      .size_full()
      .p(px(main_screen_gap))
      .gap(px(main_screen_gap))
      .child(render_rail(frame))
      .child(std::move(centre))
      .child(app.picker ? render_modifier_picker(frame, *app.picker) : render_order_panel(frame));
}

}  // namespace sorvane
