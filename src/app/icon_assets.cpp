// The till's asset source over the kit's.
#include "app/icon_assets.h"

#include "vexa-kit/icons.h"

namespace sorvane {

namespace {

const EmbeddedIcon* find_icon(std::string_view path) {
  for (const EmbeddedIcon& icon : embedded_icons()) {
    // Exact bytes: length first, then content; no case folding, no trimming.
    if (icon.path.size() == path.size() && icon.path == path) return &icon;
  }
  return nullptr;
}

const vexa::kit::KitAssets& kit_assets() {
  static const vexa::kit::KitAssets kit;
  return kit;
}

}  // namespace

vexa::Result<std::optional<vexa::AssetBytes>> IconAssets::load(std::string_view path) const {
  if (const EmbeddedIcon* icon = find_icon(path)) {
    return vexa::AssetBytes::borrowed(
        std::span(reinterpret_cast<const uint8_t*>(icon->svg.data()), icon->svg.size()));
  }
  return kit_assets().load(path);
}

vexa::Result<std::vector<std::string>> IconAssets::list(std::string_view prefix) const {
  auto paths = kit_assets().list(prefix);
  if (!paths) return paths;
  for (const EmbeddedIcon& icon : embedded_icons()) {
    if (icon.path.starts_with(prefix)) paths->emplace_back(icon.path);
  }
  return paths;
}

}  // namespace sorvane
