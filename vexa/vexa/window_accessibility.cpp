// The window's accessibility: the tree built while a frame places its elements, the difference
// from the tree last sent, and a client's actions carried out as the elements' own input would.
#include "vexa/window_accessibility.h"

#include <algorithm>
#include <limits>

#include "vexa/div.h"
#include "vexa/window.h"

namespace vexa {

namespace {

// Roles that read as what they show when they declare no name; containers do not, or a list
// would be named by every row in it.
bool named_from_text(AccessibilityRole role) {
  switch (role) {
    case AccessibilityRole::button:
    case AccessibilityRole::static_text:
    case AccessibilityRole::list_item:
    case AccessibilityRole::tab:
    case AccessibilityRole::toggle:
      return true;
    default:
      return false;
  }
}

// What a list or a group of choices counts.
bool is_item(AccessibilityRole role) {
  return role == AccessibilityRole::list_item || role == AccessibilityRole::tab || role == AccessibilityRole::toggle;
}

uint64_t fnv1a(std::string_view text, uint64_t hash = 0xcbf29ce484222325ull) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

// ---- the client -----------------------------------------------------------------------------------

std::optional<AccessibilityTreeUpdate> WindowAccessibility::activate() {
  listening_ = true;
  if (!sent_once_) return std::nullopt;
  AccessibilityTreeUpdate update;
  update.nodes.reserve(sent_.size());
  for (const auto& [id, node] : sent_) update.nodes.push_back(node);
  update.root = accessibility_window_node_id;
  update.focus = sent_focus_;
  return update;
}

void WindowAccessibility::deactivate() {
  listening_ = false;
  sent_once_ = false;
  sent_.clear();
  handlers_.clear();
  sent_focus_ = accessibility_window_node_id;
}

// ---- one frame ------------------------------------------------------------------------------------

void WindowAccessibility::begin_frame(SizeF viewport, float scale_factor, std::string_view window_name) {
  scale_factor_ = scale_factor;
  nodes_.clear();
  open_.clear();
  naming_from_text_.clear();
  scrolls_.clear();
  clicks_.clear();
  used_ids_.clear();
  anonymous_counts_.clear();
  next_handlers_.clear();
  sets_.clear();
  list_item_.reset();
  AccessibilityNode window;
  window.id = accessibility_window_node_id;
  window.role = AccessibilityRole::window;
  window.name = std::string(window_name);
  window.bounds = BoundsF{{0, 0}, viewport}.scale(scale_factor);
  nodes_.push_back(std::move(window));
  used_ids_.insert(accessibility_window_node_id);
  open_.push_back(0);
  naming_from_text_.push_back(false);
}

AccessibilityNodeId WindowAccessibility::node_id(std::string_view scope, bool anonymous) {
  uint64_t hash = fnv1a(scope);
  if (anonymous) {
    auto [it, _] = anonymous_counts_.try_emplace(std::string(scope), 0);
    hash = fnv1a("/~" + std::to_string(it->second++), hash);
  }
  // Two elements of one frame under one global id still get a node each: the later one a
  // derived id, so the tree stays a tree.
  while (hash <= accessibility_window_node_id || used_ids_.contains(hash)) hash = fnv1a("+", hash);
  used_ids_.insert(hash);
  return hash;
}

void WindowAccessibility::open_node(const AccessibleProperties& properties, const AccessibleElement& element,
                                    BoundsF content_mask) {
  AccessibilityNode node;
  node.id = node_id(element.scope, element.anonymous);
  node.automation_id = std::string(element.id);
  node.role = properties.role.value_or(AccessibilityRole::group);
  node.name = properties.name;
  node.value = properties.value;
  node.status = properties.status;
  node.bounds = element.bounds.scale(scale_factor_);
  node.states.focusable = element.focus.has_value() && !element.disabled;
  node.states.disabled = element.disabled;
  node.states.selected = properties.selected;
  node.states.toggled = properties.toggled;
  node.states.read_only = properties.read_only;
  node.states.masked = properties.masked;
  node.states.offscreen = element.bounds.intersect(content_mask).empty();
  if (node.states.focusable) node.actions.add(AccessibilityAction::focus);
  std::function<void(Window&, App&)> invoke = element.invoke;
  if (!invoke && node.role == AccessibilityRole::button && !clicks_.empty()) {
    invoke = [click = clicks_.back(), centre = element.bounds.center()](Window& w, App& a) { click(centre, w, a); };
  }
  if (invoke && !element.disabled) node.actions.add(AccessibilityAction::invoke);
  if (node.role == AccessibilityRole::text_input && element.focus && !element.disabled && !properties.read_only) {
    node.actions.add(AccessibilityAction::set_value);
  }
  if (!scrolls_.empty()) node.actions.add(AccessibilityAction::scroll_into_view);
  const size_t at = nodes_.size();
  if (!sets_.empty() && !sets_.back().open_item && is_item(node.role)) {
    if (list_item_ && node.role == AccessibilityRole::list_item) {
      node.position_in_list = *list_item_ + 1;
      list_item_.reset();
    }
    sets_.back().items.push_back(at);
    sets_.back().open_item = open_.size();
  }

  NodeHandlers handlers;
  handlers.focus = element.focus;
  if (node.actions.has(AccessibilityAction::invoke)) handlers.invoke = std::move(invoke);
  if (!scrolls_.empty()) handlers.scroll = scrolls_.back();
  handlers.bounds = element.bounds;
  // A control held back while it has the focus acts on nothing, but the client is told where the
  // focus is.
  if (node.actions.bits != 0 || handlers.focus) next_handlers_.emplace(node.id, std::move(handlers));

  nodes_[open_.back()].children.push_back(node.id);
  open_.push_back(at);
  naming_from_text_.push_back(properties.name.empty() && named_from_text(node.role));
  if (node.role == AccessibilityRole::list) sets_.push_back({.list = at});
  nodes_.push_back(std::move(node));
}

void WindowAccessibility::set_list_item_count(uint64_t count) {
  for (auto set = sets_.rbegin(); set != sets_.rend(); ++set) {
    if (!set->list) continue;
    set->told_count = count;
    return;
  }
}

void WindowAccessibility::finish_set() {
  if (sets_.empty()) return;
  ItemSet set = std::move(sets_.back());
  sets_.pop_back();
  const uint64_t count = set.told_count.value_or(set.items.size());
  if (set.list) nodes_[*set.list].item_count = count;
  uint64_t place = 0;
  for (size_t at : set.items) {
    AccessibilityNode& item = nodes_[at];
    ++place;
    if (!set.told_count) item.position_in_list = place;
    // A count without a place would tell a client nothing.
    if (item.position_in_list != 0) item.item_count = count;
  }
}

void WindowAccessibility::close_node() {
  if (open_.size() <= 1) return;  // the window's node stays open
  if (!sets_.empty() && sets_.back().list == open_.back()) finish_set();
  if (!sets_.empty() && sets_.back().open_item == open_.size() - 1) sets_.back().open_item.reset();
  open_.pop_back();
  naming_from_text_.pop_back();
}

void WindowAccessibility::add_text(std::string_view text) {
  if (!naming_from_text_.back() || text.empty()) return;
  std::string& name = nodes_[open_.back()].name;
  // Texts are read apart, but a text drawn in two pieces ("Grilled lamb" and " no. 2") already
  // carries its own space.
  if (!name.empty() && name.back() != ' ' && text.front() != ' ') name += ' ';
  name += text;
}

std::optional<AccessibilityTreeUpdate> WindowAccessibility::finish_frame(std::optional<uint64_t> focused) {
  AccessibilityNodeId focus = accessibility_window_node_id;
  if (focused) {
    for (auto& [id, handlers] : next_handlers_) {
      if (handlers.focus == focused) {
        focus = id;
        break;
      }
    }
  }
  AccessibilityTreeUpdate update;
  std::unordered_map<AccessibilityNodeId, AccessibilityNode> sent;
  sent.reserve(nodes_.size());
  for (auto& node : nodes_) {
    node.states.focused = node.id == focus && focus != accessibility_window_node_id;
    auto before = sent_.find(node.id);
    if (!sent_once_ || before == sent_.end() || before->second != node) update.nodes.push_back(node);
    sent.emplace(node.id, std::move(node));
  }
  nodes_.clear();
  sent_ = std::move(sent);
  handlers_ = std::move(next_handlers_);
  next_handlers_.clear();
  update.focus = focus;
  if (!sent_once_) update.root = accessibility_window_node_id;
  bool changed = !sent_once_ || !update.nodes.empty() || focus != sent_focus_;
  sent_once_ = true;
  sent_focus_ = focus;
  if (!changed) return std::nullopt;
  return update;
}

// ---- actions --------------------------------------------------------------------------------------

void WindowAccessibility::perform(const AccessibilityActionRequest& request, Window& window, App& app) {
  auto it = handlers_.find(request.target);
  if (it == handlers_.end()) return;
  // A copy: a handler may draw a frame, which replaces the table.
  NodeHandlers handlers = it->second;
  switch (request.action) {
    case AccessibilityAction::focus:
      if (handlers.focus) window.focus(FocusHandle(*handlers.focus));
      break;
    case AccessibilityAction::invoke:
      if (handlers.invoke) handlers.invoke(window, app);
      break;
    case AccessibilityAction::set_value:
      if (handlers.focus) set_value(*handlers.focus, request.value, window, app);
      break;
    case AccessibilityAction::scroll_into_view:
      if (handlers.scroll) scroll_into_view(*handlers.scroll, handlers.bounds);
      break;
  }
  window.refresh();
}

void WindowAccessibility::set_value(uint64_t focus, std::string_view value, Window& window, App& app) {
  // Every text input registers its handler each frame, focused or not.
  auto handler = window.input_handler_for(focus);
  if (!handler) return;
  // The whole text, as typing over a selection of all of it would.
  handler->replace_text_in_range(Utf16Range{0, std::numeric_limits<size_t>::max()}, value, window, app);
}

}  // namespace vexa
