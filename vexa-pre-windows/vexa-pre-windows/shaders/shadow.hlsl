// Box shadows: sharp, Gaussian-blurred (integrated in closed form along x, sampled along y) and inset.
#include "common.hlsli"

struct Shadow {
    uint order;
    float blur_radius;
    Bounds bounds;
    Corners corner_radii;
    Bounds content_mask;
    Hsla color;
    Bounds element_bounds;
    Corners element_corner_radii;
    uint inset;
    uint pad;
};

StructuredBuffer<Shadow> shadows : register(t1);

struct ShadowVarying {
    nointerpolation uint shadow_id : TEXCOORD0;
    float4 position : SV_Position;
    float4 color : COLOR0;
    float4 clip_distance : SV_ClipDistance0;
};

ShadowVarying shadow_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint shadow_id = instance_id + batch_start_index;
    Shadow shadow = shadows[shadow_id];
    Bounds bounds;
    if (shadow.inset != 0) {
        bounds = shadow.element_bounds;
    } else {
        float margin = 3.0 * shadow.blur_radius;
        bounds.origin = shadow.bounds.origin - margin;
        bounds.size = shadow.bounds.size + 2.0 * margin;
    }
    float2 pixel = bounds.origin + unit_vertex(vertex_id) * bounds.size;
    ShadowVarying o;
    o.shadow_id = shadow_id;
    o.position = to_device_position(pixel);
    o.color = hsla_to_rgba(shadow.color);
    o.clip_distance = distance_from_clip_rect(pixel, shadow.content_mask);
    return o;
}

// Abramowitz and Stegun's rational approximation, good to 5e-4.
float2 erf_approx(float2 x) {
    float2 s = sign(x);
    float2 a = abs(x);
    float2 r = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
    r *= r;
    return s - s / (r * r);
}

float blur_along_x(float x, float y, float sigma, float radius, float2 half_size) {
    float delta = min(half_size.y - radius - abs(y), 0.0);
    float curved = half_size.x - radius + sqrt(max(0.0, radius * radius - delta * delta));
    float2 integral = 0.5 + 0.5 * erf_approx((x + float2(-curved, curved)) * (0.7071068 / sigma));
    return integral.y - integral.x;
}

float4 shadow_fragment(ShadowVarying input) : SV_Target {
    Shadow shadow = shadows[input.shadow_id];
    float2 pixel = input.position.xy;
    float sigma = shadow.blur_radius;
    float alpha;
    if (sigma == 0.0) {
        alpha = rounded_rect_coverage(pixel, shadow.bounds, shadow.corner_radii);
    } else {
        float2 half_size = shadow.bounds.size / 2.0;
        float2 center_to_point = pixel - (shadow.bounds.origin + half_size);
        float radius = pick_corner_radius(center_to_point, shadow.corner_radii);
        float low = center_to_point.y - half_size.y;
        float high = center_to_point.y + half_size.y;
        float start = clamp(-3.0 * sigma, low, high);
        float end = clamp(3.0 * sigma, low, high);
        float step = (end - start) / 4.0;
        float y = start + step * 0.5;
        alpha = 0.0;
        [unroll] for (int i = 0; i < 4; i++) {
            float weight = exp(-(y * y) / (2.0 * sigma * sigma)) / (sigma * 2.506628);
            alpha += blur_along_x(center_to_point.x, center_to_point.y - y, sigma, radius, half_size) * weight * step;
            y += step;
        }
    }
    if (shadow.inset != 0) {
        alpha = (1.0 - alpha) * rounded_rect_coverage(pixel, shadow.element_bounds, shadow.element_corner_radii);
    }
    return float4(input.color.rgb, input.color.a * alpha);
}
