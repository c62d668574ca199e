// The touchpad's manipulation viewport: its set-up and shut-down, the gesture state machine of its
// event handler, and the pointer hit test that hands touchpad contacts to it.
#include "vexa-pre-windows/direct_manipulation.h"

#include <algorithm>
#include <cmath>

#include "vexa-pre-windows/util.h"
#include "vexa-pre-windows/window_operations.h"
#include "vexa/log.h"

namespace vexa::windows {

// With a = 1000 and b = 1000.005 the bound is 1000 × 1e-5 = 0.01, so the 0.005 gap counts as
// equal; near zero the floor applies, so 0 and 5e-11 are equal under the bound 1e-5 × 1e-5 =
// 1e-10.
bool nearly_equal(float a, float b) {
  return std::fabs(a - b) < std::max({std::fabs(a), std::fabs(b), 1e-5f}) * 1e-5f;
}

// ---- the viewport's event handler -------------------------------------------------------------------

PointF ViewportEventHandler::cursor_position() const {
  POINT p{0, 0};
  // When the cursor cannot be read, the screen origin stands in and is still mapped into the
  // client area below.
  if (!GetCursorPos(&p)) p = {0, 0};
  // ScreenToClient yields physical client pixels, and dividing by the shared scale gives logical
  // pixels: at scale 1.5 a client x of 300 becomes 200.
  ScreenToClient(hwnd_, &p);
  float scale = *scale_;
  return {static_cast<float>(p.x) / scale, static_cast<float>(p.y) / scale};
}

void ViewportEventHandler::push(PlatformInput event) {
  if (auto queue = queue_->borrow()) queue->push_back(std::move(event));
}

void ViewportEventHandler::push_scroll(PointF delta, TouchPhase phase) {
  push(ScrollWheelEvent{.position = cursor_position(),
                        .delta = {ScrollDelta::Unit::pixels, delta},
                        .modifiers = current_modifiers(),
                        .touch_phase = phase});
}

void ViewportEventHandler::push_pinch(float delta, TouchPhase phase) {
  push(PinchEvent{.position = cursor_position(), .delta = delta, .modifiers = current_modifiers(), .phase = phase});
}

void ViewportEventHandler::end_gesture() {
  // Only a running gesture gets an ended event, with zero delta; idle returns before the state
  // write.
  switch (gesture_) {
    case GestureState::idle:
      return;
    case GestureState::scrolling:
      push_scroll({0, 0}, TouchPhase::ended);
      break;
    case GestureState::pinching:
      push_pinch(0, TouchPhase::ended);
      break;
  }
  // The started flag stays as it is: the next scroll gesture resets it when it begins.
  gesture_ = GestureState::idle;
}

HRESULT ViewportEventHandler::on_content_updated(IDirectManipulationContent* content) noexcept {
  if (!content) return E_POINTER;
  // GetContentTransform fills a 2D affine matrix: element 0 is the horizontal scale, and elements
  // 4 and 5 are the translation in physical pixels, divided below by the window's scale to get
  // logical pixels.
  float transform[6]{};
  if (HRESULT hr = content->GetContentTransform(transform, 6); FAILED(hr)) return hr;
  float scale_factor = *scale_;
  float scale = transform[0];
  float x = transform[4] / scale_factor;
  float y = transform[5] / scale_factor;
  // A zero scale is dropped before it can become last_scale_, which the pinch delta below divides
  // by.
  if (scale == 0) return S_OK;
  // An unchanged transform, as from fingers resting on the pad, queues nothing and leaves the
  // stored values as they are.
  if (nearly_equal(scale, last_scale_) && nearly_equal(x, last_x_) && nearly_equal(y, last_y_)) return S_OK;

  // The delta is relative to the previous update, not to rest: going from 1.0 to 1.1 gives 0.1,
  // and from 1.1 to 1.21 again 0.1.
  float pinch_delta = scale / last_scale_ - 1;
  if (nearly_equal(scale, 1)) {
    // A translation: a scroll, unless a pinch is running, which keeps reporting as a pinch.
    if (gesture_ == GestureState::pinching) {
      push_pinch(pinch_delta, TouchPhase::moved);
    } else {
      // The first translation after idle opens a scroll, and its first event carries the started
      // phase.
      if (gesture_ == GestureState::idle) {
        gesture_ = GestureState::scrolling;
        scroll_started_ = false;
      }
      // The delta is the change of translation since the last update: x moving from 10 to 25
      // logical pixels scrolls by 15.
      push_scroll({x - last_x_, y - last_y_}, scroll_started_ ? TouchPhase::moved : TouchPhase::started);
      scroll_started_ = true;
    }
  } else if (gesture_ == GestureState::pinching) {
    push_pinch(pinch_delta, TouchPhase::moved);
  } else {
    // A scale change starts a pinch; a running scroll ends first.
    end_gesture();
    // From idle, with the scale jumping to 1.05, this queues a started pinch of 0 and then a moved
    // pinch of 0.05.
    gesture_ = GestureState::pinching;
    push_pinch(0, TouchPhase::started);
    push_pinch(pinch_delta, TouchPhase::moved);
  }
  // Stored for every kind of update, so the next update's deltas are measured from this transform.
  last_scale_ = scale;
  last_x_ = x;
  last_y_ = y;
  return S_OK;
}

HRESULT ViewportEventHandler::on_viewport_status_changed(IDirectManipulationViewport* viewport,
                                                         DIRECTMANIPULATION_STATUS current,
                                                         DIRECTMANIPULATION_STATUS previous) noexcept {
  // Repeated reports of the same status change nothing.
  if (current == previous) return S_OK;
  if (current == DIRECTMANIPULATION_RUNNING && previous == DIRECTMANIPULATION_INERTIA) {
    // A new touch stops the coasting: what follows is a new gesture.
    end_gesture();
  } else if (current == DIRECTMANIPULATION_READY) {
    // The interaction and its inertia are over: the content goes back to rest, so the next gesture
    // starts from scale 1 and no translation again.
    end_gesture();
    // ZoomToRect on the whole viewport rectangle brings the content back to scale 1 at the origin,
    // without animation (FALSE); content already at rest is left alone.
    if (viewport && !at_rest()) {
      const RECT& r = manipulation_viewport_rect;
      HRESULT hr = viewport->ZoomToRect(static_cast<float>(r.left), static_cast<float>(r.top),
                                        static_cast<float>(r.right), static_cast<float>(r.bottom), FALSE);
      if (FAILED(hr)) log_failure(direct_manipulation_target, hresult_error(hr, "Putting the touchpad content back"));
    }
    // The stored transform is reset whether or not ZoomToRect succeeded, so the next gesture
    // measures from rest.
    last_scale_ = 1;
    last_x_ = 0;
    last_y_ = 0;
  }
  return S_OK;
}

// ---- the window's manipulation objects ------------------------------------------------------------

namespace {

// Panning on both axes with rails and coasting, and pinching without coasting.
const DIRECTMANIPULATION_CONFIGURATION viewport_configuration =
    DIRECTMANIPULATION_CONFIGURATION_INTERACTION | DIRECTMANIPULATION_CONFIGURATION_TRANSLATION_X |
    DIRECTMANIPULATION_CONFIGURATION_TRANSLATION_Y | DIRECTMANIPULATION_CONFIGURATION_SCALING |
    DIRECTMANIPULATION_CONFIGURATION_TRANSLATION_INERTIA | DIRECTMANIPULATION_CONFIGURATION_RAILS_X |
    DIRECTMANIPULATION_CONFIGURATION_RAILS_Y;
// The window drives updates from its frame step, and sub-pixel offsets are kept.
const DIRECTMANIPULATION_VIEWPORT_OPTIONS viewport_options =
    DIRECTMANIPULATION_VIEWPORT_OPTIONS_MANUALUPDATE | DIRECTMANIPULATION_VIEWPORT_OPTIONS_DISABLEPIXELSNAPPING;

// One step of the set-up; a failure names the step under the set-up's own context.
Result<void> setup_step(HRESULT hr, std::string_view what) {
  // Success passes through as an empty Result; a failure carries the HRESULT, the step's name and
  // the set-up context.
  if (SUCCEEDED(hr)) return {};
  return std::unexpected(hresult_error(hr, what).context("initializing Direct Manipulation"));
}

}  // namespace

Result<std::unique_ptr<DirectManipulation>> DirectManipulation::create(HWND hwnd, float scale_factor,
                                                                       TouchpadEventQueue queue) {
  ComPtr<IDirectManipulationManager> manager;
  // The manager is an in-process COM object, so the calling thread must have COM initialised.
  HRESULT hr = CoCreateInstance(__uuidof(DirectManipulationManager), nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IDirectManipulationManager), manager.put_void());
  if (auto made = setup_step(hr, "Creating the manipulation manager"); !made) return std::unexpected(made.error());
  return start(std::move(manager), hwnd, scale_factor, std::move(queue));
}

Result<std::unique_ptr<DirectManipulation>> DirectManipulation::start(ComPtr<IDirectManipulationManager> manager,
                                                                      HWND hwnd, float scale_factor,
                                                                      TouchpadEventQueue queue) {
  // The private constructor is reached through new here, because make_unique cannot call it.
  std::unique_ptr<DirectManipulation> dm(new DirectManipulation());
  dm->manager_ = std::move(manager);
  // Each step runs only while every earlier one succeeded, and the first failure is the one
  // returned.
  Result<void> done = setup_step(
      dm->manager_->GetUpdateManager(__uuidof(IDirectManipulationUpdateManager), dm->update_manager_.put_void()),
      "Getting the update manager");
  if (done) {
    done = setup_step(
        dm->manager_->CreateViewport(nullptr, hwnd, __uuidof(IDirectManipulationViewport), dm->viewport_.put_void()),
        "Creating the viewport");
  }
  if (done) {
    done = setup_step(dm->viewport_->ActivateConfiguration(viewport_configuration), "Configuring the viewport");
  }
  if (done) done = setup_step(dm->viewport_->SetViewportOptions(viewport_options), "Setting the viewport options");
  if (done) done = setup_step(dm->viewport_->SetViewportRect(&manipulation_viewport_rect), "Sizing the viewport");
  if (done) done = setup_step(dm->manager_->Activate(hwnd), "Activating the manager");
  // Until here running_ is false, so the destructor of the dropped object skips the shut-down for
  // objects that never ran.
  if (!done) return std::unexpected(std::move(done.error()));

  // From here on a failure stops what is running, as a finished set-up is stopped when it goes.
  dm->hwnd_ = hwnd;
  // Because running_ is set before the last steps, a failure after this point makes the destructor
  // stop, abandon and deactivate what was started.
  dm->running_ = true;
  dm->scale_ = std::make_shared<float>(scale_factor);
  dm->queue_ = std::move(queue);
  // The handler shares scale_ and queue_ with this object, so set_scale_factor reaches the
  // handler's cursor conversion and its events land in the window's queue.
  auto handler = ViewportEventHandler::make(dm->scale_, dm->queue_, hwnd);
  done = setup_step(dm->viewport_->Enable(), "Enabling the viewport");
  if (done) {
    done = setup_step(dm->viewport_->AddEventHandler(hwnd, handler->interface_pointer(), &dm->handler_cookie_),
                      "Registering the viewport's event handler");
  }
  // A first Update runs before the object is handed back.
  if (done) done = setup_step(dm->update_manager_->Update(nullptr), "Updating the manipulation");
  if (!done) return std::unexpected(std::move(done.error()));
  return dm;
}

void DirectManipulation::shut_down_direct_manipulation() {
  // exchange makes the shut-down run at most once, whether the destructor or an earlier call gets
  // there first.
  if (!std::exchange(running_, false)) return;
  if (HRESULT hr = viewport_->Stop(); FAILED(hr)) {
    log_failure(direct_manipulation_target, hresult_error(hr, "Stopping the viewport"));
  }
  if (HRESULT hr = viewport_->Abandon(); FAILED(hr)) {
    log_failure(direct_manipulation_target, hresult_error(hr, "Abandoning the viewport"));
  }
  if (HRESULT hr = manager_->Deactivate(hwnd_); FAILED(hr)) {
    log_failure(direct_manipulation_target, hresult_error(hr, "Deactivating the manipulation manager"));
  }
}

DirectManipulation::~DirectManipulation() { shut_down_direct_manipulation(); }

Result<void> DirectManipulation::update() {
  // Called from the window's frame step; a failure is returned to the caller, not logged, and
  // running_ is left as it is.
  return check_hresult(update_manager_->Update(nullptr), "Updating the touchpad manipulation");
}

void DirectManipulation::set_contact(uint32_t pointer_id) {
  // A refused contact is logged and not retried.
  if (HRESULT hr = viewport_->SetContact(pointer_id); FAILED(hr)) {
    log_failure(direct_manipulation_target, hresult_error(hr, "Handing a touchpad contact to the viewport"));
  }
}

std::unique_ptr<TouchpadManipulation> set_up_touchpad(HWND hwnd, float scale_factor, TouchpadEventQueue queue) {
  // On failure nullptr is returned, so the window's touchpad stays empty and
  // handle_pointer_hit_test returns at once.
  auto dm = DirectManipulation::create(hwnd, scale_factor, std::move(queue));
  if (!dm) {
    log_failure(direct_manipulation_target, dm.error().context("The window runs without touchpad gestures"));
    return nullptr;
  }
  return std::move(*dm);
}

// ---- the pointer hit test -------------------------------------------------------------------------

std::optional<POINTER_INPUT_TYPE> system_pointer_type(UINT32 pointer_id) {
  POINTER_INPUT_TYPE type{};
  // GetPointerType returns false for an id it cannot read, and that becomes no value rather than a
  // default type.
  if (!GetPointerType(pointer_id, &type)) return std::nullopt;
  return type;
}

void handle_pointer_hit_test(WindowsWindowState& state, WPARAM wparam, const PointerTypeReader& pointer_type) {
  if (!state.touchpad) return;
  // The pointer id sits in the low word of wParam; the high word is dropped.
  auto pointer_id = static_cast<UINT32>(LOWORD(wparam));
  // Comparing with an engaged optional means an unreadable type (no value) never matches, so only
  // confirmed touchpad pointers reach the viewport.
  if (pointer_type(pointer_id) == std::optional<POINTER_INPUT_TYPE>(PT_TOUCHPAD)) {
    state.touchpad->set_contact(pointer_id);
  }
}

}  // namespace vexa::windows
