// Peak memory of decoding one image, for `/usr/bin/time -v`: "read" only loads the file into an
// image (the driver's own baseline), "decode" loads and decodes it; the difference of their maximum
// resident sizes is what the decoding took. "write" makes the four large inputs in a folder: a
// lossless WebP of 8192 x 8192, a GIF of 8 frames of 4096 x 4096, a 16-bit PNG of 8192 x 8192 and a
// JPEG of 8000 x 6000 (48 megapixels, chroma at half resolution as cameras write it); and two files
// whose blocks or data a decoder may not count: a GIF of 2,044 frames of 99 x 331 (47 KB), whose
// frames the C library holds apart in whole pages, and a PNG of 1 x 1 pixels (2 MB) whose header
// follows a `CgBI` chunk and whose data inflates to 330 MB.
// Usage: image_peak write <folder> | image_peak read <file> | image_peak decode <file>.
#include <webp/encode.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_files.h"
#include "vexa/image.h"

namespace {

using vexa::image_files::encode;
using vexa::image_files::gif_of;
using vexa::image_files::png_of_zeros;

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
  // Padded with comments to about 4 KB, as a small animation file would be.
  ok &= write_file(folder + "/frames-8x4096.gif", gif_of(4096, 4096, 8, 4, 4000));
  ok &= write_file(folder + "/zeros16-8192.png", png_of_zeros(8192, 8192));
  ok &= write_file(folder + "/frames-2044x99x331.gif", gif_of(99, 331, 2044));
  ok &= write_file(folder + "/cgbi-1x1.png",
                   png_of_zeros(vexa::image_files::PngZeros{.width = 1, .height = 1, .inflated = 330'000'000, .cgbi = true}));
  {
    constexpr int w = 8000, h = 6000;
    std::vector<uint8_t> rgba(size_t{w} * h * 4);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        uint8_t* p = &rgba[(y * w + x) * 4];
        p[0] = static_cast<uint8_t>(x / 32), p[1] = static_cast<uint8_t>(y / 24), p[2] = static_cast<uint8_t>((x + y) / 64), p[3] = 255;
      }
    }
    // Quality 90 and below writes the chroma at half resolution both ways.
    ok &= write_file(folder + "/photo-48mp.jpg", encode("jpg", w, h, rgba, 90));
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
