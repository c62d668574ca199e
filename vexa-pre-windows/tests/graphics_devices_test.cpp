// The device set on the machine's GPU, the text rendering parameters, and the driver-version
// queries against small stand-in vendor libraries built beside this test.
#include "graphics_support.h"

namespace vexa::windows::graphics_test {
namespace {

// Tests the DirectX device set, adapter selection, text rendering parameters, gamma ratios,
// driver-version formatting and queries, and lossy UTF conversion. Device tests run on the
// machine's GPU, and the query tests load vendor-named libraries built beside the test. Log output
// is checked through LogCapture, and errors through their contexts and OS codes.
TEST(DirectXDevices, CreatesADeviceWithStructuredBuffersAndLogsTheGpu) {
  LogCapture capture;
  auto devices = DirectXDevices::create();
  ASSERT_TRUE(devices) << devices.error().to_string();
  EXPECT_TRUE(devices->adapter && devices->dxgi_factory && devices->device && devices->device_context);
  D3D_FEATURE_LEVEL level = devices->device->GetFeatureLevel();
  EXPECT_GE(level, D3D_FEATURE_LEVEL_10_1);
  bool logged_level = false;
  bool logged_gpu = false;
  for (const std::string& m : capture.messages()) {
    // rfind with position 0 is a prefix test, so any message that starts with the text counts, and
    // the prefix "Created device with Direct3D 1" accepts any level from 10 upward.
    logged_gpu |= m.rfind("Using GPU: ", 0) == 0;
    logged_level |= m.rfind("Created device with Direct3D 1", 0) == 0;
  }
  EXPECT_TRUE(logged_gpu);
  EXPECT_TRUE(logged_level);

  // Copies share the same objects.
  DirectXDevices copy = *devices;
  // The members are ComPtr handles, so the copy points at the same device rather than a new one.
  EXPECT_EQ(copy.device.get(), devices->device.get());
}

TEST(DirectXDevices, SkipsAdaptersThatFallShortAndStopsAtTheEndOfTheList) {
  ComPtr<IDXGIAdapter1> real = shared_devices().adapter;
  // Reports the same real adapter at indices 0, 1 and 2, then DXGI_ERROR_NOT_FOUND, which ends the
  // enumeration.
  auto three_adapters = [&](UINT index, ComPtr<IDXGIAdapter1>& adapter) -> HRESULT {
    if (index >= 3) return DXGI_ERROR_NOT_FOUND;
    adapter = real;
    return S_OK;
  };
  std::vector<UINT> tried;
  UINT current = 0;
  auto second_has_structured_buffers = [&](const ComPtr<IDXGIAdapter1>&) -> Result<DirectXDevices> {
    tried.push_back(current++);
    if (tried.size() == 1) return std::unexpected(Error("Required feature StructuredBuffer is not supported by GPU/driver"));
    return shared_devices();
  };
  LogCapture capture;
  // The first attempt fails and the second succeeds, so exactly two adapters are tried and the
  // first refusal is logged at error level.
  auto chosen = create_on_first_suitable_adapter(three_adapters, second_has_structured_buffers);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(tried.size(), 2u);
  EXPECT_TRUE(capture.contains(log::Level::error, directx_devices_target,
                               "Required feature StructuredBuffer is not supported by GPU/driver"));

  LogCapture failures;
  int attempts = 0;
  // Every attempt fails, so all three adapters are tried and the search ends only when index 3
  // returns NOT_FOUND.
  auto none = create_on_first_suitable_adapter(three_adapters, [&](const ComPtr<IDXGIAdapter1>&) -> Result<DirectXDevices> {
    return std::unexpected(Error(fmt::format("device {} refused", attempts++)));
  });
  ASSERT_FALSE(none);
  EXPECT_EQ(attempts, 3);
  // The error returned is the enumeration's NOT_FOUND under the "Getting DXGI adapter" context,
  // not the last refusal, which appears only in the log.
  EXPECT_EQ(none.error().contexts().front(), "Getting DXGI adapter");
  EXPECT_EQ(none.error().os_code(), static_cast<uint32_t>(DXGI_ERROR_NOT_FOUND));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(failures.contains(log::Level::error, directx_devices_target, fmt::format("device {} refused", i)));
  }
}

TEST(TextRenderingParams, ReadsTheSystemParametersOnce) {
  const TextRenderingParams& first = system_text_rendering_params();
  const TextRenderingParams& second = system_text_rendering_params();
  // Both calls return the same address, so the parameters are read once and the same object is
  // handed out each time.
  EXPECT_EQ(&first, &second);
  EXPECT_GE(first.grayscale_enhanced_contrast, 0.0f);
  EXPECT_GE(first.subpixel_enhanced_contrast, 0.0f);
}

TEST(GammaRatios, ClampToTheTableAndScaleToUnitCoverage) {
  EXPECT_EQ(gamma_correction_ratios(1.0f), (std::array<float, 4>{0, 0, 0, 0}));
  // Contrasts outside the table clamp to its ends: 0.2 behaves as 1.0, and 3.5 behaves as 2.2.
  EXPECT_EQ(gamma_correction_ratios(0.2f), gamma_correction_ratios(1.0f));
  EXPECT_EQ(gamma_correction_ratios(3.5f), gamma_correction_ratios(2.2f));
  auto g = gamma_correction_ratios(1.8f);
  // Each table value is divided by 4 and then scaled by a factor built on 255, so that it applies
  // to coverage in the unit range.
  EXPECT_NEAR(g[0], 0.1469f / 4 * (65536.0 / (255.0 * 255.0) * 4), 1e-6);
  EXPECT_NEAR(g[1], -0.8911f / 4 * (256.0 / 255.0 * 4), 1e-6);
}

TEST(DriverVersion, FormatsEachVendorsVersion) {
  // The version splits into major v / 100 and minor v % 100 without zero padding: 53705 gives
  // 537.5, and 100 gives 1.0.
  EXPECT_EQ(format_nvidia_driver_version(53705, "r537_00"), "537.5 r537_00");
  EXPECT_EQ(format_nvidia_driver_version(53758, "r537_58"), "537.58 r537_58");
  EXPECT_EQ(format_nvidia_driver_version(100, ""), "1.0 ");
  // Invalid bytes in the branch string are replaced lossily, not rejected.
  EXPECT_EQ(format_nvidia_driver_version(53758, "r\xff"), "537.58 r\xEF\xBF\xBD");
  EXPECT_EQ(format_amd_driver_version("23.9.1", "23.20.11"), "23.9.1 (23.20.11)");
  EXPECT_EQ(format_amd_driver_version(nullptr, nullptr), "Unknown Radeon Software Version (Unknown Radeon Driver Version)");
  // Each 16-bit group from high to low gives one field: 0x001F is 31, 0x0000 is 0, 0x6518 is
  // 25880, and 0x1196 is 4502.
  EXPECT_EQ(format_umd_driver_version(0x001F000065181196ull), "31.0.25880.4502");
}

TEST(DriverVersion, QueriesTheVendorLibraries) {
  auto nvidia = query_nvidia_driver_version("fake_nvapi64.dll");
  ASSERT_TRUE(nvidia) << nvidia.error().to_string();
  EXPECT_EQ(*nvidia, "537.5 r537_00");

  auto amd = query_amd_driver_version("fake_amd_ags_x64.dll");
  ASSERT_TRUE(amd) << amd.error().to_string();
  // This library reports no version strings, so both parts fall back to their Unknown texts.
  EXPECT_EQ(*amd, "Unknown Radeon Software Version (Unknown Radeon Driver Version)");
}

TEST(DriverVersion, ReportsMissingLibrariesAndEntryPoints) {
  auto missing = query_nvidia_driver_version("no_such_vendor_library.dll");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().contexts().front(), "Loading dll: no_such_vendor_library.dll");
  // The OS code comes from the failed library load.
  EXPECT_TRUE(missing.error().os_code().has_value());

  // Each stand-in lacks the other vendor's entry points.
  auto wrong_amd = query_amd_driver_version("fake_nvapi64.dll");
  ASSERT_FALSE(wrong_amd);
  // Each library loads, but lookup of the other vendor's entry point fails, and that failure is
  // the whole error text.
  EXPECT_EQ(wrong_amd.error().to_string(), "Failed to get agsInitialize address");
  auto wrong_nvidia = query_nvidia_driver_version("fake_amd_ags_x64.dll");
  ASSERT_FALSE(wrong_nvidia);
  EXPECT_EQ(wrong_nvidia.error().to_string(), "Failed to get nvapi_QueryInterface address");
}

TEST(Utf, ConvertsAdapterTextsLossily) {
  const wchar_t text[] = {L'G', L'P', L'U', 0xD800, L'!', 0, L'x'};
  // The unpaired surrogate 0xD800 becomes the replacement sequence, and conversion stops at the
  // embedded 0, so the trailing 'x' is dropped.
  EXPECT_EQ(utf16_to_utf8(text, std::size(text)), "GPU\xEF\xBF\xBD!");
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(lossy_utf8("a\xC3"), "a\xEF\xBF\xBD");
  // Bytes encoding a surrogate are rejected together and become a single replacement sequence.
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80z"), "\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace vexa::windows::graphics_test
