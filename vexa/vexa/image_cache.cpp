// Decoding images off the UI thread, keeping their cropped copies, and letting go of the pixels of
// pictures no longer drawn.
#include "vexa/image_cache.h"

#include <algorithm>
#include <vector>

#include "vexa/app.h"
#include "vexa/log.h"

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
      // Once per failure: a failed decode is remembered, not tried again.
      if (!result) log::error(log::image_target, "decoding an image: {}", result.error().to_string());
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

void ImageCache::erase_crop(std::unordered_map<CropKey, Crop, CropKeyHash>::iterator it) {
  cropped_bytes_ -= it->second.bytes;
  crops_.erase(it);
}

std::shared_ptr<RenderImage> ImageCache::crop(uint64_t image_id, SizeI size) {
  auto it = crops_.find(CropKey{image_id, size.width, size.height});
  if (it == crops_.end()) return nullptr;
  it->second.used = frame_;
  return it->second.image;
}

void ImageCache::keep_crop(uint64_t image_id, SizeI size, std::shared_ptr<RenderImage> crop) {
  if (!crop) return;
  CropKey key{image_id, size.width, size.height};
  if (auto it = crops_.find(key); it != crops_.end()) erase_crop(it);
  size_t bytes = pixel_bytes(*crop);
  crops_.emplace(key, Crop{std::move(crop), frame_, bytes});
  cropped_bytes_ += bytes;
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
  if (held_bytes() <= budget_) return;
  // Only decoded pictures and crops hold pixels; pending decodes and remembered failures cost
  // nothing. Both kinds go by one rule: the copy drawn longest ago goes first.
  struct Idle {
    uint64_t used;
    std::optional<CropKey> crop;  // none: the decoded image `image`
    uint64_t image;
  };
  std::vector<Idle> idle;
  for (const auto& [id, entry] : entries_) {
    if (entry.bytes > 0 && frame_ - entry.used > kept_frames) idle.push_back({entry.used, std::nullopt, id});
  }
  for (const auto& [key, crop] : crops_) {
    if (frame_ - crop.used > kept_frames) idle.push_back({crop.used, key, key.image});
  }
  std::ranges::sort(idle, {}, &Idle::used);
  for (const Idle& copy : idle) {
    if (held_bytes() <= budget_) break;
    if (copy.crop) {
      erase_crop(crops_.find(*copy.crop));
    } else {
      erase(entries_.find(copy.image));
    }
  }
}

}  // namespace vexa
