// Image sniffing and decoding: the formats, straight alpha in BGRA, and corrupt or oversized files
// refused before any pixel buffer is made.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "element_fixture.h"
#include "image_files.h"
#include "test_elements.h"
#include "vexa/headless/test_app.h"
#include "vexa/image.h"
#include "vexa/image_cache.h"
#include "vexa/img.h"
#include "vexa/log.h"
#include "vexa/svg.h"
#include "vexa/uniform_grid.h"

#ifndef _WIN32
#include <webp/decode.h>
#include <webp/encode.h>
#endif

namespace vexa {
namespace {

using namespace image_files;

// 2 × 1: opaque red, half-transparent green.
const std::vector<uint8_t> two_pixels = {255, 0, 0, 255, 0, 255, 0, 128};

TEST(Images, PngDecodesToStraightAlphaBgra) {
  auto image = Image::from_bytes(ImageFormat::png, encode("png", 2, 1, two_pixels));
  auto decoded = decode_image(image);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  ASSERT_EQ((*decoded)->frames.size(), 1u);
  EXPECT_EQ((*decoded)->size(), (SizeI{2, 1}));
  EXPECT_EQ((*decoded)->frames[0].bgra, (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 128}));
  EXPECT_EQ((*decoded)->id, image.id);
}

TEST(Images, BmpJpegAndGifDecode) {
  auto bmp = decode_image(Image::from_bytes(ImageFormat::bmp, encode("bmp", 2, 1, two_pixels)));
  ASSERT_TRUE(bmp) << bmp.error().to_string();
  EXPECT_EQ((*bmp)->size(), (SizeI{2, 1}));
  // Stored top down: a negative height.
  auto top_down_bytes = encode("bmp", 2, 1, two_pixels);
  const int32_t minus_one = -1;
  std::memcpy(top_down_bytes.data() + 22, &minus_one, 4);
  auto top_down = decode_image(Image::from_bytes(ImageFormat::bmp, top_down_bytes));
  ASSERT_TRUE(top_down) << top_down.error().to_string();
  EXPECT_EQ((*top_down)->frames[0].bgra, (*bmp)->frames[0].bgra);
  std::vector<uint8_t> grey(16 * 16 * 4, 200);
  auto jpg = decode_image(Image::from_bytes(ImageFormat::jpeg, encode("jpg", 16, 16, grey)));
  ASSERT_TRUE(jpg) << jpg.error().to_string();
  EXPECT_NEAR((*jpg)->frames[0].bgra[0], 200, 3);
  // The classic 1 × 1 transparent GIF.
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, '!', 0xF9, 4,
                         1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
  auto g = decode_image(Image::from_bytes(ImageFormat::gif, std::vector<uint8_t>(std::begin(gif), std::end(gif))));
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_EQ((*g)->size(), (SizeI{1, 1}));
  EXPECT_EQ((*g)->frames[0].bgra[3], 0);
}

#ifndef _WIN32
TEST(Images, WebpDecodes) {
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGBA(two_pixels.data(), 2, 1, 8, &out);
  ASSERT_GT(n, 0u);
  std::vector<uint8_t> bytes(out, out + n);
  WebPFree(out);
  EXPECT_EQ(sniff_image_format(bytes), ImageFormat::webp);
  auto decoded = decode_image(Image::from_bytes(ImageFormat::webp, bytes));
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ((*decoded)->frames[0].bgra, (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 128}));
}
#endif

// The same two pixels as a lossless WebP file.
const std::vector<uint8_t> two_pixels_webp = {
    0x52, 0x49, 0x46, 0x46, 0x20, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x4C, 0x13, 0x00, 0x00, 0x00,
    0x2F, 0x01, 0x00, 0x00, 0x10, 0x0F, 0x30, 0xFF, 0xFB, 0x1F, 0x0F, 0xFC, 0x0F, 0x07, 0x15, 0x88, 0xE8, 0x7F, 0x00, 0x00};

// A RIFF WebP file of the given chunks, each a four-letter code and its payload.
std::vector<uint8_t> riff_webp(std::initializer_list<std::pair<const char*, std::vector<uint8_t>>> chunks) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  for (const auto& [fourcc, payload] : chunks) {
    out.insert(out.end(), fourcc, fourcc + 4);
    const uint32_t n = static_cast<uint32_t>(payload.size());
    out.insert(out.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), 0});
    out.insert(out.end(), payload.begin(), payload.end());
    if (n % 2) out.push_back(0);
  }
  put_le32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

// The header of a lossless picture of `width` x `height`, without its pixels.
std::vector<uint8_t> vp8l_header(uint32_t width, uint32_t height, bool alpha) {
  const uint32_t bits = (width - 1) | (height - 1) << 14 | uint32_t{alpha} << 28;
  return {0x2F, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 24)};
}

// An extended file's header: flags, then the canvas's sides less one in three bytes each.
std::vector<uint8_t> vp8x_header(uint8_t flags, uint32_t width, uint32_t height) {
  return {flags, 0, 0, 0, static_cast<uint8_t>(width - 1), static_cast<uint8_t>((width - 1) >> 8),
          static_cast<uint8_t>((width - 1) >> 16), static_cast<uint8_t>(height - 1), static_cast<uint8_t>((height - 1) >> 8),
          static_cast<uint8_t>((height - 1) >> 16)};
}

TEST(Images, TheBytesChooseTheDecoderWhateverTheFormatNamed) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="1"/>)";
  struct Case {
    const char* name;
    ImageFormat named;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"a BMP named SVG", ImageFormat::svg, encode("bmp", 2, 1, two_pixels)},
      {"a PNG named WebP", ImageFormat::webp, encode("png", 2, 1, two_pixels)},
      {"SVG named PNG", ImageFormat::png, std::vector<uint8_t>(svg.begin(), svg.end())},
      {"SVG named WebP", ImageFormat::webp, std::vector<uint8_t>(svg.begin(), svg.end())},
#ifndef _WIN32
      {"a WebP named GIF", ImageFormat::gif, two_pixels_webp},
      {"a WebP named SVG", ImageFormat::svg, two_pixels_webp},
#endif
  };
  for (const Case& c : cases) {
    auto decoded = decode_image(Image::from_bytes(c.named, c.bytes));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().to_string();
    EXPECT_EQ((*decoded)->size(), (SizeI{2, 1})) << c.name;
  }
}

TEST(Images, WebpFileDecodesWithTheBuildsOwnDecoder) {
  auto decoded = decode_image(Image::from_bytes(ImageFormat::webp, two_pixels_webp));
#ifdef _WIN32
  // The Windows build has no WebP decoder of its own: without the platform's, a clear error. The
  // Windows layer's tests decode through its decoder.
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().to_string(), "no WebP decoder: the platform has not set one");
#else
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ((*decoded)->frames[0].bgra, (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 128}));
#endif
}

TEST(Images, WebpGoesToThePlatformDecoderWhileOneIsSet) {
  static std::atomic<int> calls{0};
  set_platform_image_decoder([](const Image& image, int64_t) -> Result<std::shared_ptr<RenderImage>> {
    ++calls;
    auto out = std::make_shared<RenderImage>();
    out->id = image.id;
    out->frames.push_back(ImageFrame{{1, 1}, {1, 2, 3, 4}, {}});
    return out;
  });
  auto webp = decode_image(Image::from_bytes(ImageFormat::webp, two_pixels_webp));
  auto png = decode_image(Image::from_bytes(ImageFormat::png, encode("png", 2, 1, two_pixels)));
  set_platform_image_decoder(nullptr);
  ASSERT_TRUE(webp) << webp.error().to_string();
  EXPECT_EQ((*webp)->frames[0].bgra, (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_TRUE(png) << png.error().to_string();
  EXPECT_EQ((*png)->size(), (SizeI{2, 1}));  // other formats keep the framework's decoders
  EXPECT_EQ(calls.load(), 1);
  // Unset again: back to the build's own answer.
  auto after = decode_image(Image::from_bytes(ImageFormat::webp, two_pixels_webp));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_NE(after.has_value() ? (*after)->size() : SizeI{}, (SizeI{1, 1}));
}

TEST(Images, SvgImagesRenderAtTheirOwnSize) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"><rect width="4" height="2" fill="#00f"/></svg>)";
  auto decoded = decode_image(Image::from_bytes(ImageFormat::svg, std::vector<uint8_t>(svg.begin(), svg.end())));
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ((*decoded)->size(), (SizeI{4, 2}));
  EXPECT_EQ((*decoded)->frames[0].bgra[0], 255);  // blue first
}

// A JPEG whose first segment after the start is a frame header of 16 x 16 grey pixels under
// `marker`, with samples of `precision` bits, then the end.
std::vector<uint8_t> jpeg_frame_of(uint8_t marker, uint8_t precision = 8) {
  return {0xFF, 0xD8, 0xFF, marker, 0, 11, precision, 0, 16, 0, 16, 1, 1, 0x11, 0, 0xFF, 0xD9};
}

// A BMP of one pixel with an info header of `header` bytes, `depth` bits a pixel and `compression`,
// its pixels right after the header; a header of 56 bytes holds the masks of 32-bit pixels.
std::vector<uint8_t> bmp_of(uint32_t header, uint16_t depth, uint32_t compression) {
  std::vector<uint8_t> out(14 + header + 4, 0);
  out[0] = 'B', out[1] = 'M';
  put_le32(out, 2, static_cast<uint32_t>(out.size()));
  put_le32(out, 10, 14 + header);
  put_le32(out, 14, header);
  put_le32(out, 18, 1);
  put_le32(out, 22, 1);
  out[26] = 1;
  out[28] = static_cast<uint8_t>(depth), out[29] = static_cast<uint8_t>(depth >> 8);
  put_le32(out, 30, compression);
  if (header >= 56) {
    put_le32(out, 54, 0x00FF0000), put_le32(out, 58, 0x0000FF00), put_le32(out, 62, 0x000000FF), put_le32(out, 66, 0xFF000000);
  }
  return out;
}

TEST(Images, CorruptFilesGiveErrors) {
  auto png = encode("png", 2, 1, two_pixels);
  // A picture's scan of some 1,400 bytes cut short: in its coded data, and after a byte 0xFF.
  std::vector<uint8_t> stripes(32 * 32 * 4);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<uint8_t>(i * 7);
  const auto jpeg = encode("jpg", 32, 32, stripes);
  const std::vector<uint8_t> jpeg_cut_in_its_scan(jpeg.begin(), jpeg.end() - 700);
  std::vector<uint8_t> jpeg_cut_after_0xff = jpeg_cut_in_its_scan;
  jpeg_cut_after_0xff.push_back(0xFF);
  std::vector<uint8_t> jpeg_without_its_end = jpeg_frame_of(0xC0);
  jpeg_without_its_end.resize(jpeg_without_its_end.size() - 2);
  std::vector<uint8_t> stray_byte_before_the_frame = jpeg_frame_of(0xC0);
  stray_byte_before_the_frame.insert(stray_byte_before_the_frame.begin() + 2, 0x00);
  auto png_with_colour_type = [&](uint8_t type) {
    auto out = png;
    out[25] = type;
    return out;
  };
  const std::vector<uint8_t> table_of_472_codes = {0xFF, 0xC4, 0x00, 0x13, 0x01, 0xFF, 0xD9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> jpeg_table_of_472_codes = {0xFF, 0xD8}, table_after_a_comment = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02, 0x00, 0x17, 0xFF};
  for (auto* jpeg : {&jpeg_table_of_472_codes, &table_after_a_comment}) {
    jpeg->insert(jpeg->end(), table_of_472_codes.begin(), table_of_472_codes.end());
    jpeg->insert(jpeg->end(), {0xFF, 0xD9});
  }
  // A scan that names 255 components, each with its tables, in a grey picture.
  std::vector<uint8_t> scan_of_255_components = jpeg_of_scans(16, 16, false, {});
  {
    std::vector<uint8_t> scan = {0xFF, 0xDA, 0x02, 0x04, 0xFF};
    for (int i = 0; i < 255; ++i) scan.insert(scan.end(), {1, 0x00});
    scan.insert(scan.end(), {0, 63, 0, 0x00});
    scan_of_255_components.insert(scan_of_255_components.end() - 2, scan.begin(), scan.end());
  }
  // A frame of height 0, the height given in a number-of-lines segment after it.
  const std::vector<uint8_t> height_after_the_scan = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 16, 1, 1, 0x11, 0,
                                                      0xFF, 0xDC, 0, 4, 0, 16, 0xFF, 0xD9};
  std::vector<uint8_t> jpeg_cut_after_a_markers_ff = jpeg_frame_of(0xC0);
  jpeg_cut_after_a_markers_ff.pop_back();
  const auto bmp = encode("bmp", 2, 1, two_pixels);
  std::vector<uint8_t> webp_of_corrupt_data = two_pixels_webp;
  for (size_t at = 25; at < 36; ++at) webp_of_corrupt_data[at] = 0xFF;
  struct Case {
    const char* name;
    ImageFormat format;
    std::vector<uint8_t> bytes;
    const char* error = nullptr;
  } cases[] = {
      {"empty", ImageFormat::png, {}},
      // Each refused for what it is, in its format's words; a file cut short says so.
      {"48-bit BMP pixels", ImageFormat::bmp, bmp_of(40, 48, 0), "unreadable BMP: 48-bit pixels are not supported"},
      {"64-bit BMP pixels", ImageFormat::bmp, bmp_of(40, 64, 0), "unreadable BMP: 64-bit pixels are not supported"},
      {"65535-bit BMP pixels", ImageFormat::bmp, bmp_of(40, 65535, 0), "unreadable BMP: 65535-bit pixels are not supported"},
      {"a BMP cut inside its info header", ImageFormat::bmp, std::vector<uint8_t>(bmp.begin(), bmp.begin() + 30),
       "unreadable BMP: the file ends inside its header"},
      {"a BMP cut inside its file header", ImageFormat::bmp, {'B', 'M', 0x3A, 0}, "unreadable BMP: the file ends inside its header"},
      {"a scan of 255 components", ImageFormat::jpeg, scan_of_255_components,
       "unreadable JPEG: a scan of no components, or of more than 4 or than its frame has"},
      {"a height after the first scan", ImageFormat::jpeg, height_after_the_scan,
       "unreadable JPEG: a height defined after the first scan is not supported"},
      {"a JPEG cut after its start's 0xFF", ImageFormat::jpeg, {0xFF, 0xD8, 0xFF}, "unreadable JPEG: the file ends inside a marker"},
      {"a JPEG cut after a marker's 0xFF", ImageFormat::jpeg, jpeg_cut_after_a_markers_ff, "unreadable JPEG: the file ends inside a marker"},
      {"a GIF cut inside its screen descriptor", ImageFormat::gif, {'G', 'I', 'F', '8', '9', 'a', 16, 0},
       "unreadable GIF: the file ends inside its header"},
      {"a WebP cut inside its headers", ImageFormat::webp, std::vector<uint8_t>(two_pixels_webp.begin(), two_pixels_webp.begin() + 24),
       "unreadable WebP: the file ends inside its headers"},
#ifndef _WIN32
      {"a WebP cut inside its picture", ImageFormat::webp, std::vector<uint8_t>(two_pixels_webp.begin(), two_pixels_webp.begin() + 30),
       "unreadable WebP: the file ends inside its picture"},
      {"a WebP of corrupt data", ImageFormat::webp, webp_of_corrupt_data, "unreadable WebP: its picture's data is corrupt"},
#endif
      // The bytes choose the decoder: bytes of no signature are refused in the words of the format
      // they were named, and a refusal quotes no raw bytes.
      {"noise named WebP", ImageFormat::webp, std::vector<uint8_t>(64, 0x5A), "unreadable WebP: the file does not begin with a RIFF WebP header"},
      {"binary named SVG", ImageFormat::svg, {0x00, '<', 0xC3, 0x28, 0xFF, ' ', '/', '>'},
       "not an SVG document: the first element is <\\xC3(\\xFF>"},
      {"truncated png", ImageFormat::png, std::vector<uint8_t>(png.begin(), png.begin() + 40)},
      {"noise as png", ImageFormat::png, std::vector<uint8_t>(64, 0x5A), "unreadable PNG: the file does not begin with the PNG signature"},
      {"noise as gif", ImageFormat::gif, std::vector<uint8_t>(64, 0x5A),
       "unreadable GIF: the file does not begin with a GIF signature and version"},
      {"noise as jpeg", ImageFormat::jpeg, {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, "unreadable JPEG: a segment runs past the end of the file"},
      {"noise as webp", ImageFormat::webp, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 1, 2},
       "unreadable WebP: the file ends inside its headers"},
      {"broken svg", ImageFormat::svg, {'<', 's', 'v', 'g'}},
      {"tiff", ImageFormat::tiff, {'I', 'I', 0x2A, 0}},
      // Huffman tables the JPEG decoder would build past its arrays: 472 codes where 256 fit, and 3
      // codes of one bit.
      {"a table of 472 codes", ImageFormat::jpeg, jpeg_table_of_472_codes, "unreadable JPEG: a Huffman table of 472 codes"},
      {"the same bytes named a png", ImageFormat::png, jpeg_table_of_472_codes, "unreadable JPEG: a Huffman table of 472 codes"},
      {"a table after a comment and stray bytes", ImageFormat::jpeg, table_after_a_comment,
       "unreadable JPEG: a Huffman table of 472 codes"},
      // A table's counts past the end of its segment, which the decoder reads on into what follows
      // (found by a fuzzer).
      {"counts past a table's segment", ImageFormat::jpeg, {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0xD9},
       "unreadable JPEG: a Huffman table of 727 codes"},
      {"three codes of one bit", ImageFormat::jpeg,
       {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x17, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0xFF, 0xD9},
       "unreadable JPEG: a Huffman table's code lengths form no code"},
      // Codings the decoder does not read, refused at the header by name.
      {"12-bit samples", ImageFormat::jpeg, jpeg_frame_of(0xC1, 12), "unreadable JPEG: 12-bit samples are not supported"},
      {"lossless", ImageFormat::jpeg, jpeg_frame_of(0xC3), "unreadable JPEG: lossless mode is not supported"},
      {"hierarchical", ImageFormat::jpeg, jpeg_frame_of(0xDE), "unreadable JPEG: hierarchical mode is not supported"},
      {"a differential frame", ImageFormat::jpeg, jpeg_frame_of(0xC5), "unreadable JPEG: hierarchical mode is not supported"},
      {"arithmetic-coded", ImageFormat::jpeg, jpeg_frame_of(0xC9), "unreadable JPEG: arithmetic coding is not supported"},
      {"cut inside its scan", ImageFormat::jpeg, jpeg_cut_in_its_scan, "unreadable JPEG: the file ends inside its scan data"},
      {"cut after a byte 0xFF of its scan", ImageFormat::jpeg, jpeg_cut_after_0xff, "unreadable JPEG: the file ends inside its scan data"},
      {"no end-of-image marker", ImageFormat::jpeg, jpeg_without_its_end, "unreadable JPEG: the file ends before its end-of-image marker"},
      {"a stray byte before its frame", ImageFormat::jpeg, stray_byte_before_the_frame,
       "unreadable JPEG: a byte that is not a marker where a marker belongs"},
      {"a PNG of colour type 5", ImageFormat::png, png_with_colour_type(5),
       "unreadable PNG: colour type 5 of 8-bit samples, which the format does not define"},
      {"bit fields in a 56-byte header", ImageFormat::bmp, bmp_of(56, 32, 3), "unreadable BMP: bit fields in a 56-byte header are not supported"},
      {"a BMP without its palette", ImageFormat::bmp, bmp_of(40, 8, 0), "unreadable BMP: its 8-bit pixels index a colour table the file does not hold"},
      {"a header of 64 bytes", ImageFormat::bmp, bmp_of(64, 24, 0), "unreadable BMP: a header of 64 bytes is not supported"},
      // An empty data chunk first, then a chunk longer than the file (found by a fuzzer).
      {"png whose first data chunk is empty", ImageFormat::png,
       {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0x00, 0x79, 0x0b, 0xf5, 0x72, 0xb0, 0xb9, 0x3c, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42,
        0xc3, 0x6d, 0x50, 0x00, 0xd0, 0x51, 0x00, 0x00, 0x60, 0x82}},
  };
  for (auto& c : cases) {
    auto r = decode_image(Image::from_bytes(c.format, c.bytes));
    ASSERT_FALSE(r) << c.name;
    if (c.error) {
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(Images, EmptyDataChunksCarryNothing) {
  // Empty data chunks before and after the real data: the same picture.
  const auto png = encode("png", 2, 1, two_pixels);
  const std::vector<uint8_t> empty_data = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  auto data_at = std::search(png.begin(), png.end(), empty_data.begin() + 4, empty_data.begin() + 8) - 4;
  ASSERT_LT(data_at, png.end());
  std::vector<uint8_t> padded(png.begin(), data_at);
  padded.insert(padded.end(), empty_data.begin(), empty_data.end());
  padded.insert(padded.end(), data_at, png.end() - 12);
  padded.insert(padded.end(), empty_data.begin(), empty_data.end());
  padded.insert(padded.end(), png.end() - 12, png.end());
  auto plain = decode_image(Image::from_bytes(ImageFormat::png, png));
  auto decoded = decode_image(Image::from_bytes(ImageFormat::png, padded));
  ASSERT_TRUE(plain && decoded);
  ASSERT_EQ((*decoded)->frames.size(), 1u);
  EXPECT_EQ((*decoded)->frames[0].bgra, (*plain)->frames[0].bgra);
}

// A JPEG that declares `width` x `height` pixels in its frame header and holds nothing more.
std::vector<uint8_t> jpeg_header_of(uint16_t width, uint16_t height) {
  return {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
          static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0, 0xFF, 0xD9};
}

// A GIF of one frame of `w` x `h` at `x`, `y` on a screen of `screen_w` x `screen_h`, with a colour
// table of two colours; the frame's data is codes of 3 bits, by default a clear code, a pixel and
// the end.
std::vector<uint8_t> gif_with_frame(uint16_t screen_w, uint16_t screen_h, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                    std::vector<uint8_t> codes = {0x44, 0x01}) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  auto put = [&](uint16_t v) { out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  put(screen_w), put(screen_h);
  out.insert(out.end(), {0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, ','});
  put(x), put(y), put(w), put(h);
  out.insert(out.end(), {0, 2, static_cast<uint8_t>(codes.size())});
  out.insert(out.end(), codes.begin(), codes.end());
  out.insert(out.end(), {0, ';'});
  return out;
}

TEST(Images, HostileFilesAreRefusedFromTheirStructure) {
  // Files a server could send to stop a photo from coming, crash the program or hold a decoding
  // thread for minutes; each refused with the reason, before its pixels are decoded. Files just
  // inside each limit still decode.
  auto jpeg_with = [](std::initializer_list<uint8_t> after_start) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    out.insert(out.end(), after_start);
    return out;
  };
  // Application segments of the longest length, one after the other past the end of 256 KiB.
  std::vector<uint8_t> long_segments = jpeg_with({});
  long_segments.resize(256 * 1024);
  for (size_t at = 2; at + 4 <= long_segments.size(); at += 2 + 0xFFFF) {
    long_segments[at] = 0xFF, long_segments[at + 1] = 0xE1, long_segments[at + 2] = 0xFF, long_segments[at + 3] = 0xFF;
  }
  // The scans a progressive encoder writes for a grey picture: the DC coefficients, then the AC
  // ones in two bands, then each refined by a bit.
  const std::vector<JpegScan> progressive_script = {{0, 0, 0, 1}, {1, 5, 0, 2}, {6, 63, 0, 2}, {1, 63, 2, 1}, {0, 0, 1, 0}, {1, 63, 1, 0}};
  std::vector<JpegScan> full_bands(most_progressive_jpeg_passes, JpegScan{1, 63, 0, 0});
  full_bands.insert(full_bands.begin(), JpegScan{0, 0, 0, 0});
  std::vector<JpegScan> one_band_too_many = full_bands;
  one_band_too_many.push_back({1, 63, 0, 0});
  auto rle_bmp = encode("bmp", 2, 1, two_pixels);
  rle_bmp[30] = 1;  // compression: 8-bit runs
  // A frame header that ends the file, whole or one byte short.
  std::vector<uint8_t> header_at_the_end = jpeg_header_of(9000, 8000);
  header_at_the_end.resize(header_at_the_end.size() - 2);  // no end-of-image marker
  const std::vector<uint8_t> header_past_the_end(header_at_the_end.begin(), header_at_the_end.end() - 1);
  // A scan of component 2 in a picture of component 1 alone.
  std::vector<uint8_t> scan_of_a_missing_component = jpeg_of_scans(64, 64, false, {JpegScan{}});
  const uint8_t start_of_scan[] = {0xFF, 0xDA};
  std::search(scan_of_a_missing_component.begin(), scan_of_a_missing_component.end(), std::begin(start_of_scan), std::end(start_of_scan))[5] = 2;
  // A PNG header of 8192 x 4096 RGBA pixels, whose data could inflate to 255 MiB, and a data chunk
  // declared that long: 45 bytes.
  auto declared_data = encode("png", 1, 1, {0, 0, 0, 255});
  put_be32(declared_data, 16, 8192);
  put_be32(declared_data, 20, 4096);
  declared_data.resize(33);
  declared_data.insert(declared_data.end(), {0x0F, 0xF0, 0x00, 0x00, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x00, 0x00});
  // A picture's chunks without the end chunk, whole or one byte short.
  const auto png = encode("png", 2, 1, two_pixels);
  const std::vector<uint8_t> png_without_end(png.begin(), png.end() - 12);
  const std::vector<uint8_t> png_past_the_end(png.begin(), png.end() - 13);
  // A round of codes over a frame of one pixel, then a frame of the whole 3398 x 3398 screen whose
  // data is a clear code and the end: together the frames allow the codes.
  std::vector<uint8_t> round_before_a_big_frame = gif_of_chains(1, 1, 1, 3398, 3398);
  round_before_a_big_frame.pop_back();  // the trailer
  round_before_a_big_frame.insert(round_before_a_big_frame.end(),
                                  {',', 0, 0, 0, 0, 0x46, 0x0D, 0x46, 0x0D, 0, 8, 3, 0x00, 0x03, 0x02, 0, ';'});
  struct Case {
    const char* name;
    ImageFormat format;
    std::vector<uint8_t> bytes;
    std::string refusal;  // empty: decodes
  } cases[] = {
      // The decoder reads past the end of a file as zeros; a walk of the segments that trusted their
      // lengths read past the end of the buffer.
      {"a table's segment longer than the file", ImageFormat::jpeg, jpeg_with({0xFF, 0xC4, 0x01, 0xA2, 0x01, 0xFF, 0xD9}),
       "unreadable JPEG: a segment runs past the end of the file"},
      {"11 bytes, a segment of 16", ImageFormat::jpeg, jpeg_with({0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}),
       "unreadable JPEG: a segment runs past the end of the file"},
      {"cut inside a segment's length", ImageFormat::jpeg, jpeg_with({0xFF, 0xDB, 0x00}), "unreadable JPEG: a segment runs past the end of the file"},
      {"segments of 64 KiB past 256 KiB", ImageFormat::jpeg, long_segments, "unreadable JPEG: a segment runs past the end of the file"},
      {"named a PNG", ImageFormat::png, jpeg_with({0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}),
       "unreadable JPEG: a segment runs past the end of the file"},
      {"a segment of length 1", ImageFormat::jpeg, jpeg_with({0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xD9}), "unreadable JPEG: a segment of length 1"},
      {"a segment ending at the end of the file", ImageFormat::jpeg, header_at_the_end, "image of 9000x8000 pixels needs more memory than allowed"},
      {"a segment ending one byte past it", ImageFormat::jpeg, header_past_the_end, "unreadable JPEG: a segment runs past the end of the file"},
      // The decoder gives no reason of its own.
      {"a scan of a component the frame lacks", ImageFormat::jpeg, scan_of_a_missing_component,
       "unreadable JPEG: a scan names component 2, which its frame does not have"},
      // DC differences of -32767 in every block, summed past what an int holds (65,537 blocks), and
      // a DC value times a quantiser of 16 bits or its bit position past it sooner: 141 to 205
      // bytes, decoded to whatever grey the wrapped values make (the sanitizer builds stop at a sum
      // that does not wrap).
      {"DC values summed past an int, sequential", ImageFormat::jpeg, jpeg_of_scans(2048, 2056, false, {JpegScan{}}, true, 15), ""},
      {"DC values summed past an int, progressive", ImageFormat::jpeg, jpeg_of_scans(2048, 2056, true, {JpegScan{0, 0, 0, 0}}, true, 15), ""},
      {"a DC value times a quantiser of 65535", ImageFormat::jpeg, jpeg_of_scans(16, 8, false, {JpegScan{}}, true, 15, 65535), ""},
      {"a DC value shifted to bit 13", ImageFormat::jpeg, jpeg_of_scans(128, 8, true, {JpegScan{0, 0, 0, 13}}, true, 15), ""},
      // Every scan is decoded over the whole picture, data or none.
      {"a sequential JPEG of 2000 scans", ImageFormat::jpeg, jpeg_of_scans(64, 64, false, std::vector<JpegScan>(2000)),
       "unreadable JPEG: a component coded in more than one scan of a sequential file"},
      {"a sequential JPEG of 1 scan", ImageFormat::jpeg, jpeg_of_scans(64, 64, false, {JpegScan{}}), ""},
      {"a progressive JPEG of 33 scans", ImageFormat::jpeg, jpeg_of_scans(64, 64, true, std::vector<JpegScan>(most_jpeg_scans + 1, JpegScan{0, 0, 0, 0})),
       fmt::format("unreadable JPEG: {} scans, far more than encoders write", most_jpeg_scans + 1)},
      {"a progressive JPEG of 32 scans", ImageFormat::jpeg, jpeg_of_scans(64, 64, true, std::vector<JpegScan>(most_jpeg_scans, JpegScan{0, 0, 0, 0})), ""},
      {"a progressive encoder's scans", ImageFormat::jpeg, jpeg_of_scans(64, 64, true, progressive_script), ""},
      {"every coefficient decoded as often as allowed", ImageFormat::jpeg, jpeg_of_scans(64, 64, true, full_bands), ""},
      // Work counted over the scans and components: colour at the full resolution, every coefficient
      // decoded as often as allowed. 3250 x 3250 pixels are 213 million coefficients' work, 3350 x
      // 3350 pixels 225 million (both fit in memory). The blocks end at once, so the one let through
      // decodes fast.
      {"a progressive colour JPEG of the most work allowed", ImageFormat::jpeg, jpeg_of_scans(3250, 3250, true, full_bands, true, 0, 1, 3), ""},
      {"and of a little more", ImageFormat::jpeg, jpeg_of_scans(3350, 3350, true, full_bands, true, 0, 1, 3),
       "JPEG of 3350x3350 pixels needs more work to decode than allowed"},
      {"a progressive grey JPEG that fits in memory", ImageFormat::jpeg, jpeg_of_scans(6100, 6100, true, full_bands, true),
       "JPEG of 6100x6100 pixels needs more work to decode than allowed"},
      // A scan's visit of every block counts, its band or not.
      {"a progressive colour JPEG of 32 scans of DC", ImageFormat::jpeg,
       jpeg_of_scans(3000, 3000, true, std::vector<JpegScan>(most_jpeg_scans, JpegScan{0, 0, 0, 0}), true, 0, 1, 3),
       "JPEG of 3000x3000 pixels needs more work to decode than allowed"},
      {"and once more", ImageFormat::jpeg, jpeg_of_scans(64, 64, true, one_band_too_many),
       fmt::format("unreadable JPEG: its scans decode a component's coefficients {} times over, far more than encoders write",
                   most_progressive_jpeg_passes + 1)},
      // The decoder walks every code's chain of pixels, inside the frame or not. Each round of the
      // table stands for 1 + 2 + ... + 3839 pixels as it fills, then 4096 codes of 3839: 23,095,424.
      // Codes are read only until they pass what the frames could allow, here 2 × 1 + 4096 with
      // nothing after them: 1 + 2 + ... + 91 = 4,186.
      {"a GIF of one pixel and 23 rounds of codes", ImageFormat::gif, gif_of_chains(1, 1, 1 << 18),
       "unreadable GIF: its codes stand for at least 4186 pixels, far more than its frames' 1"},
      {"the same codes named a PNG", ImageFormat::png, gif_of_chains(1, 1, 1 << 18),
       "unreadable GIF: its codes stand for at least 4186 pixels, far more than its frames' 1"},
      {"a round for a picture of 3397 x 3398", ImageFormat::gif, gif_of_chains(3397, 3398, 1),
       "unreadable GIF: its codes stand for at least 23095424 pixels, far more than its frames' 11543006"},
      {"a round before a frame that allows it", ImageFormat::gif, round_before_a_big_frame, ""},
      {"a round for a picture of 3398 x 3398", ImageFormat::gif, gif_of_chains(3398, 3398, 1), ""},
      // The frame's pixels, not the screen's.
      {"a round for a frame of 3397 x 3398 on a screen of 3398 x 3398", ImageFormat::gif, gif_of_chains(3397, 3398, 1, 3398, 3398),
       "unreadable GIF: its codes stand for at least 23095424 pixels, far more than its frames' 11543006"},
      {"no frames", ImageFormat::gif, gif_of(2, 2, 0), "unreadable GIF: the file holds no frame"},
      // 4200 x 4200 pixels the decoder would clear before reading the first code.
      {"a first code that is no clear code", ImageFormat::gif, gif_with_frame(4200, 4200, 0, 0, 1, 1, {0x28, 0x00}),
       "unreadable GIF: a frame's data does not start with a clear code"},
      {"a first code past the table", ImageFormat::gif, gif_with_frame(4200, 4200, 0, 0, 1, 1, {0x07}),
       "unreadable GIF: a frame's data names a code its table does not hold yet"},
      {"an RLE BMP", ImageFormat::bmp, rle_bmp, "unsupported BMP: its pixels are run-length coded"},
      // 64 x 64 pixels need 16 KiB of rows; its data inflates to 1 GiB.
      {"an inflation bomb", ImageFormat::png, png_of_zeros(PngZeros{.width = 64, .height = 64, .inflated = 1ull << 30}),
       "unreadable PNG: its data inflates to more than its 64x64 pixels need"},
      {"a few bytes more than its rows", ImageFormat::png, png_of_zeros(PngZeros{.width = 64, .height = 64, .inflated = 64 * 257 + 100}), ""},
      // Its header is the second chunk, after a `CgBI` chunk: 1 x 1 pixels, 64 MiB of data.
      {"an inflation bomb after a CgBI chunk", ImageFormat::png,
       png_of_zeros(PngZeros{.width = 1, .height = 1, .inflated = 64ull << 20, .cgbi = true}),
       "unreadable PNG: its data inflates to more than its 1x1 pixels need"},
      {"a CgBI picture", ImageFormat::png, png_of_zeros(PngZeros{.width = 64, .height = 64, .cgbi = true}), ""},
      // Frames of 131,076 bytes, each held apart in 33 pages: 263.5 MiB, though 255.8 MiB of pixels
      // and records fit.
      {"2044 frames of 99 x 331", ImageFormat::gif, gif_of(99, 331, 2044),
       "animated image of 2044 frames of 99x331 pixels needs more memory than allowed"},
      // The decoder would make room for the declared data before finding it is not there.
      {"a data chunk of 255 MiB in 45 bytes", ImageFormat::png, declared_data, "unreadable PNG: a chunk runs past the end of the file"},
      {"chunks ending at the end of the file", ImageFormat::png, png_without_end, "unreadable PNG: the file ends before its end chunk"},
      {"a chunk ending one byte past it", ImageFormat::png, png_past_the_end, "unreadable PNG: a chunk runs past the end of the file"},
#ifndef _WIN32
      {"an animated WebP", ImageFormat::webp,
       riff_webp({{"VP8X", vp8x_header(0x02, 2, 1)}, {"ANIM", std::vector<uint8_t>(6)}, {"ANMF", std::vector<uint8_t>(16)}}),
       "unsupported WebP: animated images are not decoded"},
#endif
  };
  for (const Case& c : cases) {
    auto decoded = decode_image(Image::from_bytes(c.format, c.bytes));
    if (c.refusal.empty()) {
      EXPECT_TRUE(decoded) << c.name << ": " << decoded.error().to_string();
      continue;
    }
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().to_string(), c.refusal) << c.name;
  }
}

TEST(Images, OversizedImagesAreRefusedBeforeDecoding) {
  // Headers that claim what the files do not hold: a refusal reads them alone, and says what the
  // picture's size is.
  auto png_of_size = [](uint32_t width, uint32_t height) {
    auto png = encode("png", 1, 1, {0, 0, 0, 255});
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    return png;
  };
  auto bmp_of_size = [](int32_t width, int32_t height) {
    auto bmp = encode("bmp", 1, 1, {0, 0, 0, 255});
    std::memcpy(bmp.data() + 18, &width, 4);
    std::memcpy(bmp.data() + 22, &height, 4);
    return bmp;
  };
  auto text = [](std::string svg) { return std::vector<uint8_t>(svg.begin(), svg.end()); };
  struct Case {
    const char* name;
    ImageFormat format;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"png of 16000 x 16000", ImageFormat::png, png_of_size(16000, 16000), "image of 16000x16000 pixels needs more memory than allowed"},
      {"bmp of 16000 x 16000", ImageFormat::bmp, bmp_of_size(16000, 16000), "image of 16000x16000 pixels needs more memory than allowed"},
      {"jpeg of 9000 x 8000", ImageFormat::jpeg, jpeg_header_of(9000, 8000), "image of 9000x8000 pixels needs more memory than allowed"},
      {"svg of 100000 x 100000", ImageFormat::svg, text(R"(<svg width="100000" height="100000"></svg>)"),
       "image of 100000x100000 pixels needs more memory than allowed"},
      // Past the decoder's own side limit, which must not answer first with a reason of its own.
      {"png of 20000 x 20000", ImageFormat::png, png_of_size(20000, 20000), "image of 20000x20000 pixels needs more memory than allowed"},
      {"png of the largest sides a header holds", ImageFormat::png, png_of_size(0xFFFFFFFF, 0xFFFFFFFF),
       "image of 4294967295x4294967295 pixels needs more memory than allowed"},
      {"jpeg of 20000 x 20000", ImageFormat::jpeg, jpeg_header_of(20000, 20000), "image of 20000x20000 pixels needs more memory than allowed"},
      {"jpeg of 65535 x 65535", ImageFormat::jpeg, jpeg_header_of(65535, 65535), "image of 65535x65535 pixels needs more memory than allowed"},
      {"bmp of 100000 x 100000, top down", ImageFormat::bmp, bmp_of_size(100000, -100000),
       "image of 100000x100000 pixels needs more memory than allowed"},
      {"gif of 20000 x 20000", ImageFormat::gif, gif_of(20000, 20000, 1), "image of 20000x20000 pixels needs more memory than allowed"},
      // Few pixels, but a side longer than a texture may be.
      {"png of 20000 x 10", ImageFormat::png, png_of_size(20000, 10), "image of 20000x10 pixels is larger than allowed"},
      {"jpeg of 10 x 20000", ImageFormat::jpeg, jpeg_header_of(10, 20000), "image of 10x20000 pixels is larger than allowed"},
#ifndef _WIN32
      // Decoded whole beside the frame: 512 MiB, though its header is all there is.
      {"lossless webp of 8192 x 8192", ImageFormat::webp, riff_webp({{"VP8L", vp8l_header(8192, 8192, false)}}),
       "image of 8192x8192 pixels needs more memory than allowed"},
#endif
  };
  for (const Case& c : cases) {
    auto r = decode_image(Image::from_bytes(c.format, c.bytes));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
  }

  EXPECT_FALSE(check_image_size(0, 10));
  EXPECT_TRUE(check_image_size(max_image_side, max_image_pixels / max_image_side));
  EXPECT_FALSE(check_image_size(max_image_side, max_image_pixels / max_image_side + 1));
  EXPECT_FALSE(check_image_size(max_image_side + 1, 1));
  EXPECT_TRUE(check_image_size(64, 64, 64 * 64 * 4));
  EXPECT_FALSE(check_image_size(64, 64, 64 * 64 * 4 - 1));
}

TEST(Images, AJpegIsRefusedForItsMemoryFromItsFrameHeader) {
  // Frame headers of 512 x 512 pixels followed by a marker the decoder refuses. Each budget holds
  // the colour planes (and a progressive file's coefficients) but not the frame too: a decoder
  // handed the file would decode every scan into its planes before it found no room for the frame,
  // and here fails on the marker first. With room for all, the file reaches the decoder.
  constexpr int64_t mib = 1024 * 1024;
  auto jpeg = [](uint8_t frame, std::vector<uint8_t> components) {
    const uint8_t count = static_cast<uint8_t>(components.size() / 3);
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, frame, 0, static_cast<uint8_t>(8 + 3 * count), 8, 2, 0, 2, 0, count};
    // Byte by byte: g++ 12 takes an insert after a header of known size for a write past it.
    for (uint8_t byte : components) out.push_back(byte);
    for (uint8_t byte : {0xFF, 0x01, 0xFF, 0xD9}) out.push_back(byte);
    return out;
  };
  // Each component: its id, its blocks across and down in a unit, its quantisation table.
  const std::vector<uint8_t> full_chroma = {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}, halved_chroma = {1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t planes_fit;  // MiB of planes, and the frame's 1 MiB not beside them
  } cases[] = {
      {"grey", jpeg(0xC0, {1, 0x11, 0}), mib + mib / 8},                                         // 1/4
      {"colour, full chroma", jpeg(0xC0, full_chroma), 3 * mib / 2},                             // 3/4
      {"colour, chroma halved", jpeg(0xC0, halved_chroma), 5 * mib / 4},                         // 3/8
      {"CMYK", jpeg(0xC0, {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0}), 3 * mib / 2},        // 1
      {"progressive, chroma halved", jpeg(0xC2, halved_chroma), 5 * mib / 4},                    // 3/8 and 6/8
      {"progressive CMYK", jpeg(0xC2, {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0}), 7 * mib / 2},  // 1 and 2
  };
  for (const Case& c : cases) {
    const Image image = Image::from_bytes(ImageFormat::jpeg, c.bytes);
    auto refused = decode_image(image, c.planes_fit);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().to_string(), "image of 512x512 pixels needs more memory than allowed") << c.name;
    auto handed_on = decode_image(image, 6 * mib);
    ASSERT_FALSE(handed_on) << c.name;
    EXPECT_EQ(handed_on.error().to_string(), "unreadable JPEG: a marker of a kind that is not supported") << c.name;
  }
}

// The most memory the process has held so far, where the system says (Linux); 0 elsewhere.
int64_t peak_resident_bytes() {
#ifdef __linux__
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return int64_t{usage.ru_maxrss} * 1024;
#else
  return 0;
#endif
}

TEST(Images, AGifBombIsRefusedBeforeItsFramesAreDecoded) {
  // 4096 × 4096 is 64 MiB a frame: eight frames, with the decoder's own 144 MiB, are far past the
  // budget, though the file is 200 bytes.
  int64_t peak_before = peak_resident_bytes();
  auto bomb = decode_image(Image::from_bytes(ImageFormat::gif, gif_of(4096, 4096, 8)));
  EXPECT_LT(peak_resident_bytes() - peak_before, 64LL * 1024 * 1024) << "the frames were decoded before the refusal";
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().to_string(), "animated image of 8 frames of 4096x4096 pixels needs more memory than allowed");
  auto wide = decode_image(Image::from_bytes(ImageFormat::gif, gif_of(16384, 4096, 3)));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().to_string(), "animated image of 3 frames of 16384x4096 pixels needs more memory than allowed");
  // Graphic control blocks of 3 bytes: to a reader that takes them for sub-blocks, the frames are
  // hidden in them. 2,048 × 2,048 × 100 frames is 1.6 GB decoded.
  peak_before = peak_resident_bytes();
  auto hidden = decode_image(Image::from_bytes(ImageFormat::gif, gif_of(2048, 2048, 100, 3)));
  EXPECT_LT(peak_resident_bytes() - peak_before, 64LL * 1024 * 1024) << "the frames were decoded before the refusal";
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().to_string(), "animated image of 100 frames of 2048x2048 pixels needs more memory than allowed");

  // A million frames of one pixel took 68 MiB: each frame's record and its pixels' heap block (32
  // bytes at least) count, not only its 4 bytes of pixels.
  const int64_t frames = 1000, frame_bytes = sizeof(ImageFrame) + 32;
  auto many = decode_image(Image::from_bytes(ImageFormat::gif, gif_of(1, 1, frames)), 9 + frames * frame_bytes - 1);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().to_string(), "animated image of 1000 frames of 1x1 pixels needs more memory than allowed");

  auto small = decode_image(Image::from_bytes(ImageFormat::gif, gif_of(2, 2, 3)));
  ASSERT_TRUE(small) << small.error().to_string();
  EXPECT_EQ((*small)->frames.size(), 3u);
  EXPECT_EQ((*small)->frames[2].delay, std::chrono::milliseconds(100));
}

TEST(Images, GifFramesAreCountedFromTheBlocks) {
  auto three = gif_of(2, 2, 3);
  auto no_trailer = three;
  no_trailer.pop_back();
  auto cut_in_a_frame = std::vector<uint8_t>(three.begin(), three.end() - 10);
  auto local_table = gif_of(2, 2, 0);
  local_table.pop_back();
  const uint8_t frame_with_table[] = {',', 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                      2, 2, 'D', 1, 0, ';'};
  local_table.insert(local_table.end(), std::begin(frame_with_table), std::end(frame_with_table));
  // The third frame's first code (7) is past the table: the decoder keeps the two before it.
  auto third_refused = three;
  *std::find(third_refused.rbegin(), third_refused.rend(), 'D') = 0x07;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<int64_t> frames;
    std::string refusal = "";  // where the decoder stops reading the file
  } cases[] = {
      {"three frames", three, 3},
      {"no trailer", no_trailer, 3},
      // The decoder reads on past the end as zeros: a frame of one pixel.
      {"cut inside the last frame", cut_in_a_frame, 3},
      {"graphic control blocks of 3 bytes", gif_of(2, 2, 3, 3), 3},
      {"graphic control blocks of 0 bytes", gif_of(2, 2, 2, 0), 2},
      {"graphic control blocks of 9 bytes", gif_of(2, 2, 4, 9), 4},
      {"a frame with its own colour table", local_table, 1},
      {"no frames", gif_of(2, 2, 0), 0},
      {"a third frame's code past the table", third_refused, 2, "a frame's data names a code its table does not hold yet"},
      // A frame's rectangle inside its screen up to the screen's last column and row, or one past.
      {"a frame in the bottom right of its screen", gif_with_frame(5, 4, 2, 1, 3, 3), 1},
      {"a frame a column past its screen", gif_with_frame(5, 4, 3, 1, 3, 3), 0, "a frame of 3x3 pixels at 3,1 reaches past its screen of 5x4"},
      {"a frame a row past its screen", gif_with_frame(5, 4, 2, 2, 3, 3), 0, "a frame of 3x3 pixels at 2,2 reaches past its screen of 5x4"},
      {"a frame wider than its screen", gif_with_frame(5, 4, 0, 0, 6, 1), 0, "a frame of 6x1 pixels at 0,0 reaches past its screen of 5x4"},
      {"shorter than a header", {'G', 'I', 'F'}, std::nullopt},
      {"a stray byte before any frame", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x99}, 0,
       "a block of unknown kind (0x99) where a frame or an extension belongs"},
  };
  for (const Case& c : cases) {
    const std::optional<GifLayout> layout = read_gif_layout(c.bytes);
    EXPECT_EQ(layout.transform([](const GifLayout& l) { return l.frames; }), c.frames) << c.name;
    if (!layout) continue;
    EXPECT_EQ(layout->refusal, c.refusal) << c.name;
    auto decoded = decode_image(Image::from_bytes(ImageFormat::gif, c.bytes));
    if (*c.frames == 0) {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error().to_string(), "unreadable GIF: " + (c.refusal.empty() ? "the file holds no frame" : c.refusal)) << c.name;
      continue;
    }
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().to_string();
    EXPECT_EQ(static_cast<int64_t>((*decoded)->frames.size()), *c.frames) << c.name << ": the decoder reads another count";
    // Every frame the size of the screen, whatever the frame's own rectangle.
    EXPECT_EQ((*decoded)->size(), (SizeI{c.bytes[6], c.bytes[8]})) << c.name;
  }
}

TEST(Images, AGifFrameRestoredToTheOneTwoBefore) {
  // A screen of 2 × 1 in white and black. The first frame paints both pixels white; the second
  // paints the left one black and asks to be undone afterwards (disposal 3); the third paints the
  // right one black over the first frame restored.
  const std::vector<uint8_t> gif = {
      'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
      '!', 0xF9, 4, 0x00, 0, 0, 0, 0, ',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x04, 0x0A, 0,
      '!', 0xF9, 4, 0x0C, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,
      '!', 0xF9, 4, 0x00, 0, 0, 0, 0, ',', 1, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, ';'};
  auto decoded = decode_image(Image::from_bytes(ImageFormat::gif, gif));
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  ASSERT_EQ((*decoded)->frames.size(), 3u);
  const std::vector<uint8_t> white = {255, 255, 255, 255}, black = {0, 0, 0, 255};
  auto pixel = [&](size_t frame, size_t x) {
    const auto& bgra = (*decoded)->frames[frame].bgra;
    return std::vector<uint8_t>(bgra.begin() + x * 4, bgra.begin() + x * 4 + 4);
  };
  EXPECT_EQ(pixel(0, 0), white);
  EXPECT_EQ(pixel(1, 0), black);
  EXPECT_EQ(pixel(2, 0), white) << "the left pixel is the first frame's again";
  EXPECT_EQ(pixel(2, 1), black);
}

TEST(Images, DecodingStaysWithinTheMemoryOfOneImage) {
  auto text = [](std::string svg) { return std::vector<uint8_t>(svg.begin(), svg.end()); };
  std::string many_shapes = R"(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024">)";
  for (int i = 0; i < 200; ++i) many_shapes += R"(<rect width="1024" height="1024" fill="#123456"/>)";
  many_shapes += "</svg>";
  // One shape, but each of its 100 segments is a band over the whole picture.
  std::string wide_stroke = R"(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024"><polyline fill="none" )"
                            R"(stroke="#000" stroke-width="5000" points=")";
  for (int i = 0; i < 100; ++i) wide_stroke += fmt::format("{} {} ", i * 10, i % 2 * 1024);
  wide_stroke += R"("/></svg>)";

  struct Case {
    const char* name;
    ImageFormat format;
    std::vector<uint8_t> bytes;
    const char* error;  // none: decodes
  } cases[] = {
      // 512 MiB of 16-bit samples, inflated in one piece and then converted.
      {"16-bit png of 8192 x 8192", ImageFormat::png, png_of_zeros(8192, 8192),
       "image of 8192x8192 pixels needs more memory than allowed"},
      // 64 MiB of BGRA, but the decoder holds 128 MiB of rows and 128 MiB of samples on the way.
      {"16-bit png of 4096 x 4096", ImageFormat::png, png_of_zeros(4096, 4096),
       "image of 4096x4096 pixels needs more memory than allowed"},
      {"16-bit png of 2048 x 2048", ImageFormat::png, png_of_zeros(2048, 2048), nullptr},
      // 2 GiB of rasteriser buffers.
      {"svg of 8192 x 8192", ImageFormat::svg,
       text(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8192" height="8192"><rect width="10" height="10"/></svg>)"),
       "image of 8192x8192 pixels needs more memory than allowed"},
      {"svg 1e30 points wide", ImageFormat::svg, text(R"(<svg width="1e30pt" height="1"/>)"),
       "image of 2147483647x1 pixels needs more memory than allowed"},
      {"svg of 200 shapes over 1024 x 1024", ImageFormat::svg, text(many_shapes),
       "SVG drawing at 1024x1024 pixels needs more work than allowed"},
      {"svg of a stroke of 100 bands over 1024 x 1024", ImageFormat::svg, text(wide_stroke),
       "SVG drawing at 1024x1024 pixels needs more work than allowed"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_image(Image::from_bytes(c.format, c.bytes));
    if (!c.error) {
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().to_string();
      EXPECT_EQ((*decoded)->frames[0].bgra[3], 0) << c.name;
      continue;
    }
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().to_string(), c.error) << c.name;
  }
}

#ifndef _WIN32
// `rgba` of `side` x `side` pixels as a WebP file: lossless, or lossy at quality 80.
std::vector<uint8_t> webp_of(int side, const std::vector<uint8_t>& rgba, bool lossless) {
  uint8_t* out = nullptr;
  size_t n = lossless ? WebPEncodeLosslessRGBA(rgba.data(), side, side, side * 4, &out)
                      : WebPEncodeRGBA(rgba.data(), side, side, side * 4, 80, &out);
  std::vector<uint8_t> bytes(out, out + n);
  WebPFree(out);
  return bytes;
}
#endif

TEST(Images, EveryFormatDecodesWithinItsBudgetAndIsRefusedJustPast) {
  // Budgets of a few megabytes, so that the rule of the real one is checked on small pictures. A
  // picture decodes with the budget it needs and is refused for its size one byte short of it; the
  // stb decoders also hold a state of their own of some kilobytes (the JPEG decoder's tables, the
  // PNG decoder's first 4 KiB of compressed data), which the first budget leaves room for.
  constexpr int side = 512;
  constexpr int64_t pixels = int64_t{side} * side;
  constexpr int64_t decoder_state = 24 * 1024;
  std::vector<uint8_t> rgba(pixels * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i * 7) / 4096);
  std::vector<uint8_t> translucent = rgba;
  for (size_t i = 3; i < translucent.size(); i += 4) translucent[i] = static_cast<uint8_t>(i / 4 % 251);
  const std::string svg = fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{0}"><rect width="9" height="9"/></svg>)", side);
  const std::string size = fmt::format("{0}x{0} pixels", side);
  struct Case {
    const char* name;
    ImageFormat format;
    std::vector<uint8_t> bytes;
    int64_t needs;        // the bytes a pixel the format's decoding holds at its peak, times the pixels
    int64_t state = 0;    // what the decoder holds besides, at most
    const char* refusal = nullptr;  // when not the still picture's
  } cases[] = {
      // Written straight into the frame.
      {"bmp", ImageFormat::bmp, encode("bmp", side, side, rgba), 4 * pixels},
      // The inflated rows (a filter byte each) beside the picture made from them.
      {"png, 8-bit RGBA", ImageFormat::png, encode("png", side, side, rgba), 8 * pixels + side},
      {"png, 16-bit RGBA", ImageFormat::png, png_of_zeros(side, side), 16 * pixels + side},
      // The rows of one byte beside the picture made from them, then beside its colours.
      {"png, 8-bit palette", ImageFormat::png, png_of_zeros(PngZeros{.width = side, .height = side, .color = 3}), 6 * pixels + side},
      // The rows, then the picture in 16-bit RGBA beside its 8-bit conversion.
      {"png, 16-bit RGB", ImageFormat::png, png_of_zeros(PngZeros{.width = side, .height = side, .depth = 16, .color = 2}),
       14 * pixels + side},
      // The frame, the inflated data grown to twice the decoder's guess (the rows of the whole
      // picture), and the last pass's picture of every other row.
      {"png, 8-bit RGBA, interlaced", ImageFormat::png, png_of_zeros(PngZeros{.width = side, .height = side, .interlaced = true}),
       4 * pixels + 2 * (4 * pixels + side) + 2 * pixels},
      // The colour planes beside the frame.
      {"jpeg, full chroma", ImageFormat::jpeg, encode("jpg", side, side, rgba, 95), 7 * pixels, decoder_state},
      {"jpeg, chroma halved", ImageFormat::jpeg, encode("jpg", side, side, rgba, 90), 4 * pixels + pixels * 3 / 2, decoder_state},
      // The decoder's screen, background and history, and the three frames with their records.
      {"gif of 3 frames", ImageFormat::gif, gif_of(side, side, 3),
       2 * image_held_bytes(4 * pixels) + image_held_bytes(pixels) + 3 * image_frame_held_bytes(side, side), 0,
       "animated image of 3 frames of 512x512 pixels needs more memory than allowed"},
      {"svg", ImageFormat::svg, std::vector<uint8_t>(svg.begin(), svg.end()), svg_raster_bytes_per_pixel * pixels},
#ifndef _WIN32
      // Counted from the headers: the whole picture decoded beside the frame with 17 rows more, and
      // its transforms' smaller pictures; a lossy picture's rows; an alpha plane and its decoding.
      {"webp, lossless", ImageFormat::webp, webp_of(side, rgba, true), 4 * pixels + 4 * (pixels + 17 * side) + 3 * pixels / 4},
      {"webp, lossy", ImageFormat::webp, webp_of(side, rgba, false), 4 * pixels + 512 * (side + 15)},
      {"webp, lossy with alpha", ImageFormat::webp, webp_of(side, translucent, false),
       4 * pixels + 512 * (side + 15) + pixels + 4 * (pixels + 17 * side)},
#endif
  };
  // The few large blocks held at the peak are each counted in whole pages.
  constexpr int64_t pages_of_blocks = 4 * (image_page_bytes + image_heap_block_overhead_bytes);
  for (const Case& c : cases) {
    const Image image = Image::from_bytes(c.format, c.bytes);
    auto at = decode_image(image, c.needs + c.state + (c.format == ImageFormat::gif ? 0 : pages_of_blocks));
    ASSERT_TRUE(at) << c.name << ": " << at.error().to_string();
    EXPECT_EQ((*at)->size(), (SizeI{side, side})) << c.name;
    auto past = decode_image(image, c.needs - 1);
    ASSERT_FALSE(past) << c.name;
    EXPECT_EQ(past.error().to_string(), c.refusal ? c.refusal : "image of " + size + " needs more memory than allowed") << c.name;
  }
}

TEST(Images, WebpHeadersAreReadWithoutDecoding) {
  auto long_chunk = riff_webp({{"VP8X", vp8x_header(0, 10, 10)}, {"ICCP", {1, 2}}});
  long_chunk[long_chunk.size() - 4] = 0xFF;  // the colour profile's length, third byte
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<WebpHeader> header;
  } cases[] = {
      {"lossless", riff_webp({{"VP8L", vp8l_header(8192, 8192, false)}}), WebpHeader{8192, 8192, true, false, false}},
      {"lossless with alpha", riff_webp({{"VP8L", vp8l_header(3, 5, true)}}), WebpHeader{3, 5, true, true, false}},
      // 6000 wide with the top two bits (an upscaling hint) set.
      {"lossy", riff_webp({{"VP8 ", {0, 0, 0, 0x9D, 0x01, 0x2A, 0x70, 0x57, 0x70, 0x17}}}), WebpHeader{6000, 6000, false, false, false}},
      {"extended lossless", riff_webp({{"VP8X", vp8x_header(0x10, 300, 200)}, {"ICCP", {1, 2, 3}}, {"VP8L", vp8l_header(300, 200, true)}}),
       WebpHeader{300, 200, true, true, false}},
      // The larger of what the canvas and the picture say.
      {"a canvas larger than its picture", riff_webp({{"VP8X", vp8x_header(0, 4000, 10)}, {"VP8L", vp8l_header(10, 3000, false)}}),
       WebpHeader{4000, 3000, true, false, false}},
      {"an animation", riff_webp({{"VP8X", vp8x_header(0x12, 640, 480)}, {"ANIM", std::vector<uint8_t>(6)}}),
       WebpHeader{640, 480, true, true, true}},
      {"the whole file two pixels long", two_pixels_webp, WebpHeader{2, 1, true, true, false}},
      {"cut inside the picture's header", riff_webp({{"VP8L", {0x2F, 1}}}), std::nullopt},
      {"not a lossless signature", riff_webp({{"VP8L", {0x2E, 0, 0, 0, 0}}}), std::nullopt},
      {"a lossy header without its start code", riff_webp({{"VP8 ", std::vector<uint8_t>(10)}}), std::nullopt},
      {"an extended header and no picture", riff_webp({{"VP8X", vp8x_header(0, 10, 10)}}), std::nullopt},
      {"a simple file that starts with metadata", riff_webp({{"EXIF", {1, 2}}, {"VP8L", vp8l_header(2, 2, false)}}), std::nullopt},
      {"a chunk longer than the file", long_chunk, std::nullopt},
      {"not RIFF", std::vector<uint8_t>(64, 0x5A), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<WebpHeader> header = read_webp_header(c.bytes);
    ASSERT_EQ(header.has_value(), c.header.has_value()) << c.name;
    if (!header) continue;
    EXPECT_EQ(std::tie(header->width, header->height, header->lossless, header->alpha, header->animated),
              std::tie(c.header->width, c.header->height, c.header->lossless, c.header->alpha, c.header->animated))
        << c.name;
  }
#ifndef _WIN32
  // Files as the encoder writes them read as its decoder reads them.
  std::vector<uint8_t> rgba(40 * 30 * 4, 200), translucent = rgba;
  for (size_t i = 3; i < translucent.size(); i += 4) translucent[i] = static_cast<uint8_t>(i);
  auto encoded = [](const std::vector<uint8_t>& pixels, bool lossless) {
    uint8_t* out = nullptr;
    size_t n = lossless ? WebPEncodeLosslessRGBA(pixels.data(), 40, 30, 160, &out) : WebPEncodeRGBA(pixels.data(), 40, 30, 160, 80, &out);
    std::vector<uint8_t> bytes(out, out + n);
    WebPFree(out);
    return bytes;
  };
  for (const auto& [name, bytes] : {std::pair{"lossless", encoded(rgba, true)}, std::pair{"lossy", encoded(rgba, false)},
                                    std::pair{"lossy with alpha", encoded(translucent, false)},
                                    std::pair{"lossless with alpha", encoded(translucent, true)}}) {
    WebPBitstreamFeatures features;
    ASSERT_EQ(WebPGetFeatures(bytes.data(), bytes.size(), &features), VP8_STATUS_OK) << name;
    const std::optional<WebpHeader> header = read_webp_header(bytes);
    ASSERT_TRUE(header) << name;
    EXPECT_EQ(header->width, features.width) << name;
    EXPECT_EQ(header->height, features.height) << name;
    EXPECT_EQ(header->lossless, features.format == 2) << name;
    EXPECT_EQ(header->alpha, features.has_alpha != 0) << name;
  }
#endif
}

TEST(Images, SniffingByContentAndMime) {
  auto png = encode("png", 1, 1, {0, 0, 0, 255});
  EXPECT_EQ(sniff_image_format(png), ImageFormat::png);
  std::string svg = "<?xml version=\"1.0\"?>\n<!-- x -->\n<svg></svg>";
  EXPECT_EQ(sniff_image_format(std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size())), ImageFormat::svg);
  std::string html = "<html><svg></svg></html>";
  EXPECT_EQ(sniff_image_format(std::span(reinterpret_cast<const uint8_t*>(html.data()), html.size())), std::nullopt);
  EXPECT_EQ(image_format_from_mime("image/JPEG; charset=binary"), ImageFormat::jpeg);
  EXPECT_EQ(image_format_from_mime("text/html"), std::nullopt);
}

TEST(Images, WindowsDecodeInTheBackgroundAndDrawOnceReady) {
  headless::TestApp t;
  auto image = Image::from_bytes(ImageFormat::png, encode("png", 2, 1, two_pixels));
  struct Photo final : Element {
    Photo(Image i, std::vector<bool>* d) : image(std::move(i)), drawn(d) {}
    Image image;
    std::vector<bool>* drawn;
    SizeF layout(SizeF, Window&, App&) override { return {20, 10}; }
    void prepaint(PointF, Window&, App&) override {}
    void paint(Window& w, App&) override {
      auto r = w.paint_image({{0, 0}, {20, 10}}, {}, image);
      drawn->push_back(r && *r);
    }
  };
  struct View {
    Image image;
    std::vector<bool>* drawn;
    AnyElement render(Window&, Context<View>&) { return AnyElement(std::make_unique<Photo>(image, drawn)); }
  };
  std::vector<bool> drawn;
  auto id = t.app().open_window({}, [&](Window&, App& app) {
    return AnyView::from(app.new_entity<View>([&](Context<View>&) { return View{image, &drawn}; }));
  });
  ASSERT_TRUE(id);
  EXPECT_EQ(drawn, std::vector<bool>{false});  // first frame: still decoding
  t.run_until_parked();
  EXPECT_EQ(drawn, (std::vector<bool>{false, true}));
  EXPECT_EQ(t.scene(*id).polychrome_sprites.size(), 1u);
}

// A square picture of `side` pixels in a colour of its own, so every index has another image id.
Image numbered_photo(uint32_t index, int side) {
  std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<uint8_t>(index);
    rgba[i + 1] = static_cast<uint8_t>(index >> 8);
    rgba[i + 2] = static_cast<uint8_t>(index >> 16);
    rgba[i + 3] = 255;
  }
  return Image::from_bytes(ImageFormat::png, encode("png", side, side, rgba));
}

class ImageMemory : public testing::ElementTest {
 protected:
  ImageCache& cache() { return test.app().image_cache(); }
  // The ids of the pictures the last frame drew.
  std::vector<uint64_t> shown() {
    std::vector<uint64_t> ids;
    for (const auto& record : test.window(window)->rendered_elements()) {
      if (record.kind == "img" && record.image) ids.push_back(*record.image);
    }
    return ids;
  }
  void scroll_by(float dy) {
    test.platform_window(window)->simulate_input(
        ScrollWheelEvent{{200, 150}, {ScrollDelta::Unit::pixels, {0, dy}}, {}, TouchPhase::moved});
    test.run_until_parked();
  }
};

TEST_F(ImageMemory, ScrollingThroughThousandsOfPhotosKeepsDecodedAndCroppedPixelsWithinTheBudget) {
  constexpr int side = 32;
  constexpr size_t photo_bytes = side * side * 4;
  // The grid stretches each picture's box to 97 by 40, wider than the photo: it is drawn from a
  // crop of 32 by 13.
  constexpr size_t crop_bytes = 32 * 13 * 4;
  std::vector<Image> photos;
  for (uint32_t i = 0; i < 3000; ++i) photos.push_back(numbered_photo(i, side));
  // Less than one screen of pictures: the screen's own pictures stay whatever the budget says.
  cache().set_budget(16 * photo_bytes);
  open({400, 300}, [&](Window&, App&) {
    return AnyElement(div().id("menu").h(px(300)).overflow_y_scroll().child(
        uniform_grid("grid", photos.size(),
                     [&](size_t i, Window&, App&) { return AnyElement(img(photos[i]).w(px(90)).h(px(40))); })
            .columns(4)
            .item_height(px(40))
            .gap(px(4))));
  });
  test.run_until_parked();
  const std::vector<uint64_t> first_screen = shown();
  ASSERT_GE(first_screen.size(), 24u);
  EXPECT_EQ(cache().cropped_bytes(), first_screen.size() * crop_bytes) << "one crop for each picture in view";

  // Every frame keeps its own pictures and those of the frames just before, decoded and cropped;
  // the rest is cut down to the budget. All 3000 are drawn on the way down.
  const size_t bound = cache().budget() + 3 * first_screen.size() * (photo_bytes + crop_bytes);
  size_t most = 0;
  std::set<uint64_t> drawn(first_screen.begin(), first_screen.end());
  for (int step = 0; step < 330; ++step) {
    scroll_by(-120);
    const std::vector<uint64_t> now = shown();
    drawn.insert(now.begin(), now.end());
    EXPECT_EQ(test.scene(window).polychrome_sprites.size(), now.size()) << "every picture in view is painted";
    most = std::max(most, cache().held_bytes());
  }
  EXPECT_EQ(drawn.size(), photos.size()) << "the scroll went past every photo";
  EXPECT_LE(most, bound) << "decoded and cropped pixels grow with the scroll";
  EXPECT_LE(cache().held_bytes(), bound);
  for (uint64_t id : first_screen) EXPECT_FALSE(cache().is_decoded(id)) << "a photo long out of view keeps its pixels";

  // Scrolled back to the top: the first screen is decoded and cropped again and drawn whole.
  for (int step = 0; step < 330; ++step) scroll_by(120);
  test.run_until_parked();
  EXPECT_EQ(shown(), first_screen);
  EXPECT_EQ(test.scene(window).polychrome_sprites.size(), first_screen.size());
}

TEST(ImageCacheEviction, AnImageThatLostItsPixelsIsDecodedAgainWhenNextDrawn) {
  headless::TestApp t;
  ImageCache& cache = t.app().image_cache();
  cache.set_budget(0);
  const Image photo = numbered_photo(7, 8);
  auto is_pending = [](const ImageCache::Lookup& l) { return std::holds_alternative<ImageCache::Pending>(l); };

  EXPECT_TRUE(is_pending(cache.get(photo, t.app())));
  t.run_until_parked();
  ASSERT_TRUE(cache.is_decoded(photo.id));
  EXPECT_EQ(cache.decoded_bytes(), 8u * 8 * 4);

  // Drawn lately: kept even over the budget.
  for (uint64_t frame = 0; frame < ImageCache::kept_frames; ++frame) cache.finish_frame();
  EXPECT_TRUE(cache.is_decoded(photo.id));
  // Not drawn for longer: its pixels go.
  cache.finish_frame();
  EXPECT_FALSE(cache.is_decoded(photo.id));
  EXPECT_EQ(cache.decoded_bytes(), 0u);

  // Drawn again: decoded again, off the UI thread like the first time.
  EXPECT_TRUE(is_pending(cache.get(photo, t.app())));
  t.run_until_parked();
  auto again = cache.get(photo, t.app());
  auto* pixels = std::get_if<std::shared_ptr<RenderImage>>(&again);
  ASSERT_TRUE(pixels);
  EXPECT_EQ((*pixels)->size(), (SizeI{8, 8}));
  EXPECT_EQ(cache.decoded_bytes(), 8u * 8 * 4);
}

TEST(ImageCacheEviction, AFileThatCannotBeDecodedIsLoggedOnce) {
  headless::TestApp t;
  ImageCache& cache = t.app().image_cache();
  std::vector<std::string> lines;
  auto old_sink = log::set_sink([&](const log::Record& r) {
    if (r.level == log::Level::error) lines.push_back(fmt::format("{} {}", r.target, r.message));
  });
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><path d="L 1 2"/></svg>)";
  const Image broken = Image::from_bytes(ImageFormat::svg, std::vector<uint8_t>(svg.begin(), svg.end()));
  (void)cache.get(broken, t.app());
  t.run_until_parked();
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(std::holds_alternative<Error>(cache.get(broken, t.app())));
  log::set_sink(std::move(old_sink));
  EXPECT_EQ(lines, std::vector<std::string>{"vexa::image decoding an image: Reading SVG <path>: path data does not start with a move"});
}

TEST(ImageCacheEviction, PicturesDrawnLongestAgoGoFirstAndFailuresAreKept) {
  headless::TestApp t;
  ImageCache& cache = t.app().image_cache();
  const Image old_photo = numbered_photo(1, 8), newer_photo = numbered_photo(2, 8), recent_photo = numbered_photo(3, 8);
  const Image broken = Image::from_bytes(ImageFormat::png, {0x89, 'P', 'N', 'G', 0, 1});
  constexpr size_t photo_bytes = 8 * 8 * 4;
  cache.set_budget(photo_bytes);
  for (const Image* image : {&old_photo, &broken}) (void)cache.get(*image, t.app());
  t.run_until_parked();
  cache.finish_frame();
  (void)cache.get(newer_photo, t.app());
  t.run_until_parked();
  cache.finish_frame();
  (void)cache.get(recent_photo, t.app());
  t.run_until_parked();
  for (uint64_t frame = 0; frame <= ImageCache::kept_frames; ++frame) cache.finish_frame();
  // Three over a budget of one, none drawn lately: the two drawn longest ago go.
  EXPECT_FALSE(cache.is_decoded(old_photo.id));
  EXPECT_FALSE(cache.is_decoded(newer_photo.id));
  EXPECT_TRUE(cache.is_decoded(recent_photo.id));
  EXPECT_EQ(cache.decoded_bytes(), photo_bytes);
  EXPECT_TRUE(std::holds_alternative<Error>(cache.get(broken, t.app()))) << "a failure is not decoded again";
}

}  // namespace
}  // namespace vexa
