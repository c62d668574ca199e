// What every renderer shader shares: the constant buffers, the instance records (laid out byte for
// byte like vexa's scene records, which the renderer copies unchanged into structured buffers), the
// colour conversions, the background fills and the rounded-rectangle distance.
#ifndef VEXA_SHADERS_COMMON_HLSLI
#define VEXA_SHADERS_COMMON_HLSLI

#include "scene_constants.h"

static const float PI = 3.1415926;
static const float HALF_PI = 1.570796;
static const float ANTIALIAS_THRESHOLD = 0.5;


cbuffer GlobalParams : register(b0) {
    float4 gamma_ratios;
    float2 global_viewport_size;
    float grayscale_enhanced_contrast;
    float subpixel_enhanced_contrast;
    uint is_bgr;
    uint3 global_pad;
};

cbuffer BatchParams : register(b1) {
    uint batch_start_index;
    uint3 batch_pad;
};

Texture2D<float4> t_sprite : register(t0);
SamplerState s_sprite : register(s0);

// ---- records --------------------------------------------------------------------------------------
// Structured buffers pack tightly (4-byte fields, no 16-byte rows), so these mirror the C++ records.

struct Bounds {
    float2 origin;
    float2 size;
};

struct Hsla {
    float h;
    float s;
    float l;
    float a;
};

struct Corners {
    float top_left;
    float top_right;
    float bottom_right;
    float bottom_left;
};

struct Edges {
    float top;
    float right;
    float bottom;
    float left;
};

struct ColorStop {
    Hsla color;
    float percentage;
};

struct Background {
    uint tag;
    uint color_space;
    Hsla solid;
    float gradient_angle_or_pattern_height;
    ColorStop color0;
    ColorStop color1;
    uint pad;
};

struct AtlasTextureId {
    uint index;
    uint kind;
};

struct AtlasBounds {
    int2 origin;
    int2 size;
};

struct AtlasTile {
    AtlasTextureId texture_id;
    uint tile_id;
    uint padding;
    AtlasBounds bounds;
};

// The matrix is four floats in memory order (m0 m1 / m2 m3), not an HLSL float2x2, whose packing in a
// structured buffer would be column major.
struct TransformationMatrix {
    float4 rotation_scale;
    float2 translation;
};

// ---- placement ------------------------------------------------------------------------------------

float2 unit_vertex(uint vertex_id) {
    return float2(vertex_id & 1u, (vertex_id & 2u) >> 1u);
}

float4 to_device_position(float2 pixel) {
    return float4(pixel / global_viewport_size * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}

float4 distance_from_clip_rect(float2 pixel, Bounds mask) {
    return float4(pixel.x - mask.origin.x, mask.origin.x + mask.size.x - pixel.x,
                  pixel.y - mask.origin.y, mask.origin.y + mask.size.y - pixel.y);
}

// x - trunc(x): the fraction with the sign of x, unlike frac().
float signed_frac(float x) {
    return x - trunc(x);
}

// ---- colour -----------------------------------------------------------------------------------------

float4 hsla_to_rgba(Hsla hsla) {
    float h = hsla.h;
    float s = hsla.s;
    float l = hsla.l;
    float c = (1.0 - abs(2.0 * l - 1.0)) * s;
    float f = 2.0 * signed_frac(3.0 * h);
    float x = c * (1.0 - abs(f - 1.0));
    float m = l - c / 2.0;
    float3 rgb;
    if (h >= 0.0 && h < 1.0 / 6.0) {
        rgb = float3(c, x, 0.0);
    } else if (h >= 1.0 / 6.0 && h < 2.0 / 6.0) {
        rgb = float3(x, c, 0.0);
    } else if (h >= 2.0 / 6.0 && h < 3.0 / 6.0) {
        rgb = float3(0.0, c, x);
    } else if (h >= 3.0 / 6.0 && h < 4.0 / 6.0) {
        rgb = float3(0.0, x, c);
    } else if (h >= 4.0 / 6.0 && h < 5.0 / 6.0) {
        rgb = float3(x, 0.0, c);
    } else {
        rgb = float3(c, 0.0, x);
    }
    return float4(rgb + m, hsla.a);
}

float4 srgb_to_oklab(float4 color) {
    float3 c = pow(max(color.rgb, 0.0), 2.2);
    float l = 0.4122215 * c.r + 0.5363325 * c.g + 0.05144599 * c.b;
    float m = 0.2119035 * c.r + 0.6806995 * c.g + 0.107397 * c.b;
    float s = 0.08830246 * c.r + 0.2817189 * c.g + 0.6299787 * c.b;
    float3 lms = pow(max(float3(l, m, s), 0.0), 1.0 / 3.0);
    return float4(0.2104543 * lms.x + 0.7936178 * lms.y - 0.004072047 * lms.z,
                  1.977998 * lms.x - 2.428592 * lms.y + 0.4505937 * lms.z,
                  0.02590404 * lms.x + 0.7827718 * lms.y - 0.8086758 * lms.z, color.a);
}

float4 oklab_to_srgb(float4 lab) {
    float l_ = lab.x + 0.3963378 * lab.y + 0.2158038 * lab.z;
    float m_ = lab.x - 0.1055613 * lab.y - 0.06385417 * lab.z;
    float s_ = lab.x - 0.08948418 * lab.y - 1.291486 * lab.z;
    float3 lms = float3(l_ * l_ * l_, m_ * m_ * m_, s_ * s_ * s_);
    float3 rgb = float3(4.076742 * lms.x - 3.307712 * lms.y + 0.2309699 * lms.z,
                        -1.268438 * lms.x + 2.609757 * lms.y - 0.3413194 * lms.z,
                        -0.004196086 * lms.x - 0.7034186 * lms.y + 1.707615 * lms.z);
    return float4(pow(max(rgb, 0.0), 0.4545455), lab.a);
}

// The two gradient stop colours as the pixel shader interpolates them: in Oklab for Oklab gradients.
void gradient_stop_colors(Background background, out float4 color0, out float4 color1) {
    color0 = hsla_to_rgba(background.color0.color);
    color1 = hsla_to_rgba(background.color1.color);
    if (background.color_space == VEXA_COLOR_SPACE_OKLAB) {
        color0 = srgb_to_oklab(color0);
        color1 = srgb_to_oklab(color1);
    }
}

// ---- backgrounds ----------------------------------------------------------------------------------

// solid, color0 and color1 come converted from the vertex stage (the stops already in the
// gradient's colour space).
float4 background_color(Background background, float2 pixel, Bounds bounds, float4 solid, float4 color0,
                        float4 color1) {
    float4 color = solid;
    float v = background.gradient_angle_or_pattern_height;
    if (background.tag == VEXA_BACKGROUND_LINEAR_GRADIENT) {
        float w = bounds.size.x;
        float h = bounds.size.y;
        float angle = radians(360.0 * signed_frac(v / 360.0) - 90.0);
        float2 direction = float2(cos(angle), sin(angle));
        if (h < w) {
            direction.y *= h / w;
        } else {
            direction.x *= w / h;
        }
        float t = dot(pixel - (bounds.origin + bounds.size / 2.0), direction) / length(direction);
        float along = abs(direction.y) < abs(direction.x) ? (w / 2.0 + t) / w : (h / 2.0 + t) / h;
        float p0 = background.color0.percentage;
        float p1 = background.color1.percentage;
        float k = saturate((along - p0) / (p1 - p0));
        color = lerp(color0, color1, k);
        if (background.color_space == VEXA_COLOR_SPACE_OKLAB) {
            color = oklab_to_srgb(color);
        }
        // Dither against banding in slow gradients.
        float2 seed = pixel * 0.618034;
        float noise = frac(sin(dot(seed, float2(12.9898, 78.233))) * 43758.55) +
                      frac(sin(dot(seed, float2(39.346, 11.135))) * 24634.63) - 1.0;
        color.rgb += noise * 0.007843138;
        color.a += noise * 0.01176471;
    } else if (background.tag == VEXA_BACKGROUND_STRIPES) {
        float width_part = v * 5.98393e-8;
        float height = 257.0 * signed_frac(v / 65535.0) + width_part;
        float period = height * 0.7071068;
        float along = dot(pixel - bounds.origin, float2(0.7071068, 0.7071068));
        float m = period * signed_frac(along / period);
        float edge = min(period - m, m);
        float stripe = width_part / height * period;
        color.a *= saturate(0.5 - (edge - stripe / 2.0));
    } else if (background.tag == VEXA_BACKGROUND_CHECKERBOARD) {
        float2 cell = floor((pixel - bounds.origin) / v);
        float k = cell.x + cell.y;
        float coverage = k >= 0.0 ? saturate(2.0 * frac(k / 2.0)) : saturate(-2.0 * frac(-k / 2.0));
        color.a *= coverage;
    }
    return color;
}

// ---- rounded rectangles -----------------------------------------------------------------------------

// The radius of the corner whose quadrant holds `center_to_point`.
float pick_corner_radius(float2 center_to_point, Corners radii) {
    if (center_to_point.x < 0.0) {
        return center_to_point.y < 0.0 ? radii.top_left : radii.bottom_left;
    }
    return center_to_point.y < 0.0 ? radii.top_right : radii.bottom_right;
}

// q = |point - centre| - half size.
float rounded_box_sdf(float2 q, float radius) {
    if (radius == 0.0) {
        return max(q.x, q.y);
    }
    return length(max(q + radius, 0.0)) + min(max(q.x + radius, q.y + radius), 0.0) - radius;
}

float rounded_rect_coverage(float2 pixel, Bounds bounds, Corners radii) {
    float2 half_size = bounds.size / 2.0;
    float2 center_to_point = pixel - (bounds.origin + half_size);
    float radius = pick_corner_radius(center_to_point, radii);
    float2 q = abs(center_to_point) - half_size;
    return saturate(ANTIALIAS_THRESHOLD - rounded_box_sdf(q, radius));
}

#endif
