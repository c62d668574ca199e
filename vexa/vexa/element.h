// The base of the framework's own elements: before layout each element resolves its style for
// the frame (inherited text style, rem size, animations) and hands the layout engine its node;
// after layout its parent places it with `prepaint` at the node's location and it paints.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vexa/layout.h"
#include "vexa/style.h"
#include "vexa/window.h"

namespace vexa {

class LayoutElement : public Element {
 public:
  // Resolves the element for this frame and answers its layout node (owned by the element).
  virtual LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app) = 0;

  // As the root of a window, or inside an element that is not ours: prepares and lays out the
  // whole subtree in `available`.
  SizeF layout(SizeF available, Window& window, App& app) override;
  LayoutElement* layout_element() final { return this; }
  // The characters of a run of text; none for other elements.
  virtual const std::string* text_run() const { return nullptr; }
  // Its path of ids from the root, once prepared, when it has an id of its own.
  virtual const std::string* own_path() const { return nullptr; }
};

// Whether the element at `path` is `container` or lies inside it (paths of ids joined by "/"; the
// root's is empty).
bool path_within(std::string_view path, std::string_view container);

// A child of a container that may or may not be one of ours; foreign elements become leaves
// measured through their own `layout`.
class ChildSlot {
 public:
  explicit ChildSlot(AnyElement element) : element_(std::move(element)) {}
  LayoutNode* prepare(const TextStyle& inherited, Window& window, App& app);
  void prepaint(PointF parent_origin, Window& window, App& app);
  void paint(Window& window, App& app) { element_.paint(window, app); }
  LayoutNode* node() const { return node_; }
  Element* element() const { return element_.get(); }
  // Left out of this frame's painting (out of its container's view).
  bool culled() const { return culled_; }
  void set_culled(bool culled) { culled_ = culled; }

 private:
  AnyElement element_;
  LayoutNode* node_ = nullptr;
  bool culled_ = false;
  std::unique_ptr<LayoutNode> foreign_;
};

// The id path of the element being prepared ("items/item-3"): the key of state kept by id
// (scroll offsets, presses, animations). Containers set it for their children.
const std::string& element_scope();
class ElementScope {
 public:
  explicit ElementScope(const std::string& scope);
  ~ElementScope();
  ElementScope(const ElementScope&) = delete;
  ElementScope& operator=(const ElementScope&) = delete;

 private:
  const std::string* saved_;
};

// The text style of the window's root.
const TextStyle& root_text_style();

// Values of the text style with rems resolved for the window (px lengths).
TextStyle resolve_text_style(const TextStyle& inherited, const TextStyleRefinement& refinement);

// What a hit test needs of an element painted this frame.
struct HitEntry {
  BoundsF bounds;       // clipped to the content mask
  bool opaque = false;  // a background or a handler: the pointer stops here
  size_t subtree_end = 0;
};

// The elements of one frame in paint order; an element is under the pointer when its bounds hold
// the point and no opaque element painted after its subtree holds it too.
class FrameHits {
 public:
  static std::shared_ptr<FrameHits> of(Window& window);
  // While an element places its children, they take the table it took (every element of a frame
  // asks for it).
  class InUse {
   public:
    InUse(const Window& window, const std::shared_ptr<FrameHits>& hits);
    ~InUse();
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

   private:
    const Window* saved_window_;
    const std::shared_ptr<FrameHits>* saved_hits_;
  };
  size_t begin(BoundsF bounds, bool opaque);
  void end(size_t index) { entries_[index].subtree_end = entries_.size(); }
  bool hit(size_t index, PointF point) const;

 private:
  std::vector<HitEntry> entries_;
  // The topmost opaque entry under the last point asked about.
  mutable bool memo_valid_ = false;
  mutable PointF memo_point_;
  mutable size_t memo_top_ = 0;
};

}  // namespace vexa
