// The kit's embedded icons and the icon element.
#include "vexa-kit/icons.h"

#include <fmt/format.h>

namespace vexa::kit {

namespace {

// Searches the embedded icon table for an exact name match and returns a pointer into that table,
// or null when no icon has the name; both callers then answer with an empty optional.
const detail::EmbeddedIcon* find_embedded_icon(std::string_view name) {
  for (const auto& icon : detail::embedded_icons()) {
    if (icon.name == name) return &icon;
  }
  return nullptr;
}

constexpr std::string_view icon_prefix = "icons/";
constexpr std::string_view icon_suffix = ".svg";
constexpr float default_icon_size = 16;
}  // namespace

std::string_view icon_name(IconName icon) {
  switch (icon) {
    case IconName::search: return "search";
    case IconName::plus: return "plus";
    case IconName::minus: return "minus";
    case IconName::check: return "check";
    case IconName::close: return "close";
    case IconName::ellipsis: return "ellipsis";
    case IconName::refresh_cw: return "refresh-cw";
    case IconName::triangle_alert: return "triangle-alert";
    case IconName::circle_check: return "circle-check";
    case IconName::loader_circle: return "loader-circle";
  }
  // Reached only for a value outside the listed enumerators, such as a cast integer; that value
  // gets the close icon's name.
  return "close";
}

// Joins prefix, name and suffix, so "search" gives "icons/search.svg".
std::string icon_path(std::string_view name) { return fmt::format("{}{}{}", icon_prefix, name, icon_suffix); }
std::string icon_path(IconName icon) { return icon_path(icon_name(icon)); }

Result<std::optional<AssetBytes>> KitAssets::load(std::string_view path) const {
  // A path not shaped "icons/….svg" is answered with an empty optional, not an error.
  if (!path.starts_with(icon_prefix) || !path.ends_with(icon_suffix)) return std::optional<AssetBytes>();
  // Strips the 6-byte prefix and the 4-byte suffix, so "icons/refresh-cw.svg" (20 bytes) leaves
  // the 10-byte name "refresh-cw".
  std::string_view name = path.substr(icon_prefix.size(), path.size() - icon_prefix.size() - icon_suffix.size());
  const auto* icon = find_embedded_icon(name);
  if (!icon) return std::optional<AssetBytes>();
  return AssetBytes::borrowed(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(icon->svg.data()), icon->svg.size()));
}

// Builds the full path of each embedded icon and keeps the ones starting with `prefix`; an empty
// prefix lists them all, in table order.
Result<std::vector<std::string>> KitAssets::list(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& icon : detail::embedded_icons()) {
    std::string path = icon_path(icon.name);
    if (path.starts_with(prefix)) out.push_back(std::move(path));
  }
  return out;
}

Svg icon(IconName name) { return icon(icon_name(name)); }

Svg icon(std::string_view name) {
  // No flex shrink, so a crowded row cannot squeeze the icon below its 16 px.
  return svg().path(icon_path(name)).size(px(default_icon_size)).flex_shrink_0();
}

}  // namespace vexa::kit
