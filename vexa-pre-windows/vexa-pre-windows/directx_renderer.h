// A window's Direct3D 11 renderer: the swap chain (bound to the window, or shown through a
// DirectComposition visual), the size-dependent targets, the eight pipelines with their instance
// buffers, and the drawing of vexa's scene. UI thread only.
#pragma once

#include <d3d11_1.h>
#include <dcomp.h>
#include <dxgi1_6.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win32/com_ptr.h"
#include "vexa-pre-windows/directx_atlas.h"
#include "vexa-pre-windows/directx_devices.h"
#include "vexa/error.h"
#include "vexa/platform.h"
#include "vexa/scene.h"

namespace vexa::windows {

using win32::ComPtr;

inline constexpr std::string_view directx_renderer_target = "vexa_windows::directx_renderer";
// No instance buffer grows past 256 MiB.
inline constexpr size_t max_instance_buffer_bytes = 268'435'456;
inline constexpr UINT swap_chain_buffer_count = 3;
inline constexpr UINT path_msaa_sample_count = 4;

// ---- records shared with the shaders (common.hlsli) -------------------------------------------------

struct GlobalParams {
  float gamma_ratios[4];
  float global_viewport_size[2];
  float grayscale_enhanced_contrast;
  float subpixel_enhanced_contrast;
  uint32_t is_bgr;
  uint32_t global_pad[3];
};
static_assert(sizeof(GlobalParams) == 48 && offsetof(GlobalParams, global_viewport_size) == 16);
static_assert(offsetof(GlobalParams, grayscale_enhanced_contrast) == 24);
static_assert(offsetof(GlobalParams, subpixel_enhanced_contrast) == 28 && offsetof(GlobalParams, is_bgr) == 32);

struct BatchParams {
  uint32_t batch_start_index;
  uint32_t batch_pad[3];
};
static_assert(sizeof(BatchParams) == 16);

struct PathRasterizationSprite {
  PointF xy_position;
  PointF st_position;
  Background color;
  ScaledBounds bounds;
};
static_assert(sizeof(PathRasterizationSprite) == 104 && offsetof(PathRasterizationSprite, st_position) == 8);
static_assert(offsetof(PathRasterizationSprite, color) == 16 && offsetof(PathRasterizationSprite, bounds) == 88);

struct PathSprite {
  ScaledBounds bounds;
};
static_assert(sizeof(PathSprite) == 16);

// ---- pipelines --------------------------------------------------------------------------------------

struct DirectXPipelineState {
  const char* label = "";
  ComPtr<ID3D11VertexShader> vertex_shader;
  ComPtr<ID3D11PixelShader> pixel_shader;
  ComPtr<ID3D11Buffer> buffer;
  ComPtr<ID3D11BlendState> blend_state;
  size_t buffer_size = 0;  // capacity in elements
  size_t element_size = 0;
  ComPtr<ID3D11ShaderResourceView> view;

  static Result<DirectXPipelineState> create(ID3D11Device* device, const char* label, std::span<const unsigned char> vs,
                                             std::span<const unsigned char> ps, size_t element_size,
                                             size_t initial_capacity, ComPtr<ID3D11BlendState> blend_state);
  // Grows the instance buffer to hold `count` elements (powers of two, never shrinking).
  Result<void> ensure_capacity(ID3D11Device* device, size_t count);
  // Grows as needed and writes `count` elements with a write-discard map.
  Result<void> upload(ID3D11Device* device, ID3D11DeviceContext* context, const void* data, size_t count);
};

struct DirectXRenderPipelines {
  DirectXPipelineState shadow;
  DirectXPipelineState quad;
  DirectXPipelineState path_rasterization;
  DirectXPipelineState path_sprite;
  DirectXPipelineState underline;
  DirectXPipelineState monochrome_sprite;
  DirectXPipelineState subpixel_sprite;
  DirectXPipelineState polychrome_sprite;

  static Result<DirectXRenderPipelines> create(ID3D11Device* device);
};

// ---- renderer parts ---------------------------------------------------------------------------------

struct DirectXRendererDevices {
  ComPtr<IDXGIAdapter1> adapter;
  ComPtr<IDXGIFactory6> dxgi_factory;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> device_context;
  ComPtr<IDXGIDevice> dxgi_device;  // only with DirectComposition
  ComPtr<ID3DUserDefinedAnnotation> annotation;
};

struct DirectXResources {
  ComPtr<IDXGISwapChain1> swap_chain;
  ComPtr<ID3D11Texture2D> render_target;
  ComPtr<ID3D11RenderTargetView> render_target_view;
  ComPtr<ID3D11Texture2D> path_intermediate_texture;
  ComPtr<ID3D11ShaderResourceView> path_intermediate_srv;
  ComPtr<ID3D11Texture2D> path_msaa_texture;
  ComPtr<ID3D11RenderTargetView> path_msaa_view;
  D3D11_VIEWPORT viewport{};
};

struct DirectCompositionState {
  ComPtr<IDCompositionDevice> comp_device;
  ComPtr<IDCompositionTarget> comp_target;
  ComPtr<IDCompositionVisual> comp_visual;
};

struct DirectXGlobalElements {
  ComPtr<ID3D11Buffer> global_params_buffer;
  ComPtr<ID3D11Buffer> batch_params_buffer;
  ComPtr<ID3D11SamplerState> sampler;
  // Bound with every pipeline: the context is shared by all windows, and another renderer may have
  // cleared it since.
  ComPtr<ID3D11RasterizerState> rasterizer_state;

  static Result<DirectXGlobalElements> create(ID3D11Device* device);
};

Result<DirectXRendererDevices> create_renderer_devices(const DirectXDevices& devices, bool disable_direct_composition);
Result<DirectXResources> create_swap_chain(const DirectXRendererDevices& devices, uint32_t width, uint32_t height,
                                           HWND hwnd, bool disable_direct_composition);
Result<DirectCompositionState> create_direct_composition(IDXGIDevice* dxgi_device, HWND hwnd);
// The vendor's name by PCI id: "NVIDIA Corporation", …, "Unknown Vendor (ID: 0x1414)".
std::string gpu_vendor_name(uint32_t vendor_id);

// ---- renderer ---------------------------------------------------------------------------------------

struct DirectXDeviceObjects;

class DirectXRenderer {
 public:
  static Result<std::unique_ptr<DirectXRenderer>> create(HWND hwnd, const DirectXDevices& devices,
                                                          bool disable_direct_composition);
  ~DirectXRenderer();

  // Every GPU object again on a new device set; keeps the window, size and composition choice.
  Result<void> rebuild(const DirectXDevices& devices);
  Result<void> resize(int32_t width, int32_t height);
  Result<void> present(const Scene& scene, bool transparent);
  // Draws `scene` into the back buffer, leaving out primitives that opaque quads hide.
  Result<void> draw(const Scene& scene, bool transparent);
  // device_name: the adapter; driver_name: its vendor; driver_info: the driver version.
  Result<GpuDescription> gpu_specs() const;

  const std::shared_ptr<DirectXAtlas>& atlas() const { return atlas_; }
  // Set by a rebuild; the window's forced draw clears it.
  bool skip_draws() const { return skip_draws_; }
  void set_skip_draws(bool skip) { skip_draws_ = skip; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool uses_direct_composition() const { return !disable_direct_composition_; }
  const std::optional<DirectXRendererDevices>& devices() const { return devices_; }
  const std::optional<DirectXResources>& resources() const { return resources_; }
  const DirectXRenderPipelines& pipelines() const { return pipelines_; }

 private:
  friend struct DirectXRendererTestAccess;
  DirectXRenderer() = default;

  void store_device_objects(DirectXDeviceObjects&& objects);
  // The back buffer as the single render target, no depth-stencil view.
  void bind_back_buffer();
  Result<void> draw_batch(const Scene& scene, const PrimitiveBatch& batch);
  Result<void> draw_instances(DirectXPipelineState& pipeline, size_t start, size_t count,
                              ID3D11ShaderResourceView* texture);
  Result<void> draw_sprites(DirectXPipelineState& pipeline, const PrimitiveBatch& batch);
  Result<void> draw_paths(const Scene& scene, const PrimitiveBatch& batch, bool& early_failure);
  Result<void> write_batch_params(size_t start);

  std::shared_ptr<DirectXAtlas> atlas_;
  std::optional<DirectXRendererDevices> devices_;
  std::optional<DirectXResources> resources_;
  DirectXGlobalElements globals_;
  DirectXRenderPipelines pipelines_;
  std::optional<DirectCompositionState> direct_composition_;
  // Chosen at creation and kept by every rebuild, whether or not the composition objects exist now.
  bool disable_direct_composition_ = true;
  const TextRenderingParams* text_params_ = nullptr;
  HWND hwnd_ = nullptr;
  uint32_t width_ = 1;
  uint32_t height_ = 1;
  bool skip_draws_ = false;
  // The scene as drawn, without what opaque quads hide; kept so its lists keep their storage.
  Scene drawn_;
  // Reused across frames so path batches do not allocate.
  std::vector<PathRasterizationSprite> path_vertices_;
  std::vector<PathSprite> path_sprites_;
};

// Appends one record per vertex: the path's fill and its bounds clipped to its content mask.
void pack_path_vertices(const Path& path, std::vector<PathRasterizationSprite>& out);
// The path batch's sprites: one per path when they share a draw order and none overlaps another,
// else one sprite over the union of them all.
void path_batch_sprites(std::span<const Path> paths, std::vector<PathSprite>& out);

// ---- recovery ---------------------------------------------------------------------------------------

inline constexpr int recovery_attempts = 5;
// Before attempt i > 0: (i × 10 + 100) ms.
inline constexpr int recovery_pause_ms(int attempt) { return attempt == 0 ? 0 : attempt * 10 + 100; }

using SleepFunction = std::function<void(int milliseconds)>;
void sleep_milliseconds(int milliseconds);

// Five attempts with the pauses above; each failure is wrapped in `context`, the last one answered.
template <class T>
Result<T> with_retries(std::string_view context, const std::function<Result<T>()>& attempt,
                       const SleepFunction& sleep = sleep_milliseconds) {
  std::optional<Error> last;
  for (int i = 0; i < recovery_attempts; ++i) {
    if (int pause = recovery_pause_ms(i); pause > 0) sleep(pause);
    Result<T> r = attempt();
    if (r) return r;
    last = std::move(r.error()).context(std::string(context));
  }
  return std::unexpected(std::move(*last));
}

inline constexpr std::string_view recovery_failed_text =
    "DirectXRenderer failed to recover from lost device after multiple attempts";

Result<DirectXDevices> recreate_devices_with_retries(
    const std::function<Result<DirectXDevices>()>& create = DirectXDevices::create,
    const SleepFunction& sleep = sleep_milliseconds);
Result<void> rebuild_renderer_with_retries(DirectXRenderer& renderer, const DirectXDevices& devices,
                                           const SleepFunction& sleep = sleep_milliseconds);

}  // namespace vexa::windows
