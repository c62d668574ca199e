// The accessibility adapter: the framework's accessibility tree as UI Automation providers.
// UI Automation calls providers on its own threads, so they answer from an immutable snapshot of the
// tree (a copy of the applied tree, swapped whole under a lock) and hand every action to the UI thread; the framework's state is
// touched on the UI thread only. The window keeps its adapter behind a borrow guard, and the events
// an update causes are raised once that borrow is released.
//
// Sections: limits and names · roles · events · the adapter · calls that can wait · the window's side.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "vexa-pre-windows/win32_declarations.h"
#include "vexa/accessibility.h"
#include "vexa/accessibility_tree.h"
#include "win32/com_ptr.h"

namespace vexa::windows {

// ---- limits and names -----------------------------------------------------------------------------------

inline constexpr std::string_view accessibility_target = "vexa_windows::accessibility";
inline constexpr wchar_t uia_library_name[] = L"uiautomationcore.dll";
// How long the UI thread waits for UI Automation to answer WM_GETOBJECT; past it the window answers
// without a provider and goes on drawing and taking input (see `call_within`).
inline constexpr std::chrono::milliseconds uia_answer_timeout{1000};
// How long a closing window waits for each call into UI Automation or OLE on its way out: the
// process must end soon after its last window closes, whatever a client left behind.
inline constexpr std::chrono::milliseconds closing_call_timeout{500};

// The provider side of uiautomationcore.dll, resolved once; none when the system has no UI
// Automation.
struct UiaProviderFunctions {
  uia::ReturnRawElementProviderFn return_raw_element_provider = nullptr;
  uia::HostProviderFromHwndFn host_provider_from_hwnd = nullptr;
  uia::RaiseAutomationEventFn raise_automation_event = nullptr;
  uia::RaiseAutomationPropertyChangedEventFn raise_property_changed_event = nullptr;
  uia::RaiseStructureChangedEventFn raise_structure_changed_event = nullptr;
  uia::DisconnectProviderFn disconnect_provider = nullptr;
};
const UiaProviderFunctions* uia_provider_functions();

// ---- roles ------------------------------------------------------------------------------------------------

// UI Automation's view of a role: its control type and which patterns it answers.
struct AccessibilityPatterns {
  bool invoke = false;
  bool value = false;
  bool toggle = false;
  bool selection_item = false;
  bool scroll_item = false;
};
CONTROLTYPEID control_type_of(AccessibilityRole role);
AccessibilityPatterns patterns_of(const AccessibilityNode& node);

// ---- events -------------------------------------------------------------------------------------------

// What a client is told after a change: the focus moved, a node's children changed, or one of the
// watched properties (name, value, toggle state) changed.
struct AccessibilityEvent {
  enum class Kind : uint8_t { focus_changed, structure_changed, property_changed };
  using Value = std::variant<std::monostate, std::string, int32_t>;
  Kind kind = Kind::focus_changed;
  AccessibilityNodeId node = 0;
  PROPERTYID property = 0;
  Value old_value;
  Value new_value;
  friend bool operator==(const AccessibilityEvent&, const AccessibilityEvent&) = default;
};

// The events that take a client from `before` to `after`, in reading order; `window_focused`
// decides whether a focus move is told at all.
std::vector<AccessibilityEvent> tree_events(const AccessibilityTree& before, const AccessibilityTree& after,
                                            bool window_focused);

// ---- the adapter ------------------------------------------------------------------------------------------

// What the adapter's providers share with the UI thread; safe on any thread.
class AccessibilityCore {
 public:
  // Hands a client's request to the UI thread; must not run the request itself.
  using ActionPoster = std::function<void(AccessibilityActionRequest)>;
  // Raises one event; the UI Automation raiser unless a test watches them.
  using EventSink = std::function<void(const AccessibilityEvent&)>;

  AccessibilityCore(HWND hwnd, ActionPoster post, bool window_focused);

  HWND hwnd() const { return hwnd_; }
  std::shared_ptr<const AccessibilityTree> tree() const;
  void publish(std::shared_ptr<const AccessibilityTree> tree);
  bool window_focused() const { return window_focused_.load(); }
  void set_window_focused(bool focused) { window_focused_.store(focused); }
  // Once the window is closing or the adapter replaced, every provider answers
  // UIA_E_ELEMENTNOTAVAILABLE.
  bool connected() const { return connected_.load(); }
  void disconnect() { connected_.store(false); }
  void post(AccessibilityActionRequest request) const;
  // The adapter's root provider while it is connected; providers hand it out as their root.
  win32::ComPtr<IRawElementProviderSimple> root_provider() const;
  void set_root_provider(win32::ComPtr<IRawElementProviderSimple> root);
  // A provider other than the root for `node` (a fragment) was handed to UI Automation.
  void note_handed_out(AccessibilityNodeId node);
  // The nodes of fragments handed out that are still in the tree: what clients may hold.
  std::vector<AccessibilityNodeId> handed_out() const;

  EventSink event_sink;  // set before the adapter is handed out, or never
  // UI Automation's provider functions: the system's, or a test's stand-ins set before the adapter
  // is handed out; none without UI Automation.
  const UiaProviderFunctions* uia = uia_provider_functions();

 private:
  HWND hwnd_;
  ActionPoster post_;
  std::atomic<bool> window_focused_;
  std::atomic<bool> connected_{true};
  mutable std::mutex mutex_;
  std::shared_ptr<const AccessibilityTree> tree_;
  win32::ComPtr<IRawElementProviderSimple> root_;
  std::unordered_set<AccessibilityNodeId> handed_out_;
};

// A node's runtime id: UiaAppendRuntimeId, then the id's low and high halves.
HRESULT make_runtime_id(AccessibilityNodeId id, SAFEARRAY** result);

// A provider for `node` (the root provider when it is the tree's root at the time of asking).
win32::ComPtr<IRawElementProviderSimple> make_accessibility_provider(std::shared_ptr<AccessibilityCore> core,
                                                                     AccessibilityNodeId node, bool is_root);

// The UI-thread side, kept in the window's `accessibility_adapter`.
class AccessibilityAdapter {
 public:
  AccessibilityAdapter(HWND hwnd, AccessibilityActionHandler action, bool window_focused,
                       AccessibilityCore::ActionPoster post);
  ~AccessibilityAdapter();  // its providers answer UIA_E_ELEMENTNOTAVAILABLE from then on
  AccessibilityAdapter(const AccessibilityAdapter&) = delete;
  AccessibilityAdapter& operator=(const AccessibilityAdapter&) = delete;

  // Whether a client has asked for the tree.
  bool activated() const { return static_cast<bool>(root_); }
  // Builds the root from the framework's initial tree, or from a single window node.
  void activate(std::optional<AccessibilityTreeUpdate> initial);
  // The root provider; null before activation.
  IRawElementProviderSimple* root_provider() const { return root_.get(); }
  // Applies an update and answers the events to raise; before activation the update is dropped.
  std::vector<AccessibilityEvent> update(AccessibilityTreeUpdate update);
  // The window gained or lost the keyboard focus; a gain tells clients where the focus is.
  std::vector<AccessibilityEvent> set_window_focused(bool focused);
  // The window is closing or the adapter is replaced: UI Automation lets go of the root and of the
  // fragments handed out (waited for at most `closing_call_timeout`), then every provider is cut
  // off. Calls into UI Automation: never with the window's borrow of the adapter held.
  void disconnect();

  // The action handler, taken out while it runs (see the callback rule of the window's slots).
  AccessibilityActionHandler take_action_handler() { return std::exchange(action_, nullptr); }
  void restore_action_handler(AccessibilityActionHandler handler);

  const std::shared_ptr<AccessibilityCore>& core() const { return core_; }

 private:
  std::shared_ptr<AccessibilityCore> core_;
  std::shared_ptr<const AccessibilityTree> tree_;
  AccessibilityActionHandler action_;
  win32::ComPtr<IRawElementProviderSimple> root_;
  bool disconnected_ = false;
};

// Raises `events` through the core's sink or UI Automation. Called with no borrow of the adapter.
void raise_accessibility_events(const std::shared_ptr<AccessibilityCore>& core,
                                const std::vector<AccessibilityEvent>& events);

// ---- calls that can wait ----------------------------------------------------------------------------------

// Runs `call` on a thread of its own and waits for it at most `timeout`, answering the messages sent
// to this thread meanwhile (the call may send some); none when it did not end in time. Under Wine 8
// a call into UI Automation or OLE can wait for good: marshalling goes through COM's lock of its
// interfaces, which a client's last release can hold while it waits for calls that no thread is
// making any more. One call at a time: one asked for while another is waited for (a message sent
// meanwhile) answers none at once, as do all calls until one that overran has ended: they would wait
// on the same lock.
std::optional<LRESULT> call_within(std::function<LRESULT()> call, std::chrono::milliseconds timeout);

// Whether COM's marshalling answers within `timeout` (a round trip through `call_within`). A call
// that has to be made on the UI thread itself (OLE's own, tied to its apartment) and may wait on the
// lock above is made only when it does; otherwise it is left undone and the window or the process
// ends without it.
bool com_answers_within(std::chrono::milliseconds timeout);

// ---- the window's side ------------------------------------------------------------------------------------

// The `accessibility_adapter` field: the adapter with the framework's activation handler, behind a
// borrow guard of its own. A second borrow while one is held is the caller's fault: it is refused
// (and logged), and the operation that asked does nothing.
class AccessibilitySlot {
 public:
  struct Content {
    std::unique_ptr<AccessibilityAdapter> adapter;
    AccessibilityActivationHandler activation;
  };

  class Borrow {
   public:
    explicit Borrow(AccessibilitySlot& slot) : slot_(&slot) {}
    Borrow(Borrow&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow() {
      if (slot_) slot_->borrowed_ = false;
    }
    Content& operator*() const { return slot_->content_; }
    Content* operator->() const { return &slot_->content_; }

   private:
    AccessibilitySlot* slot_;
  };

  std::optional<Borrow> borrow();
  bool is_borrowed() const { return borrowed_; }

 private:
  Content content_;
  bool borrowed_ = false;
};

struct WindowsWindowState;

// `WindowsWindow::create_accessibility_adapter`: a new adapter for the window, replacing any other.
void create_window_accessibility_adapter(WindowsWindowState& state, AccessibilityActivationHandler activation,
                                         AccessibilityActionHandler action);
// `WindowsWindow::update_accessibility_tree`: false when the adapter was borrowed and the update
// could not be applied.
bool update_window_accessibility_tree(WindowsWindowState& state, AccessibilityTreeUpdate update);
// WM_GETOBJECT.
std::optional<LRESULT> handle_get_object(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
// WM_ACTIVATE: whether the window has the keyboard focus now.
void tell_accessibility_focus(WindowsWindowState& state, bool focused);
// WM_DESTROY: the adapter leaves the window, and its providers are let go and cut off.
void disconnect_window_accessibility(WindowsWindowState& state);
// A client's request, on the UI thread: reaches the framework's action handler.
void run_accessibility_action(WindowsWindowState& state, AccessibilityActionRequest request);

}  // namespace vexa::windows
