// The till's asset source: sixteen Lucide outline icons built into the program under
// "icons/<name>.svg", and the widget kit's own assets for every other path.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/assets.h"

namespace sorvane {

struct EmbeddedIcon {
  std::string_view path;  // "icons/<name>.svg"
  std::string_view svg;
};

inline constexpr size_t embedded_icon_count = 16;

// In alphabetical order of their names; the bytes live in constant memory. Generated at build time.
std::span<const EmbeddedIcon> embedded_icons();

class IconAssets final : public vexa::AssetSource {
 public:
  // The embedded bytes, without a copy, when `path` is one of the sixteen exactly; otherwise
  // whatever the kit's source answers.
  vexa::Result<std::optional<vexa::AssetBytes>> load(std::string_view path) const override;
  // The kit's paths under `prefix`, then the embedded ones under it in table order.
  vexa::Result<std::vector<std::string>> list(std::string_view prefix) const override;
};

}  // namespace sorvane
