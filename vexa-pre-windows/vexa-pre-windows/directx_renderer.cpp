// The renderer: construction and rebuild, swap chain and size-dependent targets, pipelines and
// their instance buffers, scene drawing, GPU description and the rebuild retries.
#include "vexa-pre-windows/directx_renderer.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "shaders/monochrome_sprite_ps.h"
#include "shaders/path_rasterization_ps.h"
#include "shaders/path_rasterization_vs.h"
#include "shaders/path_sprite_ps.h"
#include "shaders/path_sprite_vs.h"
#include "shaders/polychrome_sprite_ps.h"
#include "shaders/polychrome_sprite_vs.h"
#include "shaders/quad_ps.h"
#include "shaders/quad_vs.h"
#include "shaders/shadow_ps.h"
#include "shaders/shadow_vs.h"
#include "shaders/sprite_vs.h"
#include "shaders/subpixel_sprite_ps.h"
#include "shaders/underline_ps.h"
#include "shaders/underline_vs.h"
#include "vexa-pre-windows/shaders/scene_constants.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"
#include "vexa/overdraw.h"
#include "win32/text.h"

namespace vexa::windows {

// =====================================================================================================
// Types and helpers
// =====================================================================================================

// The shaders branch on these values; they must be the scene's.
static_assert(std::to_underlying(BackgroundTag::solid) == VEXA_BACKGROUND_SOLID);
// A mismatch between these tags and the shader constants stops the build here, rather than showing
// up as the wrong background, colour space or border at run time.
static_assert(std::to_underlying(BackgroundTag::linear_gradient) == VEXA_BACKGROUND_LINEAR_GRADIENT);
static_assert(std::to_underlying(BackgroundTag::stripes) == VEXA_BACKGROUND_STRIPES);
static_assert(std::to_underlying(BackgroundTag::checkerboard) == VEXA_BACKGROUND_CHECKERBOARD);
static_assert(std::to_underlying(ColorSpace::srgb) == VEXA_COLOR_SPACE_SRGB);
static_assert(std::to_underlying(ColorSpace::oklab) == VEXA_COLOR_SPACE_OKLAB);
static_assert(std::to_underlying(BorderStyle::solid) == VEXA_BORDER_STYLE_SOLID);
static_assert(std::to_underlying(BorderStyle::dashed) == VEXA_BORDER_STYLE_DASHED);

namespace {

// Wraps a fixed text as an Error. Renderer methods use it when a member they need is empty, for
// example after a failed rebuild, and answer that error instead of dereferencing it.
Error missing(const char* what) { return Error(what); }

// An HRESULT-returning creation whose object is the answer; a failure is the bare HRESULT error, the
// caller names the step.
template <class T>
Result<T> created(HRESULT hr, T&& object) {
  // check_hresult turns a failing HRESULT into the error. The object is moved out only on success;
  // on failure it stays in the caller's local and is released there.
  if (auto r = check_hresult(hr); !r) return std::unexpected(std::move(r.error()));
  return std::forward<T>(object);
}

// Colour and alpha factors for render target 0. Both equations below are ADD, so each channel
// comes out as src * src_factor + dest * dest_factor.
struct BlendTerms {
  D3D11_BLEND src, dest, src_alpha, dest_alpha;
  UINT8 write_mask;
};

// Only RenderTarget[0] is filled in. With IndependentBlendEnable off, D3D11 applies its settings
// to every bound target.
Result<ComPtr<ID3D11BlendState>> create_blend(ID3D11Device* device, BlendTerms terms) {
  D3D11_BLEND_DESC desc{};
  desc.AlphaToCoverageEnable = FALSE;
  desc.IndependentBlendEnable = FALSE;
  auto& rt = desc.RenderTarget[0];
  rt.BlendEnable = TRUE;
  rt.SrcBlend = terms.src;
  rt.DestBlend = terms.dest;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = terms.src_alpha;
  rt.DestBlendAlpha = terms.dest_alpha;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = terms.write_mask;
  ComPtr<ID3D11BlendState> state;
  HRESULT hr = device->CreateBlendState(&desc, state.put());
  return created(hr, std::move(state));
}

// Straight-alpha over for colour: rgb = src.rgb * src.a + dst.rgb * (1 - src.a). Alpha simply adds
// (ONE, ONE): 0.5 drawn over 0.5 gives 1.0. The UNORM target clamps anything above 1.
Result<ComPtr<ID3D11BlendState>> create_blend_state(ID3D11Device* device) {
  return create_blend(device, {D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_ONE,
                               D3D11_COLOR_WRITE_ENABLE_ALL});
}

// Premultiplied over for both colour and alpha, because the shader's colour already carries its
// alpha. Alpha 0.5 drawn onto 0.5 gives 0.5 + 0.5 * (1 - 0.5) = 0.75.
Result<ComPtr<ID3D11BlendState>> create_premultiplied_blend_state(ID3D11Device* device) {
  return create_blend(device, {D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA,
                               D3D11_COLOR_WRITE_ENABLE_ALL});
}

// Colour blends as premultiplied over, the same as the premultiplied state. Alpha adds (ONE, ONE)
// as in the plain blend state.
Result<ComPtr<ID3D11BlendState>> create_path_sprite_blend_state(ID3D11Device* device) {
  return create_blend(device, {D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_ONE,
                               D3D11_COLOR_WRITE_ENABLE_ALL});
}

// Dual-source ClearType blending per channel; the target's alpha is left alone.
Result<ComPtr<ID3D11BlendState>> create_subpixel_blend_state(ID3D11Device* device) {
  // The pixel shader must write a second output. Its r, g and b weigh the source against the
  // target separately per channel. Alpha is masked out of the write mask, so the alpha factors
  // have no effect.
  return create_blend(device, {D3D11_BLEND_SRC1_COLOR, D3D11_BLEND_INV_SRC1_COLOR, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
                               D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_GREEN |
                                   D3D11_COLOR_WRITE_ENABLE_BLUE});
}

// A dynamic structured buffer of `capacity` elements and the view the shaders read it through.
struct InstanceBuffer {
  // Owned by the pipeline state. A grow replaces it together with its view.
  ComPtr<ID3D11Buffer> buffer;
  // Created with a null description, so its layout comes from the buffer's own structured
  // description.
  ComPtr<ID3D11ShaderResourceView> view;
};

// ByteWidth is element_size * capacity narrowed to UINT. The callers keep the product small:
// pipelines start at fixed small counts, and ensure_capacity caps growth at
// max_instance_buffer_bytes.
Result<InstanceBuffer> create_instance_buffer(ID3D11Device* device, size_t element_size, size_t capacity) {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<UINT>(element_size * capacity);
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  // The structured flag and stride make each element one struct for the shaders to read; the
  // stride must equal the C++ element size.
  desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  desc.StructureByteStride = static_cast<UINT>(element_size);
  InstanceBuffer out;
  // No initial data is given. The contents are first written through write_buffer's discard map
  // before a draw reads them.
  if (auto r = check_hresult(device->CreateBuffer(&desc, nullptr, out.buffer.put())); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // The view is made only after the buffer exists. If the view fails, the new buffer is released
  // together with `out`.
  HRESULT hr = device->CreateShaderResourceView(out.buffer.get(), nullptr, out.view.put());
  return created(hr, std::move(out));
}

// D3D11 requires a constant buffer's ByteWidth to be a multiple of 16. The sizeof(GlobalParams)
// and sizeof(BatchParams) passed in therefore have to keep that rule.
Result<ComPtr<ID3D11Buffer>> create_constant_buffer(ID3D11Device* device, UINT size) {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = size;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ComPtr<ID3D11Buffer> buffer;
  HRESULT hr = device->CreateBuffer(&desc, nullptr, buffer.put());
  return created(hr, std::move(buffer));
}

// Write-discard map of a dynamic buffer; unmapped on every path.
Result<void> write_buffer(ID3D11DeviceContext* context, ID3D11Buffer* buffer, const void* data, size_t bytes) {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // WRITE_DISCARD hands back fresh memory, so draws already queued still read the old contents.
  // Anything not copied is undefined, which is why every upload writes its whole used range.
  if (auto r = check_hresult(context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)); !r) {
    return r;
  }
  // With zero bytes the buffer is still mapped and unmapped, and `data` may then be null.
  if (bytes > 0) std::memcpy(mapped.pData, data, bytes);
  context->Unmap(buffer, 0);
  return {};
}

// The span's length comes from the array type, so it always covers exactly the embedded shader
// bytes.
template <size_t N>
std::span<const unsigned char> blob(const unsigned char (&bytes)[N]) {
  return {bytes, N};
}

// Binds one pipeline on the context, stage by stage: input assembler, vertex shader, rasterizer,
// pixel shader, output merger. Slot 1 of both shader stages holds the pipeline's instances; a sprite
// or path sprite pipeline also samples `texture` (slot 0) with the shared sampler.
void bind_pipeline(ID3D11DeviceContext* context, const DirectXPipelineState& pipeline,
                   D3D11_PRIMITIVE_TOPOLOGY topology, const DirectXGlobalElements& globals,
                   ID3D11ShaderResourceView* texture = nullptr) {
  // Slot 1 of both stages takes the pipeline's instance view, and slot 0 takes the optional
  // texture.
  ID3D11ShaderResourceView* instances = pipeline.view.get();
  context->IASetPrimitiveTopology(topology);

  context->VSSetShader(pipeline.vertex_shader.get(), nullptr, 0);
  context->VSSetShaderResources(1, 1, &instances);
  // Without a texture, slot 0 keeps whatever an earlier draw left there.
  if (texture) context->VSSetShaderResources(0, 1, &texture);

  // Every pipeline uses the one no-cull rasterizer state from the globals.
  context->RSSetState(globals.rasterizer_state.get());

  context->PSSetShader(pipeline.pixel_shader.get(), nullptr, 0);
  context->PSSetShaderResources(1, 1, &instances);
  if (texture) {
    // Only the pixel stage gets the sampler; the vertex stage receives the texture view alone.
    ID3D11SamplerState* sampler = globals.sampler.get();
    context->PSSetSamplers(0, 1, &sampler);
    context->PSSetShaderResources(0, 1, &texture);
  }

  // A null blend factor means all ones, which none of these blend states read. The all-ones sample
  // mask writes every sample.
  context->OMSetBlendState(pipeline.blend_state.get(), nullptr, 0xFFFFFFFF);
}

// The context is shared by every window: a renderer that goes lets go of its targets and views, so
// they do not outlive it there.
void unbind_views(ID3D11DeviceContext* context) {
  // Unbinding the targets first means the shared context holds no view of this renderer's back
  // buffer or path targets.
  context->OMSetRenderTargets(0, nullptr, nullptr);
  // Slots 0 and 1 are the only shader-resource slots that bind_pipeline and draw_paths use.
  ID3D11ShaderResourceView* none[2] = {nullptr, nullptr};
  context->VSSetShaderResources(0, 2, none);
  context->PSSetShaderResources(0, 2, none);
}

// DirectComposition is resolved at run time: a system without it (Wine answers E_NOTIMPL, older
// systems lack the library) fails only the composition path.
using DCompositionCreateDeviceFn = HRESULT WINAPI(IDXGIDevice*, REFIID, void**);

DCompositionCreateDeviceFn* resolve_dcomposition_create_device() {
  // The lambda runs once, even with concurrent first callers, as the language guarantees for
  // function-local statics. A null answer is remembered too, so the load is never retried.
  static DCompositionCreateDeviceFn* fn = [] {
    // The module is never freed, so the resolved address stays valid for the life of the process.
    HMODULE module = LoadLibraryW(L"dcomp.dll");
    if (!module) return static_cast<DCompositionCreateDeviceFn*>(nullptr);
    // GetProcAddress answers null for a missing export, which leaves the remembered pointer null.
    return reinterpret_cast<DCompositionCreateDeviceFn*>(
        reinterpret_cast<void*>(GetProcAddress(module, "DCompositionCreateDevice")));
  }();
  return fn;
}

Result<void> attach_swap_chain(const DirectCompositionState& state, IDXGISwapChain1* swap_chain) {
  // The visual takes the swap chain as its content, becomes the target's root, and only Commit
  // makes the change take effect. A failing step returns before the later ones run, so nothing is
  // committed.
  if (auto r = check_hresult(state.comp_visual->SetContent(swap_chain)); !r) return r;
  if (auto r = check_hresult(state.comp_target->SetRoot(state.comp_visual.get())); !r) return r;
  return check_hresult(state.comp_device->Commit());
}

// Everything whose size follows the window's pixel size. It is made as one set, so resize can
// replace all of it together.
struct SizeTargets {
  ComPtr<ID3D11Texture2D> render_target;
  ComPtr<ID3D11RenderTargetView> render_target_view;
  ComPtr<ID3D11Texture2D> path_intermediate_texture;
  ComPtr<ID3D11ShaderResourceView> path_intermediate_srv;
  ComPtr<ID3D11Texture2D> path_msaa_texture;
  ComPtr<ID3D11RenderTargetView> path_msaa_view;
  D3D11_VIEWPORT viewport{};
};

// Builds the back buffer's view, then the single-sample path texture with its shader view, then
// the multisampled path target, all at width × height.
Result<SizeTargets> create_msaa_texture(const DirectXRendererDevices& devices, IDXGISwapChain1* swap_chain,
                                        uint32_t width, uint32_t height) {
  ID3D11Device* device = devices.device.get();
  SizeTargets t;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  // This is the swap chain's format. ResolveSubresource from the multisampled texture into this
  // one needs the formats to match.
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  // Differs from the intermediate only in sample count and binding: it is rendered to and
  // resolved, never sampled, so it has no shader-resource flag.
  D3D11_TEXTURE2D_DESC msaa_desc = desc;
  msaa_desc.SampleDesc = {path_msaa_sample_count, static_cast<UINT>(D3D11_STANDARD_MULTISAMPLE_PATTERN)};
  msaa_desc.BindFlags = D3D11_BIND_RENDER_TARGET;

  // Each step runs only while the ones before succeeded.
  Result<void> r = check_hresult(swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), t.render_target.put_void()));
  if (r) {
    r = check_hresult(device->CreateRenderTargetView(t.render_target.get(), nullptr, t.render_target_view.put()));
  }
  if (r) {
    r = check_hresult(device->CreateTexture2D(&desc, nullptr, t.path_intermediate_texture.put()));
  }
  if (r) {
    r = check_hresult(
        device->CreateShaderResourceView(t.path_intermediate_texture.get(), nullptr, t.path_intermediate_srv.put()));
  }
  if (r) {
    r = check_hresult(device->CreateTexture2D(&msaa_desc, nullptr, t.path_msaa_texture.put()));
  }
  if (r) {
    r = check_hresult(device->CreateRenderTargetView(t.path_msaa_texture.get(), nullptr, t.path_msaa_view.put()));
  }
  // On the first failure the partly filled `t` is destroyed, releasing whatever was already made.
  if (!r) return std::unexpected(std::move(r.error()));
  // The viewport covers the whole target from the top-left corner, with depth range 0 to 1.
  t.viewport = D3D11_VIEWPORT{0, 0, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  return t;
}

// The swap chain is left untouched, so resize keeps its swap chain and replaces only the size
// targets and the viewport.
void store_targets(DirectXResources& resources, SizeTargets&& t) {
  resources.render_target = std::move(t.render_target);
  resources.render_target_view = std::move(t.render_target_view);
  resources.path_intermediate_texture = std::move(t.path_intermediate_texture);
  resources.path_intermediate_srv = std::move(t.path_intermediate_srv);
  resources.path_msaa_texture = std::move(t.path_msaa_texture);
  resources.path_msaa_view = std::move(t.path_msaa_view);
  resources.viewport = t.viewport;
}

// Paths are triangles of either winding, so none is culled.
Result<ComPtr<ID3D11RasterizerState>> create_rasterizer_state(ID3D11Device* device) {
  D3D11_RASTERIZER_DESC desc{};
  desc.FillMode = D3D11_FILL_SOLID;
  desc.CullMode = D3D11_CULL_NONE;
  desc.FrontCounterClockwise = FALSE;
  desc.DepthClipEnable = TRUE;
  desc.ScissorEnable = FALSE;
  desc.MultisampleEnable = TRUE;
  desc.AntialiasedLineEnable = FALSE;
  ComPtr<ID3D11RasterizerState> state;
  HRESULT hr = device->CreateRasterizerState(&desc, state.put());
  return created(hr, std::move(state));
}

}  // namespace

// =====================================================================================================
// Construction
// =====================================================================================================

Result<DirectXPipelineState> DirectXPipelineState::create(ID3D11Device* device, const char* label,
                                                          std::span<const unsigned char> vs,
                                                          std::span<const unsigned char> ps, size_t element_size,
                                                          size_t initial_capacity,
                                                          ComPtr<ID3D11BlendState> blend_state) {
  DirectXPipelineState state;
  state.label = label;
  state.element_size = element_size;
  // buffer_size counts elements, not bytes. ensure_capacity and draw_instances compare instance
  // counts against it.
  state.buffer_size = initial_capacity;
  state.blend_state = std::move(blend_state);
  // No input layout is created. The shaders get their instances only through the slot-1 view that
  // bind_pipeline sets.
  HRESULT hr = device->CreateVertexShader(vs.data(), vs.size(), nullptr, state.vertex_shader.put());
  if (auto r = check_hresult(hr); !r) return std::unexpected(std::move(r.error()));
  hr = device->CreatePixelShader(ps.data(), ps.size(), nullptr, state.pixel_shader.put());
  if (auto r = check_hresult(hr); !r) return std::unexpected(std::move(r.error()));
  auto instances = create_instance_buffer(device, element_size, initial_capacity);
  if (!instances) return std::unexpected(std::move(instances.error()));
  state.buffer = std::move(instances->buffer);
  state.view = std::move(instances->view);
  return state;
}

Result<void> DirectXPipelineState::ensure_capacity(ID3D11Device* device, size_t count) {
  // The buffer only grows, never shrinks. A count that fits leaves the existing buffer in place.
  if (count <= buffer_size) return {};
  // For example, a limit of 65536 bytes with 64-byte elements gives a max_count of 1024.
  size_t max_count = max_instance_buffer_bytes / element_size;
  if (count > max_count) {
    return std::unexpected(Error(fmt::format("{} buffer needs {} bytes, above the maximum of {}", label,
                                             count * element_size, max_instance_buffer_bytes)));
  }
  // The capacity rounds up to a power of two, clamped to the limit. A count of 100 gives 128; with
  // a max_count of 100 it gives 100.
  size_t capacity = std::min(std::bit_ceil(count), max_count);
  log::debug(directx_renderer_target, "Updating {} buffer size from {} to {}", label, buffer_size, capacity);
  // The old buffer stays until the new one exists, so a failed grow leaves the pipeline usable at
  // its old size.
  auto grown = create_instance_buffer(device, element_size, capacity);
  if (!grown) return std::unexpected(std::move(grown.error()));
  buffer = std::move(grown->buffer);
  view = std::move(grown->view);
  buffer_size = capacity;
  return {};
}

Result<void> DirectXPipelineState::upload(ID3D11Device* device, ID3D11DeviceContext* context, const void* data,
                                          size_t count) {
  // `data` must hold `count` elements of element_size bytes; only count * element_size bytes are
  // copied.
  if (auto r = ensure_capacity(device, count); !r) return r;
  return write_buffer(context, buffer.get(), data, count * element_size);
}

Result<DirectXRenderPipelines> DirectXRenderPipelines::create(ID3D11Device* device) {
  DirectXRenderPipelines p;
  // The blend state is created as an argument, before the lambda runs, and a failure there is
  // reported as this pipeline's error. Each later make sits behind `if (r)`, so nothing after the
  // first failure is created.
  auto make = [&](DirectXPipelineState& out, const char* label, std::span<const unsigned char> vs,
                  std::span<const unsigned char> ps, size_t element_size, size_t capacity,
                  Result<ComPtr<ID3D11BlendState>> blend) -> Result<void> {
    if (!blend) return std::unexpected(std::move(blend.error()));
    auto state = DirectXPipelineState::create(device, label, vs, ps, element_size, capacity, std::move(*blend));
    if (!state) return std::unexpected(std::move(state.error()));
    out = std::move(*state);
    return {};
  };
  // Initial capacities are element counts. The quad pipeline, for example, starts at 64 quads and
  // grows through ensure_capacity when a scene holds more.
  Result<void> r = make(p.shadow, "shadow_pipeline", blob(shadow_vs), blob(shadow_ps), sizeof(Shadow), 4,
                        create_blend_state(device));
  if (r) r = make(p.quad, "quad_pipeline", blob(quad_vs), blob(quad_ps), sizeof(Quad), 64, create_blend_state(device));
  if (r) {
    r = make(p.path_rasterization, "path_rasterization_pipeline", blob(path_rasterization_vs),
             blob(path_rasterization_ps), sizeof(PathRasterizationSprite), 32, create_premultiplied_blend_state(device));
  }
  if (r) {
    r = make(p.path_sprite, "path_sprite_pipeline", blob(path_sprite_vs), blob(path_sprite_ps), sizeof(PathSprite), 4,
             create_path_sprite_blend_state(device));
  }
  if (r) {
    r = make(p.underline, "underline_pipeline", blob(underline_vs), blob(underline_ps), sizeof(Underline), 4,
             create_blend_state(device));
  }
  if (r) {
    // Monochrome and subpixel sprites share sprite_vs; they differ only in pixel shader and blend
    // state.
    r = make(p.monochrome_sprite, "monochrome_sprite_pipeline", blob(sprite_vs), blob(monochrome_sprite_ps),
             sizeof(MonochromeSprite), 512, create_blend_state(device));
  }
  if (r) {
    r = make(p.subpixel_sprite, "subpixel_sprite_pipeline", blob(sprite_vs), blob(subpixel_sprite_ps),
             sizeof(SubpixelSprite), 512, create_subpixel_blend_state(device));
  }
  if (r) {
    r = make(p.polychrome_sprite, "polychrome_sprite_pipeline", blob(polychrome_sprite_vs),
             blob(polychrome_sprite_ps), sizeof(PolychromeSprite), 16, create_blend_state(device));
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return p;
}

Result<DirectXGlobalElements> DirectXGlobalElements::create(ID3D11Device* device) {
  DirectXGlobalElements g;
  // Both constant buffers are dynamic. draw fills the global one once per frame, and
  // write_batch_params fills the batch one before each instanced draw.
  auto global = create_constant_buffer(device, sizeof(GlobalParams));
  if (!global) return std::unexpected(std::move(global.error()));
  g.global_params_buffer = std::move(*global);
  auto batch = create_constant_buffer(device, sizeof(BatchParams));
  if (!batch) return std::unexpected(std::move(batch.error()));
  g.batch_params_buffer = std::move(*batch);

  D3D11_SAMPLER_DESC desc{};
  // Linear filtering with wrapping addresses. ComparisonFunc is ignored because the filter is not
  // a comparison filter.
  desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  desc.AddressU = D3D11_TEXTURE_ADDRESS_WRAP;
  desc.AddressV = D3D11_TEXTURE_ADDRESS_WRAP;
  desc.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  desc.MipLODBias = 0;
  desc.MaxAnisotropy = 1;
  desc.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
  desc.MinLOD = 0;
  desc.MaxLOD = D3D11_FLOAT32_MAX;
  HRESULT hr = device->CreateSamplerState(&desc, g.sampler.put());
  if (auto r = check_hresult(hr); !r) return std::unexpected(std::move(r.error()));
  auto rasterizer = create_rasterizer_state(device);
  if (!rasterizer) return std::unexpected(std::move(rasterizer.error()));
  g.rasterizer_state = std::move(*rasterizer);
  return g;
}

Result<DirectXRendererDevices> create_renderer_devices(const DirectXDevices& devices, bool disable_direct_composition) {
  // A set missing a part cannot make anything; answer as the query for it would.
  if (!devices.adapter || !devices.dxgi_factory || !devices.device || !devices.device_context) {
    // The same failure is answered whichever part is missing, and the set is not used any further.
    return std::unexpected(os_error(static_cast<uint32_t>(E_POINTER)));
  }
  // The four parts are shared references with the caller's set, so the caller's set may be dropped
  // afterwards. The DXGI device and the annotation start empty.
  DirectXRendererDevices d{devices.adapter, devices.dxgi_factory, devices.device, devices.device_context, {}, {}};
  if (!disable_direct_composition) {
    // The IDXGIDevice is needed only to create the DirectComposition device. That is why it is
    // queried only when composition is enabled.
    HRESULT hr = d.device.query(d.dxgi_device);
    // A success that returns no object becomes E_POINTER, so composition code never receives a
    // null DXGI device.
    if (SUCCEEDED(hr) && !d.dxgi_device) hr = E_POINTER;
    if (auto r = check_hresult(hr, "Creating DXGI device"); !r) return std::unexpected(std::move(r.error()));
  }
  // Without the annotation interface there are simply no debugger markers.
  d.device_context.query(d.annotation);
  return d;
}

Result<DirectXResources> create_swap_chain(const DirectXRendererDevices& devices, uint32_t width, uint32_t height,
                                           HWND hwnd, bool disable_direct_composition) {
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = width;
  desc.Height = height;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.Stereo = FALSE;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // A flip-model swap chain needs at least two buffers and a sample count of 1. Multisampling
  // therefore happens in the separate path texture.
  desc.BufferCount = swap_chain_buffer_count;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  desc.Flags = 0;
  DirectXResources resources;
  IDXGIFactory6* factory = devices.dxgi_factory.get();
  if (disable_direct_composition) {
    // A window swap chain shows its pixels unscaled and ignores alpha.
    desc.Scaling = DXGI_SCALING_NONE;
    desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
    HRESULT hr =
        factory->CreateSwapChainForHwnd(devices.device.get(), hwnd, &desc, nullptr, nullptr, resources.swap_chain.put());
    if (auto r = check_hresult(hr); !r) return std::unexpected(std::move(r.error()));
    // Alt+Enter must not switch the window to exclusive full screen.
    hr = factory->MakeWindowAssociation(hwnd, DXGI_MWA_NO_ALT_ENTER);
    if (auto r = check_hresult(hr); !r) return std::unexpected(std::move(r.error()));
  } else {
    // Composition swap chains require STRETCH scaling. Premultiplied alpha lets a transparent
    // clear show what lies behind the window.
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
    HRESULT hr = factory->CreateSwapChainForComposition(devices.device.get(), &desc, nullptr, resources.swap_chain.put());
    if (auto r = check_hresult(hr); !r) return std::unexpected(std::move(r.error()));
  }
  // The swap chain gets its size targets at once, so a swap chain without a back buffer view is
  // never returned.
  auto targets = create_msaa_texture(devices, resources.swap_chain.get(), width, height);
  if (!targets) return std::unexpected(std::move(targets.error()));
  store_targets(resources, std::move(*targets));
  return resources;
}

Result<DirectCompositionState> create_direct_composition(IDXGIDevice* dxgi_device, HWND hwnd) {
  DCompositionCreateDeviceFn* create_device = resolve_dcomposition_create_device();
  if (!create_device) {
    // Either a missing library or a missing export is reported as ERROR_PROC_NOT_FOUND.
    return std::unexpected(os_error(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND))));
  }
  DirectCompositionState state;
  HRESULT hr = create_device(dxgi_device, __uuidof(IDCompositionDevice), state.comp_device.put_void());
  // A success that returns no device becomes E_POINTER, the same way the DXGI device query is
  // handled.
  if (SUCCEEDED(hr) && !state.comp_device) hr = E_POINTER;
  if (auto r = check_hresult(hr); !r) return std::unexpected(std::move(r.error()));
  // TRUE is the topmost flag: the visual tree is composed above the window's child windows.
  hr = state.comp_device->CreateTargetForHwnd(hwnd, TRUE, state.comp_target.put());
  if (auto r = check_hresult(hr); !r) return std::unexpected(std::move(r.error()));
  hr = state.comp_device->CreateVisual(state.comp_visual.put());
  return created(hr, std::move(state));
}

// Everything the renderer makes from one device set, in the order it is made.
struct DirectXDeviceObjects {
  DirectXRendererDevices devices;
  DirectXResources resources;
  DirectXGlobalElements globals;
  DirectXRenderPipelines pipelines;
  // Empty when composition is disabled; in that case no DXGI device was queried either.
  std::optional<DirectCompositionState> direct_composition;
};

namespace {

// The contexts of the steps that differ between first creation and a rebuild after a lost device:
// a log of a failed recovery says which of the two it was. A rebuild's DirectComposition failure is
// its HRESULT alone (no context).
struct DeviceObjectContexts {
  // A null entry means the step's error is passed on with no context of its own.
  const char* devices;
  const char* globals;
  const char* pipelines;
  const char* composition;
  const char* attach;
};
constexpr DeviceObjectContexts creation_contexts{"Creating DirectX devices", "Creating DirectX global elements",
                                                 "Creating DirectX render pipelines", "Creating DirectComposition",
                                                 "Setting swap chain for DirectComposition"};
// In a rebuild, composition and attach carry null contexts, so with_step_context returns their
// errors unchanged.
constexpr DeviceObjectContexts rebuild_contexts{"Recreating DirectX devices", "Creating DirectXGlobalElements",
                                                "Creating DirectXRenderPipelines", nullptr, nullptr};

template <class T>
Result<T> with_step_context(Result<T> r, const char* text) {
  return text ? with_context(std::move(r), text) : r;
}

// The one road from a device set to a drawable renderer, for both creation and rebuild.
Result<DirectXDeviceObjects> create_device_objects(const DirectXDevices& set, HWND hwnd, uint32_t width,
                                                   uint32_t height, bool disable_direct_composition,
                                                   const DeviceObjectContexts& contexts) {
  // Order matters: the swap chain needs the devices, the composition visual needs the swap chain,
  // and any failure returns before later objects are made.
  auto devices = with_context(create_renderer_devices(set, disable_direct_composition), contexts.devices);
  if (!devices) return std::unexpected(std::move(devices.error()));
  // The swap chain step uses the same context text in creation and rebuild.
  auto resources = with_context(create_swap_chain(*devices, width, height, hwnd, disable_direct_composition),
                                "Creating DirectX resources");
  if (!resources) return std::unexpected(std::move(resources.error()));
  auto globals = with_context(DirectXGlobalElements::create(devices->device.get()), contexts.globals);
  if (!globals) return std::unexpected(std::move(globals.error()));
  auto pipelines = with_context(DirectXRenderPipelines::create(devices->device.get()), contexts.pipelines);
  if (!pipelines) return std::unexpected(std::move(pipelines.error()));

  std::optional<DirectCompositionState> composition;
  if (!disable_direct_composition) {
    // Composition is made only after the swap chain exists, because the swap chain becomes the
    // visual's content.
    auto state = with_step_context(create_direct_composition(devices->dxgi_device.get(), hwnd), contexts.composition);
    if (!state) return std::unexpected(std::move(state.error()));
    auto attached = with_step_context(attach_swap_chain(*state, resources->swap_chain.get()), contexts.attach);
    if (!attached) return std::unexpected(std::move(attached.error()));
    composition = std::move(*state);
  }
  return DirectXDeviceObjects{std::move(*devices), std::move(*resources), std::move(*globals), std::move(*pipelines),
                       std::move(composition)};
}

}  // namespace

Result<std::unique_ptr<DirectXRenderer>> DirectXRenderer::create(HWND hwnd, const DirectXDevices& devices,
                                                                 bool disable_direct_composition) {
  if (disable_direct_composition) log::info(directx_renderer_target, "Direct Composition is disabled.");
  // Everything is made at 1 × 1 pixels; a resize to the window's size replaces the size targets.
  auto objects = create_device_objects(devices, hwnd, 1, 1, disable_direct_composition, creation_contexts);
  if (!objects) return std::unexpected(std::move(objects.error()));

  std::unique_ptr<DirectXRenderer> renderer(new DirectXRenderer());
  // The atlas holds its own references to the device and context. rebuild hands it the new ones
  // through reset_after_device_lost.
  renderer->atlas_ = std::make_shared<DirectXAtlas>(objects->devices.device, objects->devices.device_context);
  // Points at the process-wide parameters, which are kept for the life of the process, so no copy
  // is held.
  renderer->text_params_ = &system_text_rendering_params();
  renderer->hwnd_ = hwnd;
  renderer->disable_direct_composition_ = disable_direct_composition;
  renderer->store_device_objects(std::move(*objects));
  return renderer;
}

DirectXRenderer::~DirectXRenderer() {
  // devices_ is empty after a rebuild that failed, and then there is no context to unbind from.
  if (devices_) unbind_views(devices_->device_context.get());
}

Result<void> DirectXRenderer::rebuild(const DirectXDevices& devices) {
  // The swap chain and its views are released first, while the old context is still there to be
  // cleared.
  resources_.reset();
  if (devices_) {
    // Unbinding, ClearState and Flush make the old context drop its references and submit pending
    // work, so the old device objects can actually be freed.
    devices_->device_context->OMSetRenderTargets(0, nullptr, nullptr);
    devices_->device_context->ClearState();
    devices_->device_context->Flush();
  }
  direct_composition_.reset();
  devices_.reset();

  // The rebuild uses the last requested size, so the window keeps its size without a new resize.
  auto objects = create_device_objects(devices, hwnd_, width_, height_, disable_direct_composition_, rebuild_contexts);
  // On failure the renderer is left without devices or resources. draw and resize then answer
  // "missing" errors until a later rebuild succeeds.
  if (!objects) return std::unexpected(std::move(objects.error()));
  // The atlas is repointed before the objects are stored, and only after they were all created.
  atlas_->reset_after_device_lost(objects->devices.device, objects->devices.device_context);
  store_device_objects(std::move(*objects));
  // The new context has nothing bound, so the back buffer view is bound again.
  bind_back_buffer();
  // While skip_draws_ is set, present returns at once without drawing or presenting.
  skip_draws_ = true;
  return {};
}

// Assignment fully replaces each member, releasing whatever it held before.
void DirectXRenderer::store_device_objects(DirectXDeviceObjects&& objects) {
  devices_ = std::move(objects.devices);
  resources_ = std::move(objects.resources);
  globals_ = std::move(objects.globals);
  pipelines_ = std::move(objects.pipelines);
  direct_composition_ = std::move(objects.direct_composition);
}

void DirectXRenderer::bind_back_buffer() {
  // Requires resources_ and devices_ to be present; callers reach here only after storing or
  // resizing them.
  ID3D11RenderTargetView* view = resources_->render_target_view.get();
  devices_->device_context->OMSetRenderTargets(1, &view, nullptr);
}

// =====================================================================================================
// Resize and present
// =====================================================================================================

Result<void> DirectXRenderer::resize(int32_t width, int32_t height) {
  // Zero or negative sizes clamp to 1 because swap chain buffers cannot be empty: 0 × 0 becomes 1
  // × 1.
  uint32_t w = static_cast<uint32_t>(std::max(width, 1));
  uint32_t h = static_cast<uint32_t>(std::max(height, 1));
  // The new size is stored before any check below, so a later rebuild uses it even if this resize
  // fails.
  if (w == width_ && h == height_) return {};
  width_ = w;
  height_ = h;
  if (!devices_) return std::unexpected(missing("devices missing"));
  // DXGI refuses ResizeBuffers while references to the back buffer exist. The target is therefore
  // unbound and the view and texture dropped first.
  devices_->device_context->OMSetRenderTargets(0, nullptr, nullptr);
  if (!resources_) return std::unexpected(missing("resources missing"));
  resources_->render_target_view.reset();
  resources_->render_target.reset();
  // The buffer count and format are the same as at creation; only the size changes.
  HRESULT hr = resources_->swap_chain->ResizeBuffers(swap_chain_buffer_count, w, h, DXGI_FORMAT_B8G8R8A8_UNORM, 0);
  if (auto r = check_hresult(hr, "Failed to resize swap chain"); !r) return r;
  auto targets = create_msaa_texture(*devices_, resources_->swap_chain.get(), w, h);
  if (!targets) return std::unexpected(std::move(targets.error()));
  store_targets(*resources_, std::move(*targets));
  bind_back_buffer();
  return {};
}

Result<void> DirectXRenderer::present(const Scene& scene, bool transparent) {
  // After a rebuild, nothing is drawn or presented while skip_draws_ is set, and the call still
  // succeeds.
  if (skip_draws_) return {};
  // A failed draw skips Present, so a partly drawn frame is not shown.
  if (auto r = draw(scene, transparent); !r) return r;
  if (!resources_) return std::unexpected(missing("resources missing"));
  // Success codes (an occluded window) are not failures.
  return check_hresult(resources_->swap_chain->Present(0, 0), "Presenting swap chain failed");
}

// =====================================================================================================
// Drawing
// =====================================================================================================

Result<void> DirectXRenderer::draw(const Scene& painted, bool transparent) {
  if (!resources_) return std::unexpected(missing("resources missing"));
  if (!devices_) return std::unexpected(missing("devices missing"));
  // What opaque quads hide is left out: the same pixels, far fewer of them shaded (a blurred
  // shadow under its card costs as much as the card's area again). The window's background is
  // written by the clear instead of shaded.
  drawn_ = painted;
  // A backdrop that is answered becomes the clear colour. Without one, the clear is (0, 0, 0, 0)
  // for a transparent window and (1, 1, 1, 1), opaque white, otherwise.
  std::optional<Rgba> backdrop = take_backdrop(drawn_, {resources_->viewport.Width, resources_->viewport.Height});
  trim_hidden(drawn_);
  const Scene& scene = drawn_;
  float blank = transparent ? 0.0f : 1.0f;
  const float clear[4] = {backdrop ? backdrop->r : blank, backdrop ? backdrop->g : blank,
                          backdrop ? backdrop->b : blank, backdrop ? backdrop->a : blank};
  ID3D11Device* device = devices_->device.get();
  ID3D11DeviceContext* context = devices_->device_context.get();

  GlobalParams params{};
  // The gamma ratios and contrasts come from the shared system text parameters read once per
  // process.
  std::copy(text_params_->gamma_ratios.begin(), text_params_->gamma_ratios.end(), params.gamma_ratios);
  params.global_viewport_size[0] = resources_->viewport.Width;
  params.global_viewport_size[1] = resources_->viewport.Height;
  params.grayscale_enhanced_contrast = text_params_->grayscale_enhanced_contrast;
  params.subpixel_enhanced_contrast = text_params_->subpixel_enhanced_contrast;
  // The shader reads is_bgr as a number, so the bool is stored as 1 or 0.
  params.is_bgr = text_params_->is_bgr ? 1 : 0;
  // Written before any batch, so every draw of this frame sees the same viewport and text
  // parameters.
  if (auto r = write_buffer(context, globals_.global_params_buffer.get(), &params, sizeof(params)); !r) return r;

  if (!resources_->render_target_view) return std::unexpected(missing("missing render target view"));
  ID3D11RenderTargetView* view = resources_->render_target_view.get();
  // The clear comes before drawing so the backdrop or blank colour fills every pixel that no batch
  // covers.
  context->ClearRenderTargetView(view, clear);
  context->OMSetRenderTargets(1, &view, nullptr);
  context->RSSetViewports(1, &resources_->viewport);
  ID3D11Buffer* constant_buffers[2] = {globals_.global_params_buffer.get(), globals_.batch_params_buffer.get()};
  // The vertex stage gets both constant buffers in slots 0 and 1; the pixel stage gets only the
  // global one in slot 0.
  context->VSSetConstantBuffers(0, 2, constant_buffers);
  context->PSSetConstantBuffers(0, 1, constant_buffers);

  auto upload = [&](DirectXPipelineState& pipeline, const auto& list) -> Result<void> {
    // Empty lists skip the upload. No batch of that kind draws then, so the stale contents are
    // never read.
    if (list.empty()) return {};
    return pipeline.upload(device, context, list.data(), list.size());
  };
  // Paths are not uploaded here; draw_paths packs and uploads each path batch itself.
  Result<void> uploaded = upload(pipelines_.shadow, scene.shadows);
  if (uploaded) uploaded = upload(pipelines_.quad, scene.quads);
  if (uploaded) uploaded = upload(pipelines_.underline, scene.underlines);
  if (uploaded) uploaded = upload(pipelines_.monochrome_sprite, scene.monochrome_sprites);
  if (uploaded) uploaded = upload(pipelines_.subpixel_sprite, scene.subpixel_sprites);
  if (uploaded) uploaded = upload(pipelines_.polychrome_sprite, scene.polychrome_sprites);
  if (!uploaded) return uploaded;

  // Markers only while a graphics debugger or profiler listens.
  ID3DUserDefinedAnnotation* annotation = nullptr;
  // GetStatus answers nonzero only while a tool is capturing, so markers cost nothing otherwise.
  if (devices_->annotation && devices_->annotation->GetStatus() != 0) annotation = devices_->annotation.get();

  for (const PrimitiveBatch& batch : scene.batches()) {
    if (annotation) annotation->BeginEvent(to_wide(scene.describe(batch)).c_str());
    bool early_failure = false;
    // Path batches go through the multisampled path route; every other kind goes through
    // draw_batch.
    Result<void> r = batch.kind == PrimitiveKind::path ? draw_paths(scene, batch, early_failure) : draw_batch(scene, batch);
    if (annotation) annotation->EndEvent();
    if (!r) {
      // draw_paths sets early_failure for errors up to and including its vertex upload, and those
      // pass through unchanged. Every other failure gets the scene's counts as context.
      if (early_failure) return r;
      return std::unexpected(std::move(r.error()).context(fmt::format(
          "scene too large: {} paths, {} shadows, {} quads, {} underlines, {} mono, {} subpixel, {} poly, {} surfaces",
          scene.paths.size(), scene.shadows.size(), scene.quads.size(), scene.underlines.size(),
          scene.monochrome_sprites.size(), scene.subpixel_sprites.size(), scene.polychrome_sprites.size(),
          scene.surfaces.size())));
    }
  }
  return {};
}

Result<void> DirectXRenderer::draw_batch(const Scene& scene, const PrimitiveBatch& batch) {
  // Batches are half-open ranges [start, end) into the kind's instance list.
  size_t count = batch.end - batch.start;
  switch (batch.kind) {
    // Zero-length batches draw nothing and succeed.
    case PrimitiveKind::shadow: return count ? draw_instances(pipelines_.shadow, batch.start, count, nullptr) : Result<void>{};
    case PrimitiveKind::quad: return count ? draw_instances(pipelines_.quad, batch.start, count, nullptr) : Result<void>{};
    case PrimitiveKind::underline:
      return count ? draw_instances(pipelines_.underline, batch.start, count, nullptr) : Result<void>{};
    case PrimitiveKind::monochrome_sprite: return draw_sprites(pipelines_.monochrome_sprite, batch);
    case PrimitiveKind::subpixel_sprite: return draw_sprites(pipelines_.subpixel_sprite, batch);
    case PrimitiveKind::polychrome_sprite: return draw_sprites(pipelines_.polychrome_sprite, batch);
    case PrimitiveKind::surface:
      // Surfaces are carried in the scene but not drawn by this layer.
      if (batch.end > scene.surfaces.size()) return std::unexpected(Error("surface batch exceeds the scene's surfaces"));
      return {};
    // Path batches are drawn by draw_paths, so this case is not reached from draw.
    case PrimitiveKind::path: break;
  }
  return {};
}

Result<void> DirectXRenderer::write_batch_params(size_t start) {
  // DrawInstanced is called with start instance 0, so the batch's offset reaches the shaders
  // through BatchParams. The padding zeros fill the rest of the constant.
  BatchParams params{static_cast<uint32_t>(start), {0, 0, 0}};
  return write_buffer(devices_->device_context.get(), globals_.batch_params_buffer.get(), &params, sizeof(params));
}

// One instanced draw of a quad-like or sprite pipeline; `texture` is the atlas view for sprites.
Result<void> DirectXRenderer::draw_instances(DirectXPipelineState& pipeline, size_t start, size_t count,
                                             ID3D11ShaderResourceView* texture) {
  if (!devices_) return std::unexpected(missing("devices missing"));
  if (!globals_.batch_params_buffer) return std::unexpected(missing("batch params buffer missing"));
  // The range must lie inside the uploaded buffer: with buffer_size 64, start 60 and count 8 is
  // refused.
  if (start + count > pipeline.buffer_size) {
    return std::unexpected(Error(fmt::format("DirectX instance range exceeds the {} buffer", pipeline.label)));
  }
  if (auto r = write_batch_params(start); !r) return r;
  ID3D11DeviceContext* context = devices_->device_context.get();
  bind_pipeline(context, pipeline, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, globals_, texture);
  // Four vertices as a triangle strip make one quad per instance.
  context->DrawInstanced(4, static_cast<UINT>(count), 0, 0);
  return {};
}

Result<void> DirectXRenderer::draw_sprites(DirectXPipelineState& pipeline, const PrimitiveBatch& batch) {
  size_t count = batch.end - batch.start;
  if (count == 0) return {};
  if (!devices_) return std::unexpected(missing("devices missing"));
  // The sprites' texture may have been removed since they were painted: nothing to sample, skip.
  ComPtr<ID3D11ShaderResourceView> texture = atlas_->texture_view(batch.texture_id);
  if (!texture) return {};
  return draw_instances(pipeline, batch.start, count, texture.get());
}

Result<void> DirectXRenderer::draw_paths(const Scene& scene, const PrimitiveBatch& batch, bool& early_failure) {
  // Set before any check, so every return up to the vertex upload counts as an early failure.
  early_failure = true;
  // An empty batch draws nothing and succeeds.
  if (batch.start >= batch.end) return {};
  if (batch.end > scene.paths.size()) return std::unexpected(Error("path batch exceeds the scene's paths"));
  if (!devices_) return std::unexpected(missing("devices missing"));
  if (!resources_) return std::unexpected(missing("resources missing"));
  ID3D11Device* device = devices_->device.get();
  ID3D11DeviceContext* context = devices_->device_context.get();

  const float transparent[4] = {0, 0, 0, 0};
  ID3D11RenderTargetView* msaa_view = resources_->path_msaa_view.get();
  // The multisampled target is cleared to transparent so it holds only this batch's paths, not an
  // earlier batch's.
  context->ClearRenderTargetView(msaa_view, transparent);
  context->OMSetRenderTargets(1, &msaa_view, nullptr);

  std::span<const Path> paths(scene.paths.data() + batch.start, batch.end - batch.start);
  // The vertex list is a member reused across batches; it is cleared here because
  // pack_path_vertices appends.
  path_vertices_.clear();
  for (const Path& path : paths) pack_path_vertices(path, path_vertices_);
  DirectXPipelineState& raster = pipelines_.path_rasterization;
  if (auto r = raster.upload(device, context, path_vertices_.data(), path_vertices_.size()); !r) return r;
  // From here, failures get the scene counts as context in draw.
  early_failure = false;

  bind_pipeline(context, raster, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, globals_);
  // A triangle list with one instance: every packed vertex is drawn once, three per triangle.
  context->DrawInstanced(static_cast<UINT>(path_vertices_.size()), 1, 0, 0);

  // Averages the samples into the single-sample intermediate texture that the path sprites then
  // sample. Both textures share the swap chain's format.
  context->ResolveSubresource(resources_->path_intermediate_texture.get(), 0, resources_->path_msaa_texture.get(), 0,
                              DXGI_FORMAT_B8G8R8A8_UNORM);
  ID3D11RenderTargetView* back_buffer = resources_->render_target_view.get();
  // Drawing switches back to the back buffer for the sprites that copy the resolved paths onto it.
  context->OMSetRenderTargets(1, &back_buffer, nullptr);

  path_batch_sprites(paths, path_sprites_);
  DirectXPipelineState& sprite = pipelines_.path_sprite;
  if (auto r = sprite.upload(device, context, path_sprites_.data(), path_sprites_.size()); !r) return r;
  bind_pipeline(context, sprite, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, globals_,
                resources_->path_intermediate_srv.get());
  context->DrawInstanced(4, static_cast<UINT>(path_sprites_.size()), 0, 0);
  // The intermediate texture is the next path batch's resolve target: unbind it as an input.
  ID3D11ShaderResourceView* none = nullptr;
  context->VSSetShaderResources(0, 1, &none);
  context->PSSetShaderResources(0, 1, &none);
  return {};
}

// Appends rather than replaces. Each vertex carries its path's colour and the path's bounds
// clipped to its content mask.
void pack_path_vertices(const Path& path, std::vector<PathRasterizationSprite>& out) {
  ScaledBounds clipped = path.bounds.intersect(path.content_mask);
  for (const PathVertex& v : path.vertices) {
    out.push_back(PathRasterizationSprite{v.xy_position, v.st_position, path.color, clipped});
  }
}

void path_batch_sprites(std::span<const Path> paths, std::vector<PathSprite>& out) {
  // Cleared first, so the list always holds this batch's sprites only.
  out.clear();
  if (paths.empty()) return;
  // Overlapping sprites would draw the shared pixels of the intermediate texture twice; above a
  // modest count the pairwise check costs more than the larger union sprite.
  constexpr size_t max_checked_paths = 256;
  // Per-path sprites are tried only when the first and last paths share one order and there are at
  // most 256 paths.
  bool per_path = paths.front().order == paths.back().order && paths.size() <= max_checked_paths;
  for (size_t i = 0; per_path && i < paths.size(); ++i) {
    ScaledBounds a = paths[i].bounds.intersect(paths[i].content_mask);
    for (size_t j = i + 1; per_path && j < paths.size(); ++j) {
      ScaledBounds b = paths[j].bounds.intersect(paths[j].content_mask);
      // The comparisons are strict, so boxes that only touch do not overlap: a.right() at 10 with
      // b.left() at 10 passes.
      bool overlap = a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
      if (overlap) per_path = false;
    }
  }
  if (per_path) {
    for (const Path& path : paths) out.push_back(PathSprite{path.bounds.intersect(path.content_mask)});
    return;
  }
  // One sprite covers the union of every clipped path. Paths at x 0..10 and 20..30 give a single
  // sprite over 0..30.
  ScaledBounds all = paths.front().bounds.intersect(paths.front().content_mask);
  for (const Path& path : paths.subspan(1)) all = all.union_with(path.bounds.intersect(path.content_mask));
  out.push_back(PathSprite{all});
}

// =====================================================================================================
// GPU description
// =====================================================================================================

std::string gpu_vendor_name(uint32_t vendor_id) {
  // PCI vendor ids. Any other id is printed in hex, so 0x1AB becomes "Unknown Vendor (ID: 0x1AB)".
  switch (vendor_id) {
    case 0x10DE: return "NVIDIA Corporation";
    case 0x1002: return "AMD Corporation";
    case 0x8086: return "Intel Corporation";
    default: return fmt::format("Unknown Vendor (ID: 0x{:X})", vendor_id);
  }
}

Result<GpuDescription> DirectXRenderer::gpu_specs() const {
  if (!devices_) return std::unexpected(missing("devices missing"));
  DXGI_ADAPTER_DESC1 desc{};
  if (auto r = check_hresult(devices_->adapter->GetDesc1(&desc)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  GpuDescription gpu;
  // Bounded by the fixed array's length, so a Description that fills the array without a NUL still
  // stops.
  gpu.device_name = utf16_to_utf8(desc.Description, std::size(desc.Description));
  gpu.driver_name = gpu_vendor_name(desc.VendorId);
  Result<std::string> driver = [&]() -> Result<std::string> {
    // NVIDIA and AMD report their versions through their own libraries; every other vendor falls
    // back to the DXGI user-mode driver version.
    if (desc.VendorId == 0x10DE) return query_nvidia_driver_version(nvidia_api_library);
    if (desc.VendorId == 0x1002) return query_amd_driver_version(amd_ags_library);
    LARGE_INTEGER version{};
    // Asked about IDXGIDevice, DXGI answers the user-mode driver version in `version`.
    HRESULT hr = devices_->adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version);
    if (auto r = check_hresult(hr); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return format_umd_driver_version(static_cast<uint64_t>(version.QuadPart));
  }();
  if (driver) {
    gpu.driver_info = std::move(*driver);
  } else {
    log::error(directx_renderer_target, "{}", std::move(driver.error()).context("Failed to get gpu driver info"));
    // A failed version query does not fail gpu_specs: the error is logged and the text "Unknown
    // Driver" is used instead.
    gpu.driver_info = "Unknown Driver";
  }
  // Set for the software rasteriser adapter that DXGI reports with this flag.
  gpu.is_software_emulated = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
  return gpu;
}

// =====================================================================================================
// Recovery
// =====================================================================================================

void sleep_milliseconds(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

Result<DirectXDevices> recreate_devices_with_retries(const std::function<Result<DirectXDevices>()>& create,
                                                     const SleepFunction& sleep) {
  // The pauses between attempts are the injected SleepFunction's, and the number of attempts is
  // decided by with_retries.
  auto r = with_retries<DirectXDevices>("Failed to recreate new DirectX devices after device lost", create, sleep);
  if (!r) return std::unexpected(std::move(r.error()).context(std::string(recovery_failed_text)));
  return r;
}

Result<void> rebuild_renderer_with_retries(DirectXRenderer& renderer, const DirectXDevices& devices,
                                           const SleepFunction& sleep) {
  // Each attempt calls rebuild, which first releases the renderer's objects. A failed attempt
  // leaves them empty, and the next attempt starts from there.
  auto r = with_retries<void>("DirectXRenderer handling device lost", [&] { return renderer.rebuild(devices); }, sleep);
  if (!r) return std::unexpected(std::move(r.error()).context(std::string(recovery_failed_text)));
  return r;
}

}  // namespace vexa::windows
