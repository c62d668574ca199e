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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa/image.h"
#include "vexa/image_stb.h"
#include "vexa/image_webp.h"
#include "vexa/svg.h"

namespace vexa {
namespace {

// ---- the decoder's memory -----------------------------------------------------------------------

// Every allocation of the stb decoder comes through these, so that its own buffers (inflated rows,
// 16-bit samples, colour planes, the copies it converts through) count against what one image may
// take, with the frames made from them. An allocation past that fails, and the decoder reports a
// failed decode. Each block is a byte vector, so the one the decoder hands out becomes the frame
// as it is: a copy would hold the picture twice.
struct DecoderMemory {
  int64_t held = 0;
  int64_t limit = std::numeric_limits<int64_t>::max();
  bool refused = false;
  // The most a block may grow to: what a PNG's data can need to inflate into.
  int64_t most_grown = std::numeric_limits<int64_t>::max();
  bool overgrown = false;
  std::unordered_map<const void*, std::vector<uint8_t>> blocks;
};
// The memory of the decoding under way on this thread, owned by its allowance. Only a plain pointer
// is thread-local: decoding runs on the system's pool threads, and a thread-local object with a
// destructor is destroyed by the runtime's code at the thread's end. Under Wine that code faulted
// inside the C runtime's heap while holding the heap's lock; the loader swallows a fault in
// thread-end code, so the pool thread ended with the lock held and every later allocation of the
// program, the UI thread's among them, waited for it for ever.
thread_local DecoderMemory* decoder_memory = nullptr;

bool decoder_may_hold(int64_t more) {
  DecoderMemory& m = *decoder_memory;
  if (more > m.limit - m.held) {
    m.refused = true;
    return false;
  }
  return true;
}

}  // namespace

// A new block of `size` bytes, counted; none past the limit or when the system has no memory.
void* decoder_malloc(size_t size) {
  const size_t length = std::max<size_t>(size, 1);
  // Past any budget, and past what a count holds.
  if (length > static_cast<size_t>(std::numeric_limits<int64_t>::max() / 2)) {
    decoder_memory->refused = true;
    return nullptr;
  }
  const int64_t held = image_held_bytes(static_cast<int64_t>(length));
  if (!decoder_may_hold(held)) return nullptr;
  std::vector<uint8_t> block;
  try {
    block.resize(length);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  void* at = block.data();
  decoder_memory->blocks.emplace(at, std::move(block));
  decoder_memory->held += held;
  return at;
}

void decoder_free(void* p) {
  auto found = decoder_memory->blocks.find(p);
  if (found == decoder_memory->blocks.end()) return;
  decoder_memory->held -= image_held_bytes(static_cast<int64_t>(found->second.size()));
  decoder_memory->blocks.erase(found);
}

// A block that grows is copied: the old and the new one are held together for a moment.
void* decoder_realloc(void* p, size_t size) {
  if (!p) return decoder_malloc(size);
  auto found = decoder_memory->blocks.find(p);
  if (found == decoder_memory->blocks.end()) return nullptr;
  if (size > static_cast<uint64_t>(decoder_memory->most_grown)) {
    decoder_memory->overgrown = true;
    return nullptr;
  }
  const std::vector<uint8_t>& old = found->second;
  void* moved = decoder_malloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, old.data(), std::min(old.size(), size));
  decoder_free(p);
  return moved;
}

namespace {

// The decoder's block at `p` as a vector of its first `size` bytes; it stays counted until the
// allowance ends, as the frame it becomes is held to the end of the decoding.
std::vector<uint8_t> take_decoder_block(void* p, size_t size) {
  auto found = decoder_memory->blocks.find(p);
  if (found == decoder_memory->blocks.end()) return std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
  std::vector<uint8_t> block = std::move(found->second);
  decoder_memory->blocks.erase(found);
  block.resize(size);  // never more than the block: no new storage
  return block;
}

// While one lives, the decoder on this thread may hold at most `bytes`, and grow no block past
// `most_grown`.
class DecoderAllowance {
 public:
  explicit DecoderAllowance(int64_t bytes, int64_t most_grown = std::numeric_limits<int64_t>::max())
      : memory_{0, bytes, false, most_grown, false, {}}, saved_(std::exchange(decoder_memory, &memory_)) {}
  ~DecoderAllowance() { decoder_memory = saved_; }
  DecoderAllowance(const DecoderAllowance&) = delete;
  DecoderAllowance& operator=(const DecoderAllowance&) = delete;
  bool refused() const { return memory_.refused; }
  bool overgrown() const { return memory_.overgrown; }
  // `bytes` more held to the end of the decoding (a frame the decoder does not allocate itself);
  // false past the limit.
  bool hold(int64_t bytes) {
    if (!decoder_may_hold(bytes)) return false;
    memory_.held += bytes;
    return true;
  }

 private:
  DecoderMemory memory_;
  DecoderMemory* saved_;
};

std::atomic<PlatformImageDecoder> platform_decoder{nullptr};

// RGBA → BGRA in place.
void swap_red_blue(uint8_t* p, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) std::swap(p[i * 4], p[i * 4 + 2]);
}

// ---- a file's structure, read before decoding ---------------------------------------------------

// What a frame's codes stand for, read from its data sub-blocks (`data`, after the code size) as the
// decoder reads them, without making a pixel: each code stands for its prefix's pixels and one more,
// and the decoder walks them all, inside the frame or not. The reading stops where the decoder's
// would: at the end code, at the end of the data, or at a code the decoder refuses, which ends its
// reading of the file; or, before, once the codes stand for more than `enough` pixels.
struct GifCodes {
  int64_t pixels = 0;
  const char* refusal = nullptr;  // the fault of the code the decoder refuses, in a sentence
};
GifCodes read_gif_codes(uint8_t code_size, std::span<const uint8_t> data, int64_t enough) {
  constexpr int most_codes = 8192;  // the decoder's table
  // Filled as the decoder fills its table, and read only where it is filled: files of many small
  // frames read a few entries of it a frame.
  std::array<int64_t, most_codes> pixels;
  size_t at = 0;
  auto byte = [&]() -> int32_t { return at < data.size() ? data[at++] : (++at, 0); };
  const int32_t clear = 1 << code_size;
  for (int32_t code = 0; code < clear; ++code) pixels[code] = 1;
  int32_t width = code_size + 1, mask = (1 << width) - 1, next = clear + 2, previous = -1;
  // Bits are taken a few bytes at a time, ahead of the codes that need them: a file of 8 MiB of
  // codes is read in a few milliseconds. The data ends at a sub-block of length 0 (or at the file's
  // end, as the decoder reads zeros there); the codes end where fewer bits than a code are left.
  uint64_t bits = 0;
  int32_t held = 0, left = 0;
  bool ended = false, cleared = false;
  GifCodes codes;
  constexpr const char* unknown_code = "a frame's data names a code its table does not hold yet";
  while (true) {
    if (held < width) {
      while (held <= 56 && !ended) {
        if (left == 0 && (left = byte()) == 0) {
          ended = true;
          break;
        }
        --left;
        bits |= static_cast<uint64_t>(byte()) << held;
        held += 8;
      }
      if (held < width) return codes;
    }
    const int32_t code = static_cast<int32_t>(bits) & mask;
    bits >>= width;
    held -= width;
    if (code == clear) {
      width = code_size + 1, mask = (1 << width) - 1, next = clear + 2, previous = -1;
      cleared = true;
    } else if (code == clear + 1) {
      return codes;
    } else if (code > next) {
      codes.refusal = unknown_code;
      return codes;
    } else if (!cleared) {
      codes.refusal = "a frame's data does not start with a clear code";
      return codes;
    } else {
      if (previous >= 0) {
        if (next + 1 > most_codes) {
          codes.refusal = "a frame's data holds more codes than its table";
          return codes;
        }
        pixels[next++] = pixels[previous] + 1;
      } else if (code == next) {
        codes.refusal = unknown_code;
        return codes;
      }
      codes.pixels += pixels[code];
      if (codes.pixels > enough) return codes;
      if ((next & mask) == 0 && next <= 0x0FFF) mask = (1 << ++width) - 1;
      previous = code;
    }
  }
}

// What the GIF decoder holds besides the frames, in blocks of its screen's size: the picture it
// paints on and the background it restores (4 bytes a pixel each), and which pixels the last frame
// set (1).
constexpr int64_t gif_decoder_held_bytes(int64_t pixels) {
  return 2 * image_held_bytes(pixels * image_bytes_per_pixel) + image_held_bytes(pixels);
}

Error gif_needs_too_much_memory(int64_t frames, int64_t width, int64_t height) {
  if (frames <= 1) return image_needs_too_much_memory(width, height);
  return Error(fmt::format("animated image of {} frames of {}x{} pixels needs more memory than allowed", frames, width, height));
}

// A GIF of `frames` pictures of `width` by `height` pixels, refused when the decoder's screen and
// every frame would not fit in `budget` together.
Result<void> check_gif_bytes(int64_t frames, int64_t width, int64_t height, int64_t budget) {
  const int64_t pixels = width * height;  // both sides within the caps: no overflow
  const int64_t frame_bytes = image_frame_held_bytes(width, height);
  if (budget - gif_decoder_held_bytes(pixels) < frames * frame_bytes) {
    return std::unexpected(gif_needs_too_much_memory(frames, width, height));
  }
  return {};
}

// The segments of a JPEG file as its decoder finds them: a marker after a run of 0xFF, anything
// else skipped byte by byte (the coded data of a scan, stray bytes), a segment by its length. Every
// read is checked against the end: a segment that runs past it ends the walk with a refusal, though
// the decoder would read on as zeros.
class JpegSegments {
 public:
  struct Segment {
    uint8_t marker = 0;
    std::span<const uint8_t> payload;    // after the length
    std::span<const uint8_t> following;  // from the payload to the end of the file
  };

  explicit JpegSegments(std::span<const uint8_t> bytes) : bytes_(bytes) {
    // The start-of-image marker after any 0xFF fill; else the decoder does not take it for a JPEG.
    if (bytes_.empty() || bytes_[0] != 0xFF) return;
    at_ = 1;
    while (at_ < bytes_.size() && bytes_[at_] == 0xFF) ++at_;
    jpeg_ = at_ < bytes_.size() && bytes_[at_++] == 0xD8;
  }

  bool is_jpeg() const { return jpeg_; }

  // The next segment; none at the end-of-image marker or the end of the file.
  Result<std::optional<Segment>> next() {
    while (jpeg_ && at_ < bytes_.size()) {
      if (bytes_[at_++] != 0xFF) continue;
      while (at_ < bytes_.size() && bytes_[at_] == 0xFF) ++at_;
      if (at_ == bytes_.size()) {
        ended_in_marker_ = true;
        break;
      }
      const uint8_t marker = bytes_[at_++];
      if (marker == 0xD9) {
        at_end_marker_ = true;
        in_scan_ = false;
        break;
      }
      // Byte stuffing, restart markers and the start of image carry no length.
      if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
      if (bytes_.size() - at_ < 2) return cut_short();
      const size_t length = size_t{bytes_[at_]} << 8 | bytes_[at_ + 1];
      if (length < 2) return std::unexpected(Error(fmt::format("unreadable JPEG: a segment of length {}", length)));
      if (bytes_.size() - at_ < length) return cut_short();
      const Segment segment{marker, bytes_.subspan(at_ + 2, length - 2), bytes_.subspan(at_ + 2)};
      at_ += length;
      in_scan_ = marker == 0xDA;
      return segment;
    }
    jpeg_ = false;
    return std::nullopt;
  }

  // After the last segment: whether the walk stopped at the end-of-image marker, and whether the
  // file ended in the coded data after a scan's header instead.
  bool at_end_marker() const { return at_end_marker_; }
  bool ended_inside_scan() const { return !at_end_marker_ && in_scan_; }
  // Whether the file ended after a marker's 0xFF, before its kind.
  bool ended_in_marker() const { return ended_in_marker_; }

 private:
  std::unexpected<Error> cut_short() {
    jpeg_ = false;
    return std::unexpected(Error("unreadable JPEG: a segment runs past the end of the file"));
  }

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool jpeg_ = false;
  bool at_end_marker_ = false;
  bool in_scan_ = false;
  bool ended_in_marker_ = false;
};

// A frame header's marker: the decoder reads only the first three kinds, but each declares a size.
bool is_jpeg_frame(uint8_t marker) { return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC; }

// The coding a marker belongs to where the decoder does not read it: the frames of the lossless and
// hierarchical modes and of arithmetic coding, and the segments only those carry (a hierarchical
// progression, a reference's expansion, arithmetic conditioning). None for any other marker.
const char* jpeg_unsupported_coding(uint8_t marker) {
  switch (marker) {
    case 0xC5: case 0xC6: case 0xC7: case 0xCD: case 0xCE: case 0xCF: case 0xDE: case 0xDF:
      return "hierarchical mode is not supported";
    case 0xC3: case 0xCB:
      return "lossless mode is not supported";
    case 0xC9: case 0xCA: case 0xCC:
      return "arithmetic coding is not supported";
    default:
      return nullptr;
  }
}

// The Huffman tables of a segment of `length` bytes, read from `from` on as the decoder reads them:
// it copies a table's code lengths into arrays of 256 without checking the table first, and it reads
// a table's counts even where the segment ends before them, on into the bytes that follow (zeros
// past the end of the file).
Result<void> check_jpeg_huffman_tables(size_t length, std::span<const uint8_t> from) {
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < from.size() ? from[at++] : (at++, 0); };
  int64_t left = static_cast<int64_t>(length);
  while (left > 0) {
    const uint8_t kind = byte();
    if ((kind >> 4) > 1 || (kind & 15) > 3) return {};  // the decoder refuses it itself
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
    at += static_cast<size_t>(total);
    left -= 17 + total;
  }
  // The decoder refuses a table that runs past its segment, once it has built it.
  if (left < 0) return std::unexpected(Error("unreadable JPEG: a Huffman table runs past its segment"));
  return {};
}

// The most memory the decoder holds for the picture of a frame header (its payload), all at once as
// it makes the frame: each component's plane of a byte a sample, padded to whole units of blocks,
// with its coefficients of two bytes each in a progressive file; a row of each component for the
// conversion; the frame; and the decoder's own state. None where the decoder refuses the header
// itself.
std::optional<int64_t> jpeg_decode_bytes(std::span<const uint8_t> frame, bool progressive) {
  if (frame.size() < 6) return std::nullopt;
  const int64_t height = frame[1] << 8 | frame[2], width = frame[3] << 8 | frame[4];
  const size_t count = frame[5];
  if (frame[0] != 8 || width == 0 || height == 0 || (count != 1 && count != 3 && count != 4) || frame.size() != 6 + 3 * count) {
    return std::nullopt;
  }
  // Each component's blocks across and down in a unit, 1 to 4, each a whole fraction of the most.
  std::array<int64_t, 4> across{}, down{};
  int64_t most_across = 1, most_down = 1;
  for (size_t i = 0; i < count; ++i) {
    across[i] = frame[7 + 3 * i] >> 4, down[i] = frame[7 + 3 * i] & 15;
    if (across[i] == 0 || across[i] > 4 || down[i] == 0 || down[i] > 4 || frame[8 + 3 * i] > 3) return std::nullopt;
    most_across = std::max(most_across, across[i]), most_down = std::max(most_down, down[i]);
  }
  const int64_t units_across = (width + 8 * most_across - 1) / (8 * most_across);
  const int64_t units_down = (height + 8 * most_down - 1) / (8 * most_down);
  // The decoder's blocks are 15 bytes more each, for their alignment; the frame one more.
  int64_t bytes = static_cast<int64_t>(stb::jpeg_state_bytes()) + image_bytes_per_pixel * width * height + 1;
  for (size_t i = 0; i < count; ++i) {
    if (most_across % across[i] != 0 || most_down % down[i] != 0) return std::nullopt;
    const int64_t samples = units_across * across[i] * 8 * units_down * down[i] * 8;
    bytes += samples + 15 + (progressive ? 2 * samples + 15 : 0) + width + 3;
  }
  return bytes;
}

// The blocks of each component of a frame header (its payload) the decoder holds, padded to whole
// units as it pads them, in the order the header names them. None where the decoder refuses it.
std::optional<std::vector<int64_t>> jpeg_component_blocks(std::span<const uint8_t> frame) {
  if (frame.size() < 6) return std::nullopt;
  const int64_t height = frame[1] << 8 | frame[2], width = frame[3] << 8 | frame[4];
  const size_t count = frame[5];
  if (width == 0 || height == 0 || count == 0 || count > 4 || frame.size() < 6 + 3 * count) return std::nullopt;
  int64_t most_across = 1, most_down = 1;
  for (size_t i = 0; i < count; ++i) {
    most_across = std::max<int64_t>(most_across, frame[7 + 3 * i] >> 4), most_down = std::max<int64_t>(most_down, frame[7 + 3 * i] & 15);
  }
  const int64_t units_across = (width + 8 * most_across - 1) / (8 * most_across);
  const int64_t units_down = (height + 8 * most_down - 1) / (8 * most_down);
  std::vector<int64_t> blocks;
  for (size_t i = 0; i < count; ++i) blocks.push_back(units_across * (frame[7 + 3 * i] >> 4) * units_down * (frame[7 + 3 * i] & 15));
  return blocks;
}

// A JPEG's structure, refused before the decoder sees it: every Huffman table it will read, every
// segment whole, and no more scans than an encoder writes. The decoder decodes every block of the
// components of a scan, each scan, whatever its data: a few bytes a scan could hold it for hours.
// A sequential scan decodes every coefficient of a block; a progressive one the band it names.
Result<void> check_jpeg(std::span<const uint8_t> bytes, int64_t budget) {
  JpegSegments segments(bytes);
  struct Component {
    uint8_t id = 0;
    int64_t coefficients = 0;  // decoded a block, over every scan so far
    int64_t blocks = 0;
  };
  std::vector<Component> components;
  bool progressive = false;
  bool frame_taken = false;  // the frame header is one the decoder takes
  int64_t scans = 0;
  int64_t work = 0;  // see most_jpeg_work
  int64_t width = 0, height = 0;
  while (true) {
    auto segment = segments.next();
    if (!segment) return std::unexpected(segment.error());
    if (!*segment) {
      // The decoder reads zeros past the end and then finds no marker after the scan.
      if (segments.ended_inside_scan()) return std::unexpected(Error("unreadable JPEG: the file ends inside its scan data"));
      if (segments.ended_in_marker()) return std::unexpected(Error("unreadable JPEG: the file ends inside a marker"));
      return {};
    }
    const auto& [marker, payload, following] = **segment;
    if (const char* coding = jpeg_unsupported_coding(marker)) return std::unexpected(Error(fmt::format("unreadable JPEG: {}", coding)));
    if (marker == 0xC4) {
      if (auto ok = check_jpeg_huffman_tables(payload.size(), following); !ok) return ok;
    } else if (is_jpeg_frame(marker) && components.empty()) {
      if (!payload.empty() && payload[0] != 8) {
        return std::unexpected(Error(fmt::format("unreadable JPEG: {}-bit samples are not supported", payload[0])));
      }
      progressive = marker == 0xC2;
      for (size_t at = 6; payload.size() >= 6 && at + 3 <= payload.size() && components.size() < payload[5]; at += 3) {
        components.push_back({payload[at], 0});
      }
      // The whole picture's need, from its header: the decoder makes the frame only once it has
      // decoded every scan into its planes.
      const std::optional<int64_t> need = marker <= 0xC2 ? jpeg_decode_bytes(payload, progressive) : std::nullopt;
      frame_taken = need.has_value();
      if (frame_taken) height = payload[1] << 8 | payload[2], width = payload[3] << 8 | payload[4];
      if (need && *need > budget) {
        if (auto ok = check_image_size(width, height, budget); !ok) return ok;
        return std::unexpected(image_needs_too_much_memory(width, height));
      }
      if (frame_taken) {
        const std::vector<int64_t> blocks = jpeg_component_blocks(payload).value_or(std::vector<int64_t>{});
        for (size_t i = 0; i < components.size() && i < blocks.size(); ++i) {
          components[i].blocks = blocks[i];
          work += blocks[i] * jpeg_block_finish_work;
        }
      }
    } else if (marker == 0xDA && !components.empty()) {
      if (++scans > most_jpeg_scans) {
        while (true) {  // counted to the end, for the refusal
          auto rest = segments.next();
          if (!rest || !*rest) break;
          scans += (*rest)->marker == 0xDA;
        }
        return std::unexpected(Error(fmt::format("unreadable JPEG: {} scans, far more than encoders write", scans)));
      }
      // A frame the decoder does not take stops it before any scan.
      if (!frame_taken) continue;
      if (payload.empty() || payload[0] < 1 || payload[0] > 4 || payload[0] > components.size()) {
        return std::unexpected(Error("unreadable JPEG: a scan of no components, or of more than 4 or than its frame has"));
      }
      if (payload.size() < 1 + 2 * size_t{payload[0]} + 3) continue;  // the decoder refuses it
      // The decoder gives no reason of its own for a component the frame lacks.
      if (payload.size() == 4 + 2 * size_t{payload[0]}) {
        for (size_t i = 0; i < payload[0]; ++i) {
          const uint8_t id = payload[1 + 2 * i], tables = payload[2 + 2 * i];
          auto same = [&](const Component& component) { return component.id == id; };
          if (std::none_of(components.begin(), components.end(), same)) {
            return std::unexpected(Error(fmt::format("unreadable JPEG: a scan names component {}, which its frame does not have", id)));
          }
          if ((tables >> 4) > 3 || (tables & 15) > 3) break;  // the decoder refuses it itself
        }
      }
      const size_t band_at = 1 + 2 * size_t{payload[0]};
      const int64_t band = progressive ? int64_t{payload[band_at + 1]} - payload[band_at] + 1 : 64;
      for (size_t i = 0; i < payload[0]; ++i) {
        for (Component& component : components) {
          if (component.id != payload[1 + 2 * i]) continue;
          component.coefficients += std::max<int64_t>(band, 0);
          work += component.blocks * (std::max<int64_t>(band, 0) + jpeg_block_visit_work);
          if (!progressive && component.coefficients > 64) {
            return std::unexpected(Error("unreadable JPEG: a component coded in more than one scan of a sequential file"));
          }
          if (component.coefficients > 64 * most_progressive_jpeg_passes) {
            return std::unexpected(Error(fmt::format("unreadable JPEG: its scans decode a component's coefficients {} times over, "
                                                     "far more than encoders write",
                                                     (component.coefficients + 63) / 64)));
          }
        }
      }
      if (work > most_jpeg_work) {
        return std::unexpected(Error(fmt::format("JPEG of {}x{} pixels needs more work to decode than allowed", width, height)));
      }
    }
  }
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

// A PNG whose chunks end before the end chunk, refused before the decoder reads it: the decoder
// reads on as zeros and fails on what it reads there, but a data chunk's declared length it first
// makes room for (a file of 45 bytes declared 255 MiB).
Result<void> check_png_chunks(std::span<const uint8_t> bytes) {
  static constexpr std::array<uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin())) return {};
  // Each chunk: its length, its type, its data and a checksum. The decoder reads nothing past the
  // end chunk's type.
  size_t at = signature.size();
  while (at + 8 <= bytes.size()) {
    if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0) return {};
    const uint64_t length = (uint64_t{bytes[at]} << 24) | (uint64_t{bytes[at + 1]} << 16) | (uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (at + 12 + length > bytes.size()) return std::unexpected(Error("unreadable PNG: a chunk runs past the end of the file"));
    at += 12 + length;
  }
  return std::unexpected(Error("unreadable PNG: the file ends before its end chunk"));
}

// Where the data of a PNG's header chunk begins, as the decoder finds it: the first chunk, after
// any `CgBI` chunks (which the decoder skips, taking the chunk after them for the header). None when
// no header chunk is there.
std::optional<size_t> png_header_data(std::span<const uint8_t> b) {
  static constexpr std::array<uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < signature.size() || !std::equal(signature.begin(), signature.end(), b.begin())) return std::nullopt;
  size_t at = signature.size();
  while (b.size() - at >= 8 && std::memcmp(&b[at + 4], "CgBI", 4) == 0) {
    const uint64_t length = (uint64_t{b[at]} << 24) | (uint64_t{b[at + 1]} << 16) | (uint64_t{b[at + 2]} << 8) | b[at + 3];
    if (length > b.size() - at - 8) return std::nullopt;
    at += 12 + length;
    if (at > b.size()) return std::nullopt;
  }
  // Its type and the sides at least.
  if (b.size() - at < 16 || std::memcmp(&b[at + 4], "IHDR", 4) != 0) return std::nullopt;
  return at + 8;
}

// The size a PNG, JPEG or BMP file declares, read without the decoder, which refuses sizes past
// its own limits with a reason of its own: a file refused for its size must say so. None when the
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
  if (const std::optional<size_t> header = png_header_data(b)) return std::pair{big(*header, 4), big(*header + 4, 4)};
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    if (little(14, 4) == 12) return std::pair<int64_t, int64_t>{little(18, 2), little(20, 2)};  // the oldest header
    const int64_t height = static_cast<int32_t>(little(22, 4));                                // negative: top down
    return std::pair<int64_t, int64_t>{static_cast<int32_t>(little(18, 4)), height < 0 ? -height : height};
  }
  // The first frame header holds the height, then the width.
  JpegSegments segments(b);
  while (true) {
    auto segment = segments.next();
    if (!segment || !*segment) return std::nullopt;
    const auto& [marker, payload, following] = **segment;
    if (is_jpeg_frame(marker)) {
      if (payload.size() < 5) return std::nullopt;
      return std::pair<int64_t, int64_t>{payload[3] << 8 | payload[4], payload[1] << 8 | payload[2]};
    }
  }
}

// The bytes a PNG's image data inflates to, from its header: a filter byte and the packed samples
// of each row, of each of the seven passes of an interlaced picture. None when no header is there
// or it names no colour type.
std::optional<int64_t> png_inflated_bytes(std::span<const uint8_t> b) {
  const std::optional<size_t> header = png_header_data(b);
  if (!header || b.size() - *header < 13) return std::nullopt;
  auto big = [&](size_t at) { return int64_t{b[at]} << 24 | int64_t{b[at + 1]} << 16 | int64_t{b[at + 2]} << 8 | b[at + 3]; };
  const size_t h0 = *header;
  const int64_t width = big(h0), height = big(h0 + 4), depth = b[h0 + 8], colour = b[h0 + 9];
  static constexpr std::array<int64_t, 7> samples{1, 0, 3, 1, 2, 0, 4};  // by colour type
  if (colour >= static_cast<int64_t>(samples.size()) || samples[colour] == 0) return std::nullopt;
  const int64_t bits = samples[colour] * depth;
  auto rows = [&](int64_t w, int64_t h) { return w > 0 && h > 0 ? h * (1 + (w * bits + 7) / 8) : 0; };
  if (b[h0 + 12] == 0) return rows(width, height);
  static constexpr std::array<int64_t, 7> x0{0, 4, 0, 2, 0, 1, 0}, y0{0, 0, 4, 0, 2, 0, 1}, dx{8, 8, 4, 4, 2, 2, 1}, dy{8, 8, 8, 4, 4, 2, 2};
  int64_t total = 0;
  for (size_t pass = 0; pass < 7; ++pass) total += rows((width - x0[pass] + dx[pass] - 1) / dx[pass], (height - y0[pass] + dy[pass] - 1) / dy[pass]);
  return total;
}

// The most pixels a GIF's codes may stand for over frames of `frame_pixels` pixels together.
constexpr int64_t gif_most_code_pixels(int64_t frame_pixels) {
  return gif_most_code_pixels_per_frame_pixel * frame_pixels + gif_spare_code_pixels;
}

// A GIF refused from its blocks: one whose decoder would keep no frame, and one whose codes stand
// for far more pixels than its frames hold: the decoder would walk every code's chain, a few
// thousand pixels a code, for nothing.
Result<void> check_gif_layout(const GifLayout& layout) {
  // First: a layout read no further than where its codes were sure to be too many counts no frame.
  if (layout.code_pixels > gif_most_code_pixels(layout.frame_pixels)) {
    return std::unexpected(Error(fmt::format("unreadable GIF: its codes stand for at least {} pixels, far more than its frames' {}",
                                             layout.code_pixels, layout.frame_pixels)));
  }
  if (layout.frames == 0) {
    return std::unexpected(Error(fmt::format("unreadable GIF: {}", layout.refusal.empty() ? "the file holds no frame" : layout.refusal)));
  }
  return {};
}

// What the decoder would take for a GIF: the signature and either version.
bool is_gif(std::span<const uint8_t> b) {
  return b.size() >= 6 && std::memcmp(b.data(), "GIF8", 4) == 0 && (b[4] == '7' || b[4] == '9') && b[5] == 'a';
}

// A BMP the decoder does not read, or misreads: pixels run-length coded (8 or 4 bits a pixel), and
// bit fields in a header of 56 bytes, which holds the masks itself where the decoder looks for them
// after it, in the pixels.
Result<void> check_bmp(std::span<const uint8_t> b) {
  if (b.size() < 2 || b[0] != 'B' || b[1] != 'M') return {};
  // The file header, the info header's size, then the info header of a size the decoder knows.
  constexpr const char* cut = "unreadable BMP: the file ends inside its header";
  if (b.size() < 18) return std::unexpected(Error(cut));
  const uint32_t header = b[14] | b[15] << 8 | b[16] << 16 | uint32_t{b[17]} << 24;
  constexpr std::array<uint32_t, 5> known_headers{12, 40, 56, 108, 124};
  if (std::find(known_headers.begin(), known_headers.end(), header) != known_headers.end() && b.size() < 14 + header) {
    return std::unexpected(Error(cut));
  }
  if (b.size() < 34) return {};
  const uint32_t compression = b[30] | b[31] << 8 | b[32] << 16 | uint32_t{b[33]} << 24;
  if (header >= 40 && (compression == 1 || compression == 2)) return std::unexpected(Error("unsupported BMP: its pixels are run-length coded"));
  if (header == 56 && compression == 3) return std::unexpected(Error("unreadable BMP: bit fields in a 56-byte header are not supported"));
  return {};
}

// What the file's structure refuses before any decoding, whatever the format the image was named:
// the decoder takes the bytes for what they are. `gif` is the layout of bytes that are a GIF.
Result<void> check_structure(std::span<const uint8_t> bytes, const std::optional<GifLayout>& gif, int64_t budget) {
  if (auto ok = check_jpeg(bytes, budget); !ok) return ok;
  if (gif) return check_gif_layout(*gif);
  if (auto ok = check_png_chunks(bytes); !ok) return ok;
  return check_bmp(bytes);
}

// ---- the decoder's failures in the words of each format -----------------------------------------

// The format the decoder takes bytes for, by their signature; none for bytes of no format it reads.
// A BMP is one whatever its header's size: the decoder's own test refuses sizes it does not know
// without a reason, its header reader with one.
std::optional<stb::Kind> decoder_kind(std::span<const uint8_t> b) {
  static constexpr std::array<uint8_t, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() >= png_signature.size() && std::equal(png_signature.begin(), png_signature.end(), b.begin())) return stb::Kind::png;
  if (JpegSegments(b).is_jpeg()) return stb::Kind::jpeg;
  if (is_gif(b)) return stb::Kind::gif;
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return stb::Kind::bmp;
  return std::nullopt;
}

const char* kind_name(stb::Kind kind) {
  switch (kind) {
    case stb::Kind::png: return "PNG";
    case stb::Kind::jpeg: return "JPEG";
    case stb::Kind::gif: return "GIF";
    case stb::Kind::bmp: return "BMP";
  }
  return "image";
}

// What bytes of none of the decoder's formats lack, in the words of the format they were named.
const char* missing_signature(stb::Kind kind) {
  switch (kind) {
    case stb::Kind::png: return "the file does not begin with the PNG signature";
    case stb::Kind::jpeg: return "the file does not begin with a start-of-image marker";
    case stb::Kind::gif: return "the file does not begin with a GIF signature and version";
    case stb::Kind::bmp: return "the file does not begin with a BMP file header";
  }
  return "";
}

Error unreadable(stb::Kind kind, std::string_view fault) { return Error(fmt::format("unreadable {}: {}", kind_name(kind), fault)); }

// The decoder's short reasons ("bad SOS len") in the words of the format; those that need the
// file's own values are told apart where they are read.
struct FaultWords {
  std::string_view reason;
  const char* words;
};
constexpr FaultWords jpeg_fault_words[] = {
    {"bad code lengths", "a Huffman table's code lengths form no code"},
    {"bad huffman code", "its scan data holds a code that its Huffman table does not have"},
    {"can't merge dc and ac", "a progressive scan codes DC and AC coefficients together"},
    {"bad DRI len", "a restart interval segment of other than 4 bytes"},
    {"bad DQT type", "a quantisation table of other than 8 or 16 bits a value"},
    {"bad DQT table", "a quantisation table numbered past 3"},
    {"bad DHT header", "a Huffman table of no known class or numbered past 3"},
    {"bad COM len", "a comment segment shorter than its length"},
    {"bad APP len", "an application segment shorter than its length"},
    {"unknown marker", "a marker of a kind that is not supported"},
    {"bad SOS component count", "a scan of no components, or of more than 4 or than its frame has"},
    {"bad SOS len", "a scan header whose length does not match its components"},
    {"bad DC huff", "a scan names a DC Huffman table past 3"},
    {"bad AC huff", "a scan names an AC Huffman table past 3"},
    {"bad SOS", "a scan's spectral selection or successive approximation is out of range"},
    {"bad SOF len", "a frame header whose length does not match its components"},
    {"only 8-bit", "samples of other than 8 bits are not supported"},
    {"no header height", "a height defined after the first scan is not supported"},
    {"0 width", "a frame header of width 0"},
    {"bad component count", "frames of other than 1, 3 or 4 components are not supported"},
    {"bad H", "a component's horizontal sampling factor is not 1 to 4, or does not divide the largest"},
    {"bad V", "a component's vertical sampling factor is not 1 to 4, or does not divide the largest"},
    {"bad TQ", "a component names a quantisation table past 3"},
    {"no SOF", "the file holds no frame header"},
    {"bad DNL len", "a number-of-lines segment of other than 4 bytes"},
    {"bad DNL height", "a number-of-lines segment that differs from its frame's height"},
};
constexpr FaultWords png_fault_words[] = {
    {"bad zlib header", "its image data does not begin with a zlib header"},
    {"no preset dict", "its image data asks for a preset dictionary"},
    {"bad compression", "its image data is compressed by a method other than deflate"},
    {"bad sizes", "a Huffman table of its image data whose code lengths form no code"},
    {"bad codelengths", "a Huffman table of its image data whose code lengths form no code"},
    {"bad huffman code", "its image data holds a code that its Huffman table does not have"},
    {"bad dist", "its image data refers back past its start"},
    {"zlib corrupt", "a stored block of its image data whose length does not match its complement"},
    {"read past buffer", "a stored block of its image data runs past its end"},
    {"output buffer limit", "its image data inflates past its buffer"},
    {"not enough pixels", "its image data inflates to fewer bytes than its rows need"},
    {"invalid filter", "a row names a filter type the format does not define"},
    {"invalid width", "its rows are wider than its width"},
    {"first not IHDR", "its first chunk is not the header chunk"},
    {"multiple IHDR", "it holds two header chunks"},
    {"bad IHDR len", "its header chunk is not 13 bytes long"},
    {"0-pixel image", "its header declares no pixels"},
    {"invalid PLTE", "a palette chunk that is not 3 bytes a colour for at most 256 colours"},
    {"tRNS after IDAT", "a transparency chunk after its image data"},
    {"tRNS before PLTE", "a transparency chunk before its palette"},
    {"bad tRNS len", "a transparency chunk of the wrong length for its colour type"},
    {"tRNS with alpha", "a transparency chunk in a picture that has an alpha channel"},
    {"no PLTE", "a palette picture without its palette chunk"},
    {"outofdata", "a chunk runs past the end of the file"},
    {"no IDAT", "it holds no image data chunk"},
};
constexpr FaultWords gif_fault_words[] = {
    {"not GIF", "the file does not begin with a GIF signature and version"},
    {"no clear code", "a frame's data does not start with a clear code"},
    {"too many codes", "a frame's data holds more codes than its table"},
    {"illegal code in raster", "a frame's data names a code its table does not hold yet"},
    {"bad Image Descriptor", "a frame reaches past its screen"},
    {"missing color table", "a frame has no colours: neither it nor the file holds a colour table"},
    {"unknown code", "a block of unknown kind where a frame or an extension belongs"},
};
constexpr FaultWords bmp_fault_words[] = {
    {"not BMP", "the file does not begin with a BMP file header"},
    {"bad offset", "its pixel data does not begin where its header ends"},
    {"bad masks", "bit fields that give a colour no bits or more than 8 are not supported"},
    {"BMP RLE", "run-length coded pixels are not supported"},
};
constexpr FaultWords common_fault_words[] = {
    {"too large", "its picture is too large to decode"},
    {"outofmem", "there is not enough memory to decode it"},
};

// A PNG's fault told by the values of its header (its first chunk after any `CgBI` chunks, where the
// decoder has read it; zero past the end, as the decoder reads them) or by its chunks; empty for any
// other reason.
std::string png_header_fault(std::string_view reason, std::span<const uint8_t> b) {
  const size_t header = png_header_data(b).value_or(16);
  auto byte = [&](size_t at) { return header + at < b.size() ? int{b[header + at]} : 0; };
  if (reason == "1/2/4/8/16-bit only") return fmt::format("a bit depth of {}, which the format does not define", byte(8));
  if (reason == "bad ctype") return fmt::format("colour type {} of {}-bit samples, which the format does not define", byte(9), byte(8));
  if (reason == "bad comp method") return fmt::format("compression method {}, which the format does not define", byte(10));
  if (reason == "bad filter method") return fmt::format("filter method {}, which the format does not define", byte(11));
  if (reason == "bad interlace method") return fmt::format("interlace method {}, which the format does not define", byte(12));
  if (reason.ends_with(" PNG chunk not known")) {
    // The first critical chunk the decoder does not know, found again in the file.
    for (size_t at = 8; at + 8 <= b.size();) {
      const std::string_view type(reinterpret_cast<const char*>(&b[at + 4]), 4);
      const bool critical = !(b[at + 4] & 0x20);
      if (critical && type != "IHDR" && type != "PLTE" && type != "IDAT" && type != "IEND" && type != "CgBI") {
        const bool letters = std::all_of(type.begin(), type.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
        if (letters) return fmt::format("a critical chunk of unknown type {}", type);
        break;
      }
      at += 12 + (uint64_t{b[at]} << 24 | uint64_t{b[at + 1]} << 16 | uint64_t{b[at + 2]} << 8 | b[at + 3]);
    }
    return "a critical chunk of unknown type";
  }
  return "";
}

// A BMP's fault told by the values of its header, read as the decoder reads them (zero past the
// end); empty for any other reason.
std::string bmp_header_fault(std::string_view reason, std::span<const uint8_t> b) {
  auto little = [&](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint32_t{at + i < b.size() ? b[at + i] : uint8_t{0}} << (8 * i);
    return value;
  };
  const int64_t offset = static_cast<int32_t>(little(10, 4)), header = little(14, 4);
  const bool oldest = header == 12;  // sides, planes and depth in 16 bits each, no compression
  const uint32_t planes = oldest ? little(22, 2) : little(26, 2), depth = oldest ? little(24, 2) : little(28, 2);
  const uint32_t compression = oldest ? 0 : little(30, 4);
  if (reason == "unknown BMP") return fmt::format("a header of {} bytes is not supported", header);
  // Pixels of a depth the format does not define have no colour masks either.
  if (reason == "bad bpp" || (reason == "bad masks" && depth != 16 && depth != 32)) return fmt::format("{}-bit pixels are not supported", depth);
  if (reason == "BMP JPEG/PNG") {
    if (compression == 4) return "JPEG-compressed pixels are not supported";
    if (compression == 5) return "PNG-compressed pixels are not supported";
    return fmt::format("compression method {} is not supported", compression);
  }
  if (reason == "bad BMP") {
    if (offset < 0) return "its pixel data lies past 2 GiB into the file";
    if (planes != 1) return fmt::format("a header of {} colour planes, where the format has 1", planes);
    if (compression == 3 && depth != 16 && depth != 32) return fmt::format("bit fields for {}-bit pixels, which have none", depth);
    return "bit fields that give red, green and blue the same mask";
  }
  if (reason == "invalid") {
    // The colour table fills the room between the header and the pixels.
    const int64_t colours = oldest ? (offset - 14 - 24) / 3 : (offset - 14 - header) / 4;
    if (colours > 256) return fmt::format("a colour table of {} colours, more than 256", colours);
    return fmt::format("its {}-bit pixels index a colour table the file does not hold", depth);
  }
  return "";
}

// The decoder's last failure on this thread for bytes of `kind`, in the words of the format.
Error decoder_failure(stb::Kind kind, std::span<const uint8_t> bytes) {
  const char* given = stb::failure_reason();
  if (!given || !*given) return unreadable(kind, "its data is corrupt");
  const std::string_view reason = given;
  if (kind == stb::Kind::jpeg && reason == "expected marker") {
    // Where a segment's marker belongs: the decoder reads zeros past the end of the file.
    JpegSegments segments(bytes);
    while (true) {
      auto segment = segments.next();
      if (!segment || !*segment) break;
    }
    return unreadable(kind, segments.at_end_marker() ? "a byte that is not a marker where a marker belongs"
                                                     : "the file ends before its end-of-image marker");
  }
  if (kind == stb::Kind::png) {
    if (std::string words = png_header_fault(reason, bytes); !words.empty()) return unreadable(kind, words);
  }
  if (kind == stb::Kind::bmp) {
    if (std::string words = bmp_header_fault(reason, bytes); !words.empty()) return unreadable(kind, words);
  }
  std::span<const FaultWords> table;
  switch (kind) {
    case stb::Kind::png: table = png_fault_words; break;
    case stb::Kind::jpeg: table = jpeg_fault_words; break;
    case stb::Kind::gif: table = gif_fault_words; break;
    case stb::Kind::bmp: table = bmp_fault_words; break;
  }
  for (std::span<const FaultWords> words : {table, std::span<const FaultWords>(common_fault_words)}) {
    auto found = std::find_if(words.begin(), words.end(), [&](const FaultWords& w) { return w.reason == reason; });
    if (found != words.end()) return unreadable(kind, found->words);
  }
  return unreadable(kind, fmt::format("its data is corrupt ({})", reason));
}

// ---- decoding -----------------------------------------------------------------------------------

// The frames of an animated GIF, one at a time through the decoder's own frame reader: each frame
// is held against the allowance before it is copied, and none is held twice. The decoder paints
// some frames over the one two before, which it is handed from the frames kept so far (still in
// its RGBA order until the end).
Result<void> decode_gif_frames(std::span<const uint8_t> bytes, int64_t frames, DecoderAllowance& allowance, RenderImage& out) {
  stb::GifFrames reader(bytes);
  out.frames.reserve(static_cast<size_t>(frames));  // no second array of records while it grows
  while (true) {
    const size_t kept = out.frames.size();
    uint8_t* two_back = kept >= 2 ? out.frames[kept - 2].bgra.data() : nullptr;
    const uint8_t* pixels = reader.next(two_back);
    if (!pixels) break;  // an error, or the trailer
    const int64_t frame_bytes = int64_t{reader.width()} * reader.height() * image_bytes_per_pixel;
    if (!allowance.hold(image_frame_held_bytes(reader.width(), reader.height()))) break;
    ImageFrame frame;
    frame.size = {reader.width(), reader.height()};
    frame.bgra.assign(pixels, pixels + frame_bytes);
    frame.delay = std::chrono::milliseconds(reader.delay_ms());
    out.frames.push_back(std::move(frame));
  }
  // Frames read before an error are kept, as the decoder keeps them.
  if (out.frames.empty()) return std::unexpected(decoder_failure(stb::Kind::gif, bytes));
  for (ImageFrame& frame : out.frames) swap_red_blue(frame.bgra.data(), frame.bgra.size() / 4);
  return {};
}

// Bytes of none of the decoder's formats are refused in the words of the format they were named;
// any other bytes are decoded as what they are.
stb::Kind kind_named(ImageFormat format) {
  switch (format) {
    case ImageFormat::jpeg: return stb::Kind::jpeg;
    case ImageFormat::gif: return stb::Kind::gif;
    case ImageFormat::bmp: return stb::Kind::bmp;
    default: return stb::Kind::png;
  }
}

Result<std::shared_ptr<RenderImage>> decode_with_stb(const Image& image, int64_t budget) {
  const auto& bytes = *image.bytes;
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::unexpected(Error("image file is too large"));
  // The decoder takes whatever format the bytes are, not the one the image was named as. A GIF's
  // layout is read once, for its checks and its frames.
  const std::optional<stb::Kind> kind = decoder_kind(bytes);
  const std::optional<GifLayout> gif_layout = kind == stb::Kind::gif ? read_gif_layout(bytes) : std::nullopt;
  // The decoder would read the rest of the screen's descriptor as zeros: a picture of no pixels.
  if (kind == stb::Kind::gif && !gif_layout) return std::unexpected(Error("unreadable GIF: the file ends inside its header"));
  if (auto ok = check_structure(bytes, gif_layout, budget); !ok) return std::unexpected(ok.error());
  if (!kind) return std::unexpected(unreadable(kind_named(image.format), missing_signature(kind_named(image.format))));
  const std::optional<std::vector<uint8_t>> cleaned = without_empty_png_data(bytes);
  const std::vector<uint8_t>& decoded_bytes = cleaned ? *cleaned : bytes;
  int w = 0, h = 0;
  {
    DecoderAllowance allowance(budget);
    if (!stb::read_size(*kind, decoded_bytes, w, h)) {
      if (allowance.refused()) return std::unexpected(Error("image needs more memory than allowed"));
      // A size the decoder refuses for being too large; a side of 0 is the decoder's own fault to tell
      // (a height given after the first scan, a header of no pixels).
      if (auto size = declared_size(decoded_bytes); size && size->first > 0 && size->second > 0) {
        if (auto ok = check_image_size(size->first, size->second, budget); !ok) return std::unexpected(ok.error());
      }
      return std::unexpected(decoder_failure(*kind, decoded_bytes));
    }
  }
  // A BMP stored top down declares a negative height, which the decoder turns round only as it
  // decodes.
  if (w == 0 || h == 0) return std::unexpected(unreadable(*kind, fmt::format("its header declares no pixels ({}x{})", w, h)));
  if (auto ok = check_image_size(w, h < 0 ? -int64_t{h} : h, budget); !ok) return std::unexpected(ok.error());
  auto out = std::make_shared<RenderImage>();
  out->id = image.id;
  if (kind == stb::Kind::gif) {
    // Every frame is decoded to the full picture size: a few hundred bytes can ask for gigabytes.
    // So the frames are counted first, and a file whose frames cannot all fit is not decoded at all.
    const int64_t frames = gif_layout->frames;
    if (auto ok = check_gif_bytes(frames, w, h, budget); !ok) return std::unexpected(ok.error());
    DecoderAllowance allowance(budget);
    auto decoded = decode_gif_frames(bytes, frames, allowance, *out);
    if (allowance.refused()) return std::unexpected(gif_needs_too_much_memory(frames, w, h));
    if (!decoded) return std::unexpected(decoded.error());
    return out;
  }
  // A PNG's data inflates into one block that grows as it fills: it may grow to twice what the
  // picture needs (the decoder's first guess is short for an interlaced one, some files carry a
  // little more) and to twice the file (its data chunks gathered), no further.
  int64_t most_grown = std::numeric_limits<int64_t>::max();
  if (auto inflated = png_inflated_bytes(decoded_bytes)) most_grown = 2 * std::max({*inflated, static_cast<int64_t>(decoded_bytes.size()), int64_t{4096}});
  DecoderAllowance allowance(budget, most_grown);
  uint8_t* pixels = stb::load_rgba(*kind, decoded_bytes, w, h);
  if (!pixels) {
    if (allowance.overgrown()) {
      return std::unexpected(Error(fmt::format("unreadable PNG: its data inflates to more than its {}x{} pixels need", w, h)));
    }
    if (allowance.refused()) return std::unexpected(image_needs_too_much_memory(w, h));
    return std::unexpected(decoder_failure(*kind, decoded_bytes));
  }
  ImageFrame frame;
  frame.size = {w, h};
  frame.bgra = take_decoder_block(pixels, static_cast<size_t>(w) * h * image_bytes_per_pixel);
  swap_red_blue(frame.bgra.data(), static_cast<size_t>(w) * h);
  out->frames.push_back(std::move(frame));
  return out;
}

// A text with every byte outside printable ASCII written as \xNN: a refusal may quote a file's
// bytes, which need not be text at all.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += fmt::format("\\x{:02X}", byte);
    }
  }
  return out;
}

Result<std::shared_ptr<RenderImage>> decode_svg_image(const Image& image, int64_t budget) {
  std::string_view text(reinterpret_cast<const char*>(image.bytes->data()), image.bytes->size());
  auto doc = parse_svg(text);
  // The parser's refusals name SVG themselves.
  if (!doc) return std::unexpected(Error(printable(doc.error().to_string())));
  // A size in points or ems may have grown past any integer.
  auto side = [](float length) {
    constexpr float most = static_cast<float>(std::numeric_limits<int32_t>::max());  // 2^31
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

// ---- public operations --------------------------------------------------------------------------

std::optional<GifLayout> read_gif_layout(std::span<const uint8_t> bytes) {
  constexpr size_t header = 6 + 7;  // signature and version, logical screen descriptor
  if (bytes.size() < header) return std::nullopt;
  // Read as the decoder reads: past the end of the file every byte is a zero.
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < bytes.size() ? bytes[at++] : (++at, uint8_t{0}); };
  auto word = [&]() -> int { return byte() | byte() << 8; };
  auto color_table = [](uint8_t packed) -> size_t { return packed & 0x80 ? 3 * (size_t{2} << (packed & 7)) : 0; };
  at = 6;
  const int width = word(), height = word();
  const int64_t screen_pixels = int64_t{width} * height;
  const uint8_t screen_flags = byte();
  at = header + color_table(screen_flags);
  // Data sub-blocks: a length byte, that many bytes, until a length of zero.
  auto skip_sub_blocks = [&]() {
    while (uint8_t length = byte()) at += length;
  };
  GifLayout layout;
  // The decoder stops reading the file there; the frames before are kept.
  auto refused = [&](std::string fault) {
    layout.refusal = std::move(fault);
    return layout;
  };
  while (at < bytes.size()) {
    const uint8_t block = byte();
    if (block == 0x3B) return layout;  // trailer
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
      if (x + w > width || y + h > height) {
        return refused(fmt::format("a frame of {}x{} pixels at {},{} reaches past its screen of {}x{}", w, h, x, y, width, height));
      }
      if (!(flags & 0x80) && !(screen_flags & 0x80)) return refused("a frame has no colours: neither it nor the file holds a colour table");
      at += color_table(flags);
      const uint8_t code_size = byte();
      if (code_size > 12) return refused(fmt::format("a frame's minimum code size of {} bits, more than 12", code_size));
      const size_t data = at;
      skip_sub_blocks();
      layout.frame_pixels += int64_t{w} * h;
      // Every frame after this one lies on the screen and takes a byte of the file at least: codes
      // that stand for more than those frames could allow are refused whatever follows, so their
      // reading stops there (a file of 8 MiB of the longest codes is refused in a few thousand).
      const int64_t rest = static_cast<int64_t>(bytes.size() - std::min(at, bytes.size()));
      constexpr int64_t most_future_pixels = std::numeric_limits<int64_t>::max() / 8;
      const int64_t future_pixels = screen_pixels == 0                              ? 0
                                    : rest > most_future_pixels / screen_pixels ? most_future_pixels
                                                                                 : rest * screen_pixels;
      const int64_t sure_refusal = gif_most_code_pixels(layout.frame_pixels + future_pixels);
      // The decoder walks a refused frame's codes up to the one it refuses, over that frame.
      const GifCodes codes =
          read_gif_codes(code_size, bytes.subspan(std::min(data, bytes.size())), sure_refusal - layout.code_pixels);
      layout.code_pixels += codes.pixels;
      if (layout.code_pixels > sure_refusal) return layout;
      if (codes.refusal) return refused(codes.refusal);
      ++layout.frames;
    } else {
      return refused(fmt::format("a block of unknown kind (0x{:02X}) where a frame or an extension belongs", block));
    }
  }
  return layout;
}

Result<std::shared_ptr<RenderImage>> decode_image(const Image& image, int64_t budget) {
  if (!image.bytes || image.bytes->empty()) return std::unexpected(Error("image has no bytes"));
  // The bytes choose the decoder, whatever format the image was named: a server's content type or
  // a file's name may say anything.
  const std::span<const uint8_t> bytes = *image.bytes;
  if (decoder_kind(bytes)) return decode_with_stb(image, budget);
  const std::optional<ImageFormat> sniffed = sniff_image_format(bytes);
  if (sniffed == ImageFormat::webp) {
    // Refused from its headers in the same words whichever decoder would take it.
    if (auto header = webp_header_or_refusal(bytes); !header) return std::unexpected(header.error());
    if (PlatformImageDecoder decoder = platform_decoder.load()) return decoder(image, budget);
    return decode_builtin_webp(image, budget);
  }
  if (sniffed == ImageFormat::svg) return decode_svg_image(image, budget);
  // Bytes of no signature are refused in the words of the format they were named; SVG text may
  // begin with more than the quick test reads, and is left to its parser.
  switch (image.format) {
    case ImageFormat::png:
    case ImageFormat::jpeg:
    case ImageFormat::gif:
    case ImageFormat::bmp:
      return decode_with_stb(image, budget);
    case ImageFormat::webp:
      return std::unexpected(Error("unreadable WebP: the file does not begin with a RIFF WebP header"));
    case ImageFormat::svg:
      return decode_svg_image(image, budget);
    default:
      return std::unexpected(Error("unsupported image format"));
  }
}

void set_platform_image_decoder(PlatformImageDecoder decoder) { platform_decoder.store(decoder); }

}  // namespace vexa
