// The small element builders every screen shares: shadows, hover and press looks, chips, the
// empty-list block, captioned fields, panel surfaces, thumbnails and logo tiles, the rail's
// buttons, banners and statistic cards; and the screens' look-ups of photos and the theme's status
// colours. Builders are pure: they read no application state and attach no handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "palette.h"
#include "photos.h"
#include "vexa/div.h"
#include "vexa/fit_text.h"
#include "vexa/img.h"

namespace vexa {
class App;
}

namespace sorvane {

struct PosApp;

// ---- text from outside ----------------------------------------------------------------------------

// Longest text, in characters, drawn from anything the server or staff typed; the state keeps all.
inline constexpr size_t max_shown_chars = 400;

// `text` as drawn: at most `max_shown_chars` characters (then "…"), control characters and
// bidirectional embeddings, overrides and isolates replaced (line breaks and tabs by a blank,
// the rest by U+FFFD), ill-formed UTF-8 replaced by U+FFFD.
std::string shown_text(std::string_view text);

// `PosApp::format_price` as drawn: the amount's figures, a blank and the currency code.
std::string shown_price(const PosApp& app, int64_t amount);
// The length of a shown price's figures: the figures hold no blank, the code starts after the first.
size_t price_figures_length(std::string_view price);

// ---- fitting text ---------------------------------------------------------------------------------

// No figure is drawn smaller: where one would be, it moves under its label or onto a line of its
// own instead.
inline constexpr float least_figure_size = 12;

// `before`, the price of `amount` as `shown_price` writes it, and `after`, fitted to its room down to
// `least_figure_size`: past that, what follows the figures (the currency code, which the server
// sends without a bound on its length, and `after`) is cut with an ellipsis; the figures never are.
vexa::FitText price_text(const PosApp& app, int64_t amount, std::string_view before = {}, std::string_view after = {});

// ---- colours, shadows, hover and press --------------------------------------------------------------

// The kit theme's status colours, which the restaurant palette leaves alone.
struct StatusColors {
  vexa::Hsla success;
  vexa::Hsla warning;
  vexa::Hsla danger;
};
StatusColors status_colors(vexa::App& app);

// Black or white, whichever reads on `background`: black when its luminance
// 0.2126·R + 0.7152·G + 0.0722·B of the sRGB components (0…1, not linearised) is above 0.5.
vexa::Hsla badge_text_color(vexa::Hsla background);

// Corners of the ticket and drawer cards: the palette's radius within 4…18 px.
float card_radius(float palette_radius);

// The selected look of chips, toggles and rail buttons: 180° from white over `color` at 0.22 down
// to `color`.
vexa::Background accent_fill(vexa::Hsla color);

// Inset highlight, wide soft drop and a tight contact shadow, stronger on a dark palette.
std::vector<vexa::BoxShadow> tint_for_mode(const ResolvedPalette& palette);
// A one-pixel top highlight and a coloured glow under the element.
std::vector<vexa::BoxShadow> accent_gradient(vexa::Hsla color);

// Hovered: the border turns `color` at 0.6.
vexa::Div hover_border_tint(vexa::Div element, vexa::Hsla color);
// Hovered: the border turns `color` at 0.7 and the shadows become `shadows`.
vexa::Div hover_card_lift(vexa::Div element, std::vector<vexa::BoxShadow> shadows, vexa::Hsla color);
// Pressed: drawn at opacity 0.85.
vexa::Div press_dim(vexa::Div element);
// Hovered: the text turns the palette's text colour.
vexa::Div hover_text_strong(vexa::Div element, const ResolvedPalette& palette);
// Hovered: the background turns surface alt.
vexa::Div hover_surface(vexa::Div element, const ResolvedPalette& palette);

// ---- builders -------------------------------------------------------------------------------------

// The icon asset "icons/<name>.svg" at `size` px, in `color` (else the inherited text colour).
vexa::Svg icon_of(std::string_view name, float size, std::optional<vexa::Hsla> color = std::nullopt);

// A centred circle with an icon, a title and a hint, for a list with nothing in it.
vexa::Div empty_state(std::string_view icon, std::string title, std::string hint, const ResolvedPalette& palette);

// A pill-shaped filter button carrying `id`, with an optional count; the caller adds the click.
// Clients read it as a tab named by its label.
vexa::Div chip(std::string id, std::string label, std::optional<uint32_t> count, bool selected,
               const ResolvedPalette& palette);

// A caption over an already built text input.
vexa::Div form_field(std::string label, vexa::AnyElement input, const ResolvedPalette& palette);

// A round 26 px icon button that clients read as `name`; the caller adds the click.
vexa::Div stepper_button(std::string id, std::string_view icon, std::string name, const ResolvedPalette& palette);

// A small label chip with a 12 px icon. Short of room, its text is cut with an ellipsis after its
// first `kept_chars` characters at most: the chip is never narrower than those, the icon and the
// ellipsis.
vexa::Div meta_chip(std::string_view icon, std::string text, size_t kept_chars, vexa::Hsla text_color, vexa::Hsla background);

// A statistic card of the drawer pane: icon and label above a large value (1.5 rem where it fits).
vexa::Div drawer_stat(std::string_view icon, std::string label, vexa::FitText value, float radius, const ResolvedPalette& palette);

// The rail's, picker's and order panel's surface: a full-height column the caller fills, inside a
// border of `panel_border_width` px.
vexa::Div panel_surface(const ResolvedPalette& palette);
inline constexpr float panel_border_width = 1;

// A square thumbnail: the photo, else the first initial of `name` on a gradient.
vexa::Div photo_thumb(std::optional<PhotoImage> photo, std::string_view name, float size, const ResolvedPalette& palette);

// A tinted row with the warning triangle and a message that wraps.
vexa::Div warning_banner(vexa::Hsla tint, std::string message);

// One half of a segmented toggle, read by clients as a tab; the caller adds the click.
vexa::Div order_type_toggle(std::string id, std::string label, std::string_view icon, bool selected,
                            const ResolvedPalette& palette);

// A square tile with the restaurant's logo on white, else its initials on primary.
vexa::Div logo_tile(std::optional<PhotoImage> logo, std::string_view name, float size, const ResolvedPalette& palette);

struct RailBadge {
  std::string text;
  vexa::Hsla background;
  vexa::Hsla foreground;
};

// A 68 px rail item: icon over label, an optional badge at the top right; the caller adds the click.
// Clients read it as a button named by its label.
vexa::Div rail_button(std::string id, std::string_view icon, std::string label, bool active,
                      std::optional<RailBadge> badge, const ResolvedPalette& palette);

// ---- photos ---------------------------------------------------------------------------------------

// The photo the cache holds for an address, and only once its pixels are decoded (the decode
// starts here); otherwise none, so the caller draws its fallback while a photo downloads,
// decodes, or fails to decode. It only looks up: it never starts a download.
std::optional<PhotoImage> photo_for(const PosApp& app, vexa::App& cx, const std::optional<std::string>& address);
// The same for a server path, resolved against the session's server first (none without a
// session).
std::optional<PhotoImage> photo_for_path(const PosApp& app, vexa::App& cx, const std::optional<std::string>& path);

}  // namespace sorvane
