// Image files made in memory for tests and benchmarks (see image_files.h).
#include "image_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace vexa::image_files {

void put_be32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x >> 24), v[at + 1] = static_cast<uint8_t>(x >> 16);
  v[at + 2] = static_cast<uint8_t>(x >> 8), v[at + 3] = static_cast<uint8_t>(x);
}

void put_le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x), v[at + 1] = static_cast<uint8_t>(x >> 8);
  v[at + 2] = static_cast<uint8_t>(x >> 16), v[at + 3] = static_cast<uint8_t>(x >> 24);
}

std::vector<uint8_t> encode(const char* kind, int w, int h, const std::vector<uint8_t>& rgba, int quality) {
  std::vector<uint8_t> out;
  auto sink = [](void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  if (std::strcmp(kind, "png") == 0) stbi_write_png_to_func(sink, &out, w, h, 4, rgba.data(), w * 4);
  if (std::strcmp(kind, "bmp") == 0) stbi_write_bmp_to_func(sink, &out, w, h, 4, rgba.data());
  if (std::strcmp(kind, "jpg") == 0) stbi_write_jpg_to_func(sink, &out, w, h, 4, rgba.data(), quality);
  return out;
}

namespace {

// Values packed least significant bit first, as deflate, LZW in GIF and lossless WebP write them.
class LsbBits {
 public:
  explicit LsbBits(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint64_t value, uint32_t n) {
    bits_ |= value << count_;
    count_ += n;
    while (count_ >= 8) {
      out_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  // The last bits, padded with zeros to a byte.
  void flush() {
    if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t bits_ = 0;
  uint32_t count_ = 0;
};

// `raw` zero bytes as a zlib stream: one block with the fixed codes, a literal zero, then copies of
// 258 bytes from one back.
std::vector<uint8_t> deflated_zeros(uint64_t raw) {
  std::vector<uint8_t> deflated = {0x78, 0x01};
  LsbBits bits(deflated);
  auto put = [&](uint32_t value, uint32_t n) { bits.put(value, n); };
  auto code = [&](uint32_t value, int n) {  // Huffman codes go most significant bit first
    uint32_t reversed = 0;
    for (int i = 0; i < n; ++i) reversed |= ((value >> i) & 1) << (n - 1 - i);
    put(reversed, static_cast<uint32_t>(n));
  };
  put(1, 1);      // the last block,
  put(1, 2);      // with the fixed codes
  code(0x30, 8);  // a literal zero,
  uint64_t left = raw - 1;
  for (; left >= 258; left -= 258) code(0xC5 << 5, 13);  // then 258 bytes (length code 285) from one back
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // end of block
  bits.flush();
  const uint32_t adler = static_cast<uint32_t>(raw % 65521) << 16 | 1;
  for (int shift = 24; shift >= 0; shift -= 8) deflated.push_back(static_cast<uint8_t>(adler >> shift));
  return deflated;
}

void put_png_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  std::vector<uint8_t> length(4), crc(4);
  put_be32(length, 0, static_cast<uint32_t>(data.size()));
  put_be32(crc, 0, stbiw__crc32(body.data(), static_cast<int>(body.size())));
  png.insert(png.end(), length.begin(), length.end());
  png.insert(png.end(), body.begin(), body.end());
  png.insert(png.end(), crc.begin(), crc.end());
}

}  // namespace

std::vector<uint8_t> png_of_zeros(const PngZeros& p) {
  static constexpr std::array<uint64_t, 7> samples{1, 0, 3, 1, 2, 0, 4};  // by colour type
  const uint64_t bits = samples[p.color] * p.depth;
  auto rows = [&](uint64_t w, uint64_t h) { return w > 0 && h > 0 ? h * (1 + (w * bits + 7) / 8) : 0; };
  uint64_t raw = rows(p.width, p.height);
  if (p.interlaced) {
    // The seven passes of Adam7, each its own rows with their filter bytes.
    static constexpr std::array<uint64_t, 7> x0{0, 4, 0, 2, 0, 1, 0}, y0{0, 0, 4, 0, 2, 0, 1}, dx{8, 8, 4, 4, 2, 2, 1},
        dy{8, 8, 8, 4, 4, 2, 2};
    raw = 0;
    for (size_t i = 0; i < 7; ++i) {
      if (p.width > x0[i] && p.height > y0[i]) raw += rows((p.width - x0[i] + dx[i] - 1) / dx[i], (p.height - y0[i] + dy[i] - 1) / dy[i]);
    }
  }
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (p.cgbi) put_png_chunk(png, "CgBI", {0x50, 0x00, 0x20, 0x06});
  std::vector<uint8_t> header(13);
  put_be32(header, 0, p.width);
  put_be32(header, 4, p.height);
  header[8] = p.depth;
  header[9] = p.color;
  header[12] = p.interlaced;
  put_png_chunk(png, "IHDR", header);
  if (p.color == 3) put_png_chunk(png, "PLTE", {10, 20, 30});
  std::vector<uint8_t> data = deflated_zeros(p.inflated ? p.inflated : raw);
  if (p.cgbi) data = std::vector<uint8_t>(data.begin() + 2, data.end() - 4);
  put_png_chunk(png, "IDAT", data);
  put_png_chunk(png, "IEND", {});
  return png;
}

std::vector<uint8_t> png_of_zeros(uint32_t width, uint32_t height) {
  return png_of_zeros(PngZeros{.width = width, .height = height, .depth = 16, .color = 6});
}

std::vector<uint8_t> gif_of(uint16_t width, uint16_t height, int frames, uint8_t control_length, size_t padding) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0x80, 0, 0,
                              0xFF, 0xFF, 0xFF, 0, 0, 0};
  std::vector<uint8_t> frame = {'!', 0xF9, control_length};
  if (control_length == 4) {
    frame.insert(frame.end(), {0, 10, 0, 0, 0});
  } else {
    frame.resize(frame.size() + control_length, 0);
  }
  frame.insert(frame.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0});
  out.reserve(out.size() + frames * frame.size() + padding + 1);
  for (int f = 0; f < frames; ++f) out.insert(out.end(), frame.begin(), frame.end());
  while (out.size() < padding) out.insert(out.end(), {'!', 0xFE, 3, 'p', 'a', 'd', 0});
  out.push_back(';');
  return out;
}

std::vector<uint8_t> gif_of_chains(uint16_t width, uint16_t height, size_t bytes, uint16_t screen_width, uint16_t screen_height) {
  if (screen_width == 0) screen_width = width;
  if (screen_height == 0) screen_height = height;
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', static_cast<uint8_t>(screen_width), static_cast<uint8_t>(screen_width >> 8),
                              static_cast<uint8_t>(screen_height), static_cast<uint8_t>(screen_height >> 8), 0x80, 0, 0,
                              0xFF, 0xFF, 0xFF, 0, 0, 0,
                              ',', 0, 0, 0, 0, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0, 8};
  // The codes, packed least significant bit first, at the width the decoder reads them with: it
  // widens them as its table fills, as an encoder's does.
  constexpr uint32_t clear = 256, end = 257, most_codes = 8192;
  std::vector<uint8_t> data;
  LsbBits bits(data);
  uint32_t width_bits = 9, next = clear + 2;
  bool after_clear = true;
  auto emit = [&](uint32_t code) {
    bits.put(code, width_bits);
    if (code == clear) {
      width_bits = 9, next = clear + 2, after_clear = true;
      return;
    }
    if (!after_clear) ++next;
    after_clear = false;
    if ((next & ((1u << width_bits) - 1)) == 0 && next <= 0x0FFF) ++width_bits;
  };
  while (data.size() < bytes) {
    // Each new code one pixel longer than the one before, up to the longest code the widest codes
    // reach; then that code again until the table is full.
    emit(clear);
    emit(0);
    while (next <= 0x0FFF) emit(next);
    while (next < most_codes) emit(0x0FFF);
  }
  emit(clear);
  emit(end);
  bits.flush();
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.insert(out.end(), {0, ';'});
  return out;
}

std::vector<uint8_t> jpeg_of_scans(uint16_t width, uint16_t height, bool progressive, const std::vector<JpegScan>& scans,
                                   bool end_of_block, uint8_t dc_bits, uint16_t dc_quantiser, uint8_t components) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  auto segment = [&](uint8_t marker, std::vector<uint8_t> payload) {
    const size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), payload.begin(), payload.end());
  };
  // The table's precision and number, then its 64 values: one byte each, or two.
  std::vector<uint8_t> quantisation = {dc_quantiser > 255 ? uint8_t{0x10} : uint8_t{0x00}};
  for (int k = 0; k < 64; ++k) {
    const uint16_t value = k == 0 ? dc_quantiser : 1;
    if (dc_quantiser > 255) quantisation.push_back(static_cast<uint8_t>(value >> 8));
    quantisation.push_back(static_cast<uint8_t>(value));
  }
  segment(0xDB, quantisation);
  // Components 1, 2, ... each at the full resolution with table 0.
  std::vector<uint8_t> frame = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                                static_cast<uint8_t>(width), components};
  for (uint8_t id = 1; id <= components; ++id) frame.insert(frame.end(), {id, 0x11, 0});
  segment(progressive ? 0xC2 : 0xC0, frame);
  // One code of one bit in each table, the zero bit the data is read as: for DC a difference of
  // `dc_bits` bits, all zeros, and for AC a coefficient of one bit in every place, or the end of the
  // block.
  auto table = [&](uint8_t kind, uint8_t symbol) {
    std::vector<uint8_t> payload(17 + 1, 0);
    payload[0] = kind;
    payload[1] = 1;
    payload[17] = symbol;
    segment(0xC4, payload);
  };
  table(0x00, dc_bits);
  table(0x10, end_of_block ? 0x00 : 0x01);
  // A scan of the given components with their tables 0, and a byte of data: a scan without any
  // fails where the decoder looks for a code before it has read a bit.
  auto scan_of = [&](const JpegScan& scan, uint8_t first_id, uint8_t count) {
    std::vector<uint8_t> payload = {count};
    for (uint8_t id = first_id; id < first_id + count; ++id) payload.insert(payload.end(), {id, 0x00});
    payload.insert(payload.end(), {scan.first, scan.last, static_cast<uint8_t>(scan.high << 4 | scan.low)});
    segment(0xDA, payload);
    out.push_back(0x00);
  };
  // Every component in one scan, but a progressive file's AC coefficients, one component a scan.
  for (const JpegScan& scan : scans) {
    if (progressive && scan.first > 0) {
      for (uint8_t id = 1; id <= components; ++id) scan_of(scan, id, 1);
    } else {
      scan_of(scan, 1, components);
    }
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> webp_of_huffman_groups(int groups) {
  std::vector<uint8_t> stream;
  LsbBits bits(stream);
  auto put = [&](uint64_t value, uint32_t n) { bits.put(value, n); };
  // A simple code of one symbol: no bits a pixel.
  auto one_symbol = [&](int symbol) {
    put(1, 1), put(0, 1);
    if (symbol < 2) {
      put(0, 1), put(static_cast<uint64_t>(symbol), 1);
    } else {
      put(1, 1), put(static_cast<uint64_t>(symbol), 8);
    }
  };
  stream.push_back(0x2F);
  put(3, 14), put(3, 14), put(0, 1), put(0, 3);  // 4 x 4, no alpha, version 0
  put(0, 1);                                     // no transform
  put(0, 1);                                     // no colour cache
  put(1, 1), put(0, 3);                          // a group for each block of 4 x 4
  // The picture of groups, one pixel whose green and red name the last group.
  put(0, 1);
  one_symbol((groups - 1) & 0xFF), one_symbol((groups - 1) >> 8), one_symbol(0), one_symbol(0), one_symbol(0);
  for (int group = 0; group < groups; ++group) {
    for (int code = 0; code < 5; ++code) one_symbol(group % 2);
  }
  bits.flush();
  // Sized whole first: g++ 12 takes an insert after a header of known size for a write past it.
  std::vector<uint8_t> out(20 + stream.size() + stream.size() % 2);
  std::memcpy(out.data(), "RIFF", 4);
  std::memcpy(out.data() + 8, "WEBPVP8L", 8);
  put_le32(out, 4, static_cast<uint32_t>(out.size() - 8));
  put_le32(out, 16, static_cast<uint32_t>(stream.size()));
  std::copy(stream.begin(), stream.end(), out.begin() + 20);
  return out;
}

}  // namespace vexa::image_files
