// Images: encoded bytes with their format and an id (`Image`), decoded lazily into BGRA frames
// with straight alpha (`RenderImage`). PNG, JPEG, GIF and BMP go through stb_image, SVG through the
// framework's own rasteriser, WebP through the platform's decoder when it brings one, else libwebp
// where the build has it. Sizes are checked against the caps below before any pixel buffer is
// allocated, and the decoders' own memory against `max_image_decode_bytes` while they run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexa/error.h"
#include "vexa/geometry.h"

namespace vexa {

enum class ImageFormat : uint8_t { png, jpeg, webp, gif, svg, bmp, tiff, ico, pnm };

// Largest side and pixel count a decoded image may have (64 megapixels: 256 MiB of BGRA).
inline constexpr int32_t max_image_side = 16384;
inline constexpr int64_t max_image_pixels = 64LL * 1024 * 1024;
// Largest total of all frames of an animated image, in bytes of BGRA.
inline constexpr int64_t max_decoded_image_bytes = 512LL * 1024 * 1024;
// Most memory a decoder may hold at once for one image: its own buffers (compressed rows, 16-bit
// samples, colour planes, the copies it converts through) and, for a still image, the frame it
// hands out. A file that would need more is refused, whatever its pixel count.
inline constexpr int64_t max_image_decode_bytes = 256LL * 1024 * 1024;

struct Image {
  ImageFormat format = ImageFormat::png;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  uint64_t id = 0;  // from the bytes: equal bytes, equal id

  static Image from_bytes(ImageFormat format, std::vector<uint8_t> bytes);
};

struct ImageFrame {
  SizeI size;
  std::vector<uint8_t> bgra;  // rows top to bottom, 4 bytes a pixel, straight alpha
  std::chrono::milliseconds delay{0};
};

struct RenderImage {
  uint64_t id = 0;
  std::vector<ImageFrame> frames;
  SizeI size() const { return frames.empty() ? SizeI{} : frames.front().size; }
};

// The format named by the file's first bytes; none when no known signature matches.
std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes);
std::optional<ImageFormat> image_format_from_mime(std::string_view mime);

// Decodes every frame (GIF animations, else one). SVG renders at its own size.
Result<std::shared_ptr<RenderImage>> decode_image(const Image& image);

// A platform's decoder for WebP. A platform that has one sets it when it is created; it is called on
// background threads and stays set for the rest of the process, so it must not depend on the
// platform object.
using PlatformImageDecoder = Result<std::shared_ptr<RenderImage>> (*)(const Image& image);
void set_platform_image_decoder(PlatformImageDecoder decoder);

// The number of pictures in a GIF file, counted from its blocks without decoding any, as the
// decoder will read them (a cut file reads on as zeros); none when the blocks do not follow the GIF
// layout.
std::optional<int64_t> gif_frame_count(std::span<const uint8_t> bytes);

// Accepts a size only inside the caps (sides 1…max_image_side, pixels ≤ max_image_pixels).
Result<void> check_image_size(int64_t width, int64_t height);

// 64-bit FNV-1a, the id of image bytes.
uint64_t hash_bytes(std::span<const uint8_t> bytes);

}  // namespace vexa
