// The sign-in screen: on the left the till's brand, or the restaurant remembered from the last
// sign-in with its cover, logo, name and tagline; on the right the sign-in form.
#include "app/screens/screens.h"
#include "vexa-kit/button.h"
#include "vexa-kit/input.h"
#include "vexa/img.h"

namespace sorvane {

using vexa::Div;
using vexa::Hsla;
using vexa::px;
using vexa::rems;

namespace {

// The program's version, one constant of the build.
constexpr std::string_view till_version = SORVANE_VERSION;

// Width of the sign-in form column. The form does not shrink, so the hero on the left takes all
// remaining width: a 1280 px window leaves it 800 px.
constexpr float form_width = 480;
// Side, in pixels, that logo_tile gets for the restaurant's logo in the remembered-restaurant
// hero.
constexpr float hero_logo_size = 84;

// The pill in the top-left corner of both heroes. Its translucent black fill and faint white
// border keep the white label readable over a cover photo as well as over the plain gradient.
Div brand_wordmark(const ResolvedPalette& p) {
  return vexa::div()
      .h_flex()
      .gap(rems(0.5))
      .p_y(rems(0.375))
      .p_x(rems(0.75))
      .rounded_full()
      .bg(Hsla::black().opacity(0.4f))
      .border_1()
      .border_color(Hsla::white().opacity(0.12f))
      .child(vexa::div().size(px(8)).rounded_full().bg(p.primary))
      .child(vexa::div().text_xs().font_weight(700).text_color(Hsla::white()).child("SORVANE POS"));
}

// One pill naming a feature under the brand hero's slogan. The title is taken by value and moved
// into the pill.
Div feature_row(std::string_view icon, std::string title, const ResolvedPalette& p) {
  return vexa::div()
      .h_flex()
      .gap(rems(0.5))
      .p_y(rems(0.5))
      .p_x(rems(0.75))
      .rounded_full()
      .bg(p.surface.opacity(0.7f))
      .border_1()
      .border_color(p.border)
      .text_sm()
      .child(icon_of(icon, 16, p.primary))
      .child(std::move(title));
}

// Takes the element by value and returns it absolutely placed, so callers chain its offsets on the
// result. Both heroes place the wordmark and their text block with it.
Div positioned(Div element) { return std::move(element).absolute(); }

// The hero shown when no restaurant is remembered. It holds a faint oversized chef-hat, the
// wordmark at the top left and the slogan block pinned to the bottom. All of it sits over a
// diagonal gradient that runs from tinted primary to the plain background.
Div brand_hero(const ResolvedPalette& p) {
  Div text = vexa::div()
                 .flex_col()
                 .gap(rems(1.25))
                 .child(vexa::div()
                            .flex_col()
                            .text_size(px(46))
                            .line_height(px(52))
                            .font_weight(700)
                            .child(vexa::div().child("Every order,"))
                            .child(vexa::div().text_color(p.primary).child("counter to kitchen.")))
                 .child(vexa::div().text_lg().text_color(p.text_muted).child(
                     "Your menu in photographs, tickets the kitchen sees at once, and a drawer that balances."))
                 .child(vexa::div()
                            .h_flex()
                            .flex_wrap()
                            .gap(rems(0.75))
                            .child(feature_row("utensils-crossed", "Photo menu", p))
                            .child(feature_row("receipt", "Open tickets", p))
                            .child(feature_row("wallet", "Cash drawer", p)));
  // The 420 px icon box is offset by -60 and -40, so part of it lies outside the hero, where the
  // caller's overflow_hidden clips it. The gradient reaches the plain background at 70% of its
  // length.
  return vexa::div()
      .id("hero-brand")
      .child(vexa::div().absolute().right(px(-60)).bottom(px(-40)).size(px(420)).child(
          icon_of("chef-hat", 420, p.primary.opacity(0.07f))))
      .child(positioned(brand_wordmark(p)).top(px(32)).left(px(40)))
      .child(positioned(std::move(text)).left(px(48)).right(px(48)).bottom(px(56)))
      .bg(vexa::linear_gradient(135, vexa::color_stop(p.primary.opacity(0.3f), 0), vexa::color_stop(p.background, 0.7f)));
}

// Cover and logo come by value so they can be moved into the image and the tile. Either may be
// empty: with no cover the gradient shows, and logo_tile gets no photo.
Div restaurant_hero(const RememberedRestaurant& restaurant, std::optional<PhotoImage> cover,
                    std::optional<PhotoImage> logo, const ResolvedPalette& p) {
  // The gradient lies beneath everything and shows only where no cover photo covers it.
  Div hero = vexa::div().id("hero-restaurant").bg(vexa::linear_gradient(
      150, vexa::color_stop(p.primary.opacity(0.35f), 0), vexa::color_stop(p.background, 0.9f)));
  // Child order sets the stacking: cover first, then the scrim, then the wordmark and the text on
  // top.
  if (cover) hero.child(vexa::div().absolute().inset(px(0)).child(vexa::img(std::move(*cover)).size_full()));
  // Name and tagline each truncate to one line, so a long name cannot push the block up into the
  // wordmark.
  Div text = vexa::div()
                 .flex_col()
                 .gap(rems(1))
                 .child(logo_tile(std::move(logo), restaurant.name, hero_logo_size, p))
                 .child(vexa::div()
                            .text_size(px(46))
                            .line_height(px(52))
                            .font_weight(700)
                            .text_color(Hsla::white())
                            .truncate()
                            .child(shown_text(restaurant.name)));
  // A tagline is present only when remember_restaurant found non-blank text, so no empty line is
  // drawn.
  if (restaurant.tagline) {
    text.child(vexa::div().text_lg().text_color(Hsla::white().opacity(0.78f)).truncate().child(
        shown_text(*restaurant.tagline)));
  }
  // The scrim darkens from 5% black at 30% of the height to 88% at the bottom, keeping the white
  // name legible over any photo. It must come after the cover and before the text.
  return std::move(hero)
      .child(vexa::div().id("hero-scrim").absolute().inset(px(0)).bg(vexa::linear_gradient(
          180, vexa::color_stop(Hsla::black().opacity(0.05f), 0.3f), vexa::color_stop(Hsla::black().opacity(0.88f), 1))))
      .child(positioned(brand_wordmark(p)).top(px(32)).left(px(40)))
      .child(positioned(std::move(text)).left(px(48)).right(px(48)).bottom(px(56)));
}

// The notice above the button for the app's toast. Any kind other than error is drawn in the
// success colour.
Div notice_row(const Toast& toast, const StatusColors& status) {
  const bool error = toast.kind == ToastKind::error;
  const Hsla tint = error ? status.danger : status.success;
  // The id and static-text role let assistive clients read the message. The icon is nudged down
  // 0.125 rem to meet the text's first line.
  return vexa::div()
      .id("sign-in-notice")
      .accessible(vexa::AccessibilityRole::static_text)
      .flex_row()
      .items_start()
      .gap(rems(0.5))
      .p_y(rems(0.625))
      .p_x(rems(0.75))
      .rounded(rems(0.5))
      .text_sm()
      .bg(tint.opacity(0.1f))
      .border_1()
      .border_color(tint.opacity(0.45f))
      .child(icon_of(error ? "triangle-alert" : "circle-check", 16, tint).mt(rems(0.125)))
      .child(vexa::div().flex_1().child(shown_text(toast.text)));
}

// A captioned input that clients read by its caption.
Div field(std::string caption, std::string id, const InputHandle& input, std::string_view icon, const ResolvedPalette& p) {
  // The caption is read here for the accessible label and moved into form_field only afterwards;
  // swapping the two lines would hand accessible_label a moved-from string.
  vexa::AnyElement input_element =
      vexa::kit::text_input(input).id(std::move(id)).large().prefix(icon_of(icon, 16, p.text_muted)).accessible_label(caption);
  return form_field(std::move(caption), std::move(input_element), p);
}

}  // namespace

// Rebuilds the whole screen from app state: the hero fills the left, and the fixed-width form sits
// on the right.
vexa::AnyElement render_sign_in(const PosApp& app, const ResolvedPalette& p, vexa::Window&, vexa::Context<PosApp>& cx) {
  // This one optional decides three things: which hero is drawn, the kicker text and the title.
  const std::optional<RememberedRestaurant>& remembered = app.remembered_restaurant;

  // photo_for is asked only for a remembered restaurant, once for the cover and once for the logo.
  // The brand hero needs no photos.
  Div hero = remembered ? restaurant_hero(*remembered, photo_for(app, cx, remembered->cover),
                                          photo_for(app, cx, remembered->logo), p)
                        : brand_hero(p);
  // relative makes the hero the anchor for its absolutely placed children. overflow_hidden clips
  // the chef-hat and the cover to the hero's box.
  hero.relative().flex_1().h_full().overflow_hidden();

  // From top to bottom the form holds the kicker, the title and the hint, then the server, email
  // and password fields, an optional notice, the button and the version line.
  Div form = vexa::div()
                 .id("sign-in-form")
                 .flex_col()
                 .w(px(form_width))
                 .h_full()
                 .flex_shrink_0()
                 .justify_center()
                 .p_x(px(56))
                 .gap(rems(1.25))
                 .bg(p.surface)
                 .border_l(px(1))
                 .border_color(p.border)
                 .child(vexa::div()
                            .flex_col()
                            .gap(rems(0.5))
                            .child(vexa::div().id("sign-in-kicker").text_xs().font_weight(700).text_color(p.primary).child(
                                remembered ? "WELCOME BACK" : "SORVANE POS"))
                            .child(vexa::div()
                                       .id("sign-in-title")
                                       .text_size(px(30))
                                       .line_height(px(38))
                                       .font_weight(700)
                                       // A remembered name of any length takes two lines at
                                       // most, so the form and "Sign in" keep their place.
                                       .line_clamp(2)
                                       .text_ellipsis()
                                       .overflow_hidden()
                                       .child(remembered ? "Sign in to " + shown_text(remembered->name)
                                                         : std::string("Sign in to your till")))
                            .child(vexa::div().text_sm().text_color(p.text_muted).child(
                                "Use your staff account. The till remembers the server and your email, never your "
                                "password.")))
                 .child(field("Server", "server-input", app.server_input, "server", p))
                 .child(field("Email", "email-input", app.email_input, "mail", p))
                 .child(field("Password", "password-input", app.password_input, "lock", p));
  // The notice appears between the password field and the button only while the app holds a toast.
  if (app.toast) form.child(notice_row(*app.toast, status_colors(cx)));
  // The button shows its loading state while app.busy is set. Its handler is given a weak handle
  // to the app's entity.
  form
             .child(vexa::kit::button("sign-in")
                        .primary()
                        .large()
                        .w_full()
                        .h(px(44))
                        .label("Sign in")
                        .loading(app.busy)
                        .on_click(sign_in_clicked(cx.weak_entity())))
             .child(vexa::div().id("sign-in-version").text_xs().text_color(p.text_muted).child(
                 "SORVANE POS " + std::string(till_version)));

  // The hero is added first, so the form lands on the right.
  return vexa::div().id("sign-in-screen").h_flex().size_full().child(std::move(hero)).child(std::move(form));
}

}  // namespace sorvane
