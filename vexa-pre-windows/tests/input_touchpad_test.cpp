// Touchpad gestures: the viewport handler's state machine driven as the manipulation service
// drives it, the set-up, updates and shut-down of a window's manipulation objects (the service's
// objects stand in for the system's, which refuses most calls under the test system), the window
// that opens where the service refuses, the frame step that hands queued gestures to the
// framework, and the pointer hit test that picks touchpad contacts.
#include <windows.h>
#include <directmanipulation.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "input_test_support.h"
#include "platform_test_support.h"
#include "vexa-pre-windows/direct_manipulation.h"
#include "vexa-pre-windows/util.h"

namespace vexa::windows::testing {
namespace {

// ---- stand-ins for the service's objects ------------------------------------------------------------

// What the stand-in service was asked, in order. The call named `refuse` answers "not implemented",
// as the system answers calls it does not carry out.
struct ServiceCalls {
  std::vector<std::string> calls;
  std::string refuse;
  HRESULT answer(std::string call) {
    bool refused = call.substr(0, call.find(' ')) == refuse;
    calls.push_back(std::move(call));
    return refused ? E_NOTIMPL : S_OK;
  }
};

// The IUnknown of a stand-in that lives on the test's stack: no other interfaces, no counting.
template <class Interface>
class StackObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// A content whose transform the test sets; only the transform is ever read.
class FakeContent final : public StackObject<IDirectManipulationContent> {
 public:
  HRESULT STDMETHODCALLTYPE GetContentRect(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetContentRect(const RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetViewport(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTag(REFIID, void**, UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTag(IUnknown*, UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputTransform(float*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContentTransform(float* matrix, DWORD count) override {
    if (FAILED(answer)) return answer;
    if (count != 6) return E_INVALIDARG;
    std::copy(std::begin(transform), std::end(transform), matrix);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SyncContentTransform(const float*, DWORD) override { return E_NOTIMPL; }

  // Scale s and translation (x, y), as the service reports them.
  void set(float s, float x, float y) {
    float m[6] = {s, 0, 0, s, x, y};
    std::copy(std::begin(m), std::end(m), transform);
  }
  float transform[6] = {1, 0, 0, 1, 0, 0};
  HRESULT answer = S_OK;
};

// A viewport that records its ZoomToRect calls and, with a service, the calls of the set-up, the hit
// test and the shut-down; it keeps the handler registered on it.
class FakeViewport final : public StackObject<IDirectManipulationViewport> {
 public:
  HRESULT STDMETHODCALLTYPE Enable() override { return note("Enable"); }
  HRESULT STDMETHODCALLTYPE Disable() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetContact(UINT32 id) override { return note(fmt::format("SetContact {}", id)); }
  HRESULT STDMETHODCALLTYPE ReleaseContact(UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseAllContacts() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStatus(DIRECTMANIPULATION_STATUS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTag(REFIID, void**, UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTag(IUnknown*, UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetViewportRect(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetViewportRect(const RECT* r) override {
    return note(fmt::format("SetViewportRect {},{},{},{}", r->left, r->top, r->right, r->bottom));
  }
  HRESULT STDMETHODCALLTYPE ZoomToRect(const float left, const float top, const float right, const float bottom,
                                       WINBOOL animate) override {
    zooms.push_back(fmt::format("{},{},{},{} animate={}", left, top, right, bottom, animate));
    return zoom_answer;
  }
  HRESULT STDMETHODCALLTYPE SetViewportTransform(const float*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SyncDisplayTransform(const float*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrimaryContent(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddContent(IDirectManipulationContent*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveContent(IDirectManipulationContent*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetViewportOptions(DIRECTMANIPULATION_VIEWPORT_OPTIONS options) override {
    return note(fmt::format("SetViewportOptions {:#x}", static_cast<int>(options)));
  }
  HRESULT STDMETHODCALLTYPE AddConfiguration(DIRECTMANIPULATION_CONFIGURATION) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveConfiguration(DIRECTMANIPULATION_CONFIGURATION) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ActivateConfiguration(DIRECTMANIPULATION_CONFIGURATION configuration) override {
    return note(fmt::format("ActivateConfiguration {:#x}", static_cast<int>(configuration)));
  }
  HRESULT STDMETHODCALLTYPE SetManualGesture(DIRECTMANIPULATION_GESTURE_CONFIGURATION) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetChaining(DIRECTMANIPULATION_MOTION_TYPES) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddEventHandler(HWND, IDirectManipulationViewportEventHandler* added,
                                            DWORD* cookie) override {
    HRESULT hr = note("AddEventHandler");
    if (SUCCEEDED(hr)) {
      handler = ComPtr<IDirectManipulationViewportEventHandler>::share(added);
      *cookie = 1;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE RemoveEventHandler(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetInputMode(DIRECTMANIPULATION_INPUT_MODE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetUpdateMode(DIRECTMANIPULATION_INPUT_MODE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return note("Stop"); }
  HRESULT STDMETHODCALLTYPE Abandon() override { return note("Abandon"); }

  std::vector<std::string> zooms;
  HRESULT zoom_answer = S_OK;
  ServiceCalls* service = nullptr;
  ComPtr<IDirectManipulationViewportEventHandler> handler;

 private:
  HRESULT note(std::string call) { return service ? service->answer(std::move(call)) : E_NOTIMPL; }
};

// The update manager: each update shows the handler the content's current transform, as the
// service does when the fingers have moved.
class FakeUpdateManager final : public StackObject<IDirectManipulationUpdateManager> {
 public:
  FakeUpdateManager(ServiceCalls* service, FakeViewport* viewport, FakeContent* content)
      : service_(service), viewport_(viewport), content_(content) {}
  HRESULT STDMETHODCALLTYPE RegisterWaitHandleCallback(HANDLE, IDirectManipulationUpdateHandler*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterWaitHandleCallback(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Update(IDirectManipulationFrameInfoProvider*) override {
    HRESULT hr = service_->answer("Update");
    if (SUCCEEDED(hr) && viewport_->handler) viewport_->handler->OnContentUpdated(viewport_, content_);
    return hr;
  }

 private:
  ServiceCalls* service_;
  FakeViewport* viewport_;
  FakeContent* content_;
};

// The manager hands out the update manager and the viewport.
class FakeManager final : public StackObject<IDirectManipulationManager> {
 public:
  FakeManager(ServiceCalls* service, FakeViewport* viewport, FakeUpdateManager* updates)
      : service_(service), viewport_(viewport), updates_(updates) {}
  HRESULT STDMETHODCALLTYPE Activate(HWND) override { return service_->answer("Activate"); }
  HRESULT STDMETHODCALLTYPE Deactivate(HWND) override { return service_->answer("Deactivate"); }
  HRESULT STDMETHODCALLTYPE RegisterHitTestTarget(HWND, HWND, DIRECTMANIPULATION_HITTEST_TYPE) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ProcessInput(const MSG*, WINBOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUpdateManager(REFIID iid, void** out) override {
    return hand_out("GetUpdateManager", iid == __uuidof(IDirectManipulationUpdateManager), updates_, out);
  }
  HRESULT STDMETHODCALLTYPE CreateViewport(IDirectManipulationFrameInfoProvider*, HWND, REFIID iid,
                                           void** out) override {
    return hand_out("CreateViewport", iid == __uuidof(IDirectManipulationViewport), viewport_, out);
  }
  HRESULT STDMETHODCALLTYPE CreateContent(IDirectManipulationFrameInfoProvider*, REFCLSID, REFIID,
                                          void**) override {
    return E_NOTIMPL;
  }

 private:
  HRESULT hand_out(const char* call, bool right_interface, IUnknown* object, void** out) {
    *out = nullptr;
    HRESULT hr = service_->answer(call);
    if (FAILED(hr)) return hr;
    if (!right_interface) return E_NOINTERFACE;
    *out = object;
    return S_OK;
  }

  ServiceCalls* service_;
  FakeViewport* viewport_;
  FakeUpdateManager* updates_;
};

// The window's manipulation objects as the window sees them: records what the window asks, and
// queues `next_gestures` the way the handler does inside an update.
class FakeTouchpad final : public TouchpadManipulation {
 public:
  FakeTouchpad(std::vector<std::string>* log, TouchpadEventQueue queue) : log_(log), queue_(std::move(queue)) {}
  Result<void> update() override {
    if (next_gestures.empty()) return {};
    log_->push_back("update");
    auto queue = queue_->borrow();
    for (auto& event : std::exchange(next_gestures, {})) queue->push_back(std::move(event));
    return {};
  }
  void set_scale_factor(float scale_factor) override { log_->push_back(fmt::format("scale {}", scale_factor)); }
  void set_contact(uint32_t pointer_id) override { log_->push_back(fmt::format("contact {}", pointer_id)); }

  std::vector<PlatformInput> next_gestures;

 private:
  std::vector<std::string>* log_;
  TouchpadEventQueue queue_;
};

TouchpadEventQueue touchpad_queue() {
  return std::make_shared<BorrowCell<std::vector<PlatformInput>>>("touchpad event queue");
}

// A copy of what the queue holds.
std::vector<PlatformInput> queued(const TouchpadEventQueue& queue) { return *queue->borrow(); }

// ---- reading the events -----------------------------------------------------------------------------

const char* phase_name(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::started: return "started";
    case TouchPhase::moved: return "moved";
    case TouchPhase::ended: return "ended";
  }
  return "?";
}

// "scroll started 0,-10" (pixel delta) or "pinch moved 0.2" (relative scale change); other events
// give the empty text.
std::string describe(const PlatformInput& event) {
  if (const auto* scroll = std::get_if<ScrollWheelEvent>(&event)) {
    EXPECT_EQ(scroll->delta.unit, ScrollDelta::Unit::pixels);
    return fmt::format("scroll {} {:g},{:g}", phase_name(scroll->touch_phase), scroll->delta.delta.x + 0.0f,
                       scroll->delta.delta.y + 0.0f);
  }
  if (const auto* pinch = std::get_if<PinchEvent>(&event)) {
    return fmt::format("pinch {} {:.3g}", phase_name(pinch->phase), pinch->delta + 0.0f);
  }
  return "";
}

// ---- the handler's state machine --------------------------------------------------------------------

// A plain window at a known place with the pointer resting in it; the handler reports positions
// relative to its client area.
class HandlerWindow {
 public:
  HandlerWindow() {
    hwnd = create_popup_window(WS_VISIBLE);
    POINT at = cursor;
    ClientToScreen(hwnd, &at);
    SetCursorPos(at.x, at.y);
  }
  ~HandlerWindow() { DestroyWindow(hwnd); }

  HWND hwnd = nullptr;
  const POINT cursor{40, 60};  // client device pixels
};

struct Step {
  enum Kind : uint8_t { update, status } kind;
  float scale = 1, x = 0, y = 0;
  DIRECTMANIPULATION_STATUS current = DIRECTMANIPULATION_READY, previous = DIRECTMANIPULATION_RUNNING;
};
Step update(float scale, float x, float y) { return {Step::update, scale, x, y}; }
Step status(DIRECTMANIPULATION_STATUS current, DIRECTMANIPULATION_STATUS previous) {
  return {Step::status, 1, 0, 0, current, previous};
}
constexpr auto running = DIRECTMANIPULATION_RUNNING;
constexpr auto inertia = DIRECTMANIPULATION_INERTIA;
constexpr auto ready = DIRECTMANIPULATION_READY;
constexpr auto enabled = DIRECTMANIPULATION_ENABLED;

struct GestureCase {
  const char* name;
  float scale_factor;
  std::vector<Step> steps;  // translations in device pixels, as the service reports them
  std::vector<std::string> events;
  int zooms;  // content put back to rest
};

TEST(TouchpadGesture, PhaseTable) {
  const std::string rest = "0,0,1000,1000 animate=0";
  const GestureCase cases[] = {
      {"two-finger pan, then a fresh pan after the reset",
       1,
       {update(1, 0, -10), update(1, 0, -25), status(ready, running), update(1, 0, -5)},
       {"scroll started 0,-10", "scroll moved 0,-15", "scroll ended 0,0", "scroll started 0,-5"},
       1},
      {"pinch",
       1,
       {update(1.2f, 0, 0), update(1.44f, 0, 0), status(ready, running)},
       {"pinch started 0", "pinch moved 0.2", "pinch moved 0.2", "pinch ended 0"},
       1},
      {"pan turning into a pinch",
       1,
       {update(1, 0, -10), update(1.2f, 0, -10)},
       {"scroll started 0,-10", "scroll ended 0,0", "pinch started 0", "pinch moved 0.2"},
       0},
      {"a translation while pinching stays a pinch",
       1,
       {update(1.2f, 0, 0), update(1, 30, 30)},
       {"pinch started 0", "pinch moved 0.2", "pinch moved -0.167"},
       0},
      {"the same transform again, or one within the tolerance, is no news",
       1,
       {update(1, 0, -10), update(1, 0, -10), update(1.000001f, 0, -10.00001f)},
       {"scroll started 0,-10"},
       0},
      {"a touch during the coasting ends the gesture; the next update starts a new one",
       1,
       {update(1, 0, -10), status(inertia, running), update(1, 0, -30), status(running, inertia), update(1, 0, -35),
        status(ready, running)},
       {"scroll started 0,-10", "scroll moved 0,-20", "scroll ended 0,0", "scroll started 0,-5", "scroll ended 0,0"},
       1},
      {"zero scale and unchanged statuses do nothing",
       1,
       {update(0, 4, 4), status(running, running), status(ready, ready)},
       {},
       0},
      {"an interaction that ends at rest needs no reset",
       1,
       {status(running, enabled), status(ready, running)},
       {},
       0},
      {"at scale factor 2 translations are halved",
       2,
       {update(1, 0, -20), update(1, -8, -50)},
       {"scroll started 0,-10", "scroll moved -4,-15"},
       0},
  };
  for (const GestureCase& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerWindow window;
    auto queue = touchpad_queue();
    auto handler = ViewportEventHandler::make(std::make_shared<float>(c.scale_factor), queue, window.hwnd);
    FakeViewport viewport;
    FakeContent content;
    for (const Step& step : c.steps) {
      if (step.kind == Step::update) {
        content.set(step.scale, step.x, step.y);
        EXPECT_EQ(handler->OnContentUpdated(&viewport, &content), S_OK);
      } else {
        EXPECT_EQ(handler->OnViewportStatusChanged(&viewport, step.current, step.previous), S_OK);
      }
    }
    std::vector<std::string> seen;
    for (const auto& event : queued(queue)) {
      seen.push_back(describe(event));
      EXPECT_EQ(event_position(event), (PointF{40 / c.scale_factor, 60 / c.scale_factor})) << seen.back();
    }
    EXPECT_EQ(seen, c.events);
    EXPECT_EQ(viewport.zooms, std::vector<std::string>(static_cast<size_t>(c.zooms), rest));
  }
}

TEST(TouchpadGesture, ResetHappensWithoutAViewportAndAfterAFailedZoom) {
  HandlerWindow window;
  for (bool with_viewport : {false, true}) {
    SCOPED_TRACE(with_viewport);
    LogCapture log;
    auto queue = touchpad_queue();
    auto handler = ViewportEventHandler::make(std::make_shared<float>(1.0f), queue, window.hwnd);
    FakeViewport viewport;
    viewport.zoom_answer = E_FAIL;
    FakeContent content;
    content.set(1, 0, -10);
    handler->OnContentUpdated(&viewport, &content);
    handler->OnViewportStatusChanged(with_viewport ? &viewport : nullptr, ready, running);
    EXPECT_EQ(viewport.zooms.size(), with_viewport ? 1u : 0u);
    EXPECT_EQ(log.count("Putting the touchpad content back"), with_viewport ? 1u : 0u);
    // The tracked transform was put back all the same: the next pan counts from no translation.
    content.set(1, 0, -4);
    handler->OnContentUpdated(&viewport, &content);
    ASSERT_EQ(queued(queue).size(), 3u);
    EXPECT_EQ(describe(queued(queue).back()), "scroll started 0,-4");
    EXPECT_EQ(handler->gesture(), GestureState::scrolling);
  }
}

TEST(TouchpadGesture, ContentErrorsAndTheHandlersComShape) {
  HandlerWindow window;
  auto queue = touchpad_queue();
  auto handler = ViewportEventHandler::make(std::make_shared<float>(1.0f), queue, window.hwnd);
  FakeViewport viewport;
  EXPECT_EQ(handler->OnContentUpdated(&viewport, nullptr), E_POINTER);
  FakeContent content;
  content.set(1.5f, 3, 3);
  content.answer = E_ACCESSDENIED;
  EXPECT_EQ(handler->OnContentUpdated(&viewport, &content), E_ACCESSDENIED);
  EXPECT_EQ(handler->OnViewportUpdated(&viewport), S_OK);
  EXPECT_TRUE(queued(queue).empty());
  EXPECT_EQ(handler->gesture(), GestureState::idle);

  // The service holds the handler through its own interface, and finds the object's identity
  // from there.
  IDirectManipulationViewportEventHandler* own = handler->interface_pointer();
  ComPtr<IDirectManipulationViewportEventHandler> again;
  ASSERT_EQ(own->QueryInterface(__uuidof(IDirectManipulationViewportEventHandler), again.put_void()), S_OK);
  EXPECT_EQ(again.get(), own);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(own->QueryInterface(__uuidof(IUnknown), identity.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(identity.get()), static_cast<void*>(handler->identity()));
  EXPECT_NE(static_cast<void*>(identity.get()), static_cast<void*>(own));
}

// ---- the window's manipulation objects ------------------------------------------------------------

// The service's objects standing in for the system's, on a plain window.
struct FakeService {
  explicit FakeService(std::string refuse = "") { calls.refuse = std::move(refuse); }
  Result<std::unique_ptr<DirectManipulation>> start(float scale_factor = 1) {
    viewport.service = &calls;
    return DirectManipulation::start(ComPtr<IDirectManipulationManager>::share(&manager), window.hwnd, scale_factor,
                                     queue);
  }

  HandlerWindow window;
  ServiceCalls calls;
  FakeContent content;
  FakeViewport viewport;
  FakeUpdateManager updates{&calls, &viewport, &content};
  FakeManager manager{&calls, &viewport, &updates};
  TouchpadEventQueue queue = touchpad_queue();
};

TEST(TouchpadService, SetUpInOrderAndWhatARefusedStepLeavesRunning) {
  // Panning on both axes with rails and coasting, pinching without coasting; updates driven by the
  // window; no pixel snapping.
  const std::vector<std::string> set_up = {"GetUpdateManager",
                                           "CreateViewport",
                                           "ActivateConfiguration 0x337",
                                           "SetViewportOptions 0x12",
                                           "SetViewportRect 0,0,1000,1000",
                                           "Activate",
                                           "Enable",
                                           "AddEventHandler",
                                           "Update"};
  const std::vector<std::string> shut_down = {"Stop", "Abandon", "Deactivate"};
  auto first = [&](size_t n) { return std::vector<std::string>(set_up.begin(), set_up.begin() + n); };
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* refuse;
    const char* failure;             // none: the set-up succeeds
    std::vector<std::string> calls;  // set-up, then the shut-down when the objects go
  };
  const Case cases[] = {
      {"", nullptr, then(set_up, shut_down)},
      {"CreateViewport", "Creating the viewport", first(2)},
      {"ActivateConfiguration", "Configuring the viewport", first(3)},
      {"Activate", "Activating the manager", first(6)},
      // Once the manager runs for the window, a refusal stops it again.
      {"Enable", "Enabling the viewport", then(first(7), shut_down)},
      {"Update", "Updating the manipulation", then(set_up, shut_down)},
      // Every shut-down step is taken, whichever refuses.
      {"Stop", nullptr, then(set_up, shut_down)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    LogCapture log;
    FakeService service(c.refuse);
    auto started = service.start();
    if (c.failure) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().to_string().rfind(fmt::format("initializing Direct Manipulation: {}", c.failure), 0),
                0u)
          << started.error().to_string();
    } else {
      ASSERT_TRUE(started.has_value()) << started.error().to_string();
      started->reset();
    }
    EXPECT_EQ(service.calls.calls, c.calls);
    EXPECT_EQ(log.count("Stopping the viewport"), std::string_view(c.refuse) == "Stop" ? 1u : 0u);
  }
}

TEST(TouchpadService, UpdatesRunTheHandlerAndContactsReachTheViewport) {
  FakeService service;
  auto started = service.start();
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  DirectManipulation& touchpad = **started;
  service.calls.calls.clear();

  service.content.set(1, 0, -20);
  ASSERT_TRUE(touchpad.update().has_value());
  // The window's DPI changed: the next translation counts in its new logical pixels.
  touchpad.set_scale_factor(2);
  service.content.set(1, 0, -60);
  ASSERT_TRUE(touchpad.update().has_value());
  std::vector<std::string> seen;
  for (const auto& event : queued(service.queue)) seen.push_back(describe(event));
  EXPECT_EQ(seen, (std::vector<std::string>{"scroll started 0,-20", "scroll moved 0,-10"}));

  touchpad.set_contact(7);
  service.calls.refuse = "Update";
  auto refused = touchpad.update();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(service.calls.calls, (std::vector<std::string>{"Update", "Update", "SetContact 7", "Update"}));
}

// ---- the pointer hit test ---------------------------------------------------------------------------

TEST(TouchpadHitTest, OnlyTouchpadContactsReachTheViewport) {
  struct Case {
    const char* name;
    std::optional<POINTER_INPUT_TYPE> type;  // none: the type cannot be read
    bool contact;
  };
  const Case cases[] = {
      {"unreadable", std::nullopt, false}, {"generic pointer", PT_POINTER, false}, {"touch screen", PT_TOUCH, false},
      {"pen", PT_PEN, false},              {"mouse", PT_MOUSE, false},           {"touchpad", PT_TOUCHPAD, true},
  };
  // The pointer id is the low word; the high word carries other information.
  const WPARAM wparam = 0x00050007;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    WindowsWindowState state;
    state.touchpad = std::make_unique<FakeTouchpad>(&log, state.pending_touchpad_events);
    std::vector<UINT32> asked;
    auto reader = [&](UINT32 id) {
      asked.push_back(id);
      return c.type;
    };
    handle_pointer_hit_test(state, wparam, reader);
    EXPECT_EQ(asked, std::vector<UINT32>{7});
    EXPECT_EQ(log, c.contact ? std::vector<std::string>{"contact 7"} : std::vector<std::string>{});

    // Without manipulation objects there is nobody to give the contact to.
    state.touchpad.reset();
    handle_pointer_hit_test(state, wparam, reader);
    EXPECT_EQ(asked.size(), 1u);
  }
}

// ---- the window -------------------------------------------------------------------------------------

class TouchpadWindow : public InputFixture {};

TEST_F(TouchpadWindow, OpensWithOneLogLineWhereTheServiceRefuses) {
  LogCapture log;
  WindowsWindow* window = open(params(on_screen({320, 240})));
  ASSERT_NE(window, nullptr);
  window->on_request_frame([](RequestFrameOptions) {});
  WindowsWindowState& state = *window->state();
  EXPECT_TRUE(IsWindowVisible(state.hwnd));
  // Where the service starts there is nothing to say; where it refuses a step, the window says so
  // once and goes on without gestures.
  EXPECT_EQ(log.count("initializing Direct Manipulation"), state.touchpad ? 0u : 1u);
  if (!state.touchpad) {
    // The hit test and the frame step skip the missing objects.
    EXPECT_EQ(SendMessageW(state.hwnd, DM_POINTERHITTEST, 1, 0), 0);
    EXPECT_EQ(SendMessageW(state.hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(state.validation_number), 0), 0);
  }
  EXPECT_EQ(log.count("initializing Direct Manipulation"), state.touchpad ? 0u : 1u);
}

TEST_F(TouchpadWindow, PaintDeliversQueuedGesturesInOrderBeforeTheFrame) {
  WindowsWindow* window = open_recording();
  ASSERT_NE(window, nullptr);
  WindowsWindowState& state = *window->state();
  std::vector<std::string> log;
  auto touchpad = std::make_unique<FakeTouchpad>(&log, state.pending_touchpad_events);
  FakeTouchpad& fake = *touchpad;
  state.touchpad = std::move(touchpad);
  window->on_input([&](PlatformInput event) {
    if (auto text = describe(event); !text.empty()) log.push_back(text);
    return true;
  });
  window->on_request_frame([&](RequestFrameOptions) {
    if (!log.empty() && log.back() != "frame") log.push_back("frame");
  });

  // One gesture queued by an earlier update, three more by the update of this frame.
  const ScrollDelta still{ScrollDelta::Unit::pixels, {0, 0}};
  state.pending_touchpad_events->borrow()->push_back(ScrollWheelEvent{.delta = still, .touch_phase = TouchPhase::started});
  fake.next_gestures = {ScrollWheelEvent{.delta = still, .touch_phase = TouchPhase::ended},
                        PinchEvent{.delta = 0, .phase = TouchPhase::started},
                        PinchEvent{.delta = 0.5f, .phase = TouchPhase::moved}};
  SendMessageW(state.hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(state.validation_number), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"update", "scroll started 0,0", "scroll ended 0,0", "pinch started 0",
                                           "pinch moved 0.5", "frame"}));
  EXPECT_TRUE(queued(state.pending_touchpad_events).empty());

  // Without an input callback the gestures are dropped, and the frame still runs.
  log.clear();
  window->on_input(nullptr);
  fake.next_gestures = {PinchEvent{.delta = 0.1f, .phase = TouchPhase::moved}};
  SendMessageW(state.hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(state.validation_number), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"update", "frame"}));
  EXPECT_TRUE(queued(state.pending_touchpad_events).empty());

  // A mouse pointer's hit test goes on to the system and gives the viewport nothing.
  log.clear();
  EXPECT_EQ(SendMessageW(state.hwnd, DM_POINTERHITTEST, 1, 0), 0);
  EXPECT_EQ(log, std::vector<std::string>{});
}

// While something holds the queue, neither the frame step nor the handler touches it: the queued
// gesture waits for the next frame, and the handler's new one is lost rather than added under the
// holder's feet.
TEST_F(TouchpadWindow, ABorrowedQueueIsLeftForTheNextFrame) {
  WindowsWindow* window = open_recording();
  ASSERT_NE(window, nullptr);
  WindowsWindowState& state = *window->state();
  std::vector<std::string> log;
  window->on_input([&](PlatformInput event) {
    if (auto text = describe(event); !text.empty()) log.push_back(text);
    return true;
  });
  window->on_request_frame([&](RequestFrameOptions) { log.push_back("frame"); });
  auto handler = ViewportEventHandler::make(std::make_shared<float>(1.0f), state.pending_touchpad_events, state.hwnd);
  FakeViewport viewport;
  FakeContent content;
  state.pending_touchpad_events->borrow()->push_back(PinchEvent{.delta = 0.5f, .phase = TouchPhase::moved});
  auto redraw = [&] { SendMessageW(state.hwnd, WM_VEXA_REDRAW_NOW, static_cast<WPARAM>(state.validation_number), 0); };
  {
    auto held = state.pending_touchpad_events->borrow();
    LogCapture captured;
    redraw();
    content.set(1, 0, -10);
    EXPECT_EQ(handler->OnContentUpdated(&viewport, &content), S_OK);
    EXPECT_EQ(captured.count("the touchpad event queue is already borrowed"), 2u);
    EXPECT_EQ(held->size(), 1u);
  }
  EXPECT_EQ(log, std::vector<std::string>{"frame"});
  redraw();
  EXPECT_EQ(log, (std::vector<std::string>{"frame", "pinch moved 0.5", "frame"}));
}

}  // namespace
}  // namespace vexa::windows::testing
