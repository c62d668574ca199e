// Glyph metrics and rasterising: font metrics, a character's glyph, design bounds and advances,
// pixel bounds at a size, scale and subpixel offset, and the bitmap. Plain glyphs are rasterised on
// the CPU by a glyph-run analysis; colour glyphs are split into their colour layers, whose coverage
// is composited on the GPU by a small shader pair and read back.
//
// Sections: the GPU state · quirks and pixel helpers · queries · rasterising.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "shaders/glyph_layer_ps.h"
#include "shaders/glyph_layer_vs.h"
#include "vexa-pre-windows/direct_write_state.h"
#include "vexa-pre-windows/directx_atlas.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

// ---- the GPU state ----------------------------------------------------------------------------------

namespace {

// The pixel shader's constant buffer, laid out as glyph_layer.hlsl reads it.
struct GlyphLayerTextureParams {
  int32_t bounds_origin[2];
  int32_t bounds_size[2];
  float run_color[4];
  float gamma_ratios[4];
  float grayscale_enhanced_contrast;
  float padding[3];
};
// A constant buffer's size must be a multiple of 16 bytes, so the 52 bytes of fields are padded to
// 64; the offset checks below pin each field where the shader expects it.
static_assert(sizeof(GlyphLayerTextureParams) == 64);
static_assert(offsetof(GlyphLayerTextureParams, bounds_origin) == 0);
static_assert(offsetof(GlyphLayerTextureParams, bounds_size) == 8);
static_assert(offsetof(GlyphLayerTextureParams, run_color) == 16);
static_assert(offsetof(GlyphLayerTextureParams, gamma_ratios) == 32);
static_assert(offsetof(GlyphLayerTextureParams, grayscale_enhanced_contrast) == 48);

}  // namespace

// Builds the fixed pipeline pieces for compositing colour layers: blend state, sampler and the two
// shaders, all on the given device. It stops at the first failure and returns that HRESULT as the
// error. The returned state keeps references to the device and context, and every later GPU call
// for colour glyphs goes through them.
Result<GlyphRasterGpuState> create_glyph_raster_gpu_state(const DirectXDevices& devices) {
  if (!devices.device || !devices.device_context) return std::unexpected(Error("no Direct3D device"));
  GlyphRasterGpuState state;
  state.device = devices.device;
  state.device_context = devices.device_context;

  // Premultiplied "over" blending: each result is the source plus the destination times one minus
  // the source alpha. Every layer lands over the ones drawn before it, which is why the read-back
  // bitmap is unpremultiplied at the end.
  D3D11_BLEND_DESC blend{};
  D3D11_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[0];
  target.BlendEnable = TRUE;
  target.SrcBlend = D3D11_BLEND_ONE;
  target.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  target.BlendOp = D3D11_BLEND_OP_ADD;
  target.SrcBlendAlpha = D3D11_BLEND_ONE;
  target.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  HRESULT hr = state.device->CreateBlendState(&blend, state.blend_state.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating glyph blend state"));

  // Point filtering reads each coverage texel as it is, with no blending between neighbours.
  // Border addressing with the zeroed border colour makes any sample outside the layer texture
  // read as zero coverage.
  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_BORDER;
  sampler.MaxAnisotropy = 1;
  sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
  hr = state.device->CreateSamplerState(&sampler, state.sampler.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating glyph sampler"));

  // The bytecode arrays are compiled into the headers included above, so no shader is compiled at
  // run time.
  hr = state.device->CreateVertexShader(glyph_layer_vs, sizeof(glyph_layer_vs), nullptr, state.vertex_shader.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating glyph vertex shader"));
  hr = state.device->CreatePixelShader(glyph_layer_ps, sizeof(glyph_layer_ps), nullptr, state.pixel_shader.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating glyph pixel shader"));
  return state;
}

// The sleep function can be passed in, so a caller can control the waits between attempts; the
// retry policy itself belongs to `with_retries`.
Result<GlyphRasterGpuState> recreate_glyph_raster_state_with_retries(const DirectXDevices& devices,
                                                                      const SleepFunction& sleep) {
  return with_retries<GlyphRasterGpuState>(
      "Recreating GPU state for DirectWrite", [&] { return create_glyph_raster_gpu_state(devices); }, sleep);
}

// ---- quirks and pixel helpers -------------------------------------------------------------------------

HRESULT translate_color_glyph_run(IDWriteFactory4& factory, D2D1_POINT_2F origin, const DWRITE_GLYPH_RUN& run,
                                  DWRITE_GLYPH_IMAGE_FORMATS formats, const DWRITE_MATRIX* transform,
                                  ComPtr<IDWriteColorGlyphRunEnumerator1>& layers) {
  // The run is translated at the given origin and transform, with natural measuring mode.
  HRESULT hr = factory.TranslateColorGlyphRun(origin, &run, nullptr, formats, DWRITE_MEASURING_MODE_NATURAL,
                                              transform, 0, layers.put());
  // Some systems do not implement the richer image formats and answer E_NOTIMPL. The call is then
  // repeated asking for COLR only. When COLR alone was asked for already, there is nothing
  // narrower to fall back to, so no retry is made.
  if (hr == E_NOTIMPL && formats != DWRITE_GLYPH_IMAGE_FORMATS_COLR) {
    hr = factory.TranslateColorGlyphRun(origin, &run, nullptr, DWRITE_GLYPH_IMAGE_FORMATS_COLR,
                                        DWRITE_MEASURING_MODE_NATURAL, transform, 0, layers.put());
  }
  // A success that left no enumerator is turned into a failure, so callers may dereference
  // `layers` whenever the result succeeded.
  if (SUCCEEDED(hr) && !layers) hr = E_POINTER;
  return hr;
}

// A layer format of NONE counts as a COLR layer. Otherwise the TRUETYPE bit is masked off and the
// rest must be exactly COLR. For example, COLR|TRUETYPE passes, while SVG or COLR|SVG does not.
bool is_colr_layer(DWRITE_GLYPH_IMAGE_FORMATS format) {
  if (format == DWRITE_GLYPH_IMAGE_FORMATS_NONE) return true;
  auto bits = static_cast<uint32_t>(format) & ~static_cast<uint32_t>(DWRITE_GLYPH_IMAGE_FORMATS_TRUETYPE);
  return bits == DWRITE_GLYPH_IMAGE_FORMATS_COLR;
}

// Answers only whether translation succeeds for a one-glyph run at a fixed size of 14, asking for
// every colour format listed. The layers it gets are dropped unread.
bool has_color_glyph(IDWriteFactory4& factory, IDWriteFontFace3& face, uint16_t glyph) {
  float advance = 0;
  DWRITE_GLYPH_OFFSET offset{};
  DWRITE_GLYPH_RUN run{};
  run.fontFace = &face;
  run.fontEmSize = 14;
  run.glyphCount = 1;
  run.glyphIndices = &glyph;
  run.glyphAdvances = &advance;
  run.glyphOffsets = &offset;
  constexpr auto formats = static_cast<DWRITE_GLYPH_IMAGE_FORMATS>(
      DWRITE_GLYPH_IMAGE_FORMATS_COLR | DWRITE_GLYPH_IMAGE_FORMATS_SVG | DWRITE_GLYPH_IMAGE_FORMATS_PNG |
      DWRITE_GLYPH_IMAGE_FORMATS_JPEG | DWRITE_GLYPH_IMAGE_FORMATS_PREMULTIPLIED_B8G8R8A8);
  ComPtr<IDWriteColorGlyphRunEnumerator1> layers;
  return SUCCEEDED(translate_color_glyph_run(factory, {0, 0}, run, formats, nullptr, layers));
}

// Turns coverage into black BGRA: colour bytes stay zero and alpha is the largest of the first one
// to three coverage bytes of each pixel. For 4-byte subpixel pixels the fourth byte, which is
// padding, is ignored. For example, (10, 200, 50, 0) becomes (0, 0, 0, 200), and a 1-byte pixel of
// 90 becomes (0, 0, 0, 90). `bytes` must hold at least `pixels * bytes_per_pixel` bytes.
void widen_coverage_to_bgra(std::vector<uint8_t>& bytes, size_t pixels, size_t bytes_per_pixel) {
  std::vector<uint8_t> out(pixels * 4, 0);
  for (size_t p = 0; p < pixels; ++p) {
    uint8_t alpha = bytes[p * bytes_per_pixel];
    for (size_t k = 1; k < std::min<size_t>(bytes_per_pixel, 3); ++k) alpha = std::max(alpha, bytes[p * bytes_per_pixel + k]);
    out[p * 4 + 3] = alpha;
  }
  bytes = std::move(out);
}

// Divides each colour byte by alpha, scaled to 255 and capped at 255. Pixels with zero alpha are
// left as they are, and a trailing partial pixel is never touched. For example, (64, 32, 0, 128)
// becomes (127, 63, 0, 128).
void unpremultiply_bgra(std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    uint32_t alpha = bytes[i + 3];
    if (alpha == 0) continue;
    for (size_t k = 0; k < 3; ++k) bytes[i + k] = static_cast<uint8_t>(std::min<uint32_t>(255, bytes[i + k] * 255u / alpha));
  }
}

// ---- queries ------------------------------------------------------------------------------------------

FontMetrics DirectWriteTextSystem::font_metrics(FontId font) {
  // Values stay in design units. Descent is negated so that distances below the baseline come out
  // negative.
  std::shared_lock lock(lock_);
  DWRITE_FONT_METRICS1 m{};
  state_->font(font).face->GetMetrics(&m);
  FontMetrics metrics;
  metrics.units_per_em = m.designUnitsPerEm;
  metrics.ascent = static_cast<float>(m.ascent);
  metrics.descent = -static_cast<float>(m.descent);
  metrics.line_gap = static_cast<float>(m.lineGap);
  metrics.underline_position = static_cast<float>(m.underlinePosition);
  metrics.underline_thickness = static_cast<float>(m.underlineThickness);
  metrics.cap_height = static_cast<float>(m.capHeight);
  metrics.x_height = static_cast<float>(m.xHeight);
  // In 32 bits: a font whose box spans more than 32767 units would wrap in 16.
  int32_t left = m.glyphBoxLeft, right = m.glyphBoxRight, top = m.glyphBoxTop, bottom = m.glyphBoxBottom;
  // The box's origin is its bottom-left corner in y-up design units. For example, left −100, right
  // 1000, bottom −300 and top 900 give origin (−100, −300) and size 1100 × 1200.
  metrics.bounding_box = {{static_cast<float>(left), static_cast<float>(bottom)},
                          {static_cast<float>(right - left), static_cast<float>(top - bottom)}};
  return metrics;
}

// A font id that cannot be found, or a lookup that fails, is logged and answered with nullopt. A
// code point the face simply lacks comes back from DirectWrite as index 0, which is returned as it
// is.
std::optional<GlyphId> DirectWriteTextSystem::glyph_for_char(FontId font, char32_t ch) {
  std::shared_lock lock(lock_);
  UINT32 code_point = ch;
  UINT16 index = 0;
  auto info = state_->find_font(font);
  if (!info) {
    log_failure(direct_write_target, info.error());
    return std::nullopt;
  }
  HRESULT hr = (*info)->face->GetGlyphIndices(&code_point, 1, &index);
  if (FAILED(hr)) {
    log_failure(direct_write_target, hresult_error(hr, "Getting a glyph index"));
    return std::nullopt;
  }
  return index;
}

namespace {

// The call goes through the base font-face interface. FALSE asks for horizontal (not sideways)
// metrics. The glyph id is narrowed to the 16-bit index DirectWrite uses.
Result<DWRITE_GLYPH_METRICS> design_metrics(const DirectWriteState& state, FontId font, GlyphId glyph) {
  auto info = state.find_font(font);
  if (!info) return std::unexpected(std::move(info.error()));
  IDWriteFontFace3& face = *(*info)->face.get();
  UINT16 index = static_cast<UINT16>(glyph);
  DWRITE_GLYPH_METRICS m{};
  HRESULT hr = static_cast<IDWriteFontFace&>(face).GetDesignGlyphMetrics(&index, 1, &m, FALSE);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Getting design glyph metrics"));
  return m;
}

}  // namespace

// Builds an ink box in y-up design units from the side bearings. Horizontally: advance 1200, lsb
// 100 and rsb 50 give x 100 and width 1050. Vertically: advance height 2048, tsb 400, bsb 600 and
// vertical origin 1800 give y = 600 − 2048 + 1800 = 352 and height = 2048 − 400 − 600 = 1048. The
// box therefore spans 352 to 1400 above the baseline.
Result<BoundsF> DirectWriteTextSystem::typographic_bounds(FontId font, GlyphId glyph) {
  std::shared_lock lock(lock_);
  auto m = design_metrics(*state_, font, glyph);
  if (!m) return std::unexpected(std::move(m.error()));
  auto f = [](auto v) { return static_cast<float>(v); };
  return BoundsF{{f(m->leftSideBearing), f(m->bottomSideBearing) - f(m->advanceHeight) + f(m->verticalOriginY)},
                 {f(m->advanceWidth) - f(m->leftSideBearing) - f(m->rightSideBearing),
                  f(m->advanceHeight) - f(m->topSideBearing) - f(m->bottomSideBearing)}};
}

// Horizontal advance only, in design units; the vertical component is always 0.
Result<SizeF> DirectWriteTextSystem::advance(FontId font, GlyphId glyph) {
  std::shared_lock lock(lock_);
  auto m = design_metrics(*state_, font, glyph);
  if (!m) return std::unexpected(std::move(m.error()));
  return SizeF{static_cast<float>(m->advanceWidth), 0};
}

namespace {

// One glyph at the parameters' size, scale and subpixel offset.
struct GlyphRun {
  // The scale factor goes into the transform, not the em size, so the run is laid out at
  // `font_size` and then scaled to device pixels.
  explicit GlyphRun(IDWriteFontFace3& face, const RenderGlyphParams& params)
      : index(static_cast<UINT16>(params.glyph_id)),
        transform{params.scale_factor, 0, 0, params.scale_factor, 0, 0},
        origin(glyph_baseline_origin(params)) {
    run.fontFace = &face;
    run.fontEmSize = params.font_size;
    run.glyphCount = 1;
    run.glyphIndices = &index;
    run.glyphAdvances = &advance;
    run.glyphOffsets = &offset;
  }
  // `run` points at this object's own `index`, `advance` and `offset`, so a copy would leave its
  // run pointing into the original; copying is therefore disabled.
  GlyphRun(const GlyphRun&) = delete;

  UINT16 index;
  float advance = 0;
  DWRITE_GLYPH_OFFSET offset{};
  DWRITE_GLYPH_RUN run{};
  DWRITE_MATRIX transform;
  D2D1_POINT_2F origin;
};

}  // namespace

// For example, variant 3 at scale 1.5 gives 3 × 0.25 / 1.5 = 0.5 units, which the transform turns
// into 0.75 device pixels.
D2D1_POINT_2F glyph_baseline_origin(const RenderGlyphParams& params) {
  // The run is drawn through a transform of the scale factor: a quarter of a device pixel per
  // variant is this much before it.
  return {params.subpixel_variant_x * 0.25f / params.scale_factor, 0};
}

// Maps DirectWrite's recommended mode to one a glyph-run analysis accepts; every mode not listed
// passes through unchanged.
DWRITE_RENDERING_MODE1 raster_rendering_mode(DWRITE_RENDERING_MODE1 recommended) {
  switch (recommended) {
    // Recommended for large glyphs (about 100 px and more): a mode for drawing outlines as
    // geometry, which a glyph-run analysis refuses; the glyph is rasterised like a natural one.
    case DWRITE_RENDERING_MODE1_OUTLINE:
    // Downsampled rendering is not a mode an analysis takes either.
    case DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC_DOWNSAMPLED:
      return DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC;
    default:
      return recommended;
  }
}

namespace {

// ClearType 3x1 textures hold three bytes per pixel and aliased 1x1 textures hold one. This choice
// must match the antialias mode passed in `glyph_run_analysis`, or the texture comes back empty.
DWRITE_TEXTURE_TYPE texture_type(const RenderGlyphParams& params) {
  return params.subpixel_rendering ? DWRITE_TEXTURE_CLEARTYPE_3x1 : DWRITE_TEXTURE_ALIASED_1x1;
}

// Asks the face for the mode and grid fitting it recommends at 96 DPI under the scale transform,
// adjusts the mode with `raster_rendering_mode`, and builds an analysis placed at the subpixel
// origin. Bounds and coverage taken from this analysis are in device pixels, relative to the
// glyph's baseline origin.
Result<ComPtr<IDWriteGlyphRunAnalysis>> glyph_run_analysis(const DirectWriteState& state,
                                                           const RenderGlyphParams& params) {
  auto info = state.find_font(params.font_id);
  if (!info) return std::unexpected(std::move(info.error()));
  IDWriteFontFace3& face = *(*info)->face.get();
  GlyphRun glyph(face, params);
  DWRITE_RENDERING_MODE1 mode = DWRITE_RENDERING_MODE1_DEFAULT;
  DWRITE_GRID_FIT_MODE grid_fit = DWRITE_GRID_FIT_MODE_DEFAULT;
  HRESULT hr = face.GetRecommendedRenderingMode(params.font_size, 96, 96, &glyph.transform, FALSE,
                                                DWRITE_OUTLINE_THRESHOLD_ANTIALIASED, DWRITE_MEASURING_MODE_NATURAL,
                                                nullptr, &mode, &grid_fit);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Getting the recommended rendering mode"));
  mode = raster_rendering_mode(mode);
  ComPtr<IDWriteGlyphRunAnalysis> analysis;
  hr = static_cast<IDWriteFactory3&>(*state.components.factory.get())
           .CreateGlyphRunAnalysis(&glyph.run, &glyph.transform, mode, DWRITE_MEASURING_MODE_NATURAL, grid_fit,
                                   params.subpixel_rendering ? DWRITE_TEXT_ANTIALIAS_MODE_CLEARTYPE
                                                             : DWRITE_TEXT_ANTIALIAS_MODE_GRAYSCALE,
                                   glyph.origin.x, glyph.origin.y, analysis.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a glyph run analysis"));
  return analysis;
}

}  // namespace

// A rectangle with its right edge before its left is answered as default (empty) bounds instead of
// a negative size.
Result<BoundsI> DirectWriteTextSystem::glyph_raster_bounds(const RenderGlyphParams& params) {
  std::shared_lock lock(lock_);
  auto analysis = glyph_run_analysis(*state_, params);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  RECT r{};
  HRESULT hr = (*analysis)->GetAlphaTextureBounds(texture_type(params), &r);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Getting glyph bounds"));
  if (r.right < r.left) return BoundsI{};
  return BoundsI{{r.left, r.top}, {r.right - r.left, r.bottom - r.top}};
}

// ---- rasterising --------------------------------------------------------------------------------------

namespace {

// Coverage is read for exactly the caller's rectangle. Subpixel output is 4 bytes a pixel with a
// zero fourth byte; grayscale output is 1 byte a pixel.
Result<std::vector<uint8_t>> rasterize_plain(const DirectWriteState& state, const RenderGlyphParams& params,
                                             BoundsI bounds) {
  auto analysis = glyph_run_analysis(state, params);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  RECT rect{bounds.origin.x, bounds.origin.y, bounds.origin.x + bounds.size.width, bounds.origin.y + bounds.size.height};
  size_t pixels = static_cast<size_t>(bounds.size.width) * static_cast<size_t>(bounds.size.height);
  if (params.subpixel_rendering) {
    // The buffer is sized for 4 bytes a pixel, but DirectWrite is given room for 3. It fills the
    // front of the buffer tightly, and the loop below then spreads the pixels out in place.
    std::vector<uint8_t> bytes(pixels * 4, 0);
    HRESULT hr = (*analysis)->CreateAlphaTexture(DWRITE_TEXTURE_CLEARTYPE_3x1, &rect, bytes.data(),
                                                 static_cast<UINT32>(pixels * 3));
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Rasterising a glyph"));
    // 3 bytes a pixel to 4, from the last pixel back so nothing is overwritten before it is moved.
    for (size_t p = pixels; p-- > 0;) {
      bytes[p * 4 + 3] = 0;
      // The bytes inside a pixel also move from last to first. For pixel 1, bytes 5, 4 and 3 go to
      // 6, 5 and 4 in that order, so each source byte is read before it is overwritten.
      for (size_t k = 3; k-- > 0;) bytes[p * 4 + k] = bytes[p * 3 + k];
    }
    return bytes;
  }
  std::vector<uint8_t> bytes(pixels, 0);
  HRESULT hr = (*analysis)->CreateAlphaTexture(DWRITE_TEXTURE_ALIASED_1x1, &rect, bytes.data(),
                                               static_cast<UINT32>(pixels));
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Rasterising a glyph"));
  return bytes;
}

// One COLR layer: a view of its single-channel coverage texture, its colour, and its pixel
// rectangle inside the glyph's bitmap.
struct ColorLayer {
  ComPtr<ID3D11ShaderResourceView> view;
  DWRITE_COLOR_F color;
  RECT bounds;
};

// A single 2D texture with one mip level, one sample and no initial data. Any failure becomes the
// same "Creating a glyph texture" error.
Result<ComPtr<ID3D11Texture2D>> make_texture(ID3D11Device& device, UINT width, UINT height, DXGI_FORMAT format,
                                             D3D11_USAGE usage, UINT bind, UINT cpu_access) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = usage;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = cpu_access;
  ComPtr<ID3D11Texture2D> texture;
  HRESULT hr = device.CreateTexture2D(&desc, nullptr, texture.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a glyph texture"));
  return texture;
}

// The coverage of every COLR layer of the glyph, each in a texture of its own.
Result<std::vector<ColorLayer>> color_layers(const DirectWriteState& state, const RenderGlyphParams& params,
                                             BoundsI bounds) {
  IDWriteFactory5& factory = *state.components.factory.get();
  ID3D11Device& device = *state.glyph_raster_state.device.get();
  auto info = state.find_font(params.font_id);
  if (!info) return std::unexpected(std::move(info.error()));
  GlyphRun glyph(*(*info)->face.get(), params);
  // With the offset below, the layer runs' baseline origins come out in the bitmap's own pixels.
  // For example, bounds origin (−2, −12) at scale 2 gives offset (1, −6). After the transform that
  // moves the glyph 2 pixels right and 12 pixels down.
  glyph.advance = static_cast<float>(bounds.size.width);
  // The bounds' top-left lands on pixel (0, 0) of the target.
  glyph.offset = {-bounds.origin.x / params.scale_factor, bounds.origin.y / params.scale_factor};
  ComPtr<IDWriteColorGlyphRunEnumerator1> runs;
  HRESULT hr = translate_color_glyph_run(factory, glyph.origin, glyph.run, DWRITE_GLYPH_IMAGE_FORMATS_COLR,
                                         &glyph.transform, runs);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Translating a colour glyph"));

  std::vector<ColorLayer> layers;
  std::vector<uint8_t> coverage;
  BOOL has_run = FALSE;
  // The enumerator starts before its first run.
  while (SUCCEEDED(runs->MoveNext(&has_run)) && has_run) {
    const DWRITE_COLOR_GLYPH_RUN1* run = nullptr;
    if (hr = runs->GetCurrentRun(&run); FAILED(hr) || !run) {
      return std::unexpected(hresult_error(FAILED(hr) ? hr : E_POINTER, "Reading a colour layer"));
    }
    // Bitmap and SVG layers are skipped. A glyph with no COLR layers yields an empty list, which
    // composites to a fully transparent bitmap.
    if (!is_colr_layer(run->glyphImageFormat)) continue;
    ComPtr<IDWriteGlyphRunAnalysis> analysis;
    // Each layer gets its own grayscale analysis at its own baseline origin, so its bounds come
    // out in bitmap pixels.
    hr = static_cast<IDWriteFactory3&>(factory).CreateGlyphRunAnalysis(
        &run->glyphRun, &glyph.transform, DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC, DWRITE_MEASURING_MODE_NATURAL,
        DWRITE_GRID_FIT_MODE_DEFAULT, DWRITE_TEXT_ANTIALIAS_MODE_GRAYSCALE, run->baselineOriginX,
        run->baselineOriginY, analysis.put());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Analysing a colour layer"));
    RECT r{};
    if (hr = analysis->GetAlphaTextureBounds(DWRITE_TEXTURE_ALIASED_1x1, &r); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Getting a colour layer's bounds"));
    }
    // The widths are computed in 64 bits so that extreme rectangle edges cannot overflow. Layers
    // with no area are skipped and get no texture.
    int64_t width = int64_t{r.right} - r.left;
    int64_t height = int64_t{r.bottom} - r.top;
    if (width <= 0 || height <= 0) continue;
    // One coverage buffer is reused for every layer and resized to fit each one.
    coverage.assign(static_cast<size_t>(width * height), 0);
    hr = analysis->CreateAlphaTexture(DWRITE_TEXTURE_ALIASED_1x1, &r, coverage.data(), static_cast<UINT32>(coverage.size()));
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Rasterising a colour layer"));
    auto texture = make_texture(device, static_cast<UINT>(width), static_cast<UINT>(height), DXGI_FORMAT_R8_UNORM,
                                D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
    if (!texture) return std::unexpected(std::move(texture.error()));
    // The row pitch is the width, since R8 texels are one byte each.
    state.glyph_raster_state.device_context->UpdateSubresource(texture->get(), 0, nullptr, coverage.data(),
                                                               static_cast<UINT>(width), 0);
    // The layer keeps its own rectangle so the compositing pass can draw it exactly there.
    ColorLayer layer{{}, run->runColor, r};
    if (hr = device.CreateShaderResourceView(texture->get(), nullptr, layer.view.put()); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Creating a colour layer view"));
    }
    layers.push_back(std::move(layer));
  }
  return layers;
}

// Composites the layers in order into a straight-alpha BGRA bitmap of the bounds' size.
Result<std::vector<uint8_t>> composite_layers(const GlyphRasterGpuState& gpu, const std::vector<ColorLayer>& layers,
                                              SizeI size) {
  // Renders into a BGRA target the size of the glyph bounds, feeds each layer's parameters through
  // one dynamic constant buffer, and copies the result to a staging texture for the CPU to read.
  ID3D11Device& device = *gpu.device.get();
  ID3D11DeviceContext& context = *gpu.device_context.get();
  auto w = static_cast<UINT>(size.width);
  auto h = static_cast<UINT>(size.height);
  auto target = make_texture(device, w, h, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0);
  if (!target) return std::unexpected(std::move(target.error()));
  D3D11_RENDER_TARGET_VIEW_DESC view_desc{};
  view_desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  view_desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  ComPtr<ID3D11RenderTargetView> view;
  HRESULT hr = device.CreateRenderTargetView(target->get(), &view_desc, view.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a glyph render target"));
  D3D11_BUFFER_DESC buffer_desc{};
  buffer_desc.ByteWidth = sizeof(GlyphLayerTextureParams);
  buffer_desc.Usage = D3D11_USAGE_DYNAMIC;
  buffer_desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  buffer_desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ComPtr<ID3D11Buffer> constants;
  if (hr = device.CreateBuffer(&buffer_desc, nullptr, constants.put()); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Creating glyph constants"));
  }
  auto staging = make_texture(device, w, h, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  if (!staging) return std::unexpected(std::move(staging.error()));

  // Stage by stage; the renderer binds everything it needs again at its next draw.
  context.IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // No input layout and no vertex buffer: the four triangle-strip vertices carry only their ids.
  context.IASetInputLayout(nullptr);
  context.VSSetShader(gpu.vertex_shader.get(), nullptr, 0);
  ID3D11Buffer* buffers[] = {constants.get()};
  context.VSSetConstantBuffers(0, 1, buffers);
  context.RSSetState(nullptr);
  context.PSSetShader(gpu.pixel_shader.get(), nullptr, 0);
  context.PSSetConstantBuffers(0, 1, buffers);
  ID3D11SamplerState* samplers[] = {gpu.sampler.get()};
  context.PSSetSamplers(0, 1, samplers);
  ID3D11RenderTargetView* targets[] = {view.get()};
  context.OMSetRenderTargets(1, targets, nullptr);
  context.OMSetBlendState(gpu.blend_state.get(), nullptr, 0xFFFFFFFF);
  // The target is cleared to transparent so that pixels no layer covers read back as zero.
  const float clear[4] = {0, 0, 0, 0};
  context.ClearRenderTargetView(view.get(), clear);

  // The same system gamma ratios and contrast apply to every layer; only the rectangle and colour
  // change from one layer to the next.
  const TextRenderingParams& rendering = system_text_rendering_params();
  for (const ColorLayer& layer : layers) {
    GlyphLayerTextureParams params{};
    params.bounds_origin[0] = layer.bounds.left;
    params.bounds_origin[1] = layer.bounds.top;
    params.bounds_size[0] = layer.bounds.right - layer.bounds.left;
    params.bounds_size[1] = layer.bounds.bottom - layer.bounds.top;
    params.run_color[0] = layer.color.r;
    params.run_color[1] = layer.color.g;
    params.run_color[2] = layer.color.b;
    params.run_color[3] = layer.color.a;
    std::copy(rendering.gamma_ratios.begin(), rendering.gamma_ratios.end(), params.gamma_ratios);
    params.grayscale_enhanced_contrast = rendering.grayscale_enhanced_contrast;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Each write discards the buffer's previous contents, so earlier draws keep the constants they
    // were issued with.
    if (hr = context.Map(constants.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Writing glyph constants"));
    }
    std::memcpy(mapped.pData, &params, sizeof(params));
    context.Unmap(constants.get(), 0);
    ID3D11ShaderResourceView* views[] = {layer.view.get()};
    context.PSSetShaderResources(0, 1, views);
    // The viewport is the layer's rectangle, so the quad covers exactly those pixels. For example,
    // a layer at (3, 4)–(13, 20) is drawn into a 10 × 16 viewport at (3, 4).
    D3D11_VIEWPORT viewport{static_cast<float>(params.bounds_origin[0]), static_cast<float>(params.bounds_origin[1]),
                            static_cast<float>(params.bounds_size[0]), static_cast<float>(params.bounds_size[1]), 0, 1};
    context.RSSetViewports(1, &viewport);
    context.Draw(4, 0);
  }

  // The default-usage target cannot be mapped by the CPU, so it is copied to the staging texture.
  // Mapping that texture for reading waits for the GPU to finish.
  context.CopyResource(staging->get(), target->get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (hr = context.Map(staging->get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Reading a colour glyph back"));
  }
  // Rows are copied tightly at `w * 4` bytes. The mapped RowPitch can be wider, and its padding is
  // left out.
  size_t row = static_cast<size_t>(w) * 4;
  std::vector<uint8_t> bytes(row * h);
  for (UINT y = 0; y < h; ++y) {
    std::memcpy(bytes.data() + y * row, static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch, row);
  }
  context.Unmap(staging->get(), 0);
  // The blended pixels are premultiplied by alpha; dividing it back out gives the straight alpha
  // that callers receive.
  unpremultiply_bgra(bytes);
  return bytes;
}

// Both steps run on the text system's state under the caller's shared lock.
Result<std::vector<uint8_t>> rasterize_color(const DirectWriteState& state, const RenderGlyphParams& params,
                                             BoundsI bounds) {
  auto layers = color_layers(state, params, bounds);
  if (!layers) return std::unexpected(std::move(layers.error()));
  return composite_layers(state.glyph_raster_state, *layers, bounds.size);
}

}  // namespace

Result<RasterizedGlyph> DirectWriteTextSystem::rasterize_glyph(const RenderGlyphParams& params, BoundsI bounds) {
  // The bounds come from the caller: an empty or oversized box must not size a buffer.
  if (bounds.size.width <= 0 || bounds.size.height <= 0) return std::unexpected(Error("glyph bounds are empty"));
  // Each side is checked against the atlas limit before any buffer is sized from it.
  if (bounds.size.width > atlas_texture_max_side || bounds.size.height > atlas_texture_max_side) {
    return std::unexpected(Error(fmt::format("glyph bounds {}x{} exceed the atlas's largest texture side {}",
                                             bounds.size.width, bounds.size.height, atlas_texture_max_side)));
  }
  // The lock is taken only after the bounds have been checked.
  std::shared_lock lock(lock_);
  RasterizedGlyph glyph;
  // The bitmap has `width * height` pixels of 1 byte (plain grayscale) or 4 bytes (subpixel,
  // emoji).
  glyph.size = bounds.size;
  // A failed colour rasterisation is not returned: its error is dropped and the glyph is drawn
  // plain instead.
  if (params.is_emoji) {
    if (auto color = rasterize_color(*state_, params, bounds)) {
      glyph.bytes = std::move(*color);
      return glyph;
    }
  }
  auto plain = rasterize_plain(*state_, params, bounds);
  if (!plain) return std::unexpected(std::move(plain.error()));
  glyph.bytes = std::move(*plain);
  // An emoji's tile lives in the colour texture: its plain coverage goes there as a black mask.
  if (params.is_emoji) {
    size_t pixels = static_cast<size_t>(bounds.size.width) * static_cast<size_t>(bounds.size.height);
    // `rasterize_plain` has already expanded subpixel coverage to 4 bytes a pixel, so that is the
    // input width here.
    widen_coverage_to_bgra(glyph.bytes, pixels, params.subpixel_rendering ? 4 : 1);
  }
  return glyph;
}

}  // namespace vexa::windows
