// An accessibility tree as a client sees it: the nodes of the updates applied so far. A platform
// adapter starts from the window's node alone and applies each update the window sends; nodes the
// root no longer reaches are gone after each update.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexa/accessibility.h"

namespace vexa {

class AccessibilityTree {
 public:
  // The window's node alone, with focus on it.
  AccessibilityTree();

  void apply(const AccessibilityTreeUpdate& update);

  AccessibilityNodeId root() const { return root_; }
  AccessibilityNodeId focus() const { return focus_; }
  size_t size() const { return nodes_.size(); }
  // A node as the tree took it: its children are the nodes whose parent it is (a child listed under
  // itself, under its descendant or twice is left out), plus any listed but never sent.
  const AccessibilityNode* node(AccessibilityNodeId id) const;
  // The parent of a node; none for the root or a node not in the tree.
  const AccessibilityNode* parent(AccessibilityNodeId id) const;
  // Every node from the root, depth first, children in reading order.
  std::vector<const AccessibilityNode*> in_reading_order() const;
  // The first node in reading order with this role and name.
  const AccessibilityNode* find(AccessibilityRole role, std::string_view name) const;
  // The first node in reading order with this automation id.
  const AccessibilityNode* find_automation_id(std::string_view automation_id) const;
  // The whole tree as one update (an adapter that starts again from it).
  AccessibilityTreeUpdate as_update() const;

 private:
  std::unordered_map<AccessibilityNodeId, AccessibilityNode> nodes_;
  std::unordered_map<AccessibilityNodeId, AccessibilityNodeId> parents_;
  AccessibilityNodeId root_ = accessibility_window_node_id;
  AccessibilityNodeId focus_ = accessibility_window_node_id;
};

}  // namespace vexa
