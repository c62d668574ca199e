// The platform's image decoder: WebP through WIC, the framework's decoder slot filled when the
// platform is created, files refused from their declared size before WIC sees them, and unreadable
// files refused with the step that failed.
#include <gtest/gtest.h>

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

TEST(PlatformImages, WebpDecodesThroughWic) {
  // WIC decodes WebP only where the system's WebP codec is installed (Wine has none).
  auto decoded = decode_image_with_wic(Image::from_bytes(ImageFormat::webp, two_pixels_webp));
  if (!decoded) {
    EXPECT_TRUE(decoded.error().to_string().starts_with("Decoding WebP: ")) << decoded.error().to_string();
    GTEST_SKIP() << decoded.error().to_string();
  }
  EXPECT_EQ((*decoded)->size(), (SizeI{2, 1}));
  EXPECT_EQ((*decoded)->frames[0].bgra, two_pixels_bgra);
}

TEST(PlatformImages, UnreadableFilesGiveErrors) {
  // Refused with or without a WebP codec, and always under the step that failed.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* starts_with;
  };
  std::vector<uint8_t> cut(two_pixels_webp.begin(), two_pixels_webp.begin() + 24);
  for (const Case& c : {Case{"empty", {}, "image has no bytes"},
                        Case{"noise", std::vector<uint8_t>(64, 0x5A), "Decoding WebP: Reading the headers: "},
                        Case{"cut after the chunk header", cut, "Decoding WebP: "}}) {
    auto r = decode_image_with_wic(Image::from_bytes(ImageFormat::webp, c.bytes));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().to_string().starts_with(c.starts_with)) << c.name << ": " << r.error().to_string();
  }
}

TEST(PlatformImages, TheDeclaredSizeIsCheckedAgainstTheBudgetBeforeDecoding) {
  // The two pixels' file (lossless, with alpha) given the budget it is taken to need, then one byte
  // less: decoded (or refused by WIC itself where it has no WebP codec), then refused for its size.
  const WebpHeader header{2, 1, true, true, false};
  const Image image = Image::from_bytes(ImageFormat::webp, two_pixels_webp);
  auto at = decode_image_with_wic(image, wic_webp_decode_bytes(header));
  if (!at) EXPECT_TRUE(at.error().to_string().starts_with("Decoding WebP: Finding a decoder: ")) << at.error().to_string();
  auto past = decode_image_with_wic(image, wic_webp_decode_bytes(header) - 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "image of 2x1 pixels needs more memory than allowed");

  // Pictures declared in a few bytes, at the real budget: refused with no pixel decoded, or handed
  // to WIC, which finds no picture in them.
  const uint32_t bits = 8191 | 8191 << 14;
  auto lossy = [](uint16_t side) {
    return std::vector<uint8_t>{'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 10, 0, 0, 0,
                                0, 0, 0, 0x9D, 0x01, 0x2A, uint8_t(side), uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8)};
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* refusal;  // none: handed to WIC
  } cases[] = {
      // Decoded whole beside two frames: 816 MiB.
      {"lossless of 8192 x 8192",
       {'R', 'I', 'F', 'F', 18, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 5, 0, 0, 0, 0x2F, uint8_t(bits),
        uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24), 0},
       "image of 8192x8192 pixels needs more memory than allowed"},
      // Two frames of 137 MiB: libwebp alone would fit, not with the system decoder's copy.
      {"lossy of 6000 x 6000", lossy(6000), "image of 6000x6000 pixels needs more memory than allowed"},
      {"lossy of 4000 x 4000", lossy(4000), nullptr},
  };
  for (const Case& c : cases) {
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
