// A real window drawing a vexa scene: the framework lays out a coloured block, a rounded border and
// a line of text, the window presents the frame, and the back buffer drawn from the same scene is
// read back to find each of them where the layout put them.
#include <gtest/gtest.h>

#include <optional>

#include "graphics_support.h"
#include "vexa-pre-windows/window.h"
#include "vexa/app.h"
#include "vexa/div.h"
#include "vexa/text.h"
#include "vexa/window.h"
#include "window_test_support.h"

namespace vexa::windows {
namespace {

using graphics_test::close_to;
using graphics_test::Pixel;
using testing::pump_until;
using namespace std::chrono_literals;

// The expected pixels below repeat these colours channel by channel, so changing a colour here
// also means changing the matching Pixel in the test.
const Hsla white = rgb(0xFFFFFF);
const Hsla block_colour = rgb(0x2060E0);
const Hsla border_colour = rgb(0xE02020);
const Hsla text_colour = rgb(0x000000);

struct Card {
  // Padding 20 and gap 20 in a column put the block at (20,20) with size 120x60, and the frame at
  // y = 20 + 60 + 20 = 100. The test asserts exactly these origins.
  AnyElement render(Window&, Context<Card>&) {
    return div()
        .id("root")
        .size_full()
        .bg(white)
        .p(px(20))
        .flex_col()
        .gap(px(20))
        .child(div().id("block").w(px(120)).h(px(60)).bg(block_colour))
        .child(div().id("frame").w(px(160)).h(px(80)).border(px(4)).border_color(border_colour).rounded(px(16)))
        .child(div().id("label").text_size(px(32)).text_color(text_colour).font_family("DejaVu Sans").child(
            text("Sorvane")));
  }
};

// Does a linear search and returns the first record whose id matches. It returns nullopt when no
// record matches, which is also the result when no element records were kept.
std::optional<BoundsF> bounds_of(const Window& window, std::string_view id) {
  for (const auto& record : window.rendered_elements()) {
    if (record.id == id) return record.bounds;
  }
  return std::nullopt;
}

class WindowPixels : public testing::WindowFixture {
 protected:
  // Draws the window's last frame into its back buffer again and reads it back.
  void read_back(WindowsWindow& platform_window, const Window& window) {
    // An ASSERT failing here only returns from this helper, so the test checks afterwards that
    // pixels is non-empty before reading it.
    auto borrowed = platform_window.state()->renderer.borrow();
    ASSERT_TRUE(borrowed && *borrowed);
    DirectXRenderer& renderer = **borrowed;
    auto drawn = renderer.draw(window.rendered_scene(), false);
    ASSERT_TRUE(drawn) << drawn.error().to_string();
    pixels = graphics_test::read_back(renderer);
    // The width is kept as the row stride that at() uses to index pixels.
    width = static_cast<int>(renderer.width());
  }

  // Truncates the logical point to integer pixel coordinates with no scaling, and expects the
  // point to lie inside the buffer. Bytes are stored B, G, R, A and are swapped into RGBA. For
  // example, (20,20) at width 320 reads offset (20*320+20)*4 = 25680.
  Pixel at(PointF logical) const {
    int x = static_cast<int>(logical.x), y = static_cast<int>(logical.y);
    const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
    return Pixel{p[2], p[1], p[0], p[3]};
  }

  std::vector<uint8_t> pixels;
  int width = 0;
};

TEST_F(WindowPixels, TheLaidOutSceneIsWhereTheLayoutPutIt) {
  ASSERT_TRUE(platform->text_system()->font_id(Font{.family = "DejaVu Sans"})) << "the test prefix has DejaVu";
  // The deleter does nothing, so the App's shared_ptr never deletes the platform.
  App app(std::shared_ptr<Platform>(platform, [](Platform*) {}));
  // Without element records, bounds_of finds nothing and the layout assertions fail.
  app.set_records_elements(true);
  WindowOptions options;
  // Asks for a 320x300 window centred in an 800x600 area, which is why the renderer width is
  // expected to be 320.
  options.window_bounds = WindowBounds::windowed(centered_bounds({{0, 0}, {800, 600}}, {320, 300}));
  options.titlebar = TitlebarOptions{.title = std::string("Pixels")};
  auto opened = app.open_window(options, [&](Window&, App& a) {
    return AnyView::from(a.new_entity<Card>([&](Context<Card>&) { return Card{}; }));
  });
  ASSERT_TRUE(opened) << opened.error().to_string();
  Window* window = app.window(*opened);
  ASSERT_TRUE(window);
  auto* native = static_cast<WindowsWindow*>(&window->platform_window());
  EXPECT_EQ((*native->state()->renderer.borrow())->width(), 320u) << "the frame was drawn at the client size";

  auto block = bounds_of(*window, "block");
  auto frame = bounds_of(*window, "frame");
  ASSERT_TRUE(block && frame);
  EXPECT_EQ(block->origin, (PointF{20, 20}));
  EXPECT_EQ(frame->origin, (PointF{20, 100}));

  read_back(*native, *window);
  ASSERT_FALSE(pixels.empty());
  Pixel blue{0x20, 0x60, 0xE0, 255}, red{0xE0, 0x20, 0x20, 255}, paper{255, 255, 255, 255};
  EXPECT_TRUE(close_to(at(block->center()), blue));
  // One pixel in from the corner still lies inside the square block, so it stays blue.
  EXPECT_TRUE(close_to(at({block->left() + 1, block->top() + 1}), blue));
  // Two pixels past the right edge falls in the white padding to the right of the block.
  EXPECT_TRUE(close_to(at({block->right() + 2, block->center().y}), paper)) << "the block ends where its box ends";
  // Two pixels in from the left sits inside the 4-pixel border.
  EXPECT_TRUE(close_to(at({frame->left() + 2, frame->center().y}), red)) << "left border";
  EXPECT_TRUE(close_to(at({frame->center().x, frame->bottom() - 2}), red)) << "bottom border";
  EXPECT_TRUE(close_to(at(frame->center()), paper)) << "inside the border";
  // With a 16-pixel radius, the point one pixel in from the corner lies outside the rounded shape.
  EXPECT_TRUE(close_to(at({frame->left() + 1, frame->top() + 1}), paper)) << "the rounded corner leaves paper";

  auto label = bounds_of(*window, "label");
  ASSERT_TRUE(label);
  int dark = 0;
  // Checks each integer pixel in the label box and counts those whose red channel is below 100.
  // Black glyphs count, while white paper and antialiased edges near white do not.
  for (float y = label->top(); y < label->bottom(); ++y) {
    for (float x = label->left(); x < label->right(); ++x) dark += at({x, y}).r < 100;
  }
  EXPECT_GT(dark, 100) << "the text's glyphs are drawn inside its box";
  EXPECT_TRUE(close_to(at({label->right() + 4, label->center().y}), paper));
  app.close_window(*opened);
  // Waits until every layer window is gone, so the window does not outlive this test.
  pump_until([] { return testing::live_layer_windows() == 0; });
}

}  // namespace
}  // namespace vexa::windows
