// A UI Automation client for tests, as a screen reader or automation tool is one: it reaches a
// window through uiautomationcore.dll's client functions (nodes, properties, navigation, search)
// from its own thread, never through the program's objects. Used by the layer's tests and by the
// till's. Wine 8 exports the pattern functions (UiaGetPatternProvider, InvokePattern_Invoke,
// ValuePattern_SetValue, ...) as stubs that end the process: tests act through the provider's own
// pattern interfaces instead, found by the automation id the client read.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa-pre-windows/win32_declarations.h"
#include "win32/text.h"

namespace vexa::windows::testing {

class UiaClient {
 public:
  // One node handle, released with its owner.
  class Node {
   public:
    Node() = default;
    Node(const UiaClient* client, uia::HUIANODE node) : client_(client), node_(node) {}
    Node(Node&& other) noexcept : client_(other.client_), node_(std::exchange(other.node_, nullptr)) {}
    Node& operator=(Node&& other) noexcept {
      std::swap(client_, other.client_);
      std::swap(node_, other.node_);
      return *this;
    }
    ~Node() {
      if (node_) client_->node_release(node_);
    }
    explicit operator bool() const { return node_ != nullptr; }
    uia::HUIANODE get() const { return node_; }

   private:
    const UiaClient* client_ = nullptr;
    uia::HUIANODE node_ = nullptr;
  };

  UiaClient() {
    HMODULE m = LoadLibraryW(L"uiautomationcore.dll");
    auto get = [&]<class F>(F& slot, const char* name) {
      slot = m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
    };
    get(node_from_handle, "UiaNodeFromHandle");
    get(node_release, "UiaNodeRelease");
    get(get_property_value, "UiaGetPropertyValue");
    get(navigate_, "UiaNavigate");
    get(find_, "UiaFind");
    get(node_from_variant, "UiaHUiaNodeFromVariant");
  }

  bool available() const { return node_from_handle && node_release && get_property_value && navigate_ && find_; }

  Node window(HWND hwnd) const {
    uia::HUIANODE node = nullptr;
    if (FAILED(node_from_handle(hwnd, &node))) return {};
    return {this, node};
  }

  // A property as text (BSTR), number (I4) or flag (BOOL); none when it is empty or of another kind.
  std::optional<std::string> text(const Node& node, PROPERTYID property) const {
    VARIANT v = value(node, property);
    std::optional<std::string> out;
    if (v.vt == VT_BSTR) out = win32::to_utf8(v.bstrVal ? v.bstrVal : L"");
    VariantClear(&v);
    return out;
  }
  std::optional<int> number(const Node& node, PROPERTYID property) const {
    VARIANT v = value(node, property);
    std::optional<int> out;
    if (v.vt == VT_I4) out = v.lVal;
    VariantClear(&v);
    return out;
  }
  std::optional<bool> flag(const Node& node, PROPERTYID property) const {
    VARIANT v = value(node, property);
    std::optional<bool> out;
    if (v.vt == VT_BOOL) out = v.boolVal == VARIANT_TRUE;
    VariantClear(&v);
    return out;
  }

  Node navigate(const Node& from, NavigateDirection direction) const {
    uia::UiaCondition every{uia::ConditionType::true_condition};
    uia::UiaCacheRequest cache = element_only(&every);
    SAFEARRAY* data = nullptr;
    BSTR structure = nullptr;
    HRESULT hr = navigate_(from.get(), direction, &every, &cache, &data, &structure);
    SysFreeString(structure);
    if (FAILED(hr) || !data) return {};
    std::vector<Node> nodes = nodes_of(data);
    return nodes.empty() ? Node{} : std::move(nodes.front());
  }

  // Every descendant of `from` whose property equals `value`.
  std::vector<Node> find_all(const Node& from, PROPERTYID property, VARIANT value, bool first_only = false) const {
    uia::UiaCondition every{uia::ConditionType::true_condition};
    uia::UiaPropertyCondition match{uia::ConditionType::property, property, value, 0};
    uia::UiaFindParams params{-1, first_only ? TRUE : FALSE, TRUE, reinterpret_cast<uia::UiaCondition*>(&match)};
    uia::UiaCacheRequest cache = element_only(&every);
    SAFEARRAY* data = nullptr;
    SAFEARRAY* offsets = nullptr;
    SAFEARRAY* structures = nullptr;
    HRESULT hr = find_(from.get(), &params, &cache, &data, &offsets, &structures);
    if (offsets) SafeArrayDestroy(offsets);
    if (structures) SafeArrayDestroy(structures);
    if (FAILED(hr) || !data) return {};
    return nodes_of(data);
  }

  // The first descendant of `from`, depth first in reading order, of the control type and name
  // given. Wine 8's UiaFind compares only flags and runtime ids, so this walks the tree with
  // UiaNavigate as a screen reader's review cursor does.
  Node find_control(const Node& from, CONTROLTYPEID control, const std::string& name) const {
    return find_first(from, [&](const Node& n) {
      return number(n, UIA_ControlTypePropertyId) == control && text(n, UIA_NamePropertyId) == name;
    });
  }

  template <class Match>
  Node find_first(const Node& from, const Match& match, int depth = 0) const {
    if (depth > max_depth) return {};
    for (Node child = navigate(from, NavigateDirection_FirstChild); child;
         child = navigate(child, NavigateDirection_NextSibling)) {
      if (match(child)) return child;
      if (Node found = find_first(child, match, depth + 1)) return found;
    }
    return {};
  }

  // Every descendant whose flag property is `value`, through UiaFind.
  std::vector<Node> find_flagged(const Node& from, PROPERTYID property, bool value) const {
    VARIANT v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return find_all(from, property, v);
  }

  static constexpr int max_depth = 64;

 private:
  VARIANT value(const Node& node, PROPERTYID property) const {
    VARIANT v;
    VariantInit(&v);
    if (node && FAILED(get_property_value(node.get(), property, &v))) VariantInit(&v);
    return v;
  }

  static uia::UiaCacheRequest element_only(uia::UiaCondition* view) {
    return {view, uia::TreeScope::element, nullptr, 0, nullptr, 0, 1};
  }

  // The nodes of a requested-data array whose only column is the element.
  std::vector<Node> nodes_of(SAFEARRAY* data) const {
    std::vector<Node> nodes;
    VARIANT* cells = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(data, reinterpret_cast<void**>(&cells)))) {
      ULONG count = 1;
      for (UINT d = 0; d < SafeArrayGetDim(data); ++d) count *= data->rgsabound[d].cElements;
      for (ULONG i = 0; i < count; ++i) {
        uia::HUIANODE node = nullptr;
        if (SUCCEEDED(node_from_variant(&cells[i], &node)) && node) nodes.emplace_back(this, node);
      }
      SafeArrayUnaccessData(data);
    }
    SafeArrayDestroy(data);
    return nodes;
  }

 public:
  uia::NodeFromHandleFn node_from_handle = nullptr;
  uia::NodeReleaseFn node_release = nullptr;
  uia::GetPropertyValueFn get_property_value = nullptr;
  uia::NavigateFn navigate_ = nullptr;
  uia::FindFn find_ = nullptr;
  uia::HUiaNodeFromVariantFn node_from_variant = nullptr;
};

}  // namespace vexa::windows::testing
