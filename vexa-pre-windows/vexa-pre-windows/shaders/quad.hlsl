// Quads: rectangles with a background fill, rounded corners and solid or dashed borders.
#include "common.hlsli"

struct Quad {
    uint order;
    uint border_style;
    Bounds bounds;
    Bounds content_mask;
    Background background;
    Hsla border_color;
    Corners corner_radii;
    Edges border_widths;
};

StructuredBuffer<Quad> quads : register(t1);

struct QuadVarying {
    nointerpolation uint quad_id : TEXCOORD0;
    float4 position : SV_Position;
    nointerpolation float4 border_color : COLOR0;
    nointerpolation float4 background_solid : COLOR1;
    nointerpolation float4 background_color0 : COLOR2;
    nointerpolation float4 background_color1 : COLOR3;
    float4 clip_distance : SV_ClipDistance0;
};

QuadVarying quad_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint quad_id = instance_id + batch_start_index;
    Quad quad = quads[quad_id];
    float2 pixel = quad.bounds.origin + unit_vertex(vertex_id) * quad.bounds.size;
    QuadVarying o;
    o.quad_id = quad_id;
    o.position = to_device_position(pixel);
    o.border_color = hsla_to_rgba(quad.border_color);
    o.background_solid = hsla_to_rgba(quad.background.solid);
    gradient_stop_colors(quad.background, o.background_color0, o.background_color1);
    o.clip_distance = distance_from_clip_rect(pixel, quad.content_mask);
    return o;
}

// ---- dashes -----------------------------------------------------------------------------------------
// Positions along a border are measured in dash units of three border widths: a dash is two widths
// long, so two thirds of a unit.

// Polynomial arctangent: cheaper than atan2 and accurate to 1e-5 rad, plenty for dash placement.
float atan2_approx(float y, float x) {
    float ax = abs(x);
    float ay = abs(y);
    float largest = max(ax, ay);
    float z = largest > 0.0 ? min(ax, ay) / largest : 0.0;
    float z2 = z * z;
    float a = z * (0.999866 + z2 * (-0.3302995 + z2 * (0.180141 + z2 * (-0.085133 + z2 * 0.0208351))));
    if (ay > ax) {
        a = HALF_PI - a;
    }
    if (x < 0.0) {
        a = PI - a;
    }
    if (y < 0.0) {
        a = -a;
    }
    return a;
}

float in_units(float length, float unit) {
    return unit > 0.0 ? length / unit : 0.0;
}

// Coverage of the dash pattern at position t (units) along a run of length length (units). A run
// holds a whole number of periods so that dashes meet the run's ends.
float dash_pattern(float t, float length, float unit, bool allow_single_dash) {
    float period;
    if (length >= 1.0) {
        period = length / floor(length);
    } else if (allow_single_dash && length > 2.0 / 3.0) {
        period = length;
    } else {
        return 1.0;
    }
    float e = abs(period * signed_frac((t + period / 2.0 - 1.0 / 3.0) / period) - period / 2.0) - 1.0 / 3.0;
    return saturate(0.5 - e * unit);
}

float straight_dash_coverage(Quad quad, float2 pixel, float2 q) {
    Edges b = quad.border_widths;
    float unit;
    float t;
    float length;
    if (q.x < q.y) {
        unit = 3.0 * max(b.top, b.bottom);
        t = in_units(pixel.x - quad.bounds.origin.x, unit);
        length = in_units(quad.bounds.size.x, unit) - 2.0 / 3.0;
    } else {
        unit = 3.0 * max(b.left, b.right);
        t = in_units(pixel.y - quad.bounds.origin.y, unit);
        length = in_units(quad.bounds.size.y, unit) - 2.0 / 3.0;
    }
    if (unit <= 0.0) {
        return 1.0;
    }
    return dash_pattern(t, length, unit, true);
}

// On a rounded border the pattern runs clockwise once round the whole loop, starting where the top
// side leaves the top-left arc.
float rounded_dash_coverage(Quad quad, float2 pixel, float2 center_to_point, float2 q, float radius,
                            bool in_corner) {
    Edges b = quad.border_widths;
    Corners r = quad.corner_radii;
    float2 o = quad.bounds.origin;
    float w = quad.bounds.size.x;
    float h = quad.bounds.size.y;

    float unit_top = 3.0 * b.top;
    float unit_right = 3.0 * b.right;
    float unit_bottom = 3.0 * b.bottom;
    float unit_left = 3.0 * b.left;
    float unit_top_right = 3.0 * max(b.top, b.right);
    float unit_bottom_right = 3.0 * max(b.right, b.bottom);
    float unit_bottom_left = 3.0 * max(b.bottom, b.left);
    float unit_top_left = 3.0 * max(b.left, b.top);

    float top = in_units(w - r.top_left - r.top_right, unit_top);
    float top_right = in_units(r.top_right * HALF_PI, unit_top_right);
    float right = in_units(h - r.top_right - r.bottom_right, unit_right);
    float bottom_right = in_units(r.bottom_right * HALF_PI, unit_bottom_right);
    float bottom = in_units(w - r.bottom_right - r.bottom_left, unit_bottom);
    float bottom_left = in_units(r.bottom_left * HALF_PI, unit_bottom_left);
    float left = in_units(h - r.bottom_left - r.top_left, unit_left);
    float top_left = in_units(r.top_left * HALF_PI, unit_top_left);
    float length = top + top_right + right + bottom_right + bottom + bottom_left + left + top_left;

    float t;
    float unit;
    if (in_corner) {
        float2 arc = q + radius;  // outward offsets from the arc's centre
        float from_side = radius * atan2_approx(arc.y, arc.x);  // 0 on the left/right side
        float from_top_or_bottom = radius * HALF_PI - from_side;
        if (center_to_point.x >= 0.0 && center_to_point.y < 0.0) {
            unit = unit_top_right;
            t = top + in_units(from_top_or_bottom, unit);
        } else if (center_to_point.x >= 0.0) {
            unit = unit_bottom_right;
            t = top + top_right + right + in_units(from_side, unit);
        } else if (center_to_point.y >= 0.0) {
            unit = unit_bottom_left;
            t = top + top_right + right + bottom_right + bottom + in_units(from_top_or_bottom, unit);
        } else {
            unit = unit_top_left;
            t = length - top_left + in_units(from_side, unit);
        }
    } else if (q.x < q.y) {
        if (center_to_point.y < 0.0) {
            unit = unit_top;
            t = in_units(pixel.x - (o.x + r.top_left), unit);
        } else {
            unit = unit_bottom;
            t = top + top_right + right + bottom_right + in_units(o.x + w - r.bottom_right - pixel.x, unit);
        }
    } else {
        if (center_to_point.x >= 0.0) {
            unit = unit_right;
            t = top + top_right + in_units(pixel.y - (o.y + r.top_right), unit);
        } else {
            unit = unit_left;
            t = length - top_left - left + in_units(o.y + h - r.bottom_left - pixel.y, unit);
        }
    }
    if (unit <= 0.0) {
        return 1.0;
    }
    return dash_pattern(t, length, unit, false);
}

// ---- fill -------------------------------------------------------------------------------------------

float4 quad_fragment(QuadVarying input) : SV_Target {
    Quad quad = quads[input.quad_id];
    float2 pixel = input.position.xy;
    float4 fill = background_color(quad.background, pixel, quad.bounds, input.background_solid,
                                   input.background_color0, input.background_color1);

    Corners radii = quad.corner_radii;
    Edges widths = quad.border_widths;
    bool unrounded = radii.top_left == 0.0 && radii.top_right == 0.0 && radii.bottom_right == 0.0 &&
                     radii.bottom_left == 0.0;
    bool unbordered = widths.top == 0.0 && widths.right == 0.0 && widths.bottom == 0.0 && widths.left == 0.0;
    if (unrounded && unbordered) {
        // Edges come from rasterisation and the clip distances alone.
        return fill;
    }

    float2 half_size = quad.bounds.size / 2.0;
    float2 center_to_point = pixel - (quad.bounds.origin + half_size);
    float radius = pick_corner_radius(center_to_point, radii);
    float2 q = abs(center_to_point) - half_size;

    float border_x = center_to_point.x < 0.0 ? widths.left : widths.right;
    float border_y = center_to_point.y < 0.0 ? widths.top : widths.bottom;
    // A missing border still antialiases the edge: treat it as half a pixel inside.
    border_x = border_x == 0.0 ? -ANTIALIAS_THRESHOLD : border_x;
    border_y = border_y == 0.0 ? -ANTIALIAS_THRESHOLD : border_y;
    float2 inner = q + float2(border_x, border_y);
    bool in_corner = q.x + radius >= 0.0 && q.y + radius >= 0.0;

    if (inner.x < -ANTIALIAS_THRESHOLD && inner.y < -ANTIALIAS_THRESHOLD && !in_corner) {
        return fill;
    }

    float outer = rounded_box_sdf(q, radius);
    float inner_distance;
    if (!in_corner) {
        inner_distance = -max(inner.x, inner.y);
    } else if (inner.x > 0.0 || inner.y > 0.0) {
        inner_distance = -1.0;
    } else if (border_x == border_y) {
        inner_distance = -(outer + border_x);
    } else {
        float2 ellipse = max(radius - float2(border_x, border_y), 0.0);
        inner_distance = -0.5 * (ellipse.x + ellipse.y) * (length((q + radius) / ellipse) - 1.0);
    }

    if (max(outer, inner_distance) < ANTIALIAS_THRESHOLD) {
        float4 border = input.border_color;
        float beta = border.a;
        if (quad.border_style == VEXA_BORDER_STYLE_DASHED) {
            beta *= unrounded ? straight_dash_coverage(quad, pixel, q)
                              : rounded_dash_coverage(quad, pixel, center_to_point, q, radius, in_corner);
        }
        float alpha = fill.a * (1.0 - beta) + beta;
        // Both fully transparent: nothing to divide by, and nothing to blend.
        float3 rgb = alpha > 0.0 ? (border.rgb * beta + fill.rgb * fill.a * (1.0 - beta)) / alpha : fill.rgb;
        fill = lerp(fill, float4(rgb, alpha), saturate(ANTIALIAS_THRESHOLD - inner_distance));
    }
    return float4(fill.rgb, fill.a * saturate(ANTIALIAS_THRESHOLD - outer));
}
