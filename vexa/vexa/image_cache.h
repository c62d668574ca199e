// Decoded images by image id. An image is decoded the first time something asks to draw it, on the
// background executor so that the UI thread never waits for a decode; until then `get` answers
// "pending" and the windows redraw once the pixels are ready. A failed decode is remembered.
#pragma once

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

  // UI thread. Starts the decode when the image is new.
  Lookup get(const Image& image, App& app);
  // Drops the decoded pixels of an image (and forgets a failure).
  void forget(uint64_t image_id);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::optional<Result<std::shared_ptr<RenderImage>>> decoded;
    Task<void> task;
  };
  std::unordered_map<uint64_t, Entry> entries_;
};

}  // namespace vexa
