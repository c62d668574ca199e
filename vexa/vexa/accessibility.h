// The accessibility tree: what a screen reader, magnifier or automation client sees of a window.
// The window builds it as part of a frame only while a client listens; the platform layer turns it
// into its own accessibility interface and hands the client's requests back as actions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vexa/geometry.h"

namespace vexa {

// Stable from frame to frame: derived from the element's global id, so a client's reference to a
// control survives redraws. The window's own node has a fixed id.
using AccessibilityNodeId = uint64_t;
inline constexpr AccessibilityNodeId accessibility_window_node_id = 1;

enum class AccessibilityRole : uint8_t {
  window,
  group,
  button,
  text_input,
  static_text,
  image,
  list,
  list_item,
  tab,
  toggle,
  scroll_area,
};

struct AccessibilityStates {
  bool focused = false;
  bool focusable = false;
  bool disabled = false;
  bool selected = false;  // tabs and list items; toggles use `toggled`
  bool toggled = false;
  bool read_only = false;
  bool offscreen = false;
  bool masked = false;  // a masked input (password): clients are told so, and never get its value
  friend bool operator==(const AccessibilityStates&, const AccessibilityStates&) = default;
};

enum class AccessibilityAction : uint8_t { focus, invoke, set_value, scroll_into_view };

// Which actions a node answers, one bit per AccessibilityAction.
struct AccessibilityActions {
  uint8_t bits = 0;
  bool has(AccessibilityAction a) const { return (bits >> static_cast<uint8_t>(a)) & 1u; }
  AccessibilityActions& add(AccessibilityAction a) {
    bits |= static_cast<uint8_t>(1u << static_cast<uint8_t>(a));
    return *this;
  }
  friend bool operator==(const AccessibilityActions&, const AccessibilityActions&) = default;
};

struct AccessibilityNode {
  AccessibilityNodeId id = 0;
  std::string automation_id;  // the element's own id ("place-order"); empty for an element without one
  AccessibilityRole role = AccessibilityRole::group;
  std::string name;
  std::optional<std::string> value;  // text inputs: their text (never a masked input's)
  std::string status;                // a state in words that the states below cannot say ("Sold out")
  BoundsF bounds;                    // device pixels of the window's client area
  AccessibilityStates states;
  AccessibilityActions actions;
  // How many items a list or a group of choices holds, built or not (a virtualised list builds
  // those in view), told to the list and to each item; and an item's place among them, from 1; 0
  // when not told.
  uint64_t item_count = 0;
  uint64_t position_in_list = 0;
  std::vector<AccessibilityNodeId> children;  // reading order
  friend bool operator==(const AccessibilityNode&, const AccessibilityNode&) = default;
};

// A whole tree or the change since the last update. `nodes` holds every node that is new or differs
// (a node whose children changed is listed again with its new children); with `root` set the update
// names the tree's root. After applying, nodes that the root no longer reaches are gone.
struct AccessibilityTreeUpdate {
  std::vector<AccessibilityNode> nodes;
  std::optional<AccessibilityNodeId> root;
  AccessibilityNodeId focus = accessibility_window_node_id;  // the window's node when nothing has focus
};

struct AccessibilityActionRequest {
  AccessibilityAction action = AccessibilityAction::invoke;
  AccessibilityNodeId target = 0;
  std::string value;  // set_value only
};

// The window's side of the adapter. The platform calls both on the UI thread: the activation
// handler when a client first asks for the window (it answers the tree, or none when the window has
// not built one yet), the action handler for each request of a client.
using AccessibilityActivationHandler = std::function<std::optional<AccessibilityTreeUpdate>()>;
using AccessibilityActionHandler = std::function<void(AccessibilityActionRequest)>;
using AccessibilityDeactivationHandler = std::function<void()>;

}  // namespace vexa
