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
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexa/image.h"
#include "vexa/image_webp.h"
#include "vexa/svg.h"

namespace vexa {
namespace {

// Every allocation of the stb decoder comes through these, so that its own buffers (inflated rows,
// 16-bit samples, colour planes, the copies it converts through) count against what one image may
// take, with the frames made from them. An allocation past that fails, and the decoder reports a
// failed decode. Each block is a byte vector, so the one the decoder hands out becomes the frame
// as it is: a copy would hold the picture twice.
struct DecoderMemory {
  int64_t held = 0;
  int64_t limit = std::numeric_limits<int64_t>::max();
  bool refused = false;
  std::unordered_map<const void*, std::vector<uint8_t>> blocks;
};
thread_local DecoderMemory decoder_memory;

bool decoder_may_hold(size_t more) {
  DecoderMemory& m = decoder_memory;
  if (more > static_cast<uint64_t>(m.limit - m.held)) {
    m.refused = true;
    return false;
  }
  return true;
}

// A new block of `size` bytes, counted; none past the limit or when the system has no memory.
void* decoder_malloc(size_t size) {
  if (!decoder_may_hold(size)) return nullptr;
  std::vector<uint8_t> block;
  try {
    block.resize(std::max<size_t>(size, 1));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  void* at = block.data();
  decoder_memory.blocks.emplace(at, std::move(block));
  decoder_memory.held += static_cast<int64_t>(size);
  return at;
}

void decoder_free(void* p) {
  auto found = decoder_memory.blocks.find(p);
  if (found == decoder_memory.blocks.end()) return;
  decoder_memory.held -= static_cast<int64_t>(found->second.size());
  decoder_memory.blocks.erase(found);
}

// A block that grows is copied: the old and the new one are held together for a moment.
void* decoder_realloc(void* p, size_t size) {
  if (!p) return decoder_malloc(size);
  auto found = decoder_memory.blocks.find(p);
  if (found == decoder_memory.blocks.end()) return nullptr;
  const std::vector<uint8_t>& old = found->second;
  void* moved = decoder_malloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, old.data(), std::min(old.size(), size));
  decoder_free(p);
  return moved;
}

// The decoder's block at `p` as a vector of its first `size` bytes; it stays counted until the
// allowance ends, as the frame it becomes is held to the end of the decoding.
std::vector<uint8_t> take_decoder_block(void* p, size_t size) {
  auto found = decoder_memory.blocks.find(p);
  if (found == decoder_memory.blocks.end()) return std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
  std::vector<uint8_t> block = std::move(found->second);
  decoder_memory.blocks.erase(found);
  block.resize(size);  // never more than the block: no new storage
  return block;
}

// While one lives, the decoder on this thread may hold at most `bytes`.
class DecoderAllowance {
 public:
  explicit DecoderAllowance(int64_t bytes) : saved_(std::exchange(decoder_memory, DecoderMemory{0, bytes, false, {}})) {}
  ~DecoderAllowance() { decoder_memory = std::move(saved_); }
  DecoderAllowance(const DecoderAllowance&) = delete;
  DecoderAllowance& operator=(const DecoderAllowance&) = delete;
  bool refused() const { return decoder_memory.refused; }
  // `bytes` more held to the end of the decoding (a frame the decoder does not allocate itself);
  // false past the limit.
  bool hold(int64_t bytes) {
    if (!decoder_may_hold(static_cast<size_t>(bytes))) return false;
    decoder_memory.held += bytes;
    return true;
  }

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
// Far above our own caps, so that the decoder reads the size of any picture and a refusal for its
// size says so, instead of its "unknown image type".
#define STBI_MAX_DIMENSIONS (1 << 24)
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

// Bytes a pixel of a GIF's screen the decoder holds besides the frames: the picture it paints on
// and the background it restores (4 each), and which pixels the last frame set (1).
constexpr int64_t gif_decoder_bytes_per_pixel = 9;

Error gif_needs_too_much_memory(int64_t frames, int64_t width, int64_t height) {
  if (frames <= 1) return image_needs_too_much_memory(width, height);
  return Error(fmt::format("animated image of {} frames of {}x{} pixels needs more memory than allowed", frames, width, height));
}

// A GIF of `frames` pictures of `width` by `height` pixels, refused when the decoder's screen and
// every frame would not fit in `budget` together.
Result<void> check_gif_bytes(int64_t frames, int64_t width, int64_t height, int64_t budget) {
  const int64_t pixels = width * height;  // both sides within the caps: no overflow
  const int64_t frame_bytes = pixels * image_bytes_per_pixel;
  if (budget - gif_decoder_bytes_per_pixel * pixels < frames * frame_bytes) {
    return std::unexpected(gif_needs_too_much_memory(frames, width, height));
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

// The size a PNG, JPEG or BMP file declares, read without the decoder, which refuses sizes past
// its own limits with "unknown image type": a file refused for its size must say so. None when the
// header is not where the format puts it.
std::optional<std::pair<int64_t, int64_t>> declared_size(std::span<const uint8_t> b) {
  auto big = [&](size_t at, int bytes) {
    int64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | b[at + i];
    return value;
  };
  auto little = [&](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint32_t{b[at + i]} << (8 * i);
    return value;
  };
  if (b.size() >= 24 && b[0] == 0x89 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) return std::pair{big(16, 4), big(20, 4)};
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    if (little(14, 4) == 12) return std::pair<int64_t, int64_t>{little(18, 2), little(20, 2)};  // the oldest header
    const int64_t height = static_cast<int32_t>(little(22, 4));                                // negative: top down
    return std::pair<int64_t, int64_t>{static_cast<int32_t>(little(18, 4)), height < 0 ? -height : height};
  }
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  // JPEG segments up to the first frame header, which holds the height, then the width.
  for (size_t at = 2; b.size() - at >= 9;) {
    if (b[at] != 0xFF) return std::nullopt;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) return std::pair{big(at + 7, 2), big(at + 5, 2)};
    at += 2 + static_cast<size_t>(big(at + 2, 2));
  }
  return std::nullopt;
}

// The frames of an animated GIF, one at a time through the decoder's own frame reader: each frame
// is held against the allowance before it is copied, and none is held twice. The decoder paints
// some frames over the one two before, which it is handed from the frames kept so far (still in
// its RGBA order until the end).
Result<void> decode_gif_frames(std::span<const uint8_t> bytes, DecoderAllowance& allowance, RenderImage& out) {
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
  while (true) {
    const size_t kept = out.frames.size();
    stbi_uc* two_back = kept >= 2 ? out.frames[kept - 2].bgra.data() : nullptr;
    stbi_uc* pixels = stbi__gif_load_next(&context, &gif, &components, 4, two_back);
    if (!pixels || pixels == reinterpret_cast<stbi_uc*>(&context)) break;  // an error, or the trailer
    const int64_t frame_bytes = int64_t{gif.w} * gif.h * image_bytes_per_pixel;
    if (!allowance.hold(frame_bytes)) break;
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

Result<std::shared_ptr<RenderImage>> decode_with_stb(const Image& image, int64_t budget) {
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
    DecoderAllowance allowance(budget);
    if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
      if (allowance.refused()) return std::unexpected(Error("image needs more memory than allowed"));
      if (auto size = declared_size(decoded_bytes)) {
        if (auto ok = check_image_size(size->first, size->second, budget); !ok) return std::unexpected(ok.error());
      }
      return std::unexpected(Error(fmt::format("unreadable image: {}", stbi_failure_reason())));
    }
  }
  // A BMP stored top down declares a negative height, which the decoder turns round only as it
  // decodes.
  if (auto ok = check_image_size(w, h < 0 ? -int64_t{h} : h, budget); !ok) return std::unexpected(ok.error());
  auto out = std::make_shared<RenderImage>();
  out->id = image.id;
  if (image.format == ImageFormat::gif) {
    // Every frame is decoded to the full picture size: a few hundred bytes can ask for gigabytes.
    // So the frames are counted first, and a file whose frames cannot all fit is not decoded at all.
    auto counted = gif_frame_count(bytes);
    if (!counted) return std::unexpected(Error("unreadable GIF: its blocks do not follow each other"));
    if (auto ok = check_gif_bytes(*counted, w, h, budget); !ok) return std::unexpected(ok.error());
    DecoderAllowance allowance(budget);
    auto decoded = decode_gif_frames(bytes, allowance, *out);
    if (allowance.refused()) return std::unexpected(gif_needs_too_much_memory(*counted, w, h));
    if (!decoded) return std::unexpected(decoded.error());
    return out;
  }
  DecoderAllowance allowance(budget);
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
  if (!pixels) {
    if (allowance.refused()) return std::unexpected(image_needs_too_much_memory(w, h));
    return std::unexpected(Error(fmt::format("unreadable image: {}", stbi_failure_reason())));
  }
  ImageFrame frame;
  frame.size = {w, h};
  frame.bgra = take_decoder_block(pixels, static_cast<size_t>(w) * h * image_bytes_per_pixel);
  swap_red_blue(frame.bgra.data(), static_cast<size_t>(w) * h);
  out->frames.push_back(std::move(frame));
  return out;
}

Result<std::shared_ptr<RenderImage>> decode_svg_image(const Image& image, int64_t budget) {
  std::string_view text(reinterpret_cast<const char*>(image.bytes->data()), image.bytes->size());
  auto doc = parse_svg(text);
  if (!doc) return std::unexpected(doc.error());
  // A size in points or ems may have grown past any integer.
  auto side = [](float length) {
    constexpr float most = std::numeric_limits<int32_t>::max();
    return length < most ? static_cast<int64_t>(std::ceil(length)) : int64_t{std::numeric_limits<int32_t>::max()};
  };
  const int64_t w = side(doc->size.width), h = side(doc->size.height);
  if (auto ok = check_image_size(w, h, budget); !ok) return std::unexpected(ok.error());
  if (w * h > budget / svg_raster_bytes_per_pixel) return std::unexpected(image_needs_too_much_memory(w, h));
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

Result<std::shared_ptr<RenderImage>> decode_image(const Image& image, int64_t budget) {
  if (!image.bytes || image.bytes->empty()) return std::unexpected(Error("image has no bytes"));
  switch (image.format) {
    case ImageFormat::png:
    case ImageFormat::jpeg:
    case ImageFormat::gif:
    case ImageFormat::bmp:
      return decode_with_stb(image, budget);
    case ImageFormat::webp:
      if (PlatformImageDecoder decoder = platform_decoder.load()) return decoder(image, budget);
      return decode_builtin_webp(image, budget);
    case ImageFormat::svg:
      return decode_svg_image(image, budget);
    default:
      return std::unexpected(Error("unsupported image format"));
  }
}

void set_platform_image_decoder(PlatformImageDecoder decoder) { platform_decoder.store(decoder); }

}  // namespace vexa
