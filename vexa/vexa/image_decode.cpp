// Decoding images into BGRA frames with straight alpha, with the size caps checked before any
// pixel buffer exists.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "vexa/image.h"
#include "vexa/image_webp.h"
#include "vexa/svg.h"

namespace vexa {
namespace {

// Every allocation of the stb decoder comes through these, so that its own buffers (inflated rows,
// 16-bit samples, colour planes, the copies it converts through) count against what one image may
// take. An allocation past that fails, and the decoder reports a failed decode.
struct DecoderMemory {
  int64_t held = 0;
  int64_t limit = std::numeric_limits<int64_t>::max();
  bool refused = false;
};
thread_local DecoderMemory decoder_memory;

// Each block keeps its size in front of it, aligned as malloc's own blocks are.
constexpr size_t block_header = alignof(std::max_align_t);

bool decoder_may_hold(size_t more) {
  DecoderMemory& m = decoder_memory;
  if (more > static_cast<uint64_t>(m.limit - m.held)) {
    m.refused = true;
    return false;
  }
  return true;
}

size_t block_size(const unsigned char* block) {
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  return size;
}

void* decoder_malloc(size_t size) {
  if (size > std::numeric_limits<size_t>::max() - block_header || !decoder_may_hold(size)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + block_header));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  decoder_memory.held += static_cast<int64_t>(size);
  return block + block_header;
}

void decoder_free(void* p) {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - block_header;
  decoder_memory.held -= static_cast<int64_t>(block_size(block));
  std::free(block);
}

// A block that grows may be copied: the old and the new one are held together for a moment.
void* decoder_realloc(void* p, size_t size) {
  if (!p) return decoder_malloc(size);
  auto* block = static_cast<unsigned char*>(p) - block_header;
  const size_t old = block_size(block);
  if (size > std::numeric_limits<size_t>::max() - block_header || !decoder_may_hold(size)) return nullptr;
  auto* moved = static_cast<unsigned char*>(std::realloc(block, size + block_header));
  if (!moved) return nullptr;
  std::memcpy(moved, &size, sizeof size);
  decoder_memory.held += static_cast<int64_t>(size) - static_cast<int64_t>(old);
  return moved + block_header;
}

// While one lives, the decoder on this thread may hold at most `bytes`.
class DecoderAllowance {
 public:
  explicit DecoderAllowance(int64_t bytes) : saved_(decoder_memory) { decoder_memory = {0, bytes, false}; }
  ~DecoderAllowance() { decoder_memory = saved_; }
  DecoderAllowance(const DecoderAllowance&) = delete;
  DecoderAllowance& operator=(const DecoderAllowance&) = delete;
  bool refused() const { return decoder_memory.refused; }

 private:
  DecoderMemory saved_;
};

}  // namespace
}  // namespace vexa

#define STBI_MALLOC(size) ::vexa::decoder_malloc(size)
#define STBI_REALLOC(p, size) ::vexa::decoder_realloc(p, size)
#define STBI_FREE(p) ::vexa::decoder_free(p)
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

// The JPEG decoder copies a Huffman table's code lengths into arrays of 256 without checking the
// table first, and reads bytes past the end of the file as zeros. So every table it will read is
// checked here first, found the way it finds them: markers after runs of 0xFF, anything else
// skipped byte by byte, segments by their length, up to the end-of-image marker.
Result<void> check_jpeg_huffman_tables(std::span<const uint8_t> bytes) {
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < bytes.size() ? bytes[at++] : (at++, 0); };
  // The start-of-image marker after any 0xFF fill; else the decoder does not take it for a JPEG.
  if (byte() != 0xFF) return {};
  uint8_t marker = 0xFF;
  while (marker == 0xFF && at < bytes.size()) marker = byte();
  if (marker != 0xD8) return {};
  while (at < bytes.size()) {
    if (byte() != 0xFF) continue;
    marker = 0xFF;
    while (marker == 0xFF && at < bytes.size()) marker = byte();
    if (marker == 0xD9) return {};
    // Byte stuffing, restart markers and the start of image carry no length.
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    const size_t segment = at;
    int64_t length = byte() << 8;
    length |= byte();
    if (marker == 0xC4) {
      int64_t left = length - 2;
      while (left > 0) {
        const uint8_t kind = byte();
        if ((kind >> 4) > 1 || (kind & 15) > 3) break;  // the decoder refuses it itself
        std::array<int, 16> counts{};
        int total = 0;
        for (int& count : counts) total += count = byte();
        if (total > 256) return std::unexpected(Error(fmt::format("unreadable JPEG: a Huffman table of {} codes", total)));
        // Codes of each length follow those of the length before; past 2^length there are none left.
        int64_t code = 0;
        for (size_t length_bits = 1; length_bits <= counts.size(); ++length_bits) {
          code += counts[length_bits - 1];
          if (code > (int64_t{1} << length_bits)) return std::unexpected(Error("unreadable JPEG: a Huffman table's code lengths form no code"));
          code <<= 1;
        }
        at += total;
        left -= 17 + total;
      }
    }
    at = segment + static_cast<size_t>(length);
  }
  return {};
}

// The PNG decoder copies an empty image-data chunk that comes before any data into a buffer it has
// not made yet (a null pointer). An empty data chunk carries nothing, and the decoder checks no
// chunk's checksum, so the file is handed on without such chunks: a copy, made only when one is
// there.
std::optional<std::vector<uint8_t>> without_empty_png_data(std::span<const uint8_t> bytes) {
  static constexpr std::array<uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin())) return std::nullopt;
  auto is_empty_data = [&](size_t at) {
    return bytes.size() - at >= 12 && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 0 &&
           std::memcmp(&bytes[at + 4], "IDAT", 4) == 0;
  };
  std::optional<std::vector<uint8_t>> kept;
  size_t at = signature.size(), copied = 0;
  while (bytes.size() - at >= 12) {
    const uint64_t length = (uint64_t{bytes[at]} << 24) | (uint64_t{bytes[at + 1]} << 16) | (uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (is_empty_data(at)) {
      if (!kept) kept.emplace();
      kept->insert(kept->end(), bytes.begin() + copied, bytes.begin() + at);
      copied = at + 12;
    }
    if (length > bytes.size() - at - 12) break;  // the decoder stops here too
    at += 12 + length;
  }
  if (kept) kept->insert(kept->end(), bytes.begin() + copied, bytes.end());
  return kept;
}

Error needs_too_much_memory(int width, int height) {
  return Error(fmt::format("image of {}x{} pixels needs more memory to decode than allowed", width, height));
}

// The frames of an animated GIF, one at a time through the decoder's own frame reader: each is
// counted against the limit before the next is read, and none is held twice. The decoder paints
// some frames over the one two before, which it is handed from the frames kept so far (still in
// its RGBA order until the end).
Result<void> decode_gif_frames(std::span<const uint8_t> bytes, RenderImage& out) {
  stbi__context context;
  stbi__start_mem(&context, bytes.data(), static_cast<int>(bytes.size()));
  struct Reader {
    stbi__gif state{};
    ~Reader() {
      STBI_FREE(state.out);
      STBI_FREE(state.history);
      STBI_FREE(state.background);
    }
  };
  auto reader = std::make_unique<Reader>();
  stbi__gif& gif = reader->state;
  int components = 0;
  int64_t total = 0;
  while (true) {
    const size_t kept = out.frames.size();
    stbi_uc* two_back = kept >= 2 ? out.frames[kept - 2].bgra.data() : nullptr;
    stbi_uc* pixels = stbi__gif_load_next(&context, &gif, &components, 4, two_back);
    if (!pixels || pixels == reinterpret_cast<stbi_uc*>(&context)) break;  // an error, or the trailer
    const int64_t frame_bytes = int64_t{gif.w} * gif.h * 4;
    total += frame_bytes;
    if (total > max_decoded_image_bytes) {
      return std::unexpected(Error(fmt::format("animated image of more than {} frames of {}x{} pixels needs more memory than allowed",
                                               kept, gif.w, gif.h)));
    }
    ImageFrame frame;
    frame.size = {gif.w, gif.h};
    frame.bgra.assign(pixels, pixels + frame_bytes);
    frame.delay = std::chrono::milliseconds(gif.delay);
    out.frames.push_back(std::move(frame));
  }
  // Frames read before an error are kept, as the decoder keeps them.
  if (out.frames.empty()) return std::unexpected(Error(fmt::format("unreadable GIF: {}", stbi_failure_reason())));
  for (ImageFrame& frame : out.frames) swap_red_blue(frame.bgra.data(), frame.bgra.size() / 4);
  return {};
}

Result<std::shared_ptr<RenderImage>> decode_with_stb(const Image& image) {
  const auto& bytes = *image.bytes;
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::unexpected(Error("image file is too large"));
  // The decoder takes whatever format the bytes are, not the one the image was named as.
  if (auto ok = check_jpeg_huffman_tables(bytes); !ok) return std::unexpected(ok.error());
  const std::optional<std::vector<uint8_t>> cleaned = without_empty_png_data(bytes);
  const std::vector<uint8_t>& decoded_bytes = cleaned ? *cleaned : bytes;
  int w = 0, h = 0, channels = 0;
  auto data = reinterpret_cast<const stbi_uc*>(decoded_bytes.data());
  int len = static_cast<int>(decoded_bytes.size());
  {
    DecoderAllowance allowance(max_image_decode_bytes);
    if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
      return std::unexpected(Error(fmt::format("unreadable image: {}", stbi_failure_reason())));
    }
  }
  if (auto ok = check_image_size(w, h); !ok) return std::unexpected(ok.error());
  auto out = std::make_shared<RenderImage>();
  out->id = image.id;
  if (image.format == ImageFormat::gif) {
    // Every frame is decoded to the full picture size: a few hundred bytes can ask for gigabytes.
    auto counted = gif_frame_count(bytes);
    if (!counted) return std::unexpected(Error("unreadable GIF: its blocks do not follow each other"));
    if (auto ok = check_decoded_bytes(*counted, w, h); !ok) return std::unexpected(ok.error());
    DecoderAllowance allowance(max_image_decode_bytes);
    auto decoded = decode_gif_frames(bytes, *out);
    if (allowance.refused()) return std::unexpected(needs_too_much_memory(w, h));
    if (!decoded) return std::unexpected(decoded.error());
    return out;
  }
  // The frame handed out is made while the decoder still holds its own copy: both count.
  const int64_t frame_bytes = int64_t{w} * h * 4;
  if (frame_bytes >= max_image_decode_bytes) return std::unexpected(needs_too_much_memory(w, h));
  DecoderAllowance allowance(max_image_decode_bytes - frame_bytes);
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
  if (!pixels) {
    if (allowance.refused()) return std::unexpected(needs_too_much_memory(w, h));
    return std::unexpected(Error(fmt::format("unreadable image: {}", stbi_failure_reason())));
  }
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
  // A size in points or ems may have grown past any integer.
  auto side = [](float length) {
    constexpr float most = std::numeric_limits<int32_t>::max();
    return length < most ? static_cast<int64_t>(std::ceil(length)) : int64_t{std::numeric_limits<int32_t>::max()};
  };
  const int64_t w = side(doc->size.width), h = side(doc->size.height);
  if (auto ok = check_image_size(w, h); !ok) return std::unexpected(ok.error());
  if (w * h > max_image_decode_bytes / svg_raster_bytes_per_pixel) {
    return std::unexpected(needs_too_much_memory(static_cast<int>(w), static_cast<int>(h)));
  }
  auto out = std::make_shared<RenderImage>();
  out->id = image.id;
  ImageFrame f;
  f.size = {static_cast<int32_t>(w), static_cast<int32_t>(h)};
  f.bgra = rasterize_svg_bgra(*doc, f.size, {0, 0, 0, 1});
  if (f.bgra.empty()) {
    return std::unexpected(Error(fmt::format("SVG drawing at {}x{} pixels needs more work than allowed", w, h)));
  }
  out->frames.push_back(std::move(f));
  return out;
}

}  // namespace

std::optional<int64_t> gif_frame_count(std::span<const uint8_t> bytes) {
  constexpr size_t header = 6 + 7;  // signature and version, logical screen descriptor
  if (bytes.size() < header) return std::nullopt;
  // Read as the decoder reads: past the end of the file every byte is a zero.
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < bytes.size() ? bytes[at++] : (++at, uint8_t{0}); };
  auto word = [&]() -> int { return byte() | byte() << 8; };
  auto color_table = [](uint8_t packed) -> size_t { return packed & 0x80 ? 3 * (size_t{2} << (packed & 7)) : 0; };
  at = 6;
  const int width = word(), height = word();
  const uint8_t screen_flags = byte();
  at = header + color_table(screen_flags);
  // Data sub-blocks: a length byte, that many bytes, until a length of zero.
  auto skip_sub_blocks = [&]() {
    while (uint8_t length = byte()) at += length;
  };
  int64_t frames = 0;
  while (at < bytes.size()) {
    uint8_t block = byte();
    if (block == 0x3B) return frames;  // trailer
    if (block == 0x21) {               // extension: label, then sub-blocks
      // A graphic control block of any length but 4 is skipped by its length alone, and what
      // follows is read as the next block.
      if (byte() == 0xF9) {
        const uint8_t length = byte();
        at += length;
        if (length != 4) continue;
      }
      skip_sub_blocks();
    } else if (block == 0x2C) {  // image: descriptor, local colour table, code size, sub-blocks
      const int x = word(), y = word(), w = word(), h = word();
      const uint8_t flags = byte();
      // The decoder stops at a frame outside the screen, without colours or with too wide codes.
      if (x + w > width || y + h > height) return frames;
      if (!(flags & 0x80) && !(screen_flags & 0x80)) return frames;
      at += color_table(flags);
      if (byte() > 12) return frames;
      ++frames;
      skip_sub_blocks();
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
