// Decoded images by image id. An image is decoded the first time something asks to draw it, on the
// background executor so that the UI thread never waits for a decode; until then `get` answers
// "pending" and the windows redraw once the pixels are ready. A failed decode is remembered.
//
// Decoded pixels are many times the size of the file they came from, so they are not kept forever:
// once per frame the images drawn longest ago lose their pixels while all decoded images together
// take more than the budget. Images drawn in the last frames always stay, so a screen showing more
// than the budget does not decode its pictures again every frame. An image whose pixels went is
// decoded again when it is next drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

#include "vexa/error.h"
#include "vexa/executor.h"
#include "vexa/image.h"

namespace vexa {

class App;

class ImageCache {
 public:
  struct Pending {};
  using Lookup = std::variant<Pending, std::shared_ptr<RenderImage>, Error>;

  // Bytes of decoded pixels kept for images that the last frames did not draw.
  static constexpr size_t default_budget = 32u * 1024 * 1024;
  // Frames after its last use during which an image keeps its pixels whatever the budget.
  static constexpr uint64_t kept_frames = 2;

  // UI thread. Starts the decode when the image is new (or its pixels were dropped) and marks the
  // image as drawn in this frame.
  Lookup get(const Image& image, App& app);
  // Drops the decoded pixels of an image (and forgets a failure).
  void forget(uint64_t image_id);
  // Once per frame: counts the frame and drops the pixels of the images drawn longest ago until the
  // decoded images fit the budget again.
  void finish_frame();

  void set_budget(size_t bytes) { budget_ = bytes; }
  size_t budget() const { return budget_; }
  // Bytes of BGRA held by the decoded images.
  size_t decoded_bytes() const { return decoded_bytes_; }
  bool is_decoded(uint64_t image_id) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::optional<Result<std::shared_ptr<RenderImage>>> decoded;
    Task<void> task;
    uint64_t used = 0;  // the frame that last asked for it
    size_t bytes = 0;   // of its decoded pixels
  };
  void erase(std::unordered_map<uint64_t, Entry>::iterator it);

  std::unordered_map<uint64_t, Entry> entries_;
  uint64_t frame_ = 0;
  size_t budget_ = default_budget;
  size_t decoded_bytes_ = 0;
};

}  // namespace vexa
