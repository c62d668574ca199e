// Shared by the graphics tests: one device set for the program, a small hidden window with a
// renderer, read-back of what the renderer drew, and a log sink that keeps lines for inspection.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vexa-pre-windows/directx_devices.h"
#include "vexa-pre-windows/directx_renderer.h"
#include "vexa/log.h"

namespace vexa::windows::graphics_test {

struct Pixel {
  int r, g, b, a;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "rgba(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// Within `tolerance` per channel (gradients are dithered by up to ±3/255).
inline ::testing::AssertionResult close_to(const Pixel& actual, const Pixel& expected, int tolerance = 3) {
  if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << actual << ", expected " << expected;
}

const DirectXDevices& shared_devices();
// The renderer's back buffer as BGRA rows, read through a staging copy; empty when that fails.
std::vector<uint8_t> read_back(const DirectXRenderer& renderer);
HWND create_test_window(int width, int height);

// A hidden window with a renderer sized to it, drawing without DirectComposition.
class RendererFixture : public ::testing::Test {
 protected:
  static constexpr int size = 32;
  void SetUp() override;
  void TearDown() override;
  // Draws the scene (finished first) into the back buffer and reads it back.
  void render(Scene& scene, bool transparent = false);
  Pixel at(int x, int y) const;

  HWND hwnd = nullptr;
  std::unique_ptr<DirectXRenderer> renderer;
  std::vector<uint8_t> pixels;  // BGRA rows of `size` pixels
};

// Collects log lines (level, target, message) while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool contains(log::Level level, std::string_view target, std::string_view message) const;
  std::vector<std::string> messages() const;

 private:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  log::Sink previous_;
  log::Level previous_level_;
};

}  // namespace vexa::windows::graphics_test
