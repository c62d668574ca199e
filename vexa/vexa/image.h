// Images: encoded bytes with their format and an id (`Image`), decoded lazily into BGRA frames
// with straight alpha (`RenderImage`). PNG, JPEG, GIF and BMP go through stb_image, SVG through the
// framework's own rasteriser, WebP through the platform's decoder when it brings one, else libwebp
// where the build has it. Every decoding keeps within one memory budget, `image_memory_budget`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/error.h"
#include "vexa/geometry.h"

namespace vexa {

enum class ImageFormat : uint8_t { png, jpeg, webp, gif, svg, bmp, tiff, ico, pnm };

// Most memory one image may take while it decodes: the frames handed out (all frames of an
// animation together, with their records) and every buffer the decoder holds on the way, at the
// moment it holds the most. An image that would need more is refused with "… needs more memory than
// allowed", whatever the decoder. The budget covers what the program and the stb decoders allocate
// (counted as they allocate it) and what a file's headers declare: WebP decoders, whose buffers
// cannot be counted, are refused from the size and kind the file declares, before decoding. A
// system or library codec's own tables and state (libwebp's, the Windows codec's) lie outside it.
//
// What fits, in bytes a pixel at the peak (the frame's 4 included), and the largest picture in
// millions of pixels, as measured by the image tests' budgets:
//   BMP                                         4    67   (written straight into the frame)
//   JPEG, baseline    grey                      5    53   (the colour planes, padded to whole
//                     colour, chroma halved     5.5  48.8  blocks, beside the frame: a 48 MP
//                     colour, full chroma       7    38    camera photo fits; refused from the
//                     CMYK                      8    33    frame header, before any scan)
//         progressive grey                      7    38   (each plane's coefficients too)
//                     colour, chroma halved     8.5  31
//                     colour, full chroma      13    20
//                     CMYK                     16    16
//   PNG, 8-bit        grey                      5    53   (the inflated rows and the picture
//                     grey and alpha, palette   6    44    made from them, or that picture and
//                     RGB                       7    38    its conversion, at once)
//                     RGBA                      8    33
//        16-bit       grey, grey and alpha     12    22   (converted to 8 bits after 4 samples)
//                     RGB                      14    19
//                     RGBA                     16    16
//   PNG, interlaced   8-bit grey                5    53   (the frame, the inflated data, which
//                     8-bit grey and alpha,     7    38    the decoder first guesses too small
//                       palette                             and grows to twice, and a pass's
//                     8-bit RGB                12    22    picture at once)
//                     8-bit RGBA               14    19
//                     16-bit grey              12    22
//                     16-bit grey and alpha    14    19
//                     16-bit RGB               24    11
//                     16-bit RGBA              28     9.6
//   GIF               one frame                13    20   (9 for the decoder's screen, background
//                                                          and history, 4 a frame and 40 bytes for
//                                                          its record, each block as it is held:
//                                                          8 frames of 2048 x 2048 fit, 8 of
//                                                          4096 x 4096 not)
//   WebP, libwebp     lossy                     4    66   (and a few hundred bytes a column)
//                     lossless                  8.75 30   (see webp_decode_bytes)
//                     lossy with alpha          9    29
//   WebP, Windows     lossy                     8    33   (the system decoder's own copy of the
//                     lossless                 12.75 21    picture besides)
//                     lossy with alpha         13    20
//   SVG                                        32     8   (see svg_raster_bytes_per_pixel)
inline constexpr int64_t image_memory_budget = 256LL * 1024 * 1024;
// Bytes of a decoded pixel: BGRA.
inline constexpr int64_t image_bytes_per_pixel = 4;
// A picture of more pixels (64 Mi, 67 million) is refused before anything is decoded: its frame
// alone would be past the budget. Only a BMP reaches it.
inline constexpr int64_t max_image_pixels = image_memory_budget / image_bytes_per_pixel;
// Longest side of a picture: the GPU's textures are no wider.
inline constexpr int32_t max_image_side = 16384;
// What a block of memory holds, counted in the budget as held: the C library keeps a block of
// `image_own_pages_block_bytes` or more apart, in whole pages of its own with a header (a GIF of
// 2,044 frames of 131,076 bytes held 263.5 MiB, not 255.7), and a smaller one in its heap with a
// header and rounding of `image_heap_block_overhead_bytes` at most.
inline constexpr int64_t image_own_pages_block_bytes = 128 * 1024;
inline constexpr int64_t image_page_bytes = 4096;
inline constexpr int64_t image_heap_block_overhead_bytes = 32;
constexpr int64_t image_held_bytes(int64_t size) {
  const int64_t with_header = size + image_heap_block_overhead_bytes;
  if (with_header < image_own_pages_block_bytes) return with_header;
  return (with_header + image_page_bytes - 1) / image_page_bytes * image_page_bytes;
}
// What a frame of an animation holds, counted in the budget: its pixels' block and its record.
inline constexpr int64_t image_frame_record_bytes = 40;
constexpr int64_t image_frame_held_bytes(int64_t width, int64_t height) {
  return image_held_bytes(width * height * image_bytes_per_pixel) + image_frame_record_bytes;
}

// Limits on a file's structure, checked before decoding so that no photo holds a decoding thread
// for more than twice as long as a camera photo of 48 million pixels (8000 x 6000, chroma at half
// resolution, 5.3 MB): every scan of a JPEG is decoded over its whole picture, whatever data it
// holds, and the GIF decoder walks the whole chain of every code, inside its frame or not. As
// measured by bench/image_hostile, no file let through takes longer than twice the photo (before the
// work of a JPEG's scans and components was counted, progressive files took 3.5 times as long).
//
// The work of a JPEG, counted from its headers before any scan is decoded, in coefficients decoded:
// each scan decodes its band of coefficients in every block of its components (all 64 in a
// sequential file; a scan without data makes the decoder decode them all), and its visit of a block
// costs about as much as `jpeg_block_visit_work` coefficients besides; each block is then turned into
// pixels, its transform and its share of the conversion, about `jpeg_block_finish_work` more.
inline constexpr int64_t jpeg_block_visit_work = 16;
inline constexpr int64_t jpeg_block_finish_work = 16;
// Twice the work of the camera photo above with a coefficient in every place of its 1,125,000
// blocks: 216 million. In the ten scans encoders write, a progressive photo of 31 million pixels with
// chroma halved (the most whose memory fits) takes 197 million, and one of 19 million pixels with full
// chroma 215 million; one of 48 million pixels with chroma halved would take 305 million, but its
// memory does not fit either.
inline constexpr int64_t most_jpeg_work =
    2 * (8000 / 8) * (6000 / 8) * 3 / 2 * (64 + jpeg_block_visit_work + jpeg_block_finish_work);
// A JPEG of more scans is refused: a progressive file has about ten.
inline constexpr int64_t most_jpeg_scans = 32;
// How many times over the scans of a progressive JPEG may decode a component's coefficients: an
// encoder's scans decode the luminance's about three times (each coefficient once, and once more for
// each bit refined). A sequential JPEG codes each component in one scan, once.
inline constexpr int64_t most_progressive_jpeg_passes = 5;
// The pixels a GIF's codes stand for may be at most this many times those of its frames, and
// `gif_spare_code_pixels` more over the file: an encoder writes a code for each run of pixels.
inline constexpr int64_t gif_most_code_pixels_per_frame_pixel = 2;
inline constexpr int64_t gif_spare_code_pixels = 4096;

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

// Decodes every frame (GIF animations, else one) within `budget` bytes of memory (see
// image_memory_budget: the program always decodes with that; a smaller one is for tests). SVG
// renders at its own size.
Result<std::shared_ptr<RenderImage>> decode_image(const Image& image, int64_t budget = image_memory_budget);

// A platform's decoder for WebP, which keeps within the budget it is given. A platform that has one
// sets it when it is created; it is called on background threads and stays set for the rest of the
// process, so it must not depend on the platform object.
using PlatformImageDecoder = Result<std::shared_ptr<RenderImage>> (*)(const Image& image, int64_t budget);
void set_platform_image_decoder(PlatformImageDecoder decoder);

// What a GIF's blocks say of its decoding, read without decoding any pixel, as the decoder will
// read them (a cut file reads on as zeros) up to where it stops.
struct GifLayout {
  int64_t frames = 0;        // that the decoder keeps
  int64_t frame_pixels = 0;  // of every frame's own rectangle whose codes it reads, together
  // That those codes stand for, together: the decoder's work. Counted no further than where they
  // pass what the frames could allow whatever follows (the file is refused then), so at least this.
  int64_t code_pixels = 0;
  // Empty when the decoder reads to the trailer or the end of the file; else the fault where it
  // stops, in a sentence: the frames before it are kept.
  std::string refusal;
};
// None when the file is too short to hold a GIF's header.
std::optional<GifLayout> read_gif_layout(std::span<const uint8_t> bytes);

// What a WebP file declares of its picture in its headers, read without decoding anything.
struct WebpHeader {
  int64_t width = 0;
  int64_t height = 0;
  bool lossless = false;  // the picture, or a frame of an animation, is coded lossless
  bool alpha = false;
  bool animated = false;
};
// None when the bytes are no RIFF WebP file or its first picture's header is cut or unreadable.
std::optional<WebpHeader> read_webp_header(std::span<const uint8_t> bytes);
// The same, or the refusal of such a file: "unreadable WebP: …" with what is wrong.
Result<WebpHeader> webp_header_or_refusal(std::span<const uint8_t> bytes);
// The most memory libwebp holds decoding such a picture into a frame, the frame included: a lossy
// picture decodes through a few rows; an alpha plane takes a byte a pixel and, compressed, a
// lossless decoder's 4; a lossless picture is decoded whole (4 a pixel and 17 rows) beside the frame,
// with its transforms' smaller pictures (at most a quarter of a byte a pixel each, three at most).
int64_t webp_decode_bytes(const WebpHeader& header);

// Accepts a size only inside the caps: sides 1…max_image_side, and a frame of that size within
// `budget`. A size refused for its pixels "needs more memory than allowed".
Result<void> check_image_size(int64_t width, int64_t height, int64_t budget = image_memory_budget);

// The refusal of a picture of that size that would take more than its budget.
Error image_needs_too_much_memory(int64_t width, int64_t height);

// 64-bit FNV-1a, the id of image bytes.
uint64_t hash_bytes(std::span<const uint8_t> bytes);

}  // namespace vexa
