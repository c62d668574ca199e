// Decoded images by image id. An image is decoded the first time something asks to draw it, on the
// background executor so that the UI thread never waits for a decode; until then `get` answers
// "pending" and the windows redraw once the pixels are ready. A failed decode is remembered.
//
// Decoded pixels are many times the size of the file they came from, so they are not kept forever.
// The cover-cropped copies that pictures are drawn from are kept here too, and both kinds share one
// budget: once per frame the copies drawn longest ago go, whichever kind they are, while all of them
// together take more than the budget. Copies drawn in the last frames always stay, so a screen
// showing more than the budget does not decode or crop its pictures again every frame. An image
// whose pixels went is decoded again when it is next drawn, a crop that went is cut again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

#include "vexa/error.h"
#include "vexa/executor.h"
#include "vexa/geometry.h"
#include "vexa/image.h"

namespace vexa {

class App;

class ImageCache {
 public:
  struct Pending {};
  using Lookup = std::variant<Pending, std::shared_ptr<RenderImage>, Error>;

  // Bytes of decoded and cropped pixels kept for pictures that the last frames did not draw.
  static constexpr size_t default_budget = 32u * 1024 * 1024;
  // Frames after its last use during which a decoded or cropped copy stays whatever the budget.
  static constexpr uint64_t kept_frames = 2;

  // UI thread. Starts the decode when the image is new (or its pixels were dropped) and marks the
  // image as drawn in this frame.
  Lookup get(const Image& image, App& app);
  // Drops the decoded pixels of an image (and forgets a failure).
  void forget(uint64_t image_id);
  // The cropped copy of an image at a size in device pixels, if one is kept; marks it as drawn in
  // this frame.
  std::shared_ptr<RenderImage> crop(uint64_t image_id, SizeI size);
  // Keeps a cropped copy of an image for that size, drawn in this frame.
  void keep_crop(uint64_t image_id, SizeI size, std::shared_ptr<RenderImage> crop);
  // Once per frame: counts the frame and drops the decoded and cropped copies drawn longest ago
  // until they fit the budget again.
  void finish_frame();

  void set_budget(size_t bytes) { budget_ = bytes; }
  size_t budget() const { return budget_; }
  // Bytes of BGRA held by the decoded images, by the cropped copies, and by both.
  size_t decoded_bytes() const { return decoded_bytes_; }
  size_t cropped_bytes() const { return cropped_bytes_; }
  size_t held_bytes() const { return decoded_bytes_ + cropped_bytes_; }
  bool is_decoded(uint64_t image_id) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::optional<Result<std::shared_ptr<RenderImage>>> decoded;
    Task<void> task;
    uint64_t used = 0;  // the frame that last asked for it
    size_t bytes = 0;   // of its decoded pixels
  };
  struct CropKey {
    uint64_t image = 0;
    int32_t width = 0, height = 0;
    bool operator==(const CropKey&) const = default;
  };
  struct CropKeyHash {
    size_t operator()(const CropKey& k) const {
      return k.image * 1000003u ^ (static_cast<size_t>(k.width) << 20) ^ static_cast<size_t>(k.height);
    }
  };
  struct Crop {
    std::shared_ptr<RenderImage> image;
    uint64_t used = 0;
    size_t bytes = 0;
  };
  void erase(std::unordered_map<uint64_t, Entry>::iterator it);
  void erase_crop(std::unordered_map<CropKey, Crop, CropKeyHash>::iterator it);

  std::unordered_map<uint64_t, Entry> entries_;
  std::unordered_map<CropKey, Crop, CropKeyHash> crops_;
  uint64_t frame_ = 0;
  size_t budget_ = default_budget;
  size_t decoded_bytes_ = 0;
  size_t cropped_bytes_ = 0;
};

}  // namespace vexa
