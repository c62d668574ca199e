// Files dragged onto a window: the window's OLE drop target. It answers "copy" for a drag that
// carries files, lets the system draw the drag image, and hands entered, pending, submit and exited
// events with positions in logical pixels to the window's input callback.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <memory>
#include <string_view>

#include "vexa-pre-windows/window.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

inline constexpr std::string_view drop_target_target = "vexa_windows::drop_target";

// A drop target that keeps `state` alive until OLE lets it go (after RevokeDragDrop).
ComPtr<IDropTarget> make_file_drop_target(std::shared_ptr<WindowsWindowState> state);

// Registers a new drop target for the window; a failure is logged and the window goes on without
// drops.
void register_file_drop_target(const std::shared_ptr<WindowsWindowState>& state);

// WM_DESTROY: OLE lets go of the window's drop target, and with it the target's hold on `state`;
// when COM does not answer in time the target stays registered and keeps `state` until the process
// ends.
void revoke_file_drop_target(WindowsWindowState& state);

// The position of a screen point in the window's logical pixels.
PointF drop_position(const WindowsWindowState& state, POINTL screen);

}  // namespace vexa::windows
