// Peak memory of decoding one image, for `/usr/bin/time -v`: "read" only loads the file into an
// image (the driver's own baseline), "decode" loads and decodes it; the difference of their maximum
// resident sizes is what the decoding took. "write" makes the four large inputs in a folder: a
// lossless WebP of 8192 x 8192, a GIF of 8 frames of 4096 x 4096, a 16-bit PNG of 8192 x 8192 and a
// JPEG of 8000 x 6000 (48 megapixels, chroma at half resolution as cameras write it).
// Usage: image_peak write <folder> | image_peak read <file> | image_peak decode <file>.
#include <webp/encode.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexa/image.h"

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

namespace {

void put_be32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x >> 24), v[at + 1] = static_cast<uint8_t>(x >> 16);
  v[at + 2] = static_cast<uint8_t>(x >> 8), v[at + 3] = static_cast<uint8_t>(x);
}

// RGBA of 16 bits a sample, all zeros, as one deflate block of back references.
std::vector<uint8_t> png16_of_zeros(uint32_t width, uint32_t height) {
  std::vector<uint8_t> deflated = {0x78, 0x01};
  uint32_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t value, int n) {
    bits |= value << count;
    count += n;
    while (count >= 8) {
      deflated.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  auto code = [&](uint32_t value, int n) {
    uint32_t reversed = 0;
    for (int i = 0; i < n; ++i) reversed |= ((value >> i) & 1) << (n - 1 - i);
    put(reversed, n);
  };
  const uint64_t raw = uint64_t{height} * (1 + uint64_t{width} * 8);
  put(1, 1);
  put(1, 2);
  code(0x30, 8);
  uint64_t left = raw - 1;
  for (; left >= 258; left -= 258) code(0xC5 << 5, 13);
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);
  put(0, 7);
  const uint32_t adler = static_cast<uint32_t>(raw % 65521) << 16 | 1;
  for (int shift = 24; shift >= 0; shift -= 8) deflated.push_back(static_cast<uint8_t>(adler >> shift));
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    std::vector<uint8_t> length(4), crc(4);
    put_be32(length, 0, static_cast<uint32_t>(data.size()));
    put_be32(crc, 0, stbiw__crc32(body.data(), static_cast<int>(body.size())));
    png.insert(png.end(), length.begin(), length.end());
    png.insert(png.end(), body.begin(), body.end());
    png.insert(png.end(), crc.begin(), crc.end());
  };
  std::vector<uint8_t> header(13);
  put_be32(header, 0, width);
  put_be32(header, 4, height);
  header[8] = 16;
  header[9] = 6;
  chunk("IHDR", header);
  chunk("IDAT", deflated);
  chunk("IEND", {});
  return png;
}

// A screen of `width` x `height` and `frames` pictures of one pixel: every frame decodes whole.
std::vector<uint8_t> gif_of(uint16_t width, uint16_t height, int frames) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0x80, 0, 0,
                              0xFF, 0xFF, 0xFF, 0, 0, 0};
  const uint8_t frame[] = {'!', 0xF9, 4, 0, 10, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0};
  for (int f = 0; f < frames; ++f) out.insert(out.end(), std::begin(frame), std::end(frame));
  // Padding comments up to about 4 KB, as a small animation file would be.
  while (out.size() < 4000) out.insert(out.end(), {'!', 0xFE, 3, 'p', 'a', 'd', 0});
  out.push_back(';');
  return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  return static_cast<bool>(out);
}

int write_inputs(const std::string& folder) {
  bool ok = true;
  {
    constexpr int side = 8192;
    std::vector<uint8_t> bgra(size_t{side} * side * 4);
    for (size_t y = 0; y < side; ++y) {
      for (size_t x = 0; x < side; ++x) {
        uint8_t* p = &bgra[(y * side + x) * 4];
        p[0] = static_cast<uint8_t>(x / 64), p[1] = static_cast<uint8_t>(y / 64), p[2] = 128, p[3] = 255;
      }
    }
    uint8_t* encoded = nullptr;
    size_t size = WebPEncodeLosslessBGRA(bgra.data(), side, side, side * 4, &encoded);
    ok &= size > 0 && write_file(folder + "/lossless-8192.webp", std::vector<uint8_t>(encoded, encoded + size));
    WebPFree(encoded);
  }
  ok &= write_file(folder + "/frames-8x4096.gif", gif_of(4096, 4096, 8));
  ok &= write_file(folder + "/zeros16-8192.png", png16_of_zeros(8192, 8192));
  {
    constexpr int w = 8000, h = 6000;
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        uint8_t* p = &rgb[(y * w + x) * 3];
        p[0] = static_cast<uint8_t>(x / 32), p[1] = static_cast<uint8_t>(y / 24), p[2] = static_cast<uint8_t>((x + y) / 64);
      }
    }
    std::vector<uint8_t> jpeg;
    auto sink = [](void* ctx, void* data, int n) {
      auto* v = static_cast<std::vector<uint8_t>*>(ctx);
      v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    };
    // Quality 90 and below writes the chroma at half resolution both ways.
    ok &= stbi_write_jpg_to_func(sink, &jpeg, w, h, 3, rgb.data(), 90) && write_file(folder + "/photo-48mp.jpg", jpeg);
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: image_peak write <folder> | read <file> | decode <file>\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "write") return write_inputs(argv[2]);
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto format = vexa::sniff_image_format(bytes);
  if (!format) {
    std::fprintf(stderr, "%s: not an image\n", argv[2]);
    return 1;
  }
  const vexa::Image image = vexa::Image::from_bytes(*format, std::move(bytes));
  if (mode == "read") return 0;
  if (mode != "decode") {
    std::fprintf(stderr, "unknown mode \"%s\"\n", mode.c_str());
    return 2;
  }
  auto decoded = vexa::decode_image(image);
  if (!decoded) {
    std::printf("refused: %s\n", decoded.error().to_string().c_str());
    return 0;
  }
  std::printf("decoded: %d x %d, %zu frames\n", (*decoded)->size().width, (*decoded)->size().height,
              (*decoded)->frames.size());
  return 0;
}
