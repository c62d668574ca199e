// The scene: one frame's primitives in the byte layouts the GPU renderer copies straight into its
// instance buffers (every size and offset is pinned below), kept sorted by draw order and handed
// out as batches of one kind (sprites also of one atlas texture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexa/color.h"
#include "vexa/geometry.h"

namespace vexa {

// ---- shared parts ---------------------------------------------------------------------------------

using DrawOrder = uint32_t;

// Device-pixel rectangles and radii of the scene (f32).
using ScaledBounds = Bounds<float>;
using ScaledCorners = Corners<float>;
using ScaledEdges = Edges<float>;

struct ColorStop {
  Hsla color;
  float percentage = 0;  // 0…1
};

// A platform renderer's shaders branch on the values of these three enumerations (and of
// BorderStyle); the renderer checks its shader copy of each against them when it is compiled.
enum class BackgroundTag : uint32_t { solid = 0, linear_gradient = 1, stripes = 2, checkerboard = 3 };
enum class ColorSpace : uint32_t { srgb = 0, oklab = 1 };

struct Background {
  BackgroundTag tag = BackgroundTag::solid;
  ColorSpace color_space = ColorSpace::srgb;
  Hsla solid;
  float gradient_angle_or_pattern_height = 0;  // degrees for gradients
  ColorStop colors[2];
  uint32_t pad = 0;

  static Background solid_color(Hsla c) { Background b; b.solid = c; return b; }
  static Background linear_gradient(float angle_degrees, ColorStop from, ColorStop to);
  bool is_transparent() const;
};

enum class AtlasTextureKind : uint32_t { monochrome = 0, polychrome = 1, subpixel = 2 };

struct AtlasTextureId {
  uint32_t index = 0;
  AtlasTextureKind kind = AtlasTextureKind::monochrome;
  friend constexpr bool operator==(const AtlasTextureId&, const AtlasTextureId&) = default;
  friend constexpr auto operator<=>(const AtlasTextureId&, const AtlasTextureId&) = default;
};

struct AtlasTile {
  AtlasTextureId texture_id;
  uint32_t tile_id = 0;
  uint32_t padding = 0;
  BoundsI bounds;  // texels; the requested size, not the allocator's rounded one
  friend constexpr bool operator==(const AtlasTile&, const AtlasTile&) = default;
};

struct TransformationMatrix {
  float rotation_scale[2][2] = {{1, 0}, {0, 1}};
  float translation[2] = {0, 0};
};

// ---- primitives -----------------------------------------------------------------------------------

struct Shadow {
  DrawOrder order = 0;
  float blur_radius = 0;
  ScaledBounds bounds;
  ScaledCorners corner_radii;
  ScaledBounds content_mask;
  Hsla color;
  ScaledBounds element_bounds;
  ScaledCorners element_corner_radii;
  uint32_t inset = 0;  // non-zero: inner shadow
  uint32_t pad = 0;
};

enum class BorderStyle : uint32_t { solid = 0, dashed = 1 };

struct Quad {
  DrawOrder order = 0;
  BorderStyle border_style = BorderStyle::solid;
  ScaledBounds bounds;
  ScaledBounds content_mask;
  Background background;
  Hsla border_color;
  ScaledCorners corner_radii;
  ScaledEdges border_widths;
};

struct Underline {
  DrawOrder order = 0;
  uint32_t pad = 0;
  ScaledBounds bounds;
  ScaledBounds content_mask;
  Hsla color;
  float thickness = 0;
  uint32_t wavy = 0;
};

struct MonochromeSprite {
  DrawOrder order = 0;
  uint32_t pad = 0;
  ScaledBounds bounds;
  ScaledBounds content_mask;
  Hsla color;
  AtlasTile tile;
  TransformationMatrix transformation;
};

// Same record as the monochrome sprite; the renderer draws it with ClearType blending.
struct SubpixelSprite {
  DrawOrder order = 0;
  uint32_t pad = 0;
  ScaledBounds bounds;
  ScaledBounds content_mask;
  Hsla color;
  AtlasTile tile;
  TransformationMatrix transformation;
};

struct PolychromeSprite {
  DrawOrder order = 0;
  uint32_t pad = 0;
  uint32_t grayscale = 0;
  float opacity = 1;
  ScaledBounds bounds;
  ScaledBounds content_mask;
  ScaledCorners corner_radii;
  AtlasTile tile;
};

struct PathVertex {
  PointF xy_position;  // device pixels
  PointF st_position;  // quadratic-curve coordinates
  ScaledBounds content_mask;
};

struct Path {
  DrawOrder order = 0;
  ScaledBounds bounds;
  ScaledBounds content_mask;
  Background color;
  std::vector<PathVertex> vertices;
};

// A platform surface (video, external texture); carried in the scene, not drawn by every renderer.
struct Surface {
  DrawOrder order = 0;
  ScaledBounds bounds;
  ScaledBounds content_mask;
  uint64_t image = 0;
};

// ---- byte layouts shared with the GPU ---------------------------------------------------------------

static_assert(sizeof(ScaledBounds) == 16 && offsetof(ScaledBounds, size) == 8);
static_assert(sizeof(Hsla) == 16 && offsetof(Hsla, a) == 12);
static_assert(sizeof(ScaledCorners) == 16 && sizeof(ScaledEdges) == 16);
static_assert(sizeof(ColorStop) == 20 && offsetof(ColorStop, percentage) == 16);
static_assert(sizeof(Background) == 72);
static_assert(offsetof(Background, color_space) == 4 && offsetof(Background, solid) == 8);
static_assert(offsetof(Background, gradient_angle_or_pattern_height) == 24);
static_assert(offsetof(Background, colors) == 28 && offsetof(Background, pad) == 68);
static_assert(sizeof(AtlasTile) == 32 && offsetof(AtlasTile, tile_id) == 8 && offsetof(AtlasTile, bounds) == 16);
static_assert(offsetof(AtlasTile, texture_id) == 0 && sizeof(AtlasTextureId) == 8);
static_assert(sizeof(TransformationMatrix) == 24 && offsetof(TransformationMatrix, translation) == 16);

static_assert(sizeof(Shadow) == 112);
static_assert(offsetof(Shadow, blur_radius) == 4 && offsetof(Shadow, bounds) == 8);
static_assert(offsetof(Shadow, corner_radii) == 24 && offsetof(Shadow, content_mask) == 40);
static_assert(offsetof(Shadow, color) == 56 && offsetof(Shadow, element_bounds) == 72);
static_assert(offsetof(Shadow, element_corner_radii) == 88 && offsetof(Shadow, inset) == 104);
static_assert(offsetof(Shadow, pad) == 108);

static_assert(sizeof(Quad) == 160);
static_assert(offsetof(Quad, border_style) == 4 && offsetof(Quad, bounds) == 8);
static_assert(offsetof(Quad, content_mask) == 24 && offsetof(Quad, background) == 40);
static_assert(offsetof(Quad, border_color) == 112 && offsetof(Quad, corner_radii) == 128);
static_assert(offsetof(Quad, border_widths) == 144);

static_assert(sizeof(Underline) == 64);
static_assert(offsetof(Underline, bounds) == 8 && offsetof(Underline, content_mask) == 24);
static_assert(offsetof(Underline, color) == 40 && offsetof(Underline, thickness) == 56);
static_assert(offsetof(Underline, wavy) == 60);

static_assert(sizeof(MonochromeSprite) == 112 && sizeof(SubpixelSprite) == 112);
static_assert(offsetof(MonochromeSprite, bounds) == 8 && offsetof(MonochromeSprite, content_mask) == 24);
static_assert(offsetof(MonochromeSprite, color) == 40 && offsetof(MonochromeSprite, tile) == 56);
static_assert(offsetof(MonochromeSprite, transformation) == 88);
static_assert(offsetof(SubpixelSprite, color) == 40 && offsetof(SubpixelSprite, tile) == 56);
static_assert(offsetof(SubpixelSprite, transformation) == 88);

static_assert(sizeof(PolychromeSprite) == 96);
static_assert(offsetof(PolychromeSprite, grayscale) == 8 && offsetof(PolychromeSprite, opacity) == 12);
static_assert(offsetof(PolychromeSprite, bounds) == 16 && offsetof(PolychromeSprite, content_mask) == 32);
static_assert(offsetof(PolychromeSprite, corner_radii) == 48 && offsetof(PolychromeSprite, tile) == 64);

static_assert(sizeof(PathVertex) == 32 && offsetof(PathVertex, st_position) == 8);
static_assert(offsetof(PathVertex, content_mask) == 16);

// ---- the scene ------------------------------------------------------------------------------------

enum class PrimitiveKind : uint8_t {
  shadow,
  quad,
  path,
  underline,
  monochrome_sprite,
  subpixel_sprite,
  polychrome_sprite,
  surface,
};

// [start, end) into the list of `kind`; sprites also name the atlas texture they sample.
struct PrimitiveBatch {
  PrimitiveKind kind;
  size_t start = 0;
  size_t end = 0;
  AtlasTextureId texture_id;
  friend bool operator==(const PrimitiveBatch&, const PrimitiveBatch&) = default;
};

class Scene {
 public:
  std::vector<Shadow> shadows;
  std::vector<Quad> quads;
  std::vector<Path> paths;
  std::vector<Underline> underlines;
  std::vector<MonochromeSprite> monochrome_sprites;
  std::vector<SubpixelSprite> subpixel_sprites;
  std::vector<PolychromeSprite> polychrome_sprites;
  std::vector<Surface> surfaces;

  void clear();

  // Each insert is drawn over everything painted before it that it overlaps: its draw order is one
  // above the highest order under its (clipped) bounds, so primitives that do not overlap can share
  // an order and a batch. Primitives whose content mask clips them away entirely are dropped.
  void insert(const Shadow& s);
  void insert(const Quad& q);
  void insert(Path p);
  void insert(const Underline& u);
  void insert(const MonochromeSprite& s);
  void insert(const SubpixelSprite& s);
  void insert(const PolychromeSprite& s);
  void insert(const Surface& s);

  // Sorts every list by draw order (sprites then by texture); call once painting is done.
  void finish();

  // Batches in draw order; a batch holds primitives of one kind (and one atlas texture) whose
  // draw orders lie below the next primitive of any other kind.
  std::vector<PrimitiveBatch> batches() const;

  // "quads ×12", "monochrome sprites ×40 (texture 0/monochrome)": for GPU debugger annotations.
  std::string describe(const PrimitiveBatch& batch) const;

  size_t primitive_count() const;
  // One above the highest order handed out so far.
  DrawOrder next_order() const { return next_order_; }

 private:
  // Drops a primitive its mask hides entirely; otherwise orders it by what it covers and files it.
  template <class P>
  void insert_clipped(const P& primitive, std::vector<P>& list);
  DrawOrder take_order(const ScaledBounds& drawn);

  DrawOrder next_order_ = 1;
  // Highest order per cell of a coarse grid over the frame (device pixels); overlap is judged by
  // cells, which only ever errs towards keeping two primitives apart.
  std::vector<DrawOrder> cells_;
  int32_t grid_columns_ = 0;
  int32_t grid_rows_ = 0;
};

inline constexpr int32_t scene_grid_cell = 32;
inline constexpr int32_t scene_grid_max_cells = 1024;  // per axis: 32768 device pixels

}  // namespace vexa
