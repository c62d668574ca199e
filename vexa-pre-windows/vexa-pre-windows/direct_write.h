// `DirectWriteTextSystem`: the framework's text system on DirectWrite. It finds fonts by
// description (added fonts first, then the system's), measures glyphs, rasterises them (colour
// glyphs layer by layer on the GPU) and lays out one line at a time through the layer's own text
// renderer. One instance per process, shared between threads behind one reader-writer lock.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string_view>

#include "vexa-pre-windows/directx_devices.h"
#include "vexa-pre-windows/directx_renderer.h"
#include "vexa-pre-windows/vsync.h"
#include "vexa/text_system.h"

namespace vexa::windows {

inline constexpr std::string_view direct_write_target = "vexa_windows::direct_write";

// The UI font when the system will not name its icon-title font.
inline constexpr std::string_view fallback_ui_font_family = "Segoe UI";
// Lines a layout measures; a paragraph with more line breaks is answered as an empty layout.
inline constexpr uint32_t max_layout_lines = 4;

struct DirectWriteState;

class DirectWriteTextSystem final : public PlatformTextSystem {
 public:
  static Result<std::shared_ptr<DirectWriteTextSystem>> create(const DirectXDevices& devices);
  ~DirectWriteTextSystem() override;

  Result<void> add_fonts(std::vector<std::shared_ptr<const std::vector<uint8_t>>> fonts) override;
  std::vector<std::string> all_font_names() override;
  Result<FontId> font_id(const Font& font) override;
  FontMetrics font_metrics(FontId font) override;
  Result<BoundsF> typographic_bounds(FontId font, GlyphId glyph) override;
  Result<SizeF> advance(FontId font, GlyphId glyph) override;
  std::optional<GlyphId> glyph_for_char(FontId font, char32_t ch) override;
  Result<BoundsI> glyph_raster_bounds(const RenderGlyphParams& params) override;
  Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams& params, BoundsI raster_bounds) override;
  LineLayout layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) override;
  // Subpixel when the system smooths fonts with ClearType (or would not say), else grayscale.
  TextRenderingMode rendering_mode() override;
  // Fixed at creation, so it is read without the lock.
  bool prefers_subpixel() const { return prefers_subpixel_; }

  // After a device loss: a new glyph-raster GPU state on `devices`, built with the recovery's
  // retries under the write lock; the old one is released.
  Result<void> recover_devices_with_retries(const DirectXDevices& devices,
                                            const SleepFunction& sleep = sleep_milliseconds);

  // Runs `fn` on the state under the write lock (tests and the layer's own diagnostics).
  template <class F>
  decltype(auto) with_state(F&& fn) {
    std::unique_lock lock(lock_);
    return fn(*state_);
  }

 private:
  DirectWriteTextSystem();

  mutable std::shared_mutex lock_;
  std::unique_ptr<DirectWriteState> state_;
  bool prefers_subpixel_ = true;
};

// The device-loss watch of the vsync thread, with the text system's GPU state rebuilt on recovery.
std::unique_ptr<DeviceWatch> make_direct_write_device_watch(std::shared_ptr<const DirectXDevices> devices,
                                                            std::weak_ptr<PlatformTextSystem> text_system);

}  // namespace vexa::windows
