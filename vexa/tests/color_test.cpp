// Colour parsing, conversion and mixing.
#include <gtest/gtest.h>

#include "vexa/color.h"

namespace vexa {
namespace {

// Accepts #RGB, #RGBA, #RRGGBB and #RRGGBBAA in either case, with surrounding white space trimmed.
// A short form doubles each digit: "fa0" gives ff, aa, 00, which is 1, 170/255, 0. A missing '#',
// a wrong digit count, a non-hex digit or a space after '#' yields nullopt.
TEST(Color, ParsesTheFourHexForms) {
  struct Case {
    const char* text;
    std::optional<Rgba> want;
  } cases[] = {
      {"#C8E01B", Rgba{200 / 255.f, 224 / 255.f, 27 / 255.f, 1}},
      {"  #c8e01b\t", Rgba{200 / 255.f, 224 / 255.f, 27 / 255.f, 1}},
      {"#fa0", Rgba{1, 170 / 255.f, 0, 1}},
      {"#fa08", Rgba{1, 170 / 255.f, 0, 136 / 255.f}},
      {"#11223344", Rgba{17 / 255.f, 34 / 255.f, 51 / 255.f, 68 / 255.f}},
      {"C8E01B", std::nullopt},
      {"#C8E01", std::nullopt},
      {"#GGGGGG", std::nullopt},
      {"red", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"# C8E01B", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_hex_rgba(c.text), c.want) << c.text;
  }
}

// The steps 17, 51 and 85 each divide 255, so each channel covers both 0 and 255. That gives 16 ×
// 6 × 4 = 384 colours, each converted to HSL and back within 1e-5.
TEST(Color, RgbHslRoundTripsEveryByteOfAGrid) {
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 85) {
        Rgba in{r / 255.f, g / 255.f, b / 255.f, 1};
        Rgba out = Hsla::from_rgba(in).to_rgba();
        EXPECT_NEAR(out.r, in.r, 1e-5f);
        EXPECT_NEAR(out.g, in.g, 1e-5f);
        EXPECT_NEAR(out.b, in.b, 1e-5f);
      }
}

// Hue is a fraction of a turn, from 0 to 1. Magenta's negative sector result wraps to 5/6, and
// white has no saturation.
TEST(Color, HueOfPrimaryColours) {
  EXPECT_FLOAT_EQ(rgb(0xFF0000).h, 0.0f);
  EXPECT_NEAR(rgb(0x00FF00).h, 1 / 3.f, 1e-6f);
  EXPECT_NEAR(rgb(0x0000FF).h, 2 / 3.f, 1e-6f);
  EXPECT_NEAR(rgb(0xFF00FF).h, 5 / 6.f, 1e-6f);  // red is max, g − b negative: wraps into 0…1
  EXPECT_FLOAT_EQ(rgb(0xFFFFFF).s, 0.0f);
}

// The hover and pressed shades are the primary colour overlaid with the dark background at 12 %
// and 22 % opacity. to_hex writes eight digits, alpha last.
TEST(Color, DefaultPaletteHoverAndPressed) {
  Hsla primary = *parse_hex_color("#C8E01B");
  Hsla background = *parse_hex_color("#080808");
  EXPECT_EQ(to_hex(primary.blend(background.opacity(0.12f))), "#B1C619FF");
  EXPECT_EQ(to_hex(primary.blend(background.opacity(0.22f))), "#9EB017FF");
}

TEST(Color, BlendEdgesAndOpacity) {
  Hsla base = rgba(0x10203080);
  Hsla over = rgb(0xFFFFFF);
  // The overlay's alpha sets the mix. At 1 it gives the top colour, at 0 the base, and the base's
  // alpha is kept at 0.5.
  EXPECT_EQ(base.blend(over), over);                 // alpha 1: the top colour
  EXPECT_EQ(base.blend(over.opacity(0)), base);      // alpha 0: the base
  EXPECT_FLOAT_EQ(base.blend(over.opacity(0.5f)).a, base.a);
  // opacity multiplies alpha and clamps to 0…1: 1 × 3 gives 1 and 1 × −1 gives 0, while 128/255 ×
  // 0.5 stays unclamped.
  EXPECT_FLOAT_EQ(over.opacity(3).a, 1.0f);
  EXPECT_FLOAT_EQ(over.opacity(-1).a, 0.0f);
  EXPECT_FLOAT_EQ(rgba(0xFFFFFF80).opacity(0.5f).a, 128 / 255.f * 0.5f);
}

TEST(Color, SrgbTransferRoundTrips) {
  // 0.04045 is the point where the standard sRGB curve switches from its linear segment to the
  // power segment. Values on both sides must round-trip.
  for (float c : {0.0f, 0.02f, 0.04045f, 0.2f, 0.5f, 1.0f}) {
    EXPECT_NEAR(linear_to_srgb(srgb_to_linear(c)), c, 1e-5f);
  }
  EXPECT_NEAR(srgb_to_linear(0.5f), 0.214041f, 1e-5f);
}

}  // namespace
}  // namespace vexa
