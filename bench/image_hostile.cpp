// Time of decoding hostile photos against a camera photo of 48 million pixels, in one run: each file
// a server could send to hold a decoding thread (scans, codes and data that make the decoder work
// for nothing, a file cut short), at the 8 MiB photo limit where its size matters, or the worst one
// the decoder's limits let through. Each is decoded or refused in its thread's CPU time, the least
// of a few runs; a ratio above 1 means that file holds a thread longer than the photo does. Files
// named after the runs are timed too (a real progressive photo, say), as what their bytes are.
// Usage: image_hostile [runs, default 3] [file ...]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image_files.h"
#include "vexa/image.h"

namespace {

using namespace vexa;
using namespace vexa::image_files;

// The most a server may send for a photo.
constexpr size_t photo_limit = 8 * 1024 * 1024;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Input {
  std::string name;
  ImageFormat format;
  std::vector<uint8_t> bytes;
};

// A camera photo of 8000 x 6000 with chroma at half resolution, as cameras write it, and the detail
// of a photo (a gradient under noise): about 7 MB, near the photo limit.
Input camera_photo() {
  constexpr int w = 8000, h = 6000;
  std::vector<uint8_t> rgba(size_t{w} * h * 4);
  uint32_t noise = 12345;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      noise = noise * 1664525 + 1013904223;
      const int grain = static_cast<int>(noise >> 29) - 4;
      uint8_t* p = &rgba[(y * w + x) * 4];
      p[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(x / 32) + grain, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(y / 24) + grain, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(static_cast<int>((x + y) / 64) + grain, 0, 255));
      p[3] = 255;
    }
  }
  return {"JPEG photo of 8000 x 6000 (the reference)", ImageFormat::jpeg, encode("jpg", w, h, rgba, 90)};
}

std::vector<Input> hostile_inputs() {
  std::vector<Input> inputs;
  auto scans_to_fill = [](size_t per_scan, size_t header) { return (photo_limit - header) / per_scan; };
  // Sequential: a second scan of the component is refused; a scan of 11 bytes.
  inputs.push_back({"JPEG of 760,000 scans over 8000 x 6000", ImageFormat::jpeg,
                    jpeg_of_scans(8000, 6000, false, std::vector<JpegScan>(scans_to_fill(11, 300)))});
  // The worst each kind of JPEG may be: the largest grey picture, a coefficient in every place of
  // every block, in one sequential scan, or decoded as many times over as a progressive file may.
  inputs.push_back({"JPEG, sequential, 7300 x 7300, every coefficient", ImageFormat::jpeg, jpeg_of_scans(7300, 7300, false, {JpegScan{}})});
  std::vector<JpegScan> passes(most_progressive_jpeg_passes, JpegScan{1, 63, 0, 0});
  passes.insert(passes.begin(), JpegScan{0, 0, 0, 0});
  inputs.push_back({"JPEG, progressive, 7000 x 5400, every pass allowed", ImageFormat::jpeg, jpeg_of_scans(7000, 5400, true, passes)});
  // The same in colour at the full resolution and in CMYK, the largest that fit, and pictures whose
  // planes fit but whose frame does not beside them: refused from the frame header.
  auto colour = [&](uint16_t side, bool progressive, uint8_t components) {
    return jpeg_of_scans(side, side, progressive, progressive ? passes : std::vector<JpegScan>{JpegScan{}}, false, 0, 1, components);
  };
  inputs.push_back({"JPEG, sequential, colour, 6100 x 6100", ImageFormat::jpeg, colour(6100, false, 3)});
  inputs.push_back({"JPEG, sequential, CMYK, 5750 x 5750", ImageFormat::jpeg, colour(5750, false, 4)});
  inputs.push_back({"JPEG, progressive, colour, 4500 x 4500", ImageFormat::jpeg, colour(4500, true, 3)});
  inputs.push_back({"JPEG, progressive, CMYK, 4000 x 4000", ImageFormat::jpeg, colour(4000, true, 4)});
  inputs.push_back({"JPEG, sequential, colour, 6400 x 6400", ImageFormat::jpeg, colour(6400, false, 3)});
  inputs.push_back({"JPEG, sequential, CMYK, 6000 x 6000", ImageFormat::jpeg, colour(6000, false, 4)});
  inputs.push_back({"JPEG, progressive, colour, 5000 x 5000", ImageFormat::jpeg, colour(5000, true, 3)});
  // The most work each kind may take: every pass allowed over the most blocks allowed, and a scan's
  // visit of every block as often as allowed.
  inputs.push_back({"JPEG, progressive, grey, 5600 x 5600", ImageFormat::jpeg, jpeg_of_scans(5600, 5600, true, passes)});
  inputs.push_back({"JPEG, progressive, colour, 3250 x 3250", ImageFormat::jpeg, colour(3250, true, 3)});
  inputs.push_back({"JPEG, progressive, CMYK, 2800 x 2800", ImageFormat::jpeg, colour(2800, true, 4)});
  inputs.push_back({"JPEG, progressive, colour, 2850 x 2850, 32 DC scans", ImageFormat::jpeg,
                    jpeg_of_scans(2850, 2850, true, std::vector<JpegScan>(most_jpeg_scans, JpegScan{0, 0, 0, 0}), false, 0, 1, 3)});
  inputs.push_back({"JPEG, progressive, colour, 4400 x 4400, 32 DC scans", ImageFormat::jpeg,
                    jpeg_of_scans(4400, 4400, true, std::vector<JpegScan>(most_jpeg_scans, JpegScan{0, 0, 0, 0}), false, 0, 1, 3)});
  // DC differences of -32767 in every block, summed past what an int holds.
  inputs.push_back({"JPEG, 2048 x 2056, DC values summed past an int", ImageFormat::jpeg,
                    jpeg_of_scans(2048, 2056, false, {JpegScan{}}, true, 15)});
  // Segments of 64 KiB, the last past the end of the file.
  std::vector<uint8_t> long_segments = {0xFF, 0xD8};
  long_segments.resize(photo_limit);
  for (size_t at = 2; at + 4 <= long_segments.size(); at += 2 + 0xFFFF) {
    long_segments[at] = 0xFF, long_segments[at + 1] = 0xE1, long_segments[at + 2] = 0xFF, long_segments[at + 3] = 0xFF;
  }
  inputs.push_back({"JPEG, 8 MiB of segments, the last past the end", ImageFormat::jpeg, long_segments});
  inputs.push_back({"GIF of 1 x 1, 8 MiB of the longest codes", ImageFormat::gif, gif_of_chains(1, 1, photo_limit - 64 * 1024)});
  // Codes that stand for as many pixels as the frames may: one round of the table, 23 million.
  inputs.push_back({"GIF of 3398 x 3398, one round of the longest codes", ImageFormat::gif, gif_of_chains(3398, 3398, 1)});
  inputs.push_back({"GIF of 1 x 1, 8 MiB of frames", ImageFormat::gif, gif_of(1, 1, static_cast<int>((photo_limit - 20) / 23))});
  inputs.push_back({"GIF of 8 frames of 4096 x 4096", ImageFormat::gif, gif_of(4096, 4096, 8, 4, 4000)});
  // A screen of 17.6 MP whose one frame starts without a clear code.
  std::vector<uint8_t> no_clear_code = gif_of(4200, 4200, 1);
  const size_t codes_at = no_clear_code.size() - 4;  // the frame's two bytes of codes, its end, the trailer
  no_clear_code[codes_at] = 0x28, no_clear_code[codes_at + 1] = 0x00;
  inputs.push_back({"GIF of 4200 x 4200 whose first code is no clear code", ImageFormat::gif, no_clear_code});
  inputs.push_back({"PNG of 64 x 64 inflating to 1.3 GiB", ImageFormat::png,
                    png_of_zeros(PngZeros{.width = 64, .height = 64, .inflated = (photo_limit - 1024) / 13 * 8 * 258})});
  inputs.push_back({"PNG, 16-bit RGBA, 4000 x 4000 of zeros", ImageFormat::png, png_of_zeros(4000, 4000)});
  // A header of 8192 x 4096 RGBA pixels and a data chunk declared 255 MiB long: 45 bytes.
  std::vector<uint8_t> declared = png_of_zeros(PngZeros{.width = 1, .height = 1});
  put_be32(declared, 16, 8192);
  put_be32(declared, 20, 4096);
  declared.resize(33);
  declared.insert(declared.end(), {0x0F, 0xF0, 0x00, 0x00, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x00, 0x00});
  inputs.push_back({"PNG of 45 bytes declaring 255 MiB of data", ImageFormat::png, declared});
  inputs.push_back({"PNG, 16-bit RGBA, interlaced, 3000 x 3000", ImageFormat::png,
                    png_of_zeros(PngZeros{.width = 3000, .height = 3000, .depth = 16, .color = 6, .interlaced = true})});
  inputs.push_back({"WebP naming 65,536 Huffman groups", ImageFormat::webp, webp_of_huffman_groups(65536)});
  return inputs;
}

struct Timing {
  double seconds = 0;
  std::string outcome;
};

Timing time_decoding(const Input& input, int runs) {
  const Image image = Image::from_bytes(input.format, input.bytes);
  Timing best{1e9, ""};
  for (int run = 0; run < runs; ++run) {
    const double start = thread_seconds();
    auto decoded = decode_image(image);
    const double seconds = thread_seconds() - start;
    if (seconds < best.seconds) best.seconds = seconds;
    best.outcome = decoded ? "decoded " + std::to_string((*decoded)->size().width) + " x " + std::to_string((*decoded)->size().height) +
                                 (decoded.value()->frames.size() > 1 ? ", " + std::to_string((*decoded)->frames.size()) + " frames" : "")
                           : "refused: " + decoded.error().to_string();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<Input> files;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<ImageFormat> format = sniff_image_format(bytes);
    if (!format) {
      std::fprintf(stderr, "%s: not an image\n", argv[i]);
      return 1;
    }
    files.push_back({argv[i], *format, std::move(bytes)});
  }
  const Input photo = camera_photo();
  const Timing reference = time_decoding(photo, runs);
  if (photo.bytes.size() > photo_limit) std::printf("(the photo is past the photo limit)\n");
  std::printf("%-52s %9s %8s %6s  %s\n", "input", "bytes", "seconds", "ratio", "outcome");
  auto row = [&](const Input& input, const Timing& t) {
    std::printf("%-52s %9zu %8.3f %6.3f  %s\n", input.name.c_str(), input.bytes.size(), t.seconds, t.seconds / reference.seconds,
                t.outcome.c_str());
  };
  row(photo, reference);
  for (const Input& file : files) row(file, time_decoding(file, runs));
  double worst = 0;
  for (const Input& input : hostile_inputs()) {
    if (input.bytes.size() > photo_limit) std::printf("(past the photo limit:)\n");
    const Timing t = time_decoding(input, runs);
    worst = std::max(worst, t.seconds / reference.seconds);
    row(input, t);
  }
  std::printf("worst ratio: %.3f\n", worst);
  return 0;
}
