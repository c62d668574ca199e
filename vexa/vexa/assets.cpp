// The app's asset source holder.
#include "vexa/assets.h"

namespace vexa {

void Assets::set_source(std::shared_ptr<AssetSource> source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

std::shared_ptr<AssetSource> Assets::source() const {
  std::lock_guard lock(mutex_);
  return source_;
}

Result<std::optional<AssetBytes>> Assets::load(std::string_view path) const {
  // Copies the pointer under the lock, so the source stays alive for this call even if set_source
  // replaces it meanwhile; the load itself runs unlocked.
  auto s = source();
  // With no source registered, every path counts as missing rather than as an error.
  if (!s) return std::optional<AssetBytes>();
  return s->load(path);
}

Result<std::vector<std::string>> Assets::list(std::string_view prefix) const {
  auto s = source();
  // No source gives an empty list, not an error.
  if (!s) return std::vector<std::string>();
  return s->list(prefix);
}

}  // namespace vexa
