// Image files made in memory for the image tests and the image benchmarks: pictures through stb's
// writer, and files written byte by byte with the structure a decoder must refuse or that costs it
// the most (a few bytes that inflate to gigabytes, scans and codes that make it work for nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa::image_files {

void put_be32(std::vector<uint8_t>& v, size_t at, uint32_t x);
void put_le32(std::vector<uint8_t>& v, size_t at, uint32_t x);

// `rgba` of `w` x `h` as "png", "bmp" or "jpg". `quality` of a JPEG: above 90 its chroma keeps the
// full resolution, at 90 and below it is halved both ways.
std::vector<uint8_t> encode(const char* kind, int w, int h, const std::vector<uint8_t>& rgba, int quality = 95);

// A PNG of zeros whose data inflates to `inflated` bytes (by default what the picture needs: a
// filter byte and the samples of each row, of each pass when interlaced), written as one deflate
// block of back references: a few hundred bytes per megabyte. A palette picture has one colour.
struct PngZeros {
  uint32_t width = 1, height = 1;
  uint8_t depth = 8;
  uint8_t color = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  bool interlaced = false;
  uint64_t inflated = 0;  // 0: what the picture needs
  // As a phone's camera writes it: a `CgBI` chunk before the header, and the data deflated without
  // zlib's header and checksum.
  bool cgbi = false;
};
std::vector<uint8_t> png_of_zeros(const PngZeros& png);
// RGBA of 16 bits a sample, the shape the decoder holds longest.
std::vector<uint8_t> png_of_zeros(uint32_t width, uint32_t height);

// A GIF with a logical screen of `width` x `height` and `frames` pictures of one pixel each: a few
// bytes a frame, yet every frame decodes to the whole screen. Each picture follows a graphic
// control block whose length byte is `control_length`: the decoder reads 4 bytes and sub-blocks
// after a length of 4, and skips any other length's bytes alone. `padding` fills the file with
// comments up to that many bytes, as a small animation file would be.
std::vector<uint8_t> gif_of(uint16_t width, uint16_t height, int frames, uint8_t control_length = 4, size_t padding = 0);

// A GIF of one frame of `width` x `height` whose codes of about `bytes` bytes build the longest
// chains the decoder's table holds and then repeat its longest code: each code stands for
// thousands of pixels, inside the frame or not. The frame lies at the top left of a screen of
// `screen_width` x `screen_height` (0: the frame's).
std::vector<uint8_t> gif_of_chains(uint16_t width, uint16_t height, size_t bytes, uint16_t screen_width = 0,
                                   uint16_t screen_height = 0);

// A JPEG of `width` x `height` with the given scans and a byte of coded data each: the decoder reads
// zeros past it, which its tables here make a coefficient in every place of every block (or, with
// `end_of_block`, none). Each scan is its band of coefficients and its bits' positions, for every
// component. The DC difference of every block is 0, or with `dc_bits` of 15 the most negative one,
// -32767, so that the DC value runs down by that much a block; `dc_quantiser` above 255 takes a
// table of 16-bit values. `components`: 1 grey, 3 colour, 4 CMYK, each at the full resolution.
struct JpegScan {
  uint8_t first = 0, last = 63;
  uint8_t high = 0, low = 0;  // successive approximation
};
std::vector<uint8_t> jpeg_of_scans(uint16_t width, uint16_t height, bool progressive, const std::vector<JpegScan>& scans,
                                   bool end_of_block = false, uint8_t dc_bits = 0, uint16_t dc_quantiser = 1,
                                   uint8_t components = 1);

// A lossless WebP of 4 x 4 pixels without transforms whose picture names Huffman group `groups` - 1
// for its one block: the decoder reads all `groups` groups of five codes (each of one symbol).
std::vector<uint8_t> webp_of_huffman_groups(int groups);

}  // namespace vexa::image_files
