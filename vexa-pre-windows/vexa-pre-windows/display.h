// Monitors as the framework sees them: bounds and work area in logical pixels, the monitor
// rectangle in device pixels, a name-based uuid that stays with the monitor's device name, and the
// scale factor. Records are read on demand and copied freely; nothing here is cached.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/platform.h"

namespace vexa::windows {

inline constexpr std::string_view display_target = "vexa_windows::display";

// Size of MONITORINFOEXW as GetMonitorInfoW expects it.
inline constexpr DWORD monitor_info_size = 104;
static_assert(sizeof(MONITORINFOEXW) == monitor_info_size);

using DisplayUuid = std::array<uint8_t, 16>;

class WindowsDisplay final : public PlatformDisplay {
 public:
  HMONITOR handle = nullptr;
  uint64_t display_id = 0;  // the monitor handle's value
  float scale_factor = 1;
  BoundsF logical_bounds;   // the monitor rectangle, logical pixels
  BoundsF work_area;        // without task bars, logical pixels
  BoundsI physical_bounds;  // the monitor rectangle, device pixels
  DisplayUuid display_uuid{};

  // The display of a monitor handle; a failed query is logged and answers none.
  static std::optional<WindowsDisplay> create(HMONITOR monitor);

  uint64_t id() const override { return display_id; }
  Result<std::array<uint8_t, 16>> uuid() const override { return display_uuid; }
  BoundsF bounds() const override { return logical_bounds; }
  BoundsF visible_bounds() const override { return work_area; }
  std::string fmt_debug() const override;
};

// The display record from what the system tells of a monitor: its information and effective DPI.
WindowsDisplay display_from_monitor_info(HMONITOR monitor, const MONITORINFOEXW& info, UINT dpi);

// Version-5 (SHA-1) uuid in the DNS namespace over all 32 UTF-16 units of the device name, each
// written high byte first, the zero units after the name included.
DisplayUuid display_uuid_for_device(const wchar_t (&device)[32]);

// The primary monitor's display; a missing one is logged once and answers none.
std::optional<WindowsDisplay> primary_display();
// Every monitor in enumeration order; monitors whose query fails are skipped.
std::vector<std::shared_ptr<PlatformDisplay>> all_displays();

}  // namespace vexa::windows
