// A window's side of the accessibility adapter: whether a client listens, the tree each frame
// builds while one does (a node per element that declares a role, under the window's node), what
// changed since the tree last sent, and the actions a client asks for, carried out with the
// elements' own handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexa/accessibility.h"
#include "vexa/geometry.h"

namespace vexa {

class App;
class Window;
struct ScrollState;

// What an element declares of itself: a node exists when it gives a role.
struct AccessibleProperties {
  std::optional<AccessibilityRole> role;
  std::string name;                  // empty: a button, tab, toggle, list item or static text reads
                                     // as the texts inside it, in reading order
  std::optional<std::string> value;  // a masked input declares an empty one
  std::string status;
  bool selected = false;
  bool toggled = false;
  bool read_only = false;
  bool masked = false;  // a password: clients are told so
};

// What the element is this frame, as the element knows it while it is placed.
struct AccessibleElement {
  std::string_view scope;  // the element's global id, or its parent's when it has no id
  std::string_view id;     // the element's own id; empty when it has none
  bool anonymous = false;  // told apart from its siblings by order under `scope`
  BoundsF bounds;          // logical pixels
  bool disabled = false;
  std::optional<uint64_t> focus;  // the focus handle it stands for
  std::function<void(Window&, App&)> invoke;  // what a click on it does
};

class WindowAccessibility {
 public:
  // ---- the client ----
  // A client asked for the window: frames build the tree from now on. Answers the tree last sent,
  // if one was.
  std::optional<AccessibilityTreeUpdate> activate();
  // The client is gone: frames build nothing, and the next client starts from the window's node.
  void deactivate();
  bool listening() const { return listening_; }

  // ---- one frame (viewport in logical pixels) ----
  void begin_frame(SizeF viewport, float scale_factor, std::string_view window_name);
  // Elements open their node before placing their children and close it after.
  void open_node(const AccessibleProperties& properties, const AccessibleElement& element, BoundsF content_mask);
  void close_node();
  // Text drawn inside the open node names it when it declares no name and its role reads as its
  // content.
  void add_text(std::string_view text);
  // A list node and a group of choices (which has no node of its own) are sets: each list item,
  // tab or toggle placed in one, not inside another of its items, is told its place and their
  // count when the set closes.
  void begin_choice_group() { sets_.push_back({}); }
  void end_choice_group() { finish_set(); }
  // A virtualised list: how many items the innermost open list holds, built or not; and around the
  // building of one, its place among them (from 0), given to the list item it opens.
  void set_list_item_count(uint64_t count);
  void enter_list_item(uint64_t index) { list_item_ = index; }
  void leave_list_item() { list_item_.reset(); }
  // Nodes placed between these lie in the scroll container with this state.
  void push_scroll(std::shared_ptr<ScrollState> scroll) { scrolls_.push_back(std::move(scroll)); }
  void pop_scroll() { scrolls_.pop_back(); }
  // Nodes placed between these lie in an element that takes clicks: a button without a click of
  // its own is invoked as a click at its centre would, reaching this one.
  void push_click(std::function<void(PointF, Window&, App&)> click) { clicks_.push_back(std::move(click)); }
  void pop_click() { clicks_.pop_back(); }
  // What changed since the last tree sent, with the node of the focused element as focus; none
  // when nothing did.
  std::optional<AccessibilityTreeUpdate> finish_frame(std::optional<uint64_t> focused);
  // The adapter refused the last update: the next frame sends the whole tree, as to a new client.
  void resend_whole_tree() { sent_once_ = false; }

  // ---- actions ----
  // Carries out a client's request with the handlers of the last frame's element.
  void perform(const AccessibilityActionRequest& request, Window& window, App& app);

 private:
  struct NodeHandlers {
    std::optional<uint64_t> focus;
    std::function<void(Window&, App&)> invoke;
    std::shared_ptr<ScrollState> scroll;
    BoundsF bounds;  // logical pixels
  };
  // Items told their places together, once their set has closed.
  struct ItemSet {
    std::optional<size_t> list;          // the list's node in nodes_; none for a group of choices
    std::optional<size_t> open_item;     // the open item's depth in open_: its own nodes are not items
    std::vector<size_t> items;           // in nodes_
    std::optional<uint64_t> told_count;  // a virtualised list's: its items were told their places
  };
  AccessibilityNodeId node_id(std::string_view scope, bool anonymous);
  void finish_set();
  void set_value(uint64_t focus, std::string_view value, Window& window, App& app);

  bool listening_ = false;
  bool sent_once_ = false;
  std::unordered_map<AccessibilityNodeId, AccessibilityNode> sent_;
  AccessibilityNodeId sent_focus_ = accessibility_window_node_id;
  std::unordered_map<AccessibilityNodeId, NodeHandlers> handlers_;

  // The frame being built.
  std::vector<AccessibilityNode> nodes_;
  std::vector<size_t> open_;              // indices into nodes_, the window's node first
  std::vector<bool> naming_from_text_;    // per open node
  std::vector<std::shared_ptr<ScrollState>> scrolls_;
  std::vector<std::function<void(PointF, Window&, App&)>> clicks_;
  std::unordered_set<AccessibilityNodeId> used_ids_;
  std::unordered_map<std::string, uint32_t> anonymous_counts_;
  std::unordered_map<AccessibilityNodeId, NodeHandlers> next_handlers_;
  std::vector<ItemSet> sets_;
  std::optional<uint64_t> list_item_;
  float scale_factor_ = 1;
};

}  // namespace vexa
