// The accessibility adapter: tree snapshots, the events between two of them, the providers UI
// Automation calls on its own threads, and the window's side of the adapter on the UI thread.
//
// Sections: UI Automation functions · roles · events · the core · providers · the adapter · calls that
// can wait · the window's side.
#include "vexa-pre-windows/accessibility.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "vexa-pre-windows/com_object.h"
#include "vexa-pre-windows/window.h"
#include "vexa/log.h"
#include "win32/handle.h"
#include "win32/text.h"

namespace vexa::windows {

// ---- UI Automation functions ------------------------------------------------------------------------------

const UiaProviderFunctions* uia_provider_functions() {
  static const std::optional<UiaProviderFunctions> functions = []() -> std::optional<UiaProviderFunctions> {
    // Kept loaded for the life of the process: providers may be called until it ends.
    HMODULE library = LoadLibraryW(uia_library_name);
    if (!library) {
      log::error(accessibility_target, "UI Automation is not available: {}", last_error().to_string());
      return std::nullopt;
    }
    auto resolve = [&]<class F>(F& slot, const char* name) {
      slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
      return slot != nullptr;
    };
    UiaProviderFunctions f;
    bool complete = resolve(f.return_raw_element_provider, "UiaReturnRawElementProvider") &&
                    resolve(f.host_provider_from_hwnd, "UiaHostProviderFromHwnd") &&
                    resolve(f.raise_automation_event, "UiaRaiseAutomationEvent") &&
                    resolve(f.raise_property_changed_event, "UiaRaiseAutomationPropertyChangedEvent") &&
                    resolve(f.raise_structure_changed_event, "UiaRaiseStructureChangedEvent") &&
                    resolve(f.disconnect_provider, "UiaDisconnectProvider");
    if (!complete) {
      log::error(accessibility_target, "UI Automation is not available: {}", last_error().to_string());
      return std::nullopt;
    }
    return f;
  }();
  return functions ? &*functions : nullptr;
}

namespace {

// Wine 8 exports UiaRaiseStructureChangedEvent as an unimplemented stub that ends the process when
// called: under Wine, structure changes go untold (clients still read the new children).
bool structure_events_supported() {
  static const bool supported = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
  }();
  return supported;
}

}  // namespace

// ---- roles ------------------------------------------------------------------------------------------------

CONTROLTYPEID control_type_of(AccessibilityRole role) {
  switch (role) {
    case AccessibilityRole::window:
      return uia::window_control;
    case AccessibilityRole::group:
      return uia::group_control;
    case AccessibilityRole::button:
      return uia::button_control;
    case AccessibilityRole::text_input:
      return uia::edit_control;
    case AccessibilityRole::static_text:
      return uia::text_control;
    case AccessibilityRole::image:
      return uia::image_control;
    case AccessibilityRole::list:
      return uia::list_control;
    case AccessibilityRole::list_item:
      return uia::list_item_control;
    case AccessibilityRole::tab:
      return uia::tab_item_control;
    case AccessibilityRole::toggle:
      return uia::check_box_control;
    case AccessibilityRole::scroll_area:
      return uia::pane_control;
  }
  return uia::group_control;
}

namespace {

int32_t toggle_state(const AccessibilityNode& node) {
  return static_cast<int32_t>(node.states.toggled ? uia::ToggleState::on : uia::ToggleState::off);
}

}  // namespace

AccessibilityPatterns patterns_of(const AccessibilityNode& node) {
  AccessibilityPatterns p;
  AccessibilityRole role = node.role;
  p.value = role == AccessibilityRole::text_input;
  p.toggle = role == AccessibilityRole::toggle;
  p.selection_item = role == AccessibilityRole::tab || role == AccessibilityRole::list_item;
  // A toggle is switched and a tab selected through their own patterns; anything else that acts on
  // a click is invoked.
  p.invoke = role == AccessibilityRole::button ||
             (node.actions.has(AccessibilityAction::invoke) && !p.toggle && role != AccessibilityRole::tab &&
              !p.value);
  p.scroll_item = node.actions.has(AccessibilityAction::scroll_into_view);
  return p;
}

// ---- events -----------------------------------------------------------------------------------------------

std::vector<AccessibilityEvent> tree_events(const AccessibilityTree& before, const AccessibilityTree& after,
                                            bool window_focused) {
  using Kind = AccessibilityEvent::Kind;
  std::vector<AccessibilityEvent> events;
  for (const AccessibilityNode* node : after.in_reading_order()) {
    const AccessibilityNode* was = before.node(node->id);
    // A new node reaches clients through its parent's structure change.
    if (!was || *was == *node) continue;
    AccessibilityNodeId id = node->id;
    if (was->name != node->name) {
      events.push_back({Kind::property_changed, id, UIA_NamePropertyId, was->name, node->name});
    }
    if (was->value != node->value) {
      events.push_back({Kind::property_changed, id, UIA_ValueValuePropertyId, was->value.value_or(""),
                        node->value.value_or("")});
    }
    if (node->role == AccessibilityRole::toggle && was->states.toggled != node->states.toggled) {
      events.push_back({Kind::property_changed, id, UIA_ToggleToggleStatePropertyId, toggle_state(*was),
                        toggle_state(*node)});
    }
    if (was->children != node->children) events.push_back({Kind::structure_changed, id});
  }
  if (before.root() != after.root()) events.push_back({Kind::structure_changed, after.root()});
  if (window_focused && before.focus() != after.focus()) events.push_back({Kind::focus_changed, after.focus()});
  return events;
}

// ---- the core ---------------------------------------------------------------------------------------------

AccessibilityCore::AccessibilityCore(HWND hwnd, ActionPoster post, bool window_focused)
    : hwnd_(hwnd),
      post_(std::move(post)),
      window_focused_(window_focused),
      tree_(std::make_shared<const AccessibilityTree>()) {}

std::shared_ptr<const AccessibilityTree> AccessibilityCore::tree() const {
  std::lock_guard lock(mutex_);
  return tree_;
}

void AccessibilityCore::publish(std::shared_ptr<const AccessibilityTree> tree) {
  std::lock_guard lock(mutex_);
  tree_ = std::move(tree);
}

win32::ComPtr<IRawElementProviderSimple> AccessibilityCore::root_provider() const {
  std::lock_guard lock(mutex_);
  return root_;
}

void AccessibilityCore::set_root_provider(win32::ComPtr<IRawElementProviderSimple> root) {
  std::lock_guard lock(mutex_);
  root_ = std::move(root);
}

void AccessibilityCore::note_handed_out(AccessibilityNodeId node) {
  std::lock_guard lock(mutex_);
  // Nodes come and go with the screens: the record is trimmed to the tree once it has grown past
  // twice its size, so it stays in proportion to what a client can still hold.
  if (handed_out_.size() >= 2 * tree_->size() + 64) {
    std::erase_if(handed_out_, [&](AccessibilityNodeId id) { return !tree_->node(id); });
  }
  handed_out_.insert(node);
}

std::vector<AccessibilityNodeId> AccessibilityCore::handed_out() const {
  std::lock_guard lock(mutex_);
  std::vector<AccessibilityNodeId> nodes;
  for (AccessibilityNodeId id : handed_out_) {
    if (tree_->node(id)) nodes.push_back(id);
  }
  return nodes;
}

void AccessibilityCore::post(AccessibilityActionRequest request) const {
  if (connected() && post_) post_(std::move(request));
}

// ---- providers --------------------------------------------------------------------------------------------

namespace {

BSTR make_bstr(std::string_view utf8) {
  std::wstring wide = win32::to_wide(utf8);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

void set_bool(VARIANT* out, bool value) {
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void set_int(VARIANT* out, int32_t value) {
  out->vt = VT_I4;
  out->lVal = value;
}

void set_text(VARIANT* out, std::string_view text) {
  out->vt = VT_BSTR;
  out->bstrVal = make_bstr(text);
}

VARIANT to_variant(const AccessibilityEvent::Value& value) {
  VARIANT v;
  VariantInit(&v);
  if (const auto* text = std::get_if<std::string>(&value)) set_text(&v, *text);
  if (const auto* number = std::get_if<int32_t>(&value)) set_int(&v, *number);
  return v;
}

// Three parts: the mark of an id the fragment makes up, then the node id's two halves.
std::array<int, 3> runtime_id_of(AccessibilityNodeId id) {
  return {uia::append_runtime_id, static_cast<int>(static_cast<uint32_t>(id)),
          static_cast<int>(static_cast<uint32_t>(id >> 32))};
}

// The client area's top-left corner on the screen, device pixels. Reads the window's position
// without a message, so it answers on any thread.
POINT client_origin(HWND hwnd) {
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  return origin;
}

class AccessibilityProvider final
    : public ComObject<AccessibilityProvider, IRawElementProviderSimple, IRawElementProviderFragment,
                       IRawElementProviderFragmentRoot, uia::IInvokeProvider, uia::IValueProvider,
                       uia::IToggleProvider, uia::ISelectionItemProvider, uia::IScrollItemProvider> {
 public:
  AccessibilityProvider(std::shared_ptr<AccessibilityCore> core, AccessibilityNodeId id, bool is_root)
      : core_(std::move(core)), id_(id), is_root_(is_root) {}

  // COM wants the same answers for a provider's whole life, and its node may change role between
  // two calls: every pattern interface is answered here, GetPatternProvider says which the node has
  // now, and a pattern call the node cannot honour is refused.
  void* own_interface(REFIID iid) noexcept {
    if (iid == __uuidof(IRawElementProviderSimple)) return static_cast<IRawElementProviderSimple*>(this);
    if (iid == __uuidof(IRawElementProviderFragment)) return static_cast<IRawElementProviderFragment*>(this);
    if (iid == __uuidof(IRawElementProviderFragmentRoot)) {
      return is_root_ ? static_cast<IRawElementProviderFragmentRoot*>(this) : nullptr;
    }
    if (iid == __uuidof(uia::IInvokeProvider)) return static_cast<uia::IInvokeProvider*>(this);
    if (iid == __uuidof(uia::IValueProvider)) return static_cast<uia::IValueProvider*>(this);
    if (iid == __uuidof(uia::IToggleProvider)) return static_cast<uia::IToggleProvider*>(this);
    if (iid == __uuidof(uia::ISelectionItemProvider)) return static_cast<uia::ISelectionItemProvider*>(this);
    if (iid == __uuidof(uia::IScrollItemProvider)) return static_cast<uia::IScrollItemProvider*>(this);
    return nullptr;
  }

  // IRawElementProviderSimple

  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) noexcept override {
    if (!options) return E_POINTER;
    // Without COM threading UI Automation calls providers on its own threads, which they are
    // built for; with it, Wine routes every call through the UI thread's apartment and a client
    // waiting on the UI thread deadlocks.
    *options = ProviderOptions_ServerSideProvider;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto read = reader();
    if (!read.node) return UIA_E_ELEMENTNOTAVAILABLE;
    AccessibilityPatterns p = patterns_of(*read.node);
    IUnknown* answer = nullptr;
    if (pattern == UIA_InvokePatternId && p.invoke) answer = static_cast<uia::IInvokeProvider*>(this);
    if (pattern == UIA_ValuePatternId && p.value) answer = static_cast<uia::IValueProvider*>(this);
    if (pattern == UIA_TogglePatternId && p.toggle) answer = static_cast<uia::IToggleProvider*>(this);
    if (pattern == UIA_SelectionItemPatternId && p.selection_item) {
      answer = static_cast<uia::ISelectionItemProvider*>(this);
    }
    if (pattern == UIA_ScrollItemPatternId && p.scroll_item) answer = static_cast<uia::IScrollItemProvider*>(this);
    if (answer) {
      AddRef();
      *result = answer;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* result) noexcept override {
    if (!result) return E_POINTER;
    VariantInit(result);
    auto read = reader();
    if (!read.node) return UIA_E_ELEMENTNOTAVAILABLE;
    const AccessibilityNode& node = *read.node;
    AccessibilityPatterns p = patterns_of(node);
    switch (property) {
      case UIA_ControlTypePropertyId:
        set_int(result, control_type_of(node.role));
        break;
      case UIA_NamePropertyId:
        // An unnamed root takes the window's own title from the window's host provider.
        if (!node.name.empty()) set_text(result, node.name);
        break;
      case UIA_AutomationIdPropertyId:
        if (!node.automation_id.empty()) set_text(result, node.automation_id);
        break;
      case UIA_HasKeyboardFocusPropertyId:
        set_bool(result, core_->window_focused() && read.tree->focus() == node.id);
        break;
      case UIA_IsKeyboardFocusablePropertyId:
        set_bool(result, node.states.focusable);
        break;
      case UIA_IsEnabledPropertyId:
        set_bool(result, !node.states.disabled);
        break;
      case UIA_IsOffscreenPropertyId:
        set_bool(result, node.states.offscreen);
        break;
      case UIA_ItemStatusPropertyId:
        if (!node.status.empty()) set_text(result, node.status);
        break;
      // A virtualised list's item is told its place among all of the list's, built or not.
      case UIA_PositionInSetPropertyId:
        if (node.position_in_list != 0) set_int(result, static_cast<int>(std::min<uint64_t>(node.position_in_list, INT32_MAX)));
        break;
      case UIA_SizeOfSetPropertyId:
        if (node.position_in_list != 0) set_int(result, static_cast<int>(std::min<uint64_t>(node.item_count, INT32_MAX)));
        break;
      case UIA_IsPasswordPropertyId:
        set_bool(result, node.states.masked);
        break;
      case UIA_ValueValuePropertyId:
        if (p.value) set_text(result, node.value.value_or(""));
        break;
      case UIA_ValueIsReadOnlyPropertyId:
        if (p.value) set_bool(result, node.states.read_only);
        break;
      case UIA_ToggleToggleStatePropertyId:
        if (p.toggle) set_int(result, toggle_state(node));
        break;
      case UIA_SelectionItemIsSelectedPropertyId:
        if (p.selection_item) set_bool(result, node.states.selected);
        break;
      default:
        break;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!core_->connected()) return UIA_E_ELEMENTNOTAVAILABLE;
    if (!is_root_) return S_OK;
    const UiaProviderFunctions* uia = core_->uia;
    return uia ? uia->host_provider_from_hwnd(core_->hwnd(), result) : S_OK;
  }

  // IRawElementProviderFragment

  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto read = reader();
    if (!read.node) return UIA_E_ELEMENTNOTAVAILABLE;
    std::optional<AccessibilityNodeId> target;
    const auto& children = read.node->children;
    std::optional<AccessibilityNodeId> parent = parent_of(*read.tree, id_);
    switch (direction) {
      case NavigateDirection_Parent:
        target = parent;
        break;
      case NavigateDirection_FirstChild:
        if (!children.empty()) target = children.front();
        break;
      case NavigateDirection_LastChild:
        if (!children.empty()) target = children.back();
        break;
      case NavigateDirection_NextSibling:
      case NavigateDirection_PreviousSibling:
        if (parent) target = sibling(*read.tree, *parent, direction == NavigateDirection_NextSibling);
        break;
    }
    if (!target) return S_OK;
    return as_fragment(provider_for(*read.tree, *target), result);
  }

  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto read = reader();
    if (!read.node) return UIA_E_ELEMENTNOTAVAILABLE;
    // The window's host gives the root its id.
    if (is_root_) return S_OK;
    return make_runtime_id(id_, result);
  }

  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* result) noexcept override {
    if (!result) return E_POINTER;
    *result = {};
    auto read = reader();
    if (!read.node) return UIA_E_ELEMENTNOTAVAILABLE;
    POINT origin = client_origin(core_->hwnd());
    const BoundsF& b = read.node->bounds;
    *result = {b.origin.x + static_cast<double>(origin.x), b.origin.y + static_cast<double>(origin.y),
               b.size.width, b.size.height};
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return reader().node ? S_OK : UIA_E_ELEMENTNOTAVAILABLE;
  }

  HRESULT STDMETHODCALLTYPE SetFocus() noexcept override {
    auto read = reader();
    if (!read.node) return UIA_E_ELEMENTNOTAVAILABLE;
    if (read.node->states.disabled) return UIA_E_ELEMENTNOTENABLED;
    if (!read.node->states.focusable && !read.node->actions.has(AccessibilityAction::focus)) {
      return UIA_E_INVALIDOPERATION;
    }
    core_->post({AccessibilityAction::focus, id_, {}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!reader().node) return UIA_E_ELEMENTNOTAVAILABLE;
    auto root = core_->root_provider();
    if (!root) return UIA_E_ELEMENTNOTAVAILABLE;
    return root->QueryInterface(__uuidof(IRawElementProviderFragmentRoot), reinterpret_cast<void**>(result));
  }

  // IRawElementProviderFragmentRoot

  HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y,
                                                     IRawElementProviderFragment** result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto read = reader();
    if (!read.node) return UIA_E_ELEMENTNOTAVAILABLE;
    POINT origin = client_origin(core_->hwnd());
    PointF point{static_cast<float>(x - origin.x), static_cast<float>(y - origin.y)};
    // The deepest node under the point; among siblings the later one, drawn on top. The tree's
    // lists hold no node twice, so the descent ends.
    AccessibilityNodeId hit = read.tree->root();
    for (const AccessibilityNode* node = read.tree->node(hit); node;) {
      const AccessibilityNode* under = nullptr;
      for (auto it = node->children.rbegin(); it != node->children.rend() && !under; ++it) {
        const AccessibilityNode* child = read.tree->node(*it);
        if (child && !child->states.offscreen && child->bounds.contains(point)) under = child;
      }
      if (under) hit = under->id;
      node = under;
    }
    return as_fragment(provider_for(*read.tree, hit), result);
  }

  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto read = reader();
    if (!read.node) return UIA_E_ELEMENTNOTAVAILABLE;
    // No focus inside the window: the root itself, which its host answers for.
    if (!core_->window_focused() || read.tree->focus() == read.tree->root()) return S_OK;
    return as_fragment(provider_for(*read.tree, read.tree->focus()), result);
  }

  // IInvokeProvider

  HRESULT STDMETHODCALLTYPE Invoke() noexcept override {
    return act(&AccessibilityPatterns::invoke, AccessibilityAction::invoke);
  }

  // IValueProvider

  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) noexcept override {
    if (!value) return E_INVALIDARG;
    auto read = reader(&AccessibilityPatterns::value);
    if (FAILED(read.answer)) return read.answer;
    if (read.node->states.disabled || read.node->states.read_only) return UIA_E_ELEMENTNOTENABLED;
    if (!read.node->actions.has(AccessibilityAction::set_value)) return UIA_E_INVALIDOPERATION;
    core_->post({AccessibilityAction::set_value, id_, win32::to_utf8(value)});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Value(BSTR* result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto read = reader(&AccessibilityPatterns::value);
    if (FAILED(read.answer)) return read.answer;
    *result = make_bstr(read.node->value.value_or(""));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* result) noexcept override {
    return answer_flag(result, &AccessibilityPatterns::value,
                       [](const AccessibilityNode& n) { return n.states.read_only; });
  }

  // IToggleProvider

  HRESULT STDMETHODCALLTYPE Toggle() noexcept override {
    return act(&AccessibilityPatterns::toggle, AccessibilityAction::invoke);
  }

  HRESULT STDMETHODCALLTYPE get_ToggleState(int* result) noexcept override {
    if (!result) return E_POINTER;
    auto read = reader(&AccessibilityPatterns::toggle);
    if (FAILED(read.answer)) return read.answer;
    *result = toggle_state(*read.node);
    return S_OK;
  }

  // ISelectionItemProvider: selecting is what a click does.

  HRESULT STDMETHODCALLTYPE Select() noexcept override {
    return act(&AccessibilityPatterns::selection_item, AccessibilityAction::invoke);
  }

  HRESULT STDMETHODCALLTYPE AddToSelection() noexcept override { return selection_is(true); }

  HRESULT STDMETHODCALLTYPE RemoveFromSelection() noexcept override { return selection_is(false); }

  HRESULT STDMETHODCALLTYPE get_IsSelected(BOOL* result) noexcept override {
    return answer_flag(result, &AccessibilityPatterns::selection_item,
                       [](const AccessibilityNode& n) { return n.states.selected; });
  }

  HRESULT STDMETHODCALLTYPE get_SelectionContainer(IRawElementProviderSimple** result) noexcept override {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto read = reader(&AccessibilityPatterns::selection_item);
    if (FAILED(read.answer)) return read.answer;
    std::optional<AccessibilityNodeId> parent = parent_of(*read.tree, id_);
    if (parent) *result = provider_for(*read.tree, *parent).detach();
    return S_OK;
  }

  // IScrollItemProvider

  HRESULT STDMETHODCALLTYPE ScrollIntoView() noexcept override {
    return act(&AccessibilityPatterns::scroll_item, AccessibilityAction::scroll_into_view);
  }

 private:
  // The snapshot read once per call, and this provider's node in it (null when the node is gone or
  // the window's providers are cut off).
  struct Reading {
    std::shared_ptr<const AccessibilityTree> tree;
    const AccessibilityNode* node = nullptr;
  };
  Reading reader() const {
    Reading read{core_->tree()};
    if (!core_->connected()) return read;
    read.node = read.tree->node(id_);
    // A root the framework named but never sent still answers, as a bare window.
    if (!read.node && id_ == read.tree->root()) read.node = &bare_window;
    return read;
  }

  // The reading for a call of one of the pattern interfaces, and the answer when the node cannot take
  // it: gone, or without that pattern now.
  struct PatternReading : Reading {
    HRESULT answer = S_OK;
  };
  PatternReading reader(bool AccessibilityPatterns::*pattern) const {
    PatternReading read{reader()};
    if (!read.node) {
      read.answer = UIA_E_ELEMENTNOTAVAILABLE;
    } else if (!(patterns_of(*read.node).*pattern)) {
      read.answer = UIA_E_INVALIDOPERATION;
    }
    return read;
  }

  std::optional<AccessibilityNodeId> sibling(const AccessibilityTree& tree, AccessibilityNodeId parent,
                                             bool next) const {
    const AccessibilityNode* p = tree.node(parent);
    if (!p) return std::nullopt;
    auto at = std::find(p->children.begin(), p->children.end(), id_);
    if (at == p->children.end()) return std::nullopt;
    if (next) return at + 1 == p->children.end() ? std::nullopt : std::optional(*(at + 1));
    return at == p->children.begin() ? std::nullopt : std::optional(*(at - 1));
  }

  static HRESULT as_fragment(const win32::ComPtr<IRawElementProviderSimple>& provider,
                             IRawElementProviderFragment** result) {
    return provider->QueryInterface(__uuidof(IRawElementProviderFragment), reinterpret_cast<void**>(result));
  }

  win32::ComPtr<IRawElementProviderSimple> provider_for(const AccessibilityTree& tree, AccessibilityNodeId id) const {
    if (id == tree.root()) {
      if (auto root = core_->root_provider()) return root;
    }
    core_->note_handed_out(id);
    return make_accessibility_provider(core_, id, id == tree.root());
  }

  // A pattern's action, handed to the UI thread only when the node has the pattern and the action
  // now: a request the framework would drop must not be answered as done.
  HRESULT act(bool AccessibilityPatterns::*pattern, AccessibilityAction action) {
    auto read = reader(pattern);
    if (FAILED(read.answer)) return read.answer;
    if (read.node->states.disabled) return UIA_E_ELEMENTNOTENABLED;
    if (!read.node->actions.has(action)) return UIA_E_INVALIDOPERATION;
    core_->post({action, id_, {}});
    return S_OK;
  }

  HRESULT selection_is(bool selected) {
    auto read = reader(&AccessibilityPatterns::selection_item);
    if (FAILED(read.answer)) return read.answer;
    // A single-selection item cannot be added to or taken out of a selection by itself.
    return read.node->states.selected == selected ? S_OK : UIA_E_INVALIDOPERATION;
  }

  template <class F>
  HRESULT answer_flag(BOOL* result, bool AccessibilityPatterns::*pattern, F flag) const {
    if (!result) return E_POINTER;
    auto read = reader(pattern);
    if (FAILED(read.answer)) return read.answer;
    *result = flag(*read.node) ? TRUE : FALSE;
    return S_OK;
  }

  static std::optional<AccessibilityNodeId> parent_of(const AccessibilityTree& tree, AccessibilityNodeId id) {
    const AccessibilityNode* parent = tree.parent(id);
    if (!parent) return std::nullopt;
    return parent->id;
  }

  static inline const AccessibilityNode bare_window{.id = 0, .role = AccessibilityRole::window};

  std::shared_ptr<AccessibilityCore> core_;
  AccessibilityNodeId id_;
  bool is_root_;
};

}  // namespace

HRESULT make_runtime_id(AccessibilityNodeId id, SAFEARRAY** result) {
  std::array<int, 3> parts = runtime_id_of(id);
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(parts.size()));
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(parts.size()); ++i) {
    if (HRESULT hr = SafeArrayPutElement(array, &i, &parts[static_cast<size_t>(i)]); FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  *result = array;
  return S_OK;
}

win32::ComPtr<IRawElementProviderSimple> make_accessibility_provider(std::shared_ptr<AccessibilityCore> core,
                                                                     AccessibilityNodeId node, bool is_root) {
  auto provider = AccessibilityProvider::make(std::move(core), node, is_root);
  return win32::ComPtr<IRawElementProviderSimple>::share(static_cast<IRawElementProviderSimple*>(provider.get()));
}

void raise_accessibility_events(const std::shared_ptr<AccessibilityCore>& core,
                                const std::vector<AccessibilityEvent>& events) {
  if (events.empty()) return;
  if (core->event_sink) {
    for (const auto& event : events) core->event_sink(event);
    return;
  }
  const UiaProviderFunctions* uia = core->uia;
  if (!uia) return;
  auto tree = core->tree();
  for (const auto& event : events) {
    bool is_root = event.node == tree->root();
    if (!is_root) core->note_handed_out(event.node);
    auto provider = is_root ? core->root_provider() : make_accessibility_provider(core, event.node, false);
    if (!provider) continue;
    HRESULT hr = S_OK;
    switch (event.kind) {
      case AccessibilityEvent::Kind::focus_changed:
        hr = uia->raise_automation_event(provider.get(), uia::focus_changed_event);
        break;
      case AccessibilityEvent::Kind::structure_changed: {
        if (!structure_events_supported()) break;
        std::array<int, 3> id = runtime_id_of(event.node);
        hr = uia->raise_structure_changed_event(provider.get(),
                                                static_cast<int>(uia::StructureChangeType::children_invalidated),
                                                id.data(), static_cast<int>(id.size()));
        break;
      }
      case AccessibilityEvent::Kind::property_changed: {
        VARIANT before = to_variant(event.old_value);
        VARIANT after = to_variant(event.new_value);
        hr = uia->raise_property_changed_event(provider.get(), event.property, before, after);
        VariantClear(&before);
        VariantClear(&after);
        break;
      }
    }
    // Nobody listening is not a failure worth more than a trace.
    if (FAILED(hr)) log::debug(accessibility_target, "raising an accessibility event: 0x{:08X}", static_cast<uint32_t>(hr));
  }
}

// ---- the adapter ------------------------------------------------------------------------------------------

AccessibilityAdapter::AccessibilityAdapter(HWND hwnd, AccessibilityActionHandler action, bool window_focused,
                                           AccessibilityCore::ActionPoster post)
    : core_(std::make_shared<AccessibilityCore>(hwnd, std::move(post), window_focused)),
      tree_(core_->tree()),
      action_(std::move(action)) {}

AccessibilityAdapter::~AccessibilityAdapter() { disconnect(); }

void AccessibilityAdapter::activate(std::optional<AccessibilityTreeUpdate> initial) {
  if (activated() || disconnected_) return;
  if (initial) {
    auto first = std::make_shared<AccessibilityTree>();
    first->apply(*initial);
    tree_ = std::move(first);
  }
  core_->publish(tree_);
  root_ = make_accessibility_provider(core_, tree_->root(), true);
  core_->set_root_provider(root_);
}

std::vector<AccessibilityEvent> AccessibilityAdapter::update(AccessibilityTreeUpdate update) {
  // Nobody has asked: building and keeping a tree nobody reads would only cost.
  if (!activated() || disconnected_) return {};
  // Providers may be reading the current tree on other threads: the next one is a copy.
  auto next = std::make_shared<AccessibilityTree>(*tree_);
  next->apply(update);
  std::vector<AccessibilityEvent> events = tree_events(*tree_, *next, core_->window_focused());
  tree_ = next;
  core_->publish(std::move(next));
  return events;
}

std::vector<AccessibilityEvent> AccessibilityAdapter::set_window_focused(bool focused) {
  bool was = core_->window_focused();
  core_->set_window_focused(focused);
  if (!focused || was || !activated() || disconnected_) return {};
  return {{AccessibilityEvent::Kind::focus_changed, tree_->focus()}};
}

void AccessibilityAdapter::disconnect() {
  if (disconnected_) return;
  disconnected_ = true;
  // UI Automation finds what its clients hold by the providers' runtime ids, which a cut-off provider
  // no longer answers: it lets go first, and the providers are cut off after.
  const UiaProviderFunctions* uia = core_->uia;
  if (root_ && uia) {
    std::vector<win32::ComPtr<IRawElementProviderSimple>> held{root_};
    for (AccessibilityNodeId id : core_->handed_out()) held.push_back(make_accessibility_provider(core_, id, false));
    // UI Automation may wait here on what a client left behind: the adapter waits a while, then cuts
    // its providers off all the same.
    call_within(
        [uia, held = std::move(held)]() -> LRESULT {
          size_t refused = 0;
          HRESULT first_refusal = S_OK;
          for (const auto& provider : held) {
            HRESULT hr = uia->disconnect_provider(provider.get());
            if (SUCCEEDED(hr)) continue;
            if (refused++ == 0) first_refusal = hr;
          }
          if (refused > 0) {
            log::error(accessibility_target, "UI Automation refused to let go of {} of the window's {} elements: {}",
                       refused, held.size(), os_error(static_cast<uint32_t>(first_refusal)).to_string());
          }
          return 0;
        },
        closing_call_timeout);
  }
  core_->disconnect();
  core_->set_root_provider(nullptr);
}

void AccessibilityAdapter::restore_action_handler(AccessibilityActionHandler handler) {
  if (!action_) action_ = std::move(handler);
}

// ---- calls that can wait ----------------------------------------------------------------------------------

namespace {

// One call and its answer, shared by the UI thread and the call's thread: whichever leaves last frees
// it, so a call the UI thread stopped waiting for ends on its own.
struct BoundedCall {
  enum State : int { running, ended, abandoned };
  std::function<LRESULT()> call;
  LRESULT answer = 0;
  std::atomic<int> state{running};
  win32::UniqueHandle ended_event;
};

// Calls the UI thread stopped waiting for that have not ended yet.
std::atomic<int> overrun_calls{0};
// Calls being waited for: a second one asked for meanwhile is not started.
std::atomic<int> waited_calls{0};

DWORD WINAPI run_bounded_call(void* context) {
  std::shared_ptr<BoundedCall> job = std::move(*static_cast<std::shared_ptr<BoundedCall>*>(context));
  delete static_cast<std::shared_ptr<BoundedCall>*>(context);
  // No COM apartment of its own: UI Automation marshals its answer on a thread of its own, whatever
  // the caller's apartment.
  job->answer = job->call();
  job->call = nullptr;  // what the call holds goes on this thread, not the UI thread's
  int expected = BoundedCall::running;
  if (!job->state.compare_exchange_strong(expected, BoundedCall::ended)) {
    --overrun_calls;
    log::warn(accessibility_target, "a call into UI Automation or OLE that overran has ended");
  }
  SetEvent(job->ended_event.get());
  return 0;
}

}  // namespace

std::optional<LRESULT> call_within(std::function<LRESULT()> call, std::chrono::milliseconds timeout) {
  if (overrun_calls.load() > 0) return std::nullopt;
  if (waited_calls.fetch_add(1) > 0) {
    --waited_calls;
    log::debug(accessibility_target,
               "a call into UI Automation or OLE asked for while another is waited for is not made");
    return std::nullopt;
  }
  struct Waited {
    ~Waited() { --waited_calls; }
  } waited;
  auto job = std::make_shared<BoundedCall>();
  job->call = std::move(call);
  job->ended_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!job->ended_event) {
    log_failure(accessibility_target, last_error("Creating the event of a call into UI Automation or OLE"));
    return std::nullopt;
  }
  auto* handed = new std::shared_ptr<BoundedCall>(job);
  win32::UniqueHandle thread(CreateThread(nullptr, 0, run_bounded_call, handed, 0, nullptr));
  if (!thread) {
    delete handed;
    log_failure(accessibility_target, last_error("Starting a call into UI Automation or OLE"));
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  HANDLE ended = job->ended_event.get();
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD woke = MsgWaitForMultipleObjects(1, &ended, FALSE, static_cast<DWORD>(std::max<int64_t>(left.count(), 0)),
                                           QS_SENDMESSAGE);
    if (woke == WAIT_OBJECT_0) return job->answer;
    if (woke == WAIT_OBJECT_0 + 1) {
      // A message sent to this thread (the call may send one and wait for it): answered here, as a
      // thread waiting inside SendMessage answers it.
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      continue;
    }
    if (woke == WAIT_FAILED) {
      log_failure(accessibility_target, last_error("Waiting for a call into UI Automation or OLE"));
    }
    break;
  }
  ++overrun_calls;
  int expected = BoundedCall::running;
  if (!job->state.compare_exchange_strong(expected, BoundedCall::abandoned)) {
    // It ended between the time-out and now.
    --overrun_calls;
    return job->answer;
  }
  log::error(accessibility_target,
             "a call into UI Automation or OLE did not end within {} ms; the window answers clients without it "
             "until it ends",
             timeout.count());
  return std::nullopt;
}

bool com_answers_within(std::chrono::milliseconds timeout) {
  // A stream marshalled into another and let go again: COM registers the stream's interface for
  // calls from outside and takes it back, under the lock that a client's leftovers can hold.
  std::optional<LRESULT> answer = call_within(
      [] {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(hr)) return static_cast<LRESULT>(hr);
        win32::ComPtr<IStream> object;
        win32::ComPtr<IStream> marshalled;
        hr = CreateStreamOnHGlobal(nullptr, TRUE, object.put());
        if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, marshalled.put());
        if (SUCCEEDED(hr)) {
          hr = CoMarshalInterface(marshalled.get(), __uuidof(IStream), object.get(), MSHCTX_INPROC, nullptr,
                                  MSHLFLAGS_NORMAL);
        }
        if (SUCCEEDED(hr)) {
          LARGE_INTEGER start{};
          hr = marshalled->Seek(start, STREAM_SEEK_SET, nullptr);
          if (SUCCEEDED(hr)) hr = CoReleaseMarshalData(marshalled.get());
        }
        object = nullptr;
        marshalled = nullptr;
        CoUninitialize();
        return static_cast<LRESULT>(hr);
      },
      timeout);
  if (!answer) return false;
  // A refusal is an answer: COM is not waiting on anything.
  if (FAILED(static_cast<HRESULT>(*answer))) {
    log_failure(accessibility_target, hresult_error(static_cast<HRESULT>(*answer), "Marshalling a stream"));
  }
  return true;
}

// ---- the window's side ------------------------------------------------------------------------------------

std::optional<AccessibilitySlot::Borrow> AccessibilitySlot::borrow() {
  if (borrowed_) {
    log::error(accessibility_target, "the accessibility adapter is already borrowed");
    return std::nullopt;
  }
  borrowed_ = true;
  return Borrow(*this);
}

void create_window_accessibility_adapter(WindowsWindowState& state, AccessibilityActivationHandler activation,
                                         AccessibilityActionHandler action) {
  bool focused = GetForegroundWindow() == state.hwnd;
  // Called on UI Automation's threads: the request only travels to the UI thread's queue.
  AccessibilityCore::ActionPoster post = [weak = state.weak_from_this(),
                                          executor = state.executor](AccessibilityActionRequest request) {
    executor.dispatch([weak, request = std::move(request)]() mutable {
      if (auto state = weak.lock()) run_accessibility_action(*state, std::move(request));
    });
  };
  auto adapter = std::make_unique<AccessibilityAdapter>(state.hwnd, std::move(action), focused, std::move(post));
  std::unique_ptr<AccessibilityAdapter> replaced;
  {
    auto slot = state.accessibility_adapter.borrow();
    if (!slot) return;
    replaced = std::exchange((*slot)->adapter, std::move(adapter));
    (*slot)->activation = std::move(activation);
  }
  // Cut off after the borrow: disconnecting calls into UI Automation.
  replaced.reset();
}

bool update_window_accessibility_tree(WindowsWindowState& state, AccessibilityTreeUpdate update) {
  std::shared_ptr<AccessibilityCore> core;
  std::vector<AccessibilityEvent> events;
  {
    auto slot = state.accessibility_adapter.borrow();
    if (!slot) return false;
    if (!(*slot)->adapter) return true;
    events = (*slot)->adapter->update(std::move(update));
    core = (*slot)->adapter->core();
  }
  raise_accessibility_events(core, events);
  return true;
}

namespace {

// Whether WM_GETOBJECT's object id asks for UI Automation's root: UiaRootObjectId, the client area,
// or a non-negative id.
bool asks_for_root(LPARAM lparam) {
  auto object_id = static_cast<int32_t>(static_cast<uint32_t>(lparam));
  return object_id == uia::root_object_id || object_id == OBJID_CLIENT || object_id >= 0;
}

// The root provider and what it answers with.
struct AskedRoot {
  win32::ComPtr<IRawElementProviderSimple> provider;
  std::shared_ptr<AccessibilityCore> core;
};

// The root provider, activating the adapter on the first request; none without UI Automation. The
// activation handler runs with no borrow held: it builds the tree in framework code.
AskedRoot activated_root(WindowsWindowState& state) {
  AccessibilityActivationHandler activation;
  AccessibilityAdapter* asked = nullptr;
  {
    auto slot = state.accessibility_adapter.borrow();
    if (!slot || !(*slot)->adapter || !(*slot)->adapter->core()->uia) return {};
    AccessibilityAdapter& adapter = *(*slot)->adapter;
    if (adapter.activated()) {
      return {win32::ComPtr<IRawElementProviderSimple>::share(adapter.root_provider()), adapter.core()};
    }
    activation = std::exchange((*slot)->activation, nullptr);
    asked = &adapter;
  }
  std::optional<AccessibilityTreeUpdate> initial;
  if (activation) initial = activation();
  auto slot = state.accessibility_adapter.borrow();
  if (!slot || (*slot)->adapter.get() != asked) return {};  // replaced meanwhile
  if (!(*slot)->activation) (*slot)->activation = std::move(activation);
  asked->activate(std::move(initial));
  return {win32::ComPtr<IRawElementProviderSimple>::share(asked->root_provider()), asked->core()};
}

}  // namespace

std::optional<LRESULT> handle_get_object(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  if (!asks_for_root(lparam)) return std::nullopt;
  AskedRoot root = activated_root(state);
  if (!root.provider) return std::nullopt;
  // The answer is made on a thread of its own: a client's leftovers can keep it waiting for good,
  // and the window must not wait with it.
  return call_within(
      [uia = root.core->uia, hwnd = state.hwnd, wparam, lparam, provider = std::move(root.provider)] {
        return uia->return_raw_element_provider(hwnd, wparam, lparam, provider.get());
      },
      uia_answer_timeout);
}

void tell_accessibility_focus(WindowsWindowState& state, bool focused) {
  if (state.accessibility_adapter.is_borrowed()) return;
  std::shared_ptr<AccessibilityCore> core;
  std::vector<AccessibilityEvent> events;
  {
    auto slot = state.accessibility_adapter.borrow();
    if (!slot || !(*slot)->adapter) return;
    events = (*slot)->adapter->set_window_focused(focused);
    core = (*slot)->adapter->core();
  }
  raise_accessibility_events(core, events);
}

void disconnect_window_accessibility(WindowsWindowState& state) {
  std::unique_ptr<AccessibilityAdapter> closing;
  {
    auto slot = state.accessibility_adapter.borrow();
    if (!slot) return;
    closing = std::move((*slot)->adapter);
  }
  if (!closing) return;
  // Disconnecting calls into UI Automation: after the borrow, as creating a new adapter does.
  bool asked = closing->activated();
  closing->disconnect();
  // The documented goodbye of a window whose providers UI Automation holds, waited for a while only.
  const UiaProviderFunctions* uia = closing->core()->uia;
  if (asked && uia) {
    call_within([uia, hwnd = state.hwnd] { return uia->return_raw_element_provider(hwnd, 0, 0, nullptr); },
                closing_call_timeout);
  }
}

void run_accessibility_action(WindowsWindowState& state, AccessibilityActionRequest request) {
  AccessibilityActionHandler handler;
  AccessibilityAdapter* asked = nullptr;
  {
    auto slot = state.accessibility_adapter.borrow();
    if (!slot || !(*slot)->adapter) return;
    asked = (*slot)->adapter.get();
    handler = asked->take_action_handler();
  }
  if (!handler) return;
  handler(std::move(request));
  auto slot = state.accessibility_adapter.borrow();
  if (slot && (*slot)->adapter.get() == asked) asked->restore_action_handler(std::move(handler));
}

}  // namespace vexa::windows
