// The values of vexa's scene records that the shaders branch on, written once for both languages:
// every shader reads them through common.hlsli, and the renderer checks each one against the scene's
// C++ enumerations at compile time, so renumbering one side breaks the build instead of a fill.
// Plain #defines, the one form both compilers read.
#ifndef VEXA_SHADERS_SCENE_CONSTANTS_H
#define VEXA_SHADERS_SCENE_CONSTANTS_H

// Background::tag
#define VEXA_BACKGROUND_SOLID 0u
#define VEXA_BACKGROUND_LINEAR_GRADIENT 1u
#define VEXA_BACKGROUND_STRIPES 2u
#define VEXA_BACKGROUND_CHECKERBOARD 3u

// Background::color_space
#define VEXA_COLOR_SPACE_SRGB 0u
#define VEXA_COLOR_SPACE_OKLAB 1u

// Quad::border_style
#define VEXA_BORDER_STYLE_SOLID 0u
#define VEXA_BORDER_STYLE_DASHED 1u

#endif
