// Atlas sprites: monochrome glyphs and icons (alpha masks), subpixel (ClearType) glyphs through a
// dual-source blend, and polychrome images and colour glyphs.
#include "common.hlsli"

struct MonochromeSprite {
    uint order;
    uint pad;
    Bounds bounds;
    Bounds content_mask;
    Hsla color;
    AtlasTile tile;
    TransformationMatrix transformation;
};

struct PolychromeSprite {
    uint order;
    uint pad;
    uint grayscale;
    float opacity;
    Bounds bounds;
    Bounds content_mask;
    Corners corner_radii;
    AtlasTile tile;
};

StructuredBuffer<MonochromeSprite> mono_sprites : register(t1);
StructuredBuffer<PolychromeSprite> poly_sprites : register(t1);

float2 atlas_coords(AtlasTile tile, float2 unit) {
    float width;
    float height;
    t_sprite.GetDimensions(width, height);
    return (float2(tile.bounds.origin) + unit * float2(tile.bounds.size)) / float2(width, height);
}

// ---- monochrome and subpixel ------------------------------------------------------------------------

struct SpriteVarying {
    float4 position : SV_Position;
    float2 tile_position : POSITION0;
    nointerpolation float4 color : COLOR0;
    float4 clip_distance : SV_ClipDistance0;
};

SpriteVarying sprite_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    MonochromeSprite sprite = mono_sprites[instance_id + batch_start_index];
    float2 unit = unit_vertex(vertex_id);
    float2 p = sprite.bounds.origin + unit * sprite.bounds.size;
    float4 m = sprite.transformation.rotation_scale;
    float2 pixel = float2(m.x * p.x + m.y * p.y, m.z * p.x + m.w * p.y) + sprite.transformation.translation;
    SpriteVarying o;
    o.position = to_device_position(pixel);
    o.tile_position = atlas_coords(sprite.tile, unit);
    o.color = hsla_to_rgba(sprite.color);
    o.clip_distance = distance_from_clip_rect(pixel, sprite.content_mask);
    return o;
}

// Contrast and gamma correction of glyph coverage: dark text on light ground gains contrast, and the
// display gamma is compensated so stems keep their weight.
float apply_contrast(float coverage, float contrast) {
    return coverage * (contrast + 1.0) / (coverage * contrast + 1.0);
}

float apply_gamma(float coverage, float brightness) {
    return coverage +
           coverage * (1.0 - coverage) * ((gamma_ratios.x * brightness + gamma_ratios.y) * coverage +
                                          gamma_ratios.z * brightness + gamma_ratios.w);
}

float light_on_dark_contrast(float enhanced_contrast, float3 color) {
    float brightness = dot(color, float3(0.3, 0.59, 0.11));
    return enhanced_contrast * saturate((0.75 - brightness) * 4.0);
}

float4 monochrome_sprite_fragment(SpriteVarying input) : SV_Target {
    float coverage = t_sprite.Sample(s_sprite, input.tile_position).r;
    float brightness = dot(input.color.rgb, float3(0.3, 0.59, 0.11));
    float contrast = light_on_dark_contrast(grayscale_enhanced_contrast, input.color.rgb);
    float alpha = apply_gamma(apply_contrast(coverage, contrast), brightness);
    return float4(input.color.rgb, input.color.a * alpha);
}

struct SubpixelOutput {
    float4 foreground : SV_Target0;
    float4 blend_weights : SV_Target1;
};

SubpixelOutput subpixel_sprite_fragment(SpriteVarying input) {
    float3 coverage = t_sprite.Sample(s_sprite, input.tile_position).rgb;
    if (is_bgr != 0) {
        coverage = coverage.bgr;
    }
    float contrast = light_on_dark_contrast(subpixel_enhanced_contrast, input.color.rgb);
    float3 alpha;
    alpha.r = apply_gamma(apply_contrast(coverage.r, contrast), input.color.r);
    alpha.g = apply_gamma(apply_contrast(coverage.g, contrast), input.color.g);
    alpha.b = apply_gamma(apply_contrast(coverage.b, contrast), input.color.b);
    SubpixelOutput o;
    o.foreground = float4(input.color.rgb, 1.0);
    o.blend_weights = float4(alpha * input.color.a, 1.0);
    return o;
}

// ---- polychrome -------------------------------------------------------------------------------------

struct PolychromeVarying {
    nointerpolation uint sprite_id : TEXCOORD0;
    float4 position : SV_Position;
    float2 tile_position : POSITION0;
    float4 clip_distance : SV_ClipDistance0;
};

PolychromeVarying polychrome_sprite_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint sprite_id = instance_id + batch_start_index;
    PolychromeSprite sprite = poly_sprites[sprite_id];
    float2 unit = unit_vertex(vertex_id);
    float2 pixel = sprite.bounds.origin + unit * sprite.bounds.size;
    PolychromeVarying o;
    o.sprite_id = sprite_id;
    o.position = to_device_position(pixel);
    o.tile_position = atlas_coords(sprite.tile, unit);
    o.clip_distance = distance_from_clip_rect(pixel, sprite.content_mask);
    return o;
}

// The sample point kept within the centres of the tile's own edge texels: linear filtering near
// an edge would otherwise blend in the texels beside the tile (another image, or nothing), which
// shows as a thin seam of what lies behind along the image's edges.
float2 clamp_to_tile(AtlasTile tile, float2 position) {
    float width;
    float height;
    t_sprite.GetDimensions(width, height);
    float2 size = float2(width, height);
    float2 low = (float2(tile.bounds.origin) + 0.5) / size;
    float2 high = (float2(tile.bounds.origin + tile.bounds.size) - 0.5) / size;
    return clamp(position, low, high);
}

float4 polychrome_sprite_fragment(PolychromeVarying input) : SV_Target {
    PolychromeSprite sprite = poly_sprites[input.sprite_id];
    float coverage = rounded_rect_coverage(input.position.xy, sprite.bounds, sprite.corner_radii);
    float4 sample = t_sprite.Sample(s_sprite, clamp_to_tile(sprite.tile, input.tile_position));
    float alpha = coverage * sprite.opacity * sample.a;
    float3 rgb = sample.rgb;
    if (sprite.grayscale != 0) {
        rgb = dot(rgb, float3(0.2126, 0.7152, 0.0722));
    }
    return float4(rgb, alpha);
}
