// Decoding images off the UI thread, and letting go of the pixels of images no longer drawn.
#include "vexa/image_cache.h"

#include <algorithm>
#include <vector>

#include "vexa/app.h"

namespace vexa {

namespace {

size_t pixel_bytes(const RenderImage& image) {
  size_t bytes = 0;
  for (const ImageFrame& frame : image.frames) bytes += frame.bgra.size();
  return bytes;
}

}  // namespace

ImageCache::Lookup ImageCache::get(const Image& image, App& app) {
  auto it = entries_.find(image.id);
  if (it != entries_.end()) {
    it->second.used = frame_;
    if (!it->second.decoded) return Pending{};
    if (!*it->second.decoded) return it->second.decoded->error();
    return **it->second.decoded;
  }
  Entry& entry = entries_[image.id];
  entry.used = frame_;
  uint64_t id = image.id;
  auto decode = app.background_executor().spawn([image] { return decode_image(image); });
  entry.task = app.spawn([decode = std::move(decode), id](AsyncApp cx) mutable -> Task<void> {
    auto result = co_await std::move(decode);
    (void)cx.update([&](App& a) {
      auto& cache = a.image_cache();
      auto found = cache.entries_.find(id);
      if (found == cache.entries_.end()) return;  // forgotten meanwhile
      if (result && *result) {
        found->second.bytes = pixel_bytes(**result);
        cache.decoded_bytes_ += found->second.bytes;
      }
      found->second.decoded = std::move(result);
      a.refresh_windows();
    });
  });
  return Pending{};
}

void ImageCache::erase(std::unordered_map<uint64_t, Entry>::iterator it) {
  decoded_bytes_ -= it->second.bytes;
  entries_.erase(it);
}

void ImageCache::forget(uint64_t image_id) {
  if (auto it = entries_.find(image_id); it != entries_.end()) erase(it);
}

bool ImageCache::is_decoded(uint64_t image_id) const {
  auto it = entries_.find(image_id);
  return it != entries_.end() && it->second.decoded && it->second.decoded->has_value();
}

void ImageCache::finish_frame() {
  ++frame_;
  if (decoded_bytes_ <= budget_) return;
  // Only decoded pictures hold pixels; pending decodes and remembered failures cost nothing.
  std::vector<std::pair<uint64_t, uint64_t>> idle;  // (last used, id)
  for (const auto& [id, entry] : entries_) {
    if (entry.bytes > 0 && frame_ - entry.used > kept_frames) idle.emplace_back(entry.used, id);
  }
  std::ranges::sort(idle);
  for (const auto& [used, id] : idle) {
    if (decoded_bytes_ <= budget_) break;
    erase(entries_.find(id));
  }
}

}  // namespace vexa
