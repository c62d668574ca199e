// Touchpad panning and pinching. Precision touchpads report two-finger gestures through the
// system's manipulation service instead of wheel messages: every window gets a manipulation
// viewport, and the viewport's content transform becomes scroll-wheel events (pixel deltas with
// touch phases) and pinch events (relative scale changes) at the cursor. The events wait in the
// window's queue until the window's frame step hands them to the input callback.
//
// Sections: shared records · the viewport's event handler · the window's manipulation objects ·
// the pointer hit test.
#pragma once

#include <windows.h>
#include <directmanipulation.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vexa-pre-windows/com_object.h"
#include "vexa-pre-windows/window.h"
#include "vexa/input.h"

namespace vexa::windows {

inline constexpr std::string_view direct_manipulation_target = "vexa_windows::direct_manipulation";

// ---- shared records ---------------------------------------------------------------------------------

// The window's scale factor, written by the window when its DPI changes and read by the handler.
using ScaleCell = std::shared_ptr<float>;

// The viewport's rectangle; the content goes back to it at the end of every interaction.
inline constexpr RECT manipulation_viewport_rect{0, 0, 1000, 1000};

// Two floats count as equal when they differ by less than 1e-5 of the larger magnitude (at least
// 1e-5 absolute): a touchpad resting under the fingers produces no events.
bool nearly_equal(float a, float b);

// ---- the viewport's event handler -------------------------------------------------------------------

enum class GestureState : uint8_t { idle, scrolling, pinching };

// Turns the viewport's content transform into scroll and pinch events. Called on the UI thread by
// the manipulation service inside Update.
class ViewportEventHandler final : public ComObject<ViewportEventHandler, IDirectManipulationViewportEventHandler> {
 public:
  ViewportEventHandler(ScaleCell scale, TouchpadEventQueue queue, HWND hwnd)
      : scale_(std::move(scale)), queue_(std::move(queue)), hwnd_(hwnd) {}

  static bool is_own_interface(REFIID iid) { return iid == __uuidof(IDirectManipulationViewportEventHandler); }

  HRESULT STDMETHODCALLTYPE OnViewportStatusChanged(IDirectManipulationViewport* viewport,
                                                    DIRECTMANIPULATION_STATUS current,
                                                    DIRECTMANIPULATION_STATUS previous) noexcept override {
    return on_viewport_status_changed(viewport, current, previous);
  }
  HRESULT STDMETHODCALLTYPE OnViewportUpdated(IDirectManipulationViewport*) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnContentUpdated(IDirectManipulationViewport*,
                                             IDirectManipulationContent* content) noexcept override {
    return on_content_updated(content);
  }

  GestureState gesture() const { return gesture_; }

 private:
  // An interaction starting, coasting or coming to rest.
  HRESULT on_viewport_status_changed(IDirectManipulationViewport* viewport, DIRECTMANIPULATION_STATUS current,
                                     DIRECTMANIPULATION_STATUS previous) noexcept;
  // The content's new transform, turned into scroll or pinch events.
  HRESULT on_content_updated(IDirectManipulationContent* content) noexcept;
  // Ends a running scroll or pinch with an "ended" event and goes idle.
  void end_gesture();
  // Queues one event; an event that finds the queue borrowed is lost (and logged).
  void push(PlatformInput event);
  void push_scroll(PointF delta, TouchPhase phase);
  void push_pinch(float delta, TouchPhase phase);
  // The cursor in the window's logical pixels.
  PointF cursor_position() const;
  bool at_rest() const { return last_scale_ == 1.0f && last_x_ == 0.0f && last_y_ == 0.0f; }

  ScaleCell scale_;
  TouchpadEventQueue queue_;
  HWND hwnd_;
  float last_scale_ = 1;
  float last_x_ = 0;  // logical pixels
  float last_y_ = 0;
  GestureState gesture_ = GestureState::idle;
  bool scroll_started_ = false;  // false: the next scroll event starts a gesture
};

// ---- the window's manipulation objects ------------------------------------------------------------

// The manager, update manager and viewport of one window, with the handler registered on the
// viewport. Dropping it stops the viewport and deactivates the manager for the window.
class DirectManipulation final : public TouchpadManipulation {
 public:
  // Creates, configures and starts the objects for `hwnd`; the handler appends to `queue`. A
  // failure has the context "initializing Direct Manipulation".
  static Result<std::unique_ptr<DirectManipulation>> create(HWND hwnd, float scale_factor, TouchpadEventQueue queue);
  // The same with a manager already made (the system's, or a stand-in).
  static Result<std::unique_ptr<DirectManipulation>> start(ComPtr<IDirectManipulationManager> manager, HWND hwnd,
                                                           float scale_factor, TouchpadEventQueue queue);
  ~DirectManipulation() override;

  Result<void> update() override;
  void set_scale_factor(float scale_factor) override { *scale_ = scale_factor; }
  void set_contact(uint32_t pointer_id) override;

 private:
  DirectManipulation() = default;
  // Stops the viewport and deactivates the manager once they run; each failure is logged and the
  // next step still taken.
  void shut_down_direct_manipulation();

  ComPtr<IDirectManipulationManager> manager_;
  ComPtr<IDirectManipulationUpdateManager> update_manager_;
  ComPtr<IDirectManipulationViewport> viewport_;
  ScaleCell scale_;
  TouchpadEventQueue queue_;
  HWND hwnd_ = nullptr;
  DWORD handler_cookie_ = 0;
  bool running_ = false;  // the manager is active for the window
};

// The set-up of a new window. A machine without the service (or one that refuses a step) costs
// only the touchpad gestures: the failure is logged in one line and the window opens without them.
std::unique_ptr<TouchpadManipulation> set_up_touchpad(HWND hwnd, float scale_factor, TouchpadEventQueue queue);

// ---- the pointer hit test -------------------------------------------------------------------------

// GetPointerType: the kind of input device behind a pointer id, or none when it cannot be read.
using PointerTypeReader = std::function<std::optional<POINTER_INPUT_TYPE>(UINT32 pointer_id)>;
std::optional<POINTER_INPUT_TYPE> system_pointer_type(UINT32 pointer_id);

// DM_POINTERHITTEST: a touchpad contact (pointer id in the low word of wParam) goes to the window's
// viewport; mouse, pen and touch-screen pointers do not. The message goes on to DefWindowProcW.
void handle_pointer_hit_test(WindowsWindowState& state, WPARAM wparam,
                             const PointerTypeReader& pointer_type = system_pointer_type);

}  // namespace vexa::windows
