// The SVG rasteriser: exact coverage of simple shapes, and the till's Lucide icons against a
// supersampled reference computed from the geometry (a point is inked when it lies within half
// the stroke width of the outline — round caps and joins — or inside a filled outline).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "vexa/svg.h"

namespace vexa {
namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// icon test checks for.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A parse failure is recorded along with its message, but an empty document is still returned so
// the test can go on.
SvgDocument parse(std::string_view text) {
  auto doc = parse_svg(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().to_string());
  return doc ? *doc : SvgDocument{};
}

TEST(Svg, HorizontalStrokeCoversWholeRows) {
  // The view box matches the 24 px mask, one unit per pixel: a width-2 stroke centred on y = 12
  // covers y 11 to 13, rows 11 and 12 in full, from x 5 to 19.
  auto doc = parse(R"(<svg viewBox="0 0 24 24"><path d="M5 12h14" stroke="#000" stroke-width="2" fill="none"/></svg>)");
  auto mask = rasterize_svg_mask(doc, {24, 24});
  ASSERT_EQ(mask.size(), 24u * 24u);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      int want = (y == 11 || y == 12) && x >= 5 && x < 19 ? 255 : 0;  // butt caps by default
      EXPECT_EQ(mask[y * 24 + x], want) << x << "," << y;
    }
  }
}

TEST(Svg, FillEdgesOnHalfPixelsGiveHalfCoverage) {
  // Without a viewBox, width and height 10 give one user unit per pixel; the rect spans x 2.5 to
  // 6.5 and y 2 to 5.
  auto doc = parse(R"(<svg width="10" height="10"><rect x="2.5" y="2" width="4" height="3" fill="black"/></svg>)");
  auto mask = rasterize_svg_mask(doc, {10, 10});
  // Columns 2 and 6 are each half covered, 0.5 × 255 rounding to 128; rows 1 and 5 lie just
  // outside the rect.
  EXPECT_EQ(mask[3 * 10 + 2], 128);
  EXPECT_EQ(mask[3 * 10 + 3], 255);
  EXPECT_EQ(mask[3 * 10 + 6], 128);
  EXPECT_EQ(mask[1 * 10 + 3], 0);
  EXPECT_EQ(mask[5 * 10 + 3], 0);
}

TEST(Svg, EvenOddLeavesAHole) {
  // Both squares run the same way round, so the centre has winding number 2: even-odd leaves it
  // empty, while the default nonzero rule fills it.
  auto doc = parse(R"(<svg viewBox="0 0 10 10"><path fill-rule="evenodd" d="M0 0H10V10H0Z M3 3H7V7H3Z"/></svg>)");
  auto mask = rasterize_svg_mask(doc, {10, 10});
  EXPECT_EQ(mask[5 * 10 + 5], 0);
  EXPECT_EQ(mask[1 * 10 + 1], 255);
  auto nonzero = parse(R"(<svg viewBox="0 0 10 10"><path d="M0 0H10V10H0Z M3 3H7V7H3Z"/></svg>)");
  EXPECT_EQ(rasterize_svg_mask(nonzero, {10, 10})[5 * 10 + 5], 255);
}

TEST(Svg, CurrentColorPaintsInTheGivenColour) {
  // currentColor takes the colour passed to the rasteriser; opacity 0.5 applies to the alpha only.
  auto doc = parse(R"(<svg viewBox="0 0 4 4" fill="currentColor"><rect width="4" height="4" opacity="0.5"/></svg>)");
  auto px = rasterize_svg_bgra(doc, {4, 4}, {1, 0, 0, 1});
  // 4 × 4 pixels at 4 bytes each, in blue, green, red, alpha order.
  ASSERT_EQ(px.size(), 64u);
  EXPECT_EQ(px[0], 0);    // blue
  EXPECT_EQ(px[1], 0);    // green
  // Straight (not premultiplied) alpha keeps red at 255 while alpha is 128.
  EXPECT_EQ(px[2], 255);  // red, straight alpha
  EXPECT_EQ(px[3], 128);
}

// parse_svg on a thread of its own: a reader that loops fails the test instead of hanging it.
std::optional<Result<SvgDocument>> parse_within(std::string text, std::chrono::seconds limit) {
  // The promise is shared with the worker so it stays alive if the wait gives up and this function
  // returns first.
  auto done = std::make_shared<std::promise<Result<SvgDocument>>>();
  auto answer = done->get_future();
  // Detached because a looping parse could never be joined; a late result goes into the promise
  // and is simply never read.
  std::thread([text = std::move(text), done] { done->set_value(parse_svg(text)); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

TEST(Svg, RejectsWhatIsNotAnIcon) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"<html><body/></html>", "not an SVG document: the first element is <html>"},
      {"just text", "not an SVG document: no <svg> element"},
      {R"(<svg><path d="L 1 2"/></svg>)", "Reading SVG <path>: path data does not start with a move"},
      {R"(<svg><path d="M 1"/></svg>)", "Reading SVG <path>: bad path data near offset 3"},
      {R"(<svg><path d="M 1 1 K 2 2"/></svg>)", "Reading SVG <path>: unknown path command 'K'"},
      {R"(<svg><path d="M1 1)", "Reading SVG: unterminated attribute"},
      // A byte after "z" that is neither a command nor a number.
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><path d="M0 0z#"/></svg>)",
       "Reading SVG <path>: bad path data near offset 5"},
      {"<svg><path d=\"M2 2h3Z\"/><path d=\"m1 1 2 2z\xC3\xA9\"/></svg>", "Reading SVG <path>: bad path data near offset 9"},
      {R"x(<svg><path d="M0 0 L1 1 z z Z)"/></svg>)x", "Reading SVG <path>: bad path data near offset 15"},
      // Curves whose control points are far away each split into 65,536 points.
      {[] {
         std::string curves = R"(<svg><path d="M0 0)";
         // Twenty such curves at 65,536 points each must exceed the document's point limit.
         for (int i = 0; i < 20; ++i) curves += " C0 0 1e30 -1e30 1 1";
         return curves + R"("/></svg>)";
       }(),
       "SVG has too many points"},
  };
  for (const auto& c : cases) {
    auto r = parse_within(c.text, std::chrono::seconds(30));
    ASSERT_TRUE(r) << "still reading after 30 s: " << c.text;
    ASSERT_FALSE(*r) << c.text;
    EXPECT_EQ(r->error().to_string(), c.error) << c.text;
  }
  // One byte over max_svg_bytes is refused, as is a document whose <g/> elements number
  // max_svg_elements + 1.
  EXPECT_FALSE(parse_svg(std::string(max_svg_bytes + 1, ' ')));
  std::string many = "<svg>";
  for (size_t i = 0; i <= max_svg_elements; ++i) many += "<g/>";
  EXPECT_FALSE(parse_svg(many + "</svg>"));
}

TEST(Svg, CoordinatesFarOutsideThePictureDrawWhatFallsInside) {
  // Two edges all but upright at x = 5 and x = 20, from and to 1e30 units away: the rows of the
  // picture are filled between them. Strokes reach as far and are cut at the picture's edges.
  const char* paints[] = {R"(fill="#000")", R"(fill="#000" stroke="#000" stroke-width="0.01")",
                          R"(fill="#000" stroke="#000" stroke-width="0.01" stroke-linecap="round" stroke-linejoin="round")"};
  for (const char* paint : paints) {
    // The first edge runs from x 0 to 10 across 2e30 units, so within the picture it stands at x =
    // 5; the second meets x = 20 there.
    auto doc = parse(fmt::format(R"(<svg viewBox="0 0 24 24"><path {} d="M0 -1e30 L10 1e30 L20 0z"/></svg>)", paint));
    auto mask = rasterize_svg_mask(doc, {24, 24});
    ASSERT_EQ(mask.size(), 24u * 24u) << paint;
    for (int y : {0, 12, 23}) {
      // Columns 4 and 20 lie outside and 5 and 19 inside; the tolerance of 2 allows for the thin
      // stroke and rounding.
      EXPECT_LE(mask[y * 24 + 4], 2) << paint << " row " << y;
      EXPECT_GE(mask[y * 24 + 5], 253) << paint << " row " << y;
      EXPECT_GE(mask[y * 24 + 19], 253) << paint << " row " << y;
      EXPECT_LE(mask[y * 24 + 20], 2) << paint << " row " << y;
    }
  }
}

TEST(Svg, IgnoresDefinitionsAndHiddenShapes) {
  auto doc = parse(R"(<svg viewBox="0 0 4 4"><defs><rect width="4" height="4"/></defs>
    <rect width="4" height="4" display="none"/><!-- <rect width="4" height="4"/> --></svg>)");
  // Content inside defs, a display="none" shape and a commented-out shape all yield no shapes.
  EXPECT_TRUE(doc.shapes.empty());
}

// ---- Lucide icons against the reference -------------------------------------------------------------

float distance_to_segment(PointF p, PointF a, PointF b) {
  // Projects p onto the segment and clamps t to [0, 1], so points beyond an end are measured to
  // that endpoint; a zero-length segment gives t = 0, the distance to a.
  float dx = b.x - a.x, dy = b.y - a.y;
  float len2 = dx * dx + dy * dy;
  float t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f) : 0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool inked(const SvgDocument& doc, PointF p) {
  // Stroke first: within half the stroke width of any segment counts as inked, which also rounds
  // caps and joins.
  for (const auto& s : doc.shapes) {
    if (s.stroke.kind != SvgPaint::Kind::none) {
      for (size_t i = 0; i < s.subpaths.size(); ++i) {
        const auto& sp = s.subpaths[i];
        size_t n = sp.size();
        // A single-point subpath draws a dot of radius half the stroke width.
        if (n == 1 && distance_to_segment(p, sp[0], sp[0]) <= s.stroke_width / 2) return true;
        // Closed subpaths add the segment back to their first point; open ones have n - 1
        // segments.
        size_t segs = s.closed[i] ? n : n - 1;
        for (size_t k = 0; k < segs; ++k) {
          if (distance_to_segment(p, sp[k], sp[(k + 1) % n]) <= s.stroke_width / 2) return true;
        }
      }
    }
    if (s.fill.kind != SvgPaint::Kind::none) {
      // Fill uses nonzero winding over every subpath, each treated as closed through the modulo;
      // crossings are half-open in y so a vertex on the sample's row counts once.
      int winding = 0;
      for (const auto& sp : s.subpaths) {
        for (size_t k = 0; k < sp.size(); ++k) {
          PointF a = sp[k], b = sp[(k + 1) % sp.size()];
          // An upward edge with the point to its left adds one; a downward edge with the point to
          // its right takes one away.
          if (a.y <= p.y && b.y > p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) > 0) ++winding;
          if (a.y > p.y && b.y <= p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) < 0) --winding;
        }
      }
      if (winding != 0) return true;
    }
  }
  return false;
}

std::vector<float> reference_mask(const SvgDocument& doc, int size) {
  // 8 by 8 samples per pixel at sub-pixel centres; coverage is the fraction of the 64 inked.
  constexpr int n = 8;
  // View-box units per pixel, taken from the width alone, so a square view box is assumed: 24
  // units over 40 px gives 0.6.
  float unit = doc.view_box.size.width / size;
  std::vector<float> out(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int hits = 0;
      for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx) {
          PointF p{doc.view_box.origin.x + (x + (sx + 0.5f) / n) * unit, doc.view_box.origin.y + (y + (sy + 0.5f) / n) * unit};
          hits += inked(doc, p);
        }
      out[static_cast<size_t>(y) * size + x] = hits / float(n * n);
    }
  return out;
}

TEST(Svg, TillIconsMatchTheReferenceCoverage) {
  // The icon directory comes from the build; without it the test is skipped, not failed.
  const std::filesystem::path dir = VEXA_LUCIDE_ICONS;
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "icon drawings not installed at " << dir;
  const char* names[] = {"armchair",  "banknote", "chef-hat", "clock",   "credit-card",  "flame",
                         "hand-coins", "lock",     "log-out",  "mail",    "receipt",      "server",
                         "shopping-bag", "utensils-crossed", "vault", "wallet"};
  for (const char* name : names) {
    std::string text = read_file(dir / (std::string(name) + ".svg"));
    ASSERT_FALSE(text.empty()) << name;
    auto doc = parse_svg(text);
    ASSERT_TRUE(doc) << name << ": " << doc.error().to_string();
    // The reference depends on the 24 by 24 square view box checked here.
    EXPECT_EQ(doc->view_box, (BoundsF{{0, 0}, {24, 24}})) << name;
    for (int size : {24, 40}) {
      auto mask = rasterize_svg_mask(*doc, {size, size});
      auto ref = reference_mask(*doc, size);
      double total = 0, inked_ref = 0;
      float worst = 0;
      for (size_t i = 0; i < ref.size(); ++i) {
        // Mask bytes are scaled to 0..1 to compare with the reference fractions.
        float err = std::abs(mask[i] / 255.0f - ref[i]);
        total += err;
        inked_ref += ref[i];
        worst = std::max(worst, err);
      }
      // At 24 px the reference must hold over 48 pixels' worth of ink, so an icon that draws next
      // to nothing cannot pass the error checks trivially.
      EXPECT_GT(inked_ref, size * 2.0) << name << " draws next to nothing";
      // Mean error per pixel under 0.02, and no single pixel off by 0.3 or more.
      EXPECT_LT(total / ref.size(), 0.02) << name << " at " << size;
      EXPECT_LT(worst, 0.3f) << name << " at " << size;
    }
  }
}

}  // namespace
}  // namespace vexa
