// The platform's image decoder: WebP through WIC, the framework's decoder slot filled when the
// platform is created, files refused from their declared size before WIC sees them, and unreadable
// files refused with what is wrong or the step that failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa-pre-windows/image_decoder.h"
#include "vexa-pre-windows/platform_internal.h"

namespace vexa::windows {
namespace {

// Two pixels, opaque red then half-transparent green, as a lossless WebP file.
const std::vector<uint8_t> two_pixels_webp = {
    0x52, 0x49, 0x46, 0x46, 0x20, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x4C, 0x13, 0x00, 0x00, 0x00,
    0x2F, 0x01, 0x00, 0x00, 0x10, 0x0F, 0x30, 0xFF, 0xFB, 0x1F, 0x0F, 0xFC, 0x0F, 0x07, 0x15, 0x88, 0xE8, 0x7F, 0x00, 0x00};
const std::vector<uint8_t> two_pixels_bgra = {0, 0, 255, 255, 0, 255, 0, 128};
// The refusal where the system has no WebP codec (Wine has none).
const std::string no_webp_decoder = "Decoding WebP: this Windows has no WebP decoder (0x88982F50)";

TEST(PlatformImages, WebpDecodesThroughWic) {
  // WIC decodes WebP only where the system's WebP codec is installed (Wine has none).
  auto decoded = decode_image_with_wic(Image::from_bytes(ImageFormat::webp, two_pixels_webp));
  if (!decoded) {
    EXPECT_EQ(decoded.error().to_string(), no_webp_decoder);
    GTEST_SKIP() << decoded.error().to_string();
  }
  EXPECT_EQ((*decoded)->size(), (SizeI{2, 1}));
  EXPECT_EQ((*decoded)->frames[0].bgra, two_pixels_bgra);
}

TEST(PlatformImages, UnreadableFilesGiveErrors) {
  // Refused with or without a WebP codec: from the headers in the format's words, else under the
  // step that failed.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* starts_with;
  };
  std::vector<uint8_t> cut(two_pixels_webp.begin(), two_pixels_webp.begin() + 24);
  for (const Case& c : {Case{"empty", {}, "image has no bytes"},
                        Case{"noise", std::vector<uint8_t>(64, 0x5A), "unreadable WebP: the file does not begin with a RIFF WebP header"},
                        Case{"cut after the chunk header", cut, "unreadable WebP: the file ends inside its headers"}}) {
    auto r = decode_image_with_wic(Image::from_bytes(ImageFormat::webp, c.bytes));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().to_string().starts_with(c.starts_with)) << c.name << ": " << r.error().to_string();
  }
}

TEST(PlatformImages, TheDeclaredSizeIsCheckedAgainstTheBudgetBeforeDecoding) {
  // Files that are headers only: the refusal comes before WIC sees them, and a file let through is
  // one WIC finds no picture in (or no decoder for, where the system has no WebP codec).
  using File = std::vector<uint8_t> (*)(uint32_t width, uint32_t height);
  const File lossless = [](uint32_t width, uint32_t height) {
    const uint32_t bits = (width - 1) | (height - 1) << 14;
    return std::vector<uint8_t>{'R', 'I', 'F', 'F', 18, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 5, 0, 0, 0, 0x2F,
                                uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24), 0};
  };
  const File lossy = [](uint32_t width, uint32_t height) {
    return std::vector<uint8_t>{'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 10, 0, 0, 0, 0, 0, 0,
                                0x9D, 0x01, 0x2A, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)};
  };
  auto refusal = [](uint32_t width, uint32_t height) {
    return "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels needs more memory than allowed";
  };
  auto handed_to_wic = [](const Result<std::shared_ptr<RenderImage>>& r) {
    return r || r.error().to_string().starts_with("Decoding WebP: ");
  };
  // The budgets worked out by hand: two whole pictures in BGRA, the one handed out and the system
  // decoder's own copy, beside what libwebp holds: a lossy picture's macroblock rows (512 bytes a
  // column, and 15 columns more), a lossless picture whole in 32-bit pixels with a cache of 17 rows,
  // and its three transforms' pictures of a pixel for 4 x 4.
  struct Case {
    const char* name;
    File file;
    uint32_t width, height;
    int64_t budget;
  } cases[] = {
      // 2 x 4000 x 3000 x 4 = 96,000,000; 512 x 4015 = 2,055,680.
      {"lossy of 4000 x 3000", lossy, 4000, 3000, 98'055'680},
      // 2 x 4,000,000; 4 x (1,000,000 + 17,000) = 4,068,000; 3 x 4 x 250 x 250 = 750,000.
      {"lossless of 1000 x 1000", lossless, 1000, 1000, 12'818'000},
  };
  for (const Case& c : cases) {
    const Image at_size = Image::from_bytes(ImageFormat::webp, c.file(c.width, c.height));
    EXPECT_TRUE(handed_to_wic(decode_image_with_wic(at_size, c.budget))) << c.name << ": refused at its budget";
    auto short_by_a_byte = decode_image_with_wic(at_size, c.budget - 1);
    ASSERT_FALSE(short_by_a_byte) << c.name;
    EXPECT_EQ(short_by_a_byte.error().to_string(), refusal(c.width, c.height))
        << c.name;
    auto a_row_more = decode_image_with_wic(Image::from_bytes(ImageFormat::webp, c.file(c.width, c.height + 1)), c.budget);
    ASSERT_FALSE(a_row_more) << c.name;
    EXPECT_EQ(a_row_more.error().to_string(), refusal(c.width, c.height + 1))
        << c.name;
  }
  // The two pixels' file (lossless, with alpha): 16 bytes of pictures, 4 x (2 + 34) and 12.
  const Image two_pixels = Image::from_bytes(ImageFormat::webp, two_pixels_webp);
  auto at = decode_image_with_wic(two_pixels, 172);
  if (!at) {
    EXPECT_EQ(at.error().to_string(), no_webp_decoder);
  }
  auto past = decode_image_with_wic(two_pixels, 171);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "image of 2x1 pixels needs more memory than allowed");

  // Pictures declared in a few bytes, at the real budget: refused with no pixel decoded, or handed
  // to WIC, which finds no picture in them.
  struct Declared {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* refusal;  // none: handed to WIC
  } declared[] = {
      // Decoded whole beside two frames: 816 MiB.
      {"lossless of 8192 x 8192", lossless(8192, 8192), "image of 8192x8192 pixels needs more memory than allowed"},
      // Two frames of 137 MiB: libwebp alone would fit, not with the system decoder's copy.
      {"lossy of 6000 x 6000", lossy(6000, 6000), "image of 6000x6000 pixels needs more memory than allowed"},
      {"lossy of 4000 x 4000", lossy(4000, 4000), nullptr},
  };
  for (const Declared& c : declared) {
    auto r = decode_image_with_wic(Image::from_bytes(ImageFormat::webp, c.bytes));
    ASSERT_FALSE(r) << c.name;
    if (c.refusal) {
      EXPECT_EQ(r.error().to_string(), c.refusal) << c.name;
    } else {
      EXPECT_TRUE(r.error().to_string().starts_with("Decoding WebP: ")) << c.name << ": " << r.error().to_string();
    }
  }
}

TEST(PlatformImages, CreatedPlatformDecodesTheFrameworksWebp) {
  auto platform = WindowsPlatform::create(true);
  ASSERT_TRUE(platform) << platform.error().to_string();
  auto decoded = decode_image(Image::from_bytes(ImageFormat::webp, two_pixels_webp));
  auto direct = decode_image_with_wic(Image::from_bytes(ImageFormat::webp, two_pixels_webp));
  ASSERT_EQ(bool(decoded), bool(direct));
  if (!decoded) {
    EXPECT_EQ(decoded.error(), direct.error());
    return;
  }
  EXPECT_EQ((*decoded)->frames[0].bgra, two_pixels_bgra);
}

}  // namespace
}  // namespace vexa::windows
