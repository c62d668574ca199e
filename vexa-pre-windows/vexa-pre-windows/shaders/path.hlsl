// Vector paths in two passes: triangles (with quadratic curves in s/t coordinates) rasterised into a
// 4x multisampled texture, then resolved and drawn onto the frame as sprites.
#include "common.hlsli"

struct PathRasterizationSprite {
    float2 xy_position;
    float2 st_position;
    Background color;
    Bounds bounds;
};

struct PathSprite {
    Bounds bounds;
};

StructuredBuffer<PathRasterizationSprite> path_rasterization_sprites : register(t1);
StructuredBuffer<PathSprite> path_sprites : register(t1);

struct PathRasterizationVarying {
    float4 position : SV_Position;
    float2 st_position : TEXCOORD0;
    nointerpolation uint vertex_id : TEXCOORD1;
    float4 clip_distance : SV_ClipDistance0;
};

PathRasterizationVarying path_rasterization_vertex(uint vertex_id : SV_VertexID) {
    PathRasterizationSprite v = path_rasterization_sprites[vertex_id];
    PathRasterizationVarying o;
    o.position = to_device_position(v.xy_position);
    o.st_position = v.st_position;
    o.vertex_id = vertex_id;
    o.clip_distance = distance_from_clip_rect(v.xy_position, v.bounds);
    return o;
}

float4 path_rasterization_fragment(PathRasterizationVarying input) : SV_Target {
    float2 st = input.st_position;
    float2 dx = ddx(st);
    float2 dy = ddy(st);
    float coverage = 1.0;
    // Only curve triangles vary s across the triangle; in solid triangles s is constant and the
    // curve's distance has no gradient to divide by.
    if (dx.x != 0.0 || dy.x != 0.0) {
        float2 gradient = float2(2.0 * st.x * dx.x - dx.y, 2.0 * st.x * dy.x - dy.y);
        float f = st.x * st.x - st.y;
        float gradient_length = length(gradient);
        coverage = gradient_length > 0.0 ? saturate(0.5 - f / gradient_length) : (f <= 0.0 ? 1.0 : 0.0);
    }
    PathRasterizationSprite v = path_rasterization_sprites[input.vertex_id];
    float4 color0;
    float4 color1;
    gradient_stop_colors(v.color, color0, color1);
    float4 color = background_color(v.color, input.position.xy, v.bounds, hsla_to_rgba(v.color.solid), color0,
                                    color1);
    float alpha = color.a * coverage;
    return float4(color.rgb * alpha, alpha);
}

struct PathSpriteVarying {
    float4 position : SV_Position;
    float2 texture_coords : TEXCOORD0;
};

PathSpriteVarying path_sprite_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    PathSprite sprite = path_sprites[instance_id];
    float2 pixel = sprite.bounds.origin + unit_vertex(vertex_id) * sprite.bounds.size;
    PathSpriteVarying o;
    o.position = to_device_position(pixel);
    o.texture_coords = pixel / global_viewport_size;
    return o;
}

float4 path_sprite_fragment(PathSpriteVarying input) : SV_Target {
    return t_sprite.Sample(s_sprite, input.texture_coords);
}
