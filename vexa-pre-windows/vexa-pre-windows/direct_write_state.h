// What the DirectWrite text system keeps behind its lock, and the steps its three source files
// share: font lookup (direct_write.cpp), glyph metrics and rasterising (direct_write_glyphs.cpp),
// line layout and the glyph-run collector (direct_write_layout.cpp). Internal to the layer.
#pragma once

#include <d3d11.h>
#include <dwrite_3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexa-pre-windows/direct_write.h"
#include "vexa-pre-windows/directx_devices.h"
#include "vexa/text_system.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

using win32::ComPtr;

// ---- records ----------------------------------------------------------------------------------------

struct FontInfo {
  ComPtr<IDWriteFontFace3> face;
  ComPtr<IDWriteTypography> typography;
  ComPtr<IDWriteFontCollection1> collection;  // the one the face came from
  std::wstring family_name;                   // as asked for, after alias resolution
  ComPtr<IDWriteFontFallback> fallback;       // only when the description named fallback families
};

// Direct3D objects that composite colour-glyph layers.
struct GlyphRasterGpuState {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> device_context;
  ComPtr<ID3D11BlendState> blend_state;
  ComPtr<ID3D11VertexShader> vertex_shader;
  ComPtr<ID3D11PixelShader> pixel_shader;
  ComPtr<ID3D11SamplerState> sampler;
};

// How fonts are found in a collection. Font sets are the direct road; where a collection cannot
// hand out its font set (Wine answers E_NOTIMPL for the system and in-memory collections) the
// family-name road finds the same faces through the collection's families.
enum class FontLookupRoad : uint8_t { font_sets, family_names };

struct DirectWriteComponents {
  std::string ui_font_family;
  ComPtr<IDWriteFactory5> factory;
  ComPtr<IDWriteInMemoryFontFileLoader> in_memory_loader;
  ComPtr<IDWriteFontSetBuilder1> font_set_builder;
  ComPtr<IDWriteTextRenderer> text_renderer;
  std::wstring locale;  // the user's default locale name, possibly empty
  FontLookupRoad road = FontLookupRoad::font_sets;
};

struct FontHash {
  size_t operator()(const Font& font) const { return font.hash(); }
};

// A face named in `font_id_by_face`: its IUnknown is held, so that its address cannot be freed and
// reused by another face while the map names it.
struct NamedFace {
  ComPtr<IUnknown> identity;
  FontId id;
};

struct DirectWriteState {
  std::vector<FontInfo> fonts;  // a font id is an index; never removed or reordered
  std::unordered_map<Font, FontId, FontHash> font_selections;
  std::unordered_map<uintptr_t, NamedFace> font_id_by_face;  // the face's IUnknown address → id
  ComPtr<IDWriteFontCollection1> system_font_collection;
  ComPtr<IDWriteFontCollection1> custom_font_collection;
  std::vector<wchar_t> utf16_buffer;
  GlyphRasterGpuState glyph_raster_state;
  DirectWriteComponents components;

  // The font behind an id this text system handed out; any other id stops the program, since
  // reading past the table would only draw garbage or crash later. For the one operation that has
  // no way to answer an error.
  const FontInfo& font(FontId id) const;
  // The same, or the error "font id N was not handed out by this text system (M fonts)".
  Result<const FontInfo*> find_font(FontId id) const;
  // Maps a face's identity to `id`, holding the face.
  void name_face(IUnknown& face, FontId id);
};

// ---- lookup (direct_write.cpp) --------------------------------------------------------------------

// The description's font id, loading it on a miss (the system collection is refreshed once before
// giving up); the write lock is held.
std::optional<FontId> get_or_load_font_id(DirectWriteState& state, const Font& description);
// The family name in `locale`, else in "en-US".
Result<std::string> get_localized_name(IDWriteLocalizedStrings& strings, std::wstring_view locale);
// The identity DirectWrite faces are compared by: the address of their IUnknown.
uintptr_t face_identity(IUnknown& face);
// A description whose weight DirectWrite and the font tables can use: NaN is the normal weight and
// an infinite weight the nearest one DirectWrite has. Equal descriptions stay equal, so a NaN, which
// equals nothing, cannot add a font to the tables at every look-up.
Font normalized_description(const Font& description);
// Wine answers E_NOTIMPL where DirectWrite would hand out a collection's font set.
FontLookupRoad font_lookup_road(IDWriteFontCollection1& collection);
// Wine answers E_NOTIMPL for adding the system's fallback to a builder: the chain then goes
// without it and the framework's own chain carries the rest.
bool system_fallback_unsupported(HRESULT hr);

// ---- glyphs (direct_write_glyphs.cpp) -------------------------------------------------------------

Result<GlyphRasterGpuState> create_glyph_raster_gpu_state(const DirectXDevices& devices);
// The same with the device recovery's five attempts; each failure under "Recreating GPU state for
// DirectWrite".
Result<GlyphRasterGpuState> recreate_glyph_raster_state_with_retries(const DirectXDevices& devices,
                                                                      const SleepFunction& sleep);
// The baseline origin of a glyph's run: its horizontal subpixel variant in quarters of a device
// pixel, before the scale factor's transform.
D2D1_POINT_2F glyph_baseline_origin(const RenderGlyphParams& params);
// The rendering mode a glyph-run analysis is made with for a recommended one: the outline and
// downsampled modes become natural symmetric, so that a glyph of any size rasterises.
DWRITE_RENDERING_MODE1 raster_rendering_mode(DWRITE_RENDERING_MODE1 recommended);
// Whether a colour glyph of `face` exists at `glyph` (the layout's emoji test).
bool has_color_glyph(IDWriteFactory4& factory, IDWriteFontFace3& face, uint16_t glyph);
// TranslateColorGlyphRun for `formats`; where only COLR is implemented (Wine answers E_NOTIMPL for
// the wider set) it is asked again with COLR alone.
HRESULT translate_color_glyph_run(IDWriteFactory4& factory, D2D1_POINT_2F origin, const DWRITE_GLYPH_RUN& run,
                                  DWRITE_GLYPH_IMAGE_FORMATS formats, const DWRITE_MATRIX* transform,
                                  ComPtr<IDWriteColorGlyphRunEnumerator1>& layers);
// Whether a colour layer is drawn as an outline with its colour; Wine reports such layers with no
// format bits at all (0), which counts as COLR.
bool is_colr_layer(DWRITE_GLYPH_IMAGE_FORMATS format);
// Coverage rows widened to straight-alpha BGRA in place: (0, 0, 0, coverage) per pixel. For
// 4-byte subpixel coverage the alpha is the strongest of the three.
void widen_coverage_to_bgra(std::vector<uint8_t>& bytes, size_t pixels, size_t bytes_per_pixel);
// Premultiplied BGRA to straight alpha in place.
void unpremultiply_bgra(std::vector<uint8_t>& bytes);

// ---- layout (direct_write_layout.cpp) -------------------------------------------------------------

ComPtr<IDWriteTextRenderer> make_glyph_run_collector(std::wstring locale);
// UTF-16 units of one code point as the layout buffer holds it; code points UTF-16 cannot carry
// (surrogates, beyond U+10FFFF) are held as U+FFFD.
size_t utf16_units(char32_t ch);
// The text in UTF-16 through the framework's own UTF-8 decoder, so that byte offsets and UTF-16
// positions agree for every text, valid or not.
void encode_utf16(std::string_view text, std::vector<wchar_t>& out);

}  // namespace vexa::windows
