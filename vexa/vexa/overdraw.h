// Overdraw: how many pixels a scene makes the GPU shade, and a way to shade fewer with the same
// picture. An opaque quad hides whatever was drawn under it; a primitive it hides entirely is
// dropped, and one it hides in part is clipped to the part that shows (split into bands around a
// large hidden middle where its shader is dear: shadows and quads); a quad whose fill has no alpha
// (an outline) is drawn only where its rim is, an inner shadow without blur (a highlight) only
// where its rectangle leaves its element, and a blurred shadow only as far out as its alpha can
// still move a stored byte. No pixel changes colour: every
// shader reads the primitive's own bounds, never its clip, so a narrower clip only leaves out
// pixels that the opaque quad overwrites anyway.
#pragma once

#include <cstddef>
#include <optional>

#include "vexa/color.h"
#include "vexa/geometry.h"
#include "vexa/scene.h"

namespace vexa {

// An opaque quad hides only what lies under its solid middle: the corners and the antialiased
// rim of a rounded or bordered quad, and one more pixel for rounding, are left out of it (for a
// rounded quad the middle is a cross: full width between the corners' arcs, full height between
// them). The same middle of an outline, or of a highlight's rectangle, blends to nothing.
inline constexpr float opaque_rim = 1;
// A primitive is split around a hidden part only when that part holds at least this many device
// pixels, and into at most this many pieces: more pieces cost more than they save.
inline constexpr float hidden_split_min_pixels = 1024;
inline constexpr size_t hidden_split_max_pieces = 8;
// A blurred shadow's alpha (times its colour's alpha) under this moves no byte of an 8-bit target:
// the blend changes a channel by less than 0.4 of a step (1 / 637.5), which rounds back to the byte
// it was, whether the target rounds the blended value to nearest (within the 0.6 of a step
// Direct3D allows) or rounds the alpha to a byte first (0, which leaves the pixel as it was).
inline constexpr double shadow_unseen_alpha = 1.0 / 640;
// A primitive drawing fewer pixels than this is drawn as it is: looking for what hides it costs
// more than shading it.
inline constexpr float trim_min_pixels = 1024;

// The pixels the rasteriser hands to the scene's shaders: each primitive's drawn rectangle (a
// blurred shadow's grown by its blur reach) within its clip, summed over every primitive.
double shaded_pixels(const Scene& scene);

// A backdrop's channel is cleared to only when it lies this far (in bytes) from the halfway point
// between two bytes, so that the clear and the shader round it alike.
inline constexpr float backdrop_rounding_margin = 1.0f / 64;

// Drops and clips what opaque quads drawn later hide, and the blank middles of outlines and
// highlights; call
// after `Scene::finish`. The lists stay in draw order.
void trim_hidden(Scene& scene);

// When the scene draws a plain opaque quad over the whole `target` (device pixels), takes out the
// last such quad and everything drawn before it, which it overwrites, and answers its colour: a
// renderer that clears the target to that colour writes the same bytes without shading a pixel.
// Call before `trim_hidden`.
std::optional<Rgba> take_backdrop(Scene& scene, SizeF target);

}  // namespace vexa
