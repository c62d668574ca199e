// WebP through libwebp, refused before decoding when what its headers declare would not fit in the
// budget: libwebp's own buffers cannot be counted as they are made.
#include "vexa/image_webp.h"

#include <webp/decode.h>

#include <fmt/format.h>

namespace vexa {

namespace {

// The decoder's status in the words of the format.
Error webp_failure(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return Error("unreadable WebP: the file ends inside its picture");
    case VP8_STATUS_UNSUPPORTED_FEATURE: return Error("unsupported WebP: its picture uses a coding that is not supported");
    case VP8_STATUS_OUT_OF_MEMORY: return Error("unreadable WebP: there is not enough memory to decode it");
    case VP8_STATUS_BITSTREAM_ERROR: return Error("unreadable WebP: its picture's data is corrupt");
    default: return Error(fmt::format("unreadable WebP: its data is corrupt (status {})", static_cast<int>(status)));
  }
}

}  // namespace

Result<std::shared_ptr<RenderImage>> decode_builtin_webp(const Image& image, int64_t budget) {
  const auto& bytes = *image.bytes;
  // The file's own headers first, read as every platform reads them, then the decoder's reading.
  if (auto header = webp_header_or_refusal(bytes); !header) return std::unexpected(header.error());
  WebPBitstreamFeatures features;
  if (VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features); status != VP8_STATUS_OK) {
    return std::unexpected(webp_failure(status));
  }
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
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected(Error("unreadable WebP: the decoder could not be set up"));
  config.output.colorspace = MODE_BGRA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = f.bgra.data();
  config.output.u.RGBA.stride = w * 4;
  config.output.u.RGBA.size = f.bgra.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);  // external memory: frees nothing of the frame
  if (status != VP8_STATUS_OK) return std::unexpected(webp_failure(status));
  out->frames.push_back(std::move(f));
  return out;
}

}  // namespace vexa
