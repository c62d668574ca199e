// The element base: root layout, child slots for foreign elements, text style resolution and the
// frame's hit table.
#include "vexa/element.h"

#include "vexa/img.h"
#include "vexa/text_layout.h"

namespace vexa {

namespace {

// Holds the window's hit table for one frame count; the UINT64_MAX start makes the first lookup
// always build a fresh table.
struct FrameHitsSlot {
  uint64_t frame = UINT64_MAX;
  std::shared_ptr<FrameHits> hits;
};

// Records the window and frame that last started the caches' frame; the UINT64_MAX start makes the
// first layout always start one.
struct FrameMark {
  uint64_t window = 0;
  uint64_t frame = UINT64_MAX;
  std::shared_ptr<LayoutMemory> layout = std::make_shared<LayoutMemory>();
};

const std::string empty_scope;
// Points at the scope of the innermost live ElementScope, or at the empty scope when none is
// alive.
const std::string* current_scope = &empty_scope;

}  // namespace

const std::string& element_scope() { return *current_scope; }

// An empty container holds every path; otherwise the prefix must end at a '/' boundary, so "a/b"
// lies within "a" but "ab" does not.
bool path_within(std::string_view path, std::string_view container) {
  if (container.empty()) return true;
  return path.starts_with(container) && (path.size() == container.size() || path[container.size()] == '/');
}
// Only the address is kept, so the scope string must outlive the ElementScope; the saved pointer
// restored on destruction lets scopes nest.
ElementScope::ElementScope(const std::string& scope) : saved_(current_scope) { current_scope = &scope; }
ElementScope::~ElementScope() { current_scope = saved_; }

const TextStyle& root_text_style() {
  static const TextStyle style;
  return style;
}

SizeF LayoutElement::layout(SizeF available, Window& window, App& app) {
  // Once per frame: caches keep what the last two frames used.
  auto& mark = window.element_state_for<FrameMark>("\x01vexa-frame-mark", [] { return FrameMark{}; });
  // Start-of-frame work runs once per frame count and window id; further layouts in the same frame
  // reuse the started caches.
  if (mark.frame != window.frame_count() || mark.window != window.id().value) {
    mark.window = window.id().value;
    mark.frame = window.frame_count();
    mark.layout->start_frame();
    TextLayoutCache::of(app).finish_frame();
    finish_image_frame(app);
  }
  LayoutNode* node = prepare(root_text_style(), window, app);
  compute_layout(*node, available, mark.layout.get());
  return node->size;
}

LayoutNode* ChildSlot::prepare(const TextStyle& inherited, Window& window, App& app) {
  // A layout element gives its own node to the parent's tree; any other element gets a leaf node
  // whose measure calls the element's own layout.
  if (LayoutElement* own = element_ ? element_.get()->layout_element() : nullptr) {
    node_ = own->prepare(inherited, window, app);
    return node_;
  }
  if (!foreign_) foreign_ = std::make_unique<LayoutNode>();
  *foreign_ = LayoutNode{};
  foreign_->rem = window.rem_size();
  Window* w = &window;
  App* a = &app;
  Element* e = element_.get();
  foreign_->measure = [w, a, e](std::optional<float> kw, std::optional<float> kh, AvailableSpace aw,
                                AvailableSpace ah) -> SizeF {
    if (!e) return {0, 0};
    // A known size wins, then a definite available size; otherwise 1e6 px stands in as unbounded
    // room.
    float width = kw ? *kw : (aw.is_definite() ? aw.value : 1e6f);
    float height = kh ? *kh : (ah.is_definite() ? ah.value : 1e6f);
    return e->layout({width, height}, *w, *a);
  };
  node_ = foreign_.get();
  return node_;
}

void ChildSlot::prepaint(PointF parent_origin, Window& window, App& app) {
  if (!node_) return;
  // A foreign element is laid out again at the size its leaf node was given, before it is placed.
  if (foreign_) element_.layout(node_->size, window, app);
  element_.prepaint(parent_origin + node_->location, window, app);
}

TextStyle resolve_text_style(const TextStyle& inherited, const TextStyleRefinement& refinement) {
  TextStyle out = inherited;
  refinement.apply_to(out);
  return out;
}

// ---- hit table ------------------------------------------------------------------------------------

namespace {
// The table of the frame whose elements are being placed (see `FrameHits::InUse`).
thread_local const Window* hits_window = nullptr;
thread_local const std::shared_ptr<FrameHits>* hits_in_use = nullptr;
}  // namespace

// Both pointers are restored on destruction, so uses nest; `hits` must outlive this object.
FrameHits::InUse::InUse(const Window& window, const std::shared_ptr<FrameHits>& hits)
    : saved_window_(hits_window), saved_hits_(hits_in_use) {
  hits_window = &window;
  hits_in_use = &hits;
}
FrameHits::InUse::~InUse() {
  hits_window = saved_window_;
  hits_in_use = saved_hits_;
}

std::shared_ptr<FrameHits> FrameHits::of(Window& window) {
  // While an InUse for this window is alive, its table is returned rather than the window's slot.
  if (hits_in_use && hits_window == &window) return *hits_in_use;
  auto& slot = window.element_state_for<FrameHitsSlot>("\x01vexa-frame-hits", [] { return FrameHitsSlot{}; });
  if (slot.frame != window.frame_count() || !slot.hits) {
    slot.frame = window.frame_count();
    slot.hits = std::make_shared<FrameHits>();
  }
  return slot.hits;
}

size_t FrameHits::begin(BoundsF bounds, bool opaque) {
  // The subtree end starts just past the entry itself.
  entries_.push_back({bounds, opaque, entries_.size() + 1});
  memo_valid_ = false;
  return entries_.size() - 1;
}

bool FrameHits::hit(size_t index, PointF point) const {
  if (index >= entries_.size() || !entries_[index].bounds.contains(point)) return false;
  // Memoizes the topmost opaque entry under the last point asked; begin drops the memo.
  if (!memo_valid_ || memo_point_ != point) {
    memo_top_ = SIZE_MAX;
    for (size_t j = entries_.size(); j-- > 0;) {
      if (entries_[j].opaque && entries_[j].bounds.contains(point)) {
        memo_top_ = j;
        break;
      }
    }
    memo_point_ = point;
    memo_valid_ = true;
  }
  // True when nothing opaque is at the point, or the topmost opaque entry comes before this
  // entry's subtree end: with entry 1 ending at 2, a topmost opaque entry 2 blocks it and entry 1
  // does not.
  return memo_top_ == SIZE_MAX || memo_top_ < entries_[index].subtree_end;
}

}  // namespace vexa
