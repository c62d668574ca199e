// WebP through libwebp, refused before decoding when what its headers declare would not fit in the
// budget: libwebp's own buffers cannot be counted as they are made.
#include "vexa/image_webp.h"

#include <webp/decode.h>

namespace vexa {

Result<std::shared_ptr<RenderImage>> decode_builtin_webp(const Image& image, int64_t budget) {
  const auto& bytes = *image.bytes;
  // The decoder's own reading of the headers: it also takes a bare picture without the file's.
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::unexpected(Error("unreadable WebP image"));
  // The decoder reads the frames of an animation only through its demuxer, which the program does
  // not use: the first frame is not drawn alone either.
  if (features.has_animation) return std::unexpected(Error("unsupported WebP: animated images are not decoded"));
  const int w = features.width, h = features.height;
  if (auto ok = check_image_size(w, h, budget); !ok) return std::unexpected(ok.error());
  // Format 2 is lossless; 0, of an animation's frames, may be lossless too.
  const WebpHeader header{w, h, features.format != 1, features.has_alpha != 0, features.has_animation != 0};
  if (webp_decode_bytes(header) > budget) return std::unexpected(image_needs_too_much_memory(w, h));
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
