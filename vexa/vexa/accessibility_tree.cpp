// The applied accessibility tree: updates replace nodes by id, then what the root no longer
// reaches is dropped.
#include "vexa/accessibility_tree.h"

#include <unordered_set>

namespace vexa {

AccessibilityTree::AccessibilityTree() {
  AccessibilityNode window;
  window.id = accessibility_window_node_id;
  window.role = AccessibilityRole::window;
  nodes_.emplace(window.id, std::move(window));
}

void AccessibilityTree::apply(const AccessibilityTreeUpdate& update) {
  for (const auto& node : update.nodes) nodes_.insert_or_assign(node.id, node);
  if (update.root) root_ = *update.root;
  // What the root reaches stays, and the tree stays a tree whatever the update held: a child listed
  // under itself, under its own descendant or a second time is left out of that list, so whoever
  // walks the lists (a hit test, a client's navigation) cannot loop. A child listed but never sent
  // is only skipped.
  std::unordered_map<AccessibilityNodeId, AccessibilityNode> kept;
  parents_.clear();
  std::vector<AccessibilityNodeId> pending{root_};
  while (!pending.empty()) {
    AccessibilityNodeId id = pending.back();
    pending.pop_back();
    auto it = nodes_.find(id);
    if (it == nodes_.end() || kept.contains(id)) continue;
    std::vector<AccessibilityNodeId>& children = it->second.children;
    size_t taken = 0;
    for (AccessibilityNodeId child : children) {
      if (child == id || kept.contains(child) || parents_.contains(child)) continue;
      parents_.emplace(child, id);
      pending.push_back(child);
      children[taken++] = child;
    }
    children.resize(taken);
    kept.insert(nodes_.extract(it));
  }
  nodes_ = std::move(kept);
  focus_ = nodes_.contains(update.focus) ? update.focus : root_;
}

const AccessibilityNode* AccessibilityTree::node(AccessibilityNodeId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

const AccessibilityNode* AccessibilityTree::parent(AccessibilityNodeId id) const {
  auto it = parents_.find(id);
  return it == parents_.end() ? nullptr : node(it->second);
}

std::vector<const AccessibilityNode*> AccessibilityTree::in_reading_order() const {
  std::vector<const AccessibilityNode*> out;
  std::unordered_set<AccessibilityNodeId> seen;
  std::vector<AccessibilityNodeId> pending{root_};
  while (!pending.empty()) {
    const AccessibilityNode* n = node(pending.back());
    pending.pop_back();
    if (!n || !seen.insert(n->id).second) continue;
    out.push_back(n);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      if (auto p = parents_.find(*it); p != parents_.end() && p->second == n->id) pending.push_back(*it);
    }
  }
  return out;
}

const AccessibilityNode* AccessibilityTree::find(AccessibilityRole role, std::string_view name) const {
  for (const AccessibilityNode* n : in_reading_order()) {
    if (n->role == role && n->name == name) return n;
  }
  return nullptr;
}

const AccessibilityNode* AccessibilityTree::find_automation_id(std::string_view automation_id) const {
  for (const AccessibilityNode* n : in_reading_order()) {
    if (n->automation_id == automation_id) return n;
  }
  return nullptr;
}

AccessibilityTreeUpdate AccessibilityTree::as_update() const {
  AccessibilityTreeUpdate update;
  for (const AccessibilityNode* n : in_reading_order()) update.nodes.push_back(*n);
  update.root = root_;
  update.focus = focus_;
  return update;
}

}  // namespace vexa
