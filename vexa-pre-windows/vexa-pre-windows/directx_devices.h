// The process's Direct3D 11 device set (factory, adapter, device, immediate context), the system's
// text rendering parameters that the renderer and the glyph rasteriser share, and the vendor driver
// libraries' version queries.
#pragma once

#include <d3d11.h>
#include <dxgi1_6.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vexa-pre-windows/util.h"
#include "vexa/error.h"

namespace vexa::windows {

inline constexpr std::string_view directx_devices_target = "vexa_windows::directx_devices";

inline constexpr const char* amd_ags_library = "amd_ags_x64.dll";
inline constexpr const char* nvidia_api_library = "nvapi64.dll";

// Copies share the objects (one reference each); the last holder releases them.
struct DirectXDevices {
  ComPtr<IDXGIAdapter1> adapter;
  ComPtr<IDXGIFactory6> dxgi_factory;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> device_context;

  // The first adapter that makes a device of feature level 11.1, 11.0 or 10.1 with structured
  // buffers.
  static Result<DirectXDevices> create();
};

// The adapter walk with its parts injectable: `adapter` answers the adapter at an index (an error
// ends the walk with "Getting DXGI adapter"), `make` builds the set on one adapter (an error is
// logged and the next adapter tried).
using AdapterSource = std::function<HRESULT(UINT index, ComPtr<IDXGIAdapter1>& adapter)>;
using DeviceMaker = std::function<Result<DirectXDevices>(const ComPtr<IDXGIAdapter1>& adapter)>;
Result<DirectXDevices> create_on_first_suitable_adapter(const AdapterSource& adapter, const DeviceMaker& make);

struct TextRenderingParams {
  std::array<float, 4> gamma_ratios{};
  float grayscale_enhanced_contrast = 0;
  float subpixel_enhanced_contrast = 0;
  bool is_bgr = false;
};

// Read from DirectWrite on the first call (from any thread), then kept for the process.
const TextRenderingParams& system_text_rendering_params();

// Coefficients of the glyph shaders' gamma correction for a display gamma (clamped to 1.0…2.2).
std::array<float, 4> gamma_correction_ratios(float gamma);

// The driver version through the vendor's library, loaded by file name for the one call.
Result<std::string> query_amd_driver_version(const char* library);
Result<std::string> query_nvidia_driver_version(const char* library);

// "{software} ({driver})"; null texts become the "Unknown Radeon …" fallbacks.
std::string format_amd_driver_version(const char* software_version, const char* driver_version);
// "537.5 r537_00": major and minor parts without leading zeros, then the branch.
std::string format_nvidia_driver_version(uint32_t version, std::string_view branch);
// "31.0.101.4502": the four 16-bit fields of the user-mode driver version.
std::string format_umd_driver_version(uint64_t version);

// UTF-16 up to its first NUL, unpaired surrogates replaced.
std::string utf16_to_utf8(const wchar_t* text, size_t max_length);
// 8-bit text as UTF-8 with invalid sequences replaced.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vexa::windows
