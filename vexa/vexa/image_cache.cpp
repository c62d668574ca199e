// Decoding images off the UI thread.
#include "vexa/image_cache.h"

#include "vexa/app.h"

namespace vexa {

ImageCache::Lookup ImageCache::get(const Image& image, App& app) {
  auto it = entries_.find(image.id);
  if (it != entries_.end()) {
    if (!it->second.decoded) return Pending{};
    if (!*it->second.decoded) return it->second.decoded->error();
    return **it->second.decoded;
  }
  Entry& entry = entries_[image.id];
  uint64_t id = image.id;
  auto decode = app.background_executor().spawn([image] { return decode_image(image); });
  entry.task = app.spawn([decode = std::move(decode), id](AsyncApp cx) mutable -> Task<void> {
    auto result = co_await std::move(decode);
    (void)cx.update([&](App& a) {
      auto& cache = a.image_cache();
      auto found = cache.entries_.find(id);
      if (found == cache.entries_.end()) return;  // forgotten meanwhile
      found->second.decoded = std::move(result);
      a.refresh_windows();
    });
  });
  return Pending{};
}

void ImageCache::forget(uint64_t image_id) { entries_.erase(image_id); }

}  // namespace vexa
