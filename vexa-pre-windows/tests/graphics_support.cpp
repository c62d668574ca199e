// Test support for the graphics tests (see graphics_support.h).
#include "graphics_support.h"

namespace vexa::windows::graphics_test {

// The device set is built once, on the first call, through a function-local static. A failed
// creation is reported as a non-fatal test failure and leaves a default-constructed set. Callers
// detect that case by its empty device, as RendererFixture::SetUp does.
const DirectXDevices& shared_devices() {
  static const DirectXDevices devices = [] {
    auto created = DirectXDevices::create();
    if (!created) {
      ADD_FAILURE() << created.error().to_string();
      return DirectXDevices{};
    }
    return std::move(*created);
  }();
  return devices;
}

HWND create_test_window(int width, int height) {
  // The class is registered once per process and the atom is kept only to make that happen once. A
  // failed registration shows up later as CreateWindowExW returning null.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VexaGraphicsTestWindow";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  // Without WS_VISIBLE the window stays hidden. Width and height are those of the whole window
  // rectangle, frame included.
  return CreateWindowExW(0, L"VexaGraphicsTestWindow", L"graphics test", WS_OVERLAPPEDWINDOW, 0, 0, width, height,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void RendererFixture::SetUp() {
  const DirectXDevices& devices = shared_devices();
  ASSERT_TRUE(devices.device);
  // The window is larger than the back buffer. The explicit resize below is what makes the buffer
  // exactly size × size, so read-back rows are `size` pixels wide, as at() assumes.
  hwnd = create_test_window(size + 40, size + 60);
  ASSERT_NE(hwnd, nullptr);
  auto created = DirectXRenderer::create(hwnd, devices, true);
  ASSERT_TRUE(created) << created.error().to_string();
  renderer = std::move(*created);
  auto resized = renderer->resize(size, size);
  ASSERT_TRUE(resized) << resized.error().to_string();
}

void RendererFixture::TearDown() {
  // The renderer was created on hwnd, so it is released before the window is destroyed.
  renderer.reset();
  if (hwnd) DestroyWindow(hwnd);
}

void RendererFixture::render(Scene& scene, bool transparent) {
  scene.finish();
  auto drawn = renderer->draw(scene, transparent);
  ASSERT_TRUE(drawn) << drawn.error().to_string();

  // An empty result means creating or mapping the staging texture failed.
  pixels = read_back(*renderer);
  ASSERT_FALSE(pixels.empty());
}

std::vector<uint8_t> read_back(const DirectXRenderer& renderer) {
  const auto& devices = *renderer.devices();
  D3D11_TEXTURE2D_DESC desc{};
  renderer.resources()->render_target->GetDesc(&desc);
  // The render target's description is reused so the staging texture matches its size and format.
  // It is then made CPU-readable and unbindable, as a staging texture has to be.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  if (FAILED(devices.device->CreateTexture2D(&desc, nullptr, staging.put()))) return {};
  devices.device_context->CopyResource(staging.get(), renderer.resources()->render_target.get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(devices.device_context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped))) return {};
  // Output rows are packed at Width × 4 bytes (128 for a 32-pixel row), while the mapped RowPitch
  // may be wider. Each row is therefore copied on its own.
  std::vector<uint8_t> pixels(static_cast<size_t>(desc.Width) * desc.Height * 4, 0);
  for (UINT y = 0; y < desc.Height; ++y) {
    memcpy(pixels.data() + y * desc.Width * 4, static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch,
           desc.Width * 4);
  }
  devices.device_context->Unmap(staging.get(), 0);
  return pixels;
}

Pixel RendererFixture::at(int x, int y) const {
  // Offset is (y × size + x) × 4; for x = 1, y = 2 and size 32 that is 260.
  const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * size + x) * 4;
  // Bytes are stored B, G, R, A, so they are reordered into Pixel's r, g, b, a.
  return Pixel{p[2], p[1], p[0], p[3]};
}

LogCapture::LogCapture() {
  previous_level_ = log::max_level();
  log::set_max_level(log::Level::trace);
  // The previous sink and level are saved so the destructor can restore them. Appends take the
  // mutex because records may come from other threads.
  previous_ = log::set_sink([this](const log::Record& r) {
    std::lock_guard lock(mutex_);
    lines_.push_back(Line{r.level, std::string(r.target), std::string(r.message)});
  });
}

LogCapture::~LogCapture() {
  log::set_sink(previous_);
  log::set_max_level(previous_level_);
}

// A line matches only when level, target and message are all exactly equal.
bool LogCapture::contains(log::Level level, std::string_view target, std::string_view message) const {
  std::lock_guard lock(mutex_);
  for (const Line& line : lines_) {
    if (line.level == level && line.target == target && line.message == message) return true;
  }
  return false;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Line& line : lines_) out.push_back(line.message);
  return out;
}

}  // namespace vexa::windows::graphics_test
