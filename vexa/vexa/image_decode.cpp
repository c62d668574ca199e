// Decoding images into BGRA frames with straight alpha, with the size caps checked before any
// pixel buffer exists.
#include <atomic>
#include <cstring>

#include "vexa/image.h"
#include "vexa/image_webp.h"
#include "vexa/svg.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <fmt/format.h>

namespace vexa {

namespace {

std::atomic<PlatformImageDecoder> platform_decoder{nullptr};

// RGBA → BGRA in place.
void swap_red_blue(uint8_t* p, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) std::swap(p[i * 4], p[i * 4 + 2]);
}

// Decoded frames of `frames` pictures of `width` by `height` pixels, refused when past the limit.
Result<void> check_decoded_bytes(int64_t frames, int64_t width, int64_t height) {
  int64_t frame_bytes = width * height * 4;  // both sides within the caps: no overflow
  if (frames > 0 && frame_bytes > max_decoded_image_bytes / frames) {
    return std::unexpected(Error(fmt::format("animated image of {} frames of {}x{} pixels needs more memory than allowed",
                                             frames, width, height)));
  }
  return {};
}

Result<std::shared_ptr<RenderImage>> decode_with_stb(const Image& image) {
  const auto& bytes = *image.bytes;
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::unexpected(Error("image file is too large"));
  int w = 0, h = 0, channels = 0;
  auto data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int len = static_cast<int>(bytes.size());
  if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
    return std::unexpected(Error(fmt::format("unreadable image: {}", stbi_failure_reason())));
  }
  if (auto ok = check_image_size(w, h); !ok) return std::unexpected(ok.error());
  auto out = std::make_shared<RenderImage>();
  out->id = image.id;
  if (image.format == ImageFormat::gif) {
    // Every frame is decoded to the full picture size: a few hundred bytes can ask for gigabytes.
    auto counted = gif_frame_count(bytes);
    if (!counted) return std::unexpected(Error("unreadable GIF: its blocks do not follow each other"));
    if (auto ok = check_decoded_bytes(*counted, w, h); !ok) return std::unexpected(ok.error());
    int* delays = nullptr;
    int frames = 0;
    stbi_uc* pixels = stbi_load_gif_from_memory(data, len, &delays, &w, &h, &frames, &channels, 4);
    if (!pixels) return std::unexpected(Error(fmt::format("unreadable GIF: {}", stbi_failure_reason())));
    size_t frame_bytes = static_cast<size_t>(w) * h * 4;
    // The count above is the decoder's own: a file it reads otherwise is refused all the same.
    if (!check_decoded_bytes(frames, w, h)) {
      stbi_image_free(pixels);
      stbi_image_free(delays);
      return std::unexpected(Error("animated image is larger than allowed"));
    }
    for (int f = 0; f < frames; ++f) {
      ImageFrame frame;
      frame.size = {w, h};
      frame.bgra.assign(pixels + frame_bytes * f, pixels + frame_bytes * (f + 1));
      swap_red_blue(frame.bgra.data(), static_cast<size_t>(w) * h);
      frame.delay = std::chrono::milliseconds(delays ? delays[f] : 0);
      out->frames.push_back(std::move(frame));
    }
    stbi_image_free(pixels);
    stbi_image_free(delays);
    return out;
  }
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
  if (!pixels) return std::unexpected(Error(fmt::format("unreadable image: {}", stbi_failure_reason())));
  ImageFrame frame;
  frame.size = {w, h};
  frame.bgra.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  swap_red_blue(frame.bgra.data(), static_cast<size_t>(w) * h);
  out->frames.push_back(std::move(frame));
  return out;
}

Result<std::shared_ptr<RenderImage>> decode_svg_image(const Image& image) {
  std::string_view text(reinterpret_cast<const char*>(image.bytes->data()), image.bytes->size());
  auto doc = parse_svg(text);
  if (!doc) return std::unexpected(doc.error());
  int64_t w = static_cast<int64_t>(std::ceil(doc->size.width)), h = static_cast<int64_t>(std::ceil(doc->size.height));
  if (auto ok = check_image_size(w, h); !ok) return std::unexpected(ok.error());
  auto out = std::make_shared<RenderImage>();
  out->id = image.id;
  ImageFrame f;
  f.size = {static_cast<int32_t>(w), static_cast<int32_t>(h)};
  f.bgra = rasterize_svg_bgra(*doc, f.size, {0, 0, 0, 1});
  out->frames.push_back(std::move(f));
  return out;
}

}  // namespace

std::optional<int64_t> gif_frame_count(std::span<const uint8_t> bytes) {
  constexpr size_t header = 6 + 7;  // signature and version, logical screen descriptor
  if (bytes.size() < header) return std::nullopt;
  size_t at = header;
  auto color_table = [](uint8_t packed) -> size_t { return packed & 0x80 ? 3 * (size_t{2} << (packed & 7)) : 0; };
  at += color_table(bytes[10]);
  // Data sub-blocks: a length byte, that many bytes, until a length of zero.
  auto skip_sub_blocks = [&]() {
    while (at < bytes.size()) {
      uint8_t length = bytes[at++];
      if (length == 0) return true;
      at += length;
    }
    return false;
  };
  int64_t frames = 0;
  while (at < bytes.size()) {
    uint8_t block = bytes[at++];
    if (block == 0x3B) return frames;  // trailer
    if (block == 0x21) {               // extension: label, then sub-blocks
      if (++at > bytes.size() || !skip_sub_blocks()) return frames;
    } else if (block == 0x2C) {        // image: descriptor, local colour table, code size, sub-blocks
      if (at + 9 > bytes.size()) return frames;
      at += 9;
      at += color_table(bytes[at - 1]);
      ++frames;
      if (++at > bytes.size() || !skip_sub_blocks()) return frames;
    } else {
      return frames == 0 ? std::nullopt : std::optional<int64_t>(frames);
    }
  }
  return frames;
}

Result<std::shared_ptr<RenderImage>> decode_image(const Image& image) {
  if (!image.bytes || image.bytes->empty()) return std::unexpected(Error("image has no bytes"));
  switch (image.format) {
    case ImageFormat::png:
    case ImageFormat::jpeg:
    case ImageFormat::gif:
    case ImageFormat::bmp:
      return decode_with_stb(image);
    case ImageFormat::webp:
      if (PlatformImageDecoder decoder = platform_decoder.load()) return decoder(image);
      return decode_builtin_webp(image);
    case ImageFormat::svg:
      return decode_svg_image(image);
    default:
      return std::unexpected(Error("unsupported image format"));
  }
}

void set_platform_image_decoder(PlatformImageDecoder decoder) { platform_decoder.store(decoder); }

}  // namespace vexa
