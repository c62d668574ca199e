// WebP through libwebp, with the size caps checked before any pixel buffer exists.
#include "vexa/image_webp.h"

#include <webp/decode.h>

namespace vexa {

Result<std::shared_ptr<RenderImage>> decode_builtin_webp(const Image& image) {
  const auto& bytes = *image.bytes;
  int w = 0, h = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::unexpected(Error("unreadable WebP image"));
  if (auto ok = check_image_size(w, h); !ok) return std::unexpected(ok.error());
  auto out = std::make_shared<RenderImage>();
  out->id = image.id;
  ImageFrame f;
  f.size = {w, h};
  f.bgra.resize(static_cast<size_t>(w) * h * 4);
  if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), f.bgra.data(), f.bgra.size(), w * 4)) {
    return std::unexpected(Error("unreadable WebP image"));
  }
  out->frames.push_back(std::move(f));
  return out;
}

}  // namespace vexa
