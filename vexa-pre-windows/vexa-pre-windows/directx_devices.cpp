// Device set creation with its adapter walk, the text rendering parameters read from DirectWrite, and
// the driver-version queries through the vendors' libraries.
#include "vexa-pre-windows/directx_devices.h"

#include <dwrite_1.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <cwchar>
#include <utility>

#include <fmt/format.h>

#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

// Only these three levels are requested in `create_on_adapter`, so any other value stands for
// 10.1.
std::string_view feature_level_text(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_11_1: return "Created device with Direct3D 11.1 feature level.";
    case D3D_FEATURE_LEVEL_11_0: return "Created device with Direct3D 11.0 feature level.";
    default: return "Created device with Direct3D 10.1 feature level.";
  }
}

// Everything one adapter needs; an adapter that falls short is logged and skipped.
Result<DirectXDevices> create_on_adapter(const ComPtr<IDXGIFactory6>& factory, const ComPtr<IDXGIAdapter1>& adapter) {
  DirectXDevices set;
  // The levels are tried highest first, and `obtained` receives the one granted. The driver type
  // must be unknown when an explicit adapter is passed.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};
  D3D_FEATURE_LEVEL obtained{};
  HRESULT hr = D3D11CreateDevice(adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 levels, 3, D3D11_SDK_VERSION, set.device.put(), &obtained, set.device_context.put());
  if (FAILED(hr)) return std::unexpected(os_error(static_cast<uint32_t>(hr)));

  D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS options{};
  hr = set.device->CheckFeatureSupport(D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS, &options, sizeof(options));
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Checking GPU device feature support"));
  // 11.x devices have compute shaders with raw and structured buffers; a 10.1 device has them only
  // if its driver reports this option. Otherwise the adapter is rejected.
  if (!options.ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x) {
    return std::unexpected(Error("Required feature StructuredBuffer is not supported by GPU/driver"));
  }
  log::info(directx_devices_target, "{}", feature_level_text(obtained));
  // The adapter and factory are stored only once every check has passed.
  set.adapter = adapter;
  set.dxgi_factory = factory;
  return set;
}

// A library loaded for one query and freed when the query is done.
class LoadedLibrary {
 public:
  static Result<LoadedLibrary> load(const char* name) {
    UniqueModule module(LoadLibraryA(name));
    // A failed load carries the DLL name with the system's last error.
    if (!module) return std::unexpected(last_error(fmt::format("Loading dll: {}", name)));
    return LoadedLibrary(std::move(module), name);
  }
  LoadedLibrary(LoadedLibrary&&) noexcept = default;
  LoadedLibrary& operator=(LoadedLibrary&&) = delete;
  // A destructor cannot answer an error, so a failure to free the DLL is only logged.
  ~LoadedLibrary() {
    if (!module_.close()) log::error(directx_devices_target, "{}", last_error(fmt::format("Freeing dll: {}", name_)));
  }
  template <class F>
  F* symbol(const char* name) const {
    // GetProcAddress answers null for a missing export, which every caller checks. The cast goes
    // through `void*` to reach the function-pointer type.
    return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
  }

 private:
  LoadedLibrary(UniqueModule module, const char* name) : module_(std::move(module)), name_(name) {}
  UniqueModule module_;
  std::string name_;
};

// The slice of the AMD GPU Services 6.x interface that the version query touches.
struct AgsGpuInfo {
  // The field order must match the library's structure for these leading fields, since the library
  // writes them.
  const char* driver_version;
  const char* radeon_software_version;
  int device_count;
  void* devices;
};
using AgsInitialize = int(int version, const void* config, void** context, AgsGpuInfo* info);
using AgsDeInitialize = int(void* context);
// Packs major 6 at bit 22 and minor 3 at bit 12: 25165824 + 12288 = 25178112.
constexpr int ags_version_6_3_0 = (6 << 22) | (3 << 12);

// The slice of NVAPI that the version query touches.
using NvapiQueryInterface = void*(unsigned int id);
using NvapiGetDriverAndBranchVersion = int(uint32_t* version, char branch[64]);
constexpr unsigned int nvapi_get_driver_and_branch_version_id = 0x2926AAAD;

}  // namespace

// ---- device set -------------------------------------------------------------------------------------

Result<DirectXDevices> create_on_first_suitable_adapter(const AdapterSource& adapter_at, const DeviceMaker& make) {
  // The walk logs each adapter that `make` rejects and goes on. It only ends in an error where
  // `adapter_at` fails, so when no adapter suits, the error returned is the enumeration's end
  // (DXGI_ERROR_NOT_FOUND).
  for (UINT index = 0;; ++index) {
    ComPtr<IDXGIAdapter1> adapter;
    HRESULT hr = adapter_at(index, adapter);
    // The walk ends at DXGI_ERROR_NOT_FOUND, or at the first adapter that cannot be asked at all.
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Getting DXGI adapter"));

    DXGI_ADAPTER_DESC1 desc{};
    // The description is a fixed-size array, so the conversion is bounded by its length and does
    // not rely on a terminator.
    if (adapter && SUCCEEDED(adapter->GetDesc1(&desc))) {
      log::info(directx_devices_target, "Using GPU: {}", utf16_to_utf8(desc.Description, std::size(desc.Description)));
    }
    auto set = make(adapter);
    if (set) return set;
    log::error(directx_devices_target, "{}", set.error());
  }
}

Result<DirectXDevices> DirectXDevices::create() {
  ComPtr<IDXGIFactory6> factory;
  HRESULT hr = CreateDXGIFactory2(0, __uuidof(IDXGIFactory6), factory.put_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating DXGI factory"));
  // Each enumerated adapter is queried for IDXGIAdapter1; a failed query ends the walk just as the
  // end of enumeration does.
  auto adapter_at = [&](UINT index, ComPtr<IDXGIAdapter1>& adapter) {
    ComPtr<IDXGIAdapter> plain;
    HRESULT hr = factory->EnumAdapters(index, plain.put());
    if (SUCCEEDED(hr)) hr = plain.query(adapter);
    return hr;
  };
  return create_on_first_suitable_adapter(adapter_at, [&](const ComPtr<IDXGIAdapter1>& adapter) {
    return create_on_adapter(factory, adapter);
  });
}

// ---- text rendering parameters ----------------------------------------------------------------------

std::array<float, 4> gamma_correction_ratios(float gamma) {
  // ClearType's correction terms for gamma 1.0 to 2.2 in steps of 0.1 (already divided by four).
  static constexpr float ratios[13][4] = {
      {0.0000f / 4, 0.0000f / 4, 0.0000f / 4, 0.0000f / 4},  {0.0166f / 4, -0.0807f / 4, 0.2227f / 4, -0.0751f / 4},
      {0.0350f / 4, -0.1760f / 4, 0.4325f / 4, -0.1370f / 4}, {0.0543f / 4, -0.2821f / 4, 0.6302f / 4, -0.1876f / 4},
      {0.0739f / 4, -0.3963f / 4, 0.8167f / 4, -0.2287f / 4}, {0.0933f / 4, -0.5161f / 4, 0.9926f / 4, -0.2616f / 4},
      {0.1121f / 4, -0.6395f / 4, 1.1588f / 4, -0.2877f / 4}, {0.1300f / 4, -0.7649f / 4, 1.3159f / 4, -0.3080f / 4},
      {0.1469f / 4, -0.8911f / 4, 1.4644f / 4, -0.3234f / 4}, {0.1627f / 4, -1.0170f / 4, 1.6051f / 4, -0.3347f / 4},
      {0.1773f / 4, -1.1420f / 4, 1.7385f / 4, -0.3426f / 4}, {0.1908f / 4, -1.2652f / 4, 1.8650f / 4, -0.3476f / 4},
      {0.2031f / 4, -1.3864f / 4, 1.9851f / 4, -0.3501f / 4},
  };
  // The terms are meant for 8-bit coverage and colour; the shaders work in 0…1.
  constexpr float norm13 = static_cast<float>(0x10000 / (255.0 * 255.0) * 4.0);
  // The two factors are 4·65536/65025 ≈ 4.031 and 4·256/255 ≈ 4.016. Each undoes the table's
  // division by four and rescales terms 0 and 2, or 1 and 3, from 8-bit units to 0…1.
  constexpr float norm24 = static_cast<float>(0x100 / 255.0 * 4.0);
  // Gamma rounds to the nearest tenth, clamped to 1.0…2.2. For example, 1.8 gives step 18 and row
  // 8; 2.5 gives row 12; 0.5 gives row 0, which is all zeros.
  long step = std::lround(gamma * 10.0f);
  size_t index = static_cast<size_t>(std::clamp(step, 10L, 22L) - 10);
  const float* r = ratios[index];
  return {r[0] * norm13, r[1] * norm24, r[2] * norm13, r[3] * norm24};
}

const TextRenderingParams& system_text_rendering_params() {
  // The static is built once on the first call, and later calls answer the same values. Any
  // failing step stops the program, since no caller has a fallback.
  static const TextRenderingParams params = [] {
    auto fail = [](const char* step, HRESULT hr) {
      stop_program(directx_devices_target, hresult_error(hr, step).to_string());
    };
    ComPtr<IDWriteFactory> factory;
    HRESULT hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                     reinterpret_cast<IUnknown**>(factory.put()));
    if (FAILED(hr)) fail("Creating DirectWrite factory", hr);
    ComPtr<IDWriteRenderingParams> base;
    hr = factory->CreateRenderingParams(base.put());
    if (FAILED(hr)) fail("Creating DirectWrite rendering parameters", hr);
    ComPtr<IDWriteRenderingParams1> rendering;
    hr = base.query(rendering);
    if (FAILED(hr)) fail("Querying IDWriteRenderingParams1", hr);
    TextRenderingParams p;
    p.gamma_ratios = gamma_correction_ratios(rendering->GetGamma());
    p.grayscale_enhanced_contrast = rendering->GetGrayscaleEnhancedContrast();
    p.subpixel_enhanced_contrast = rendering->GetEnhancedContrast();
    // Only BGR geometry sets the flag; flat and RGB panels count as not BGR.
    p.is_bgr = rendering->GetPixelGeometry() == DWRITE_PIXEL_GEOMETRY_BGR;
    return p;
  }();
  return params;
}

// ---- driver versions --------------------------------------------------------------------------------

std::string format_amd_driver_version(const char* software_version, const char* driver_version) {
  // A null pointer becomes fixed text, and the result reads "software (driver)".
  std::string software = software_version ? lossy_utf8(software_version) : "Unknown Radeon Software Version";
  std::string driver = driver_version ? lossy_utf8(driver_version) : "Unknown Radeon Driver Version";
  return fmt::format("{} ({})", software, driver);
}

std::string format_nvidia_driver_version(uint32_t version, std::string_view branch) {
  // The version is in hundredths: 53112 gives "531.12" followed by the branch.
  return fmt::format("{}.{} {}", version / 100, version % 100, lossy_utf8(branch));
}

std::string format_umd_driver_version(uint64_t v) {
  // Four 16-bit fields, high to low: 0x001F000B000D0F3A gives "31.11.13.3898".
  return fmt::format("{}.{}.{}.{}", v >> 48, (v >> 32) & 0xFFFF, (v >> 16) & 0xFFFF, v & 0xFFFF);
}

Result<std::string> query_amd_driver_version(const char* library_name) {
  // The library stays loaded until this function returns.
  auto library = LoadedLibrary::load(library_name);
  if (!library) return std::unexpected(std::move(library.error()));
  auto* initialize = library->symbol<AgsInitialize>("agsInitialize");
  if (!initialize) return std::unexpected(Error("Failed to get agsInitialize address"));
  auto* deinitialize = library->symbol<AgsDeInitialize>("agsDeInitialize");
  if (!deinitialize) return std::unexpected(Error("Failed to get agsDeInitialize address"));

  void* context = nullptr;
  AgsGpuInfo info{};
  // A null config is passed; any nonzero answer is a failure.
  int code = initialize(ags_version_6_3_0, nullptr, &context, &info);
  if (code != 0) return std::unexpected(Error(fmt::format("Failed to initialize AMD AGS, error code: {}", code)));
  // The version text is built from the library's strings before `deinitialize` ends its context.
  std::string version = format_amd_driver_version(info.radeon_software_version, info.driver_version);
  deinitialize(context);
  return version;
}

Result<std::string> query_nvidia_driver_version(const char* library_name) {
  auto library = LoadedLibrary::load(library_name);
  if (!library) return std::unexpected(std::move(library.error()));
  auto* query_interface = library->symbol<NvapiQueryInterface>("nvapi_QueryInterface");
  if (!query_interface) return std::unexpected(Error("Failed to get nvapi_QueryInterface address"));
  // The interface id is looked up through the library; an unknown id answers null, which is
  // checked next.
  auto* get_version =
      reinterpret_cast<NvapiGetDriverAndBranchVersion*>(query_interface(nvapi_get_driver_and_branch_version_id));
  if (!get_version) return std::unexpected(Error("Failed to get NVIDIA driver version function pointer"));

  uint32_t version = 0;
  // Zero-filled, so `strnlen` bounds the branch to 64 bytes even if the library fills every byte
  // without a terminator.
  char branch[64] = {};
  int status = get_version(&version, branch);
  if (status != 0) return std::unexpected(Error(fmt::format("Failed to get NVIDIA driver version, error code: {}", status)));
  return format_nvidia_driver_version(version, std::string_view(branch, strnlen(branch, sizeof(branch))));
}

// ---- text -------------------------------------------------------------------------------------------

std::string utf16_to_utf8(const wchar_t* text, size_t max_length) {
  // Stops at the first null or at `max_length`, whichever comes first.
  return to_utf8(std::wstring_view(text, wcsnlen(text, max_length)));
}

// Valid sequences are copied byte for byte. Each invalid lead byte and each broken, overlong,
// surrogate or out-of-range sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t extra = 0;
    uint32_t min = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t j = 1;
    // The loop stops at the end of input or at the first non-continuation byte. `j` counts the
    // lead plus the continuation bytes taken.
    for (; j <= extra && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j) cp = (cp << 6) | (p[i + j] & 0x3F);
    // Examples: "\xC0\xAF" decodes to 0x2F, below the two-byte minimum 0x80, so both bytes become
    // one replacement. "\xE2\x28" stops at `j` = 1, so only 0xE2 is replaced and "(" is read next
    // as ASCII.
    if (j <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += "\xEF\xBF\xBD";
      i += j;  // skip the broken sequence as one replacement
      continue;
    }
    out.append(bytes.substr(i, extra + 1));
    i += extra + 1;
  }
  return out;
}

}  // namespace vexa::windows
