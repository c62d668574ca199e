// The device-loss recovery sequence: pauses, the new set handed to the platform window, the text
// system and every window, then the forced redraw; and the retry loops around it.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "vexa-pre-windows/directx_recovery.h"
#include "graphics_support.h"
#include "vexa-pre-windows/dispatcher.h"
#include "vexa-pre-windows/util.h"

namespace vexa::windows {

// Stands in for a renderer made with DirectComposition on a system that has it.
struct DirectXRendererTestAccess {
  static void choose_direct_composition(DirectXRenderer& renderer) { renderer.disable_direct_composition_ = false; }
};

}  // namespace vexa::windows

namespace vexa::windows::graphics_test {
namespace {

struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  ID3D11Device* device;  // of the set carried in lParam, for WM_USER+7
};
std::vector<Received> received;
// Runs after a WM_USER+7 is recorded, on the thread that owns the windows.
std::function<void(HWND)> after_devices_recreated;

LRESULT CALLBACK recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_VEXA_DEVICES_RECREATED || message == WM_VEXA_REDRAW_NOW) {
    ID3D11Device* device = nullptr;
    if (message == WM_VEXA_DEVICES_RECREATED) device = reinterpret_cast<const DirectXDevices*>(lparam)->device.get();
    received.push_back({hwnd, message, wparam, device});
    if (message == WM_VEXA_DEVICES_RECREATED && after_devices_recreated) after_devices_recreated(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND recording_window() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = recording_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VexaRecoveryTestWindow";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  return CreateWindowExW(0, L"VexaRecoveryTestWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// A text system that only has to exist.
class NoText : public PlatformTextSystem {
 public:
  Result<void> add_fonts(std::vector<std::shared_ptr<const std::vector<uint8_t>>>) override { return {}; }
  std::vector<std::string> all_font_names() override { return {}; }
  Result<FontId> font_id(const Font&) override { return std::unexpected(Error("none")); }
  FontMetrics font_metrics(FontId) override { return {}; }
  Result<BoundsF> typographic_bounds(FontId, GlyphId) override { return std::unexpected(Error("none")); }
  Result<SizeF> advance(FontId, GlyphId) override { return std::unexpected(Error("none")); }
  std::optional<GlyphId> glyph_for_char(FontId, char32_t) override { return std::nullopt; }
  Result<BoundsI> glyph_raster_bounds(const RenderGlyphParams&) override { return std::unexpected(Error("none")); }
  Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams&, BoundsI) override {
    return std::unexpected(Error("none"));
  }
  LineLayout layout_line(std::string_view, float, std::span<const FontRun>) override { return {}; }
};

TEST(DeviceWatch, RecoversEveryHolderInOrderAndRedrawsLast) {
  received.clear();
  HWND platform_window = recording_window();
  HWND first = recording_window();
  HWND second = recording_window();
  auto windows = std::make_shared<WindowList>();
  windows->handles = {first, second};

  std::vector<int> pauses;
  int creations = 0;
  std::vector<ID3D11Device*> text_devices;
  LogCapture capture;
  DirectXDeviceWatch watch(
      std::make_shared<const DirectXDevices>(), std::weak_ptr<PlatformTextSystem>(),
      [&](PlatformTextSystem&, const DirectXDevices& d) -> Result<void> {
        text_devices.push_back(d.device.get());
        return {};
      },
      [&]() -> Result<DirectXDevices> {
        if (++creations == 1) return std::unexpected(Error("busy"));
        return shared_devices();
      },
      [&](int ms) { pauses.push_back(ms); });

  ASSERT_TRUE(watch.recover_lost_devices(platform_window, 77, windows));
  EXPECT_EQ(pauses, (std::vector<int>{350, 110, 200}));
  EXPECT_EQ(watch.devices()->device.get(), shared_devices().device.get());
  EXPECT_TRUE(capture.contains(log::Level::info, "vexa_windows::platform", "DirectX devices successfully recreated."));
  ID3D11Device* device = shared_devices().device.get();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0].hwnd, platform_window);
  EXPECT_EQ(received[0].message, WM_VEXA_DEVICES_RECREATED);
  EXPECT_EQ(received[0].device, device);
  EXPECT_EQ(received[0].wparam, 77u);
  EXPECT_EQ(received[1].hwnd, first);
  EXPECT_EQ(received[2].hwnd, second);
  EXPECT_EQ(received[2].message, WM_VEXA_DEVICES_RECREATED);
  EXPECT_EQ(received[3].hwnd, first);
  EXPECT_EQ(received[3].message, WM_VEXA_REDRAW_NOW);
  EXPECT_EQ(received[4].hwnd, second);
  // The text system was already gone: skipped without a word.
  EXPECT_TRUE(text_devices.empty());

  // With a live text system and no window list left, only the platform and the text system hear.
  received.clear();
  pauses.clear();
  auto text = std::make_shared<NoText>();
  DirectXDeviceWatch with_text(
      nullptr, text,
      [&](PlatformTextSystem&, const DirectXDevices& d) -> Result<void> {
        text_devices.push_back(d.device.get());
        return {};
      },
      [&]() -> Result<DirectXDevices> { return shared_devices(); }, [&](int ms) { pauses.push_back(ms); });
  ASSERT_TRUE(with_text.recover_lost_devices(platform_window, 77, std::weak_ptr<WindowList>()));
  EXPECT_EQ(text_devices, (std::vector<ID3D11Device*>{device}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].hwnd, platform_window);
  EXPECT_EQ(pauses, (std::vector<int>{350, 200}));

  for (HWND h : {platform_window, first, second}) DestroyWindow(h);
}

// The platform strikes a destroyed window off the list under the list's write lock, on the UI thread;
// the recovery runs on the vsync thread and sends to the windows while the UI thread serves them.
TEST(DeviceWatch, AWindowClosingDuringRecoveryNeitherBlocksNorHearsMore) {
  using namespace std::chrono_literals;
  received.clear();
  const DirectXDevices& devices = shared_devices();
  HWND closer = recording_window();
  HWND closed = recording_window();
  auto windows = std::make_shared<WindowList>();
  windows->handles = {closer, closed};

  bool blocked = false;
  after_devices_recreated = [&](HWND hwnd) {
    if (hwnd != closer) return;
    // The watchdog: a recovery that sends while holding the list's lock would keep this thread
    // waiting for the write lock for good. Shorter than this thread's own wait for the recovery below.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!windows->lock.try_lock()) {
      if (std::chrono::steady_clock::now() > deadline) {
        blocked = true;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::erase(windows->handles, closed);
    windows->lock.unlock();
    DestroyWindow(closed);
  };

  DirectXDeviceWatch watch(
      nullptr, {}, {}, [&]() -> Result<DirectXDevices> { return devices; }, [](int) {});
  std::atomic<bool> done = false;
  Result<void> recovered;
  std::thread vsync([&] {
    recovered = watch.recover_lost_devices(nullptr, 9, windows);
    done = true;
  });
  // This thread plays the UI thread: it serves the sent messages until the recovery is over.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  ASSERT_TRUE(done) << "the recovery never finished";
  vsync.join();
  after_devices_recreated = nullptr;

  EXPECT_TRUE(recovered) << recovered.error().to_string();
  EXPECT_FALSE(blocked) << "the recovery held the window list's lock while sending";
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].hwnd, closer);
  EXPECT_EQ(received[0].message, WM_VEXA_DEVICES_RECREATED);
  EXPECT_EQ(received[1].hwnd, closer);
  EXPECT_EQ(received[1].message, WM_VEXA_REDRAW_NOW);
  if (blocked) DestroyWindow(closed);
  DestroyWindow(closer);
}

TEST(DeviceWatch, StopsAtAFailedTextSystemOrDeviceRebuild) {
  auto text = std::make_shared<NoText>();
  DirectXDeviceWatch failing_text(
      nullptr, text, [](PlatformTextSystem&, const DirectXDevices&) -> Result<void> {
        return std::unexpected(Error("no atlas").context("Recreating GPU state for DirectWrite"));
      },
      [&]() -> Result<DirectXDevices> { return shared_devices(); }, [](int) {});
  auto r = failing_text.recover_lost_devices(nullptr, 1, std::weak_ptr<WindowList>());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "DirectXRenderer failed to recover from lost device after multiple attempts: Recreating GPU state for "
            "DirectWrite: no atlas");

  DirectXDeviceWatch no_devices(
      nullptr, {}, {}, []() -> Result<DirectXDevices> { return std::unexpected(Error("no adapter")); }, [](int) {});
  auto lost = no_devices.recover_lost_devices(nullptr, 1, std::weak_ptr<WindowList>());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().contexts().front(), std::string(recovery_failed_text));
}

TEST(DeviceWatch, AHealthyDeviceIsNotLost) {
  DirectXDeviceWatch watch(std::make_shared<const DirectXDevices>(shared_devices()), {}, {});
  EXPECT_FALSE(watch.device_lost());
}

TEST(DeviceWatch, ALossIsToldAtThePlatformsTarget) {
  struct Case {
    HRESULT reason;
    bool lost;
    const char* code;
  } cases[] = {
      {S_OK, false, nullptr},
      {DXGI_ERROR_DEVICE_REMOVED, true, "0x887A0005"},
      {DXGI_ERROR_DEVICE_HUNG, true, "0x887A0006"},
      {DXGI_ERROR_DEVICE_RESET, true, "0x887A0007"},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    EXPECT_EQ(log_device_lost(c.reason), c.lost) << c.code;
    std::vector<std::string> lines = capture.messages();
    if (!c.lost) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.code;
    EXPECT_TRUE(lines[0].starts_with("DirectX device lost detected: ")) << lines[0];
    // The system's text for the code comes first where the system has one.
    EXPECT_TRUE(lines[0].ends_with(c.code) || lines[0].ends_with(std::string(c.code) + ")")) << lines[0];
    EXPECT_TRUE(capture.contains(log::Level::error, platform_target, lines[0]));
  }
}

TEST(RendererRecovery, RebuildsWithRetriesOnTheNewDevices) {
  HWND hwnd = create_test_window(64, 64);
  auto renderer = DirectXRenderer::create(hwnd, shared_devices(), true);
  ASSERT_TRUE(renderer);
  std::vector<int> pauses;
  auto rebuilt = rebuild_renderer_with_retries(**renderer, shared_devices(), [&](int ms) { pauses.push_back(ms); });
  ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE((*renderer)->skip_draws());

  // A device set without a device fails every attempt, wrapped twice.
  auto failed = rebuild_renderer_with_retries(**renderer, DirectXDevices{}, [&](int ms) { pauses.push_back(ms); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(pauses, (std::vector<int>{110, 120, 130, 140}));
  EXPECT_EQ(failed.error().contexts()[0], std::string(recovery_failed_text));
  EXPECT_EQ(failed.error().contexts()[1], "DirectXRenderer handling device lost");
  EXPECT_FALSE((*renderer)->devices());
  EXPECT_FALSE((*renderer)->resize(10, 10));
  renderer->reset();
  DestroyWindow(hwnd);
}

TEST(RendererRecovery, KeepsItsCompositionChoiceThroughAFailedRebuild) {
  for (bool composition : {false, true}) {
    HWND hwnd = create_test_window(64, 64);
    auto created = DirectXRenderer::create(hwnd, shared_devices(), true);
    ASSERT_TRUE(created) << created.error().to_string();
    DirectXRenderer& renderer = **created;
    // Wine has no DirectComposition: a renderer that chose it on a system with it is stood in for.
    if (composition) DirectXRendererTestAccess::choose_direct_composition(renderer);

    ASSERT_FALSE(renderer.rebuild(DirectXDevices{}));
    EXPECT_EQ(renderer.uses_direct_composition(), composition);
    auto rebuilt = renderer.rebuild(shared_devices());
    EXPECT_EQ(renderer.uses_direct_composition(), composition);
    if (!composition) {
      ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
      EXPECT_FALSE(renderer.uses_direct_composition());
    } else if (rebuilt) {
      DXGI_SWAP_CHAIN_DESC1 desc{};
      renderer.resources()->swap_chain->GetDesc1(&desc);
      EXPECT_EQ(desc.AlphaMode, DXGI_ALPHA_MODE_PREMULTIPLIED) << "rebuilt as a window swap chain";
    } else {
      // Where composition is missing the rebuild fails on it, rather than falling back unasked: on
      // the composition swap chain, or on DirectComposition itself, whose failure is the bare error.
      const auto& contexts = rebuilt.error().contexts();
      EXPECT_TRUE(contexts.empty() || contexts.front() == "Creating DirectX resources") << rebuilt.error().to_string();
    }
    created = std::unexpected(Error("dropped"));
    DestroyWindow(hwnd);
  }
}

}  // namespace
}  // namespace vexa::windows::graphics_test
