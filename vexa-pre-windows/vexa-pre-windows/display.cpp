// Monitor records: the query, the conversion to logical pixels, the uuid, and the enumerations.
#include "vexa-pre-windows/display.h"

#include <bcrypt.h>
#include <shellscalingapi.h>

#include <fmt/format.h>

#include "vexa-pre-windows/util.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

// Hashed ahead of every device name, so changing any byte here would change every display's uuid.
constexpr DisplayUuid dns_namespace = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

BoundsF logical_rect(const RECT& r, float scale) {
  // Each edge and extent is divided by the scale: at 1.5, a left edge of 300 and a width of 1620
  // become 200 and 1080.
  return {{static_cast<float>(r.left) / scale, static_cast<float>(r.top) / scale},
          {static_cast<float>(r.right - r.left) / scale, static_cast<float>(r.bottom - r.top) / scale}};
}

// SHA-1 through the system's hash provider; its failure would be a broken system, so the digest
// stays zero and the uuid still carries its version and variant bits.
std::array<uint8_t, 20> sha1(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  std::array<uint8_t, 20> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
    log::error(display_target, "unable to open the SHA-1 provider");
    return digest;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  // If the hash object cannot be created, the digest stays zero and nothing is logged.
  if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    bool ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(first.data()), static_cast<ULONG>(first.size()), 0)) &&
              BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(second.data()), static_cast<ULONG>(second.size()), 0)) &&
              BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (!ok) {
      log::error(display_target, "unable to hash a monitor's device name");
      // A partial digest is discarded, so a failure here yields all zeros.
      digest = {};
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

BOOL CALLBACK collect_monitor_handle(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  // Returning TRUE keeps the enumeration going through every monitor.
  return TRUE;
}

}  // namespace

DisplayUuid display_uuid_for_device(const wchar_t (&device)[32]) {
  std::array<uint8_t, 64> name{};
  for (size_t i = 0; i < 32; ++i) {
    auto unit = static_cast<uint16_t>(device[i]);
    // High byte first: the unit 0x0043 becomes 0x00 followed by 0x43.
    name[2 * i] = static_cast<uint8_t>(unit >> 8);
    name[2 * i + 1] = static_cast<uint8_t>(unit & 0xff);
  }
  auto digest = sha1(dns_namespace, name);
  DisplayUuid uuid{};
  // Only the first 16 of the 20 digest bytes are kept.
  std::copy_n(digest.begin(), uuid.size(), uuid.begin());
  // The top nibble of byte 6 becomes 5, the version, and the top two bits of byte 8 become 10, the
  // variant.
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0f) | 0x50);
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

WindowsDisplay display_from_monitor_info(HMONITOR monitor, const MONITORINFOEXW& info, UINT dpi) {
  WindowsDisplay display;
  display.handle = monitor;
  display.display_id = reinterpret_cast<uintptr_t>(monitor);
  // 96 DPI is scale 1; 144 DPI gives 1.5.
  display.scale_factor = static_cast<float>(dpi) / 96.0f;
  const RECT& m = info.rcMonitor;
  // The device-pixel bounds keep the monitor rectangle unscaled, as an origin plus a width and
  // height.
  display.physical_bounds = {{m.left, m.top}, {m.right - m.left, m.bottom - m.top}};
  display.logical_bounds = logical_rect(m, display.scale_factor);
  display.work_area = logical_rect(info.rcWork, display.scale_factor);
  display.display_uuid = display_uuid_for_device(info.szDevice);
  return display;
}

std::optional<WindowsDisplay> WindowsDisplay::create(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // cbSize must be the extended size, or szDevice, which the uuid is hashed from, is not filled.
  info.cbSize = monitor_info_size;
  if (!GetMonitorInfoW(monitor, &info)) {
    log_failure(display_target, last_error("Reading monitor information"));
    return std::nullopt;
  }
  UINT dpi_x = 0, dpi_y = 0;
  if (HRESULT hr = GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y); FAILED(hr)) {
    log_failure(display_target, hresult_error(hr, "Reading a monitor's DPI"));
    return std::nullopt;
  }
  // Only the horizontal effective DPI sets the scale.
  return display_from_monitor_info(monitor, info, dpi_x);
}

std::string WindowsDisplay::fmt_debug() const {
  const auto& b = logical_bounds;
  const auto& v = work_area;
  const auto& p = physical_bounds;
  std::string uuid;
  // The uuid prints as 32 lowercase hex digits with no dashes.
  for (uint8_t byte : display_uuid) uuid += fmt::format("{:02x}", byte);
  return fmt::format(
      "WindowsDisplay {{ handle: {}, display_id: {}, scale_factor: {}, bounds: ({}, {}, {}, {}), "
      "visible_bounds: ({}, {}, {}, {}), physical_bounds: ({}, {}, {}, {}), uuid: {} }}",
      static_cast<const void*>(handle), display_id, scale_factor, b.origin.x, b.origin.y, b.size.width,
      b.size.height, v.origin.x, v.origin.y, v.size.width, v.size.height, p.origin.x, p.origin.y, p.size.width,
      p.size.height, uuid);
}

std::optional<WindowsDisplay> primary_display() {
  // The origin lies on the primary monitor, and MONITOR_DEFAULTTOPRIMARY falls back to that
  // monitor otherwise.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!monitor) {
    log::error(display_target, "can not find the primary monitor: {}", last_error().to_string());
    return std::nullopt;
  }
  return WindowsDisplay::create(monitor);
}

std::vector<std::shared_ptr<PlatformDisplay>> all_displays() {
  std::vector<HMONITOR> monitors;
  if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor_handle, reinterpret_cast<LPARAM>(&monitors))) {
    // A failed enumeration is only logged; whatever handles were collected are still read.
    log_failure(display_target, last_error("Enumerating monitors"));
  }
  std::vector<std::shared_ptr<PlatformDisplay>> displays;
  for (HMONITOR monitor : monitors) {
    // Each record is copied into its own shared object; a monitor whose query fails is left out.
    if (auto display = WindowsDisplay::create(monitor)) displays.push_back(std::make_shared<WindowsDisplay>(*display));
  }
  return displays;
}

}  // namespace vexa::windows
