// The kit's own icons, Lucide outline drawings embedded at build time, served by the kit's asset
// source under "icons/<name>.svg"; and the icon element that draws any icon asset by name in its
// own colour or the inherited text colour.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/assets.h"
#include "vexa/img.h"

namespace vexa::kit {

enum class IconName : uint8_t {
  search,
  plus,
  minus,
  check,
  close,  // Lucide's "x"
  ellipsis,
  refresh_cw,
  triangle_alert,
  circle_check,
  loader_circle,  // the loading spinner of buttons
};

// "search", "close", "refresh-cw" …: the name an application uses in "icons/<name>.svg".
std::string_view icon_name(IconName icon);
std::string icon_path(IconName icon);
std::string icon_path(std::string_view name);

// The kit's asset source: "icons/<name>.svg" for the kit icons, nothing else.
class KitAssets final : public AssetSource {
 public:
  Result<std::optional<AssetBytes>> load(std::string_view path) const override;
  Result<std::vector<std::string>> list(std::string_view prefix) const override;
};

// An icon by kit name or by any asset name ("icons/<name>.svg"), 16 px unless sized otherwise.
Svg icon(IconName icon);
Svg icon(std::string_view name);

namespace detail {
struct EmbeddedIcon {
  std::string_view name;  // "search", "close" …
  std::string_view svg;
};
// Generated at build time, in the order of the kit's icon list.
std::span<const EmbeddedIcon> embedded_icons();
}  // namespace detail

}  // namespace vexa::kit
