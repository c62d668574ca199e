// Underlines and strikethroughs: straight lines fill their bounds; wavy ones follow a sine wave.
#include "common.hlsli"

struct Underline {
    uint order;
    uint pad;
    Bounds bounds;
    Bounds content_mask;
    Hsla color;
    float thickness;
    uint wavy;
};

StructuredBuffer<Underline> underlines : register(t1);

struct UnderlineVarying {
    nointerpolation uint underline_id : TEXCOORD0;
    float4 position : SV_Position;
    float4 color : COLOR0;
    float4 clip_distance : SV_ClipDistance0;
};

UnderlineVarying underline_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint underline_id = instance_id + batch_start_index;
    Underline underline = underlines[underline_id];
    float2 pixel = underline.bounds.origin + unit_vertex(vertex_id) * underline.bounds.size;
    UnderlineVarying o;
    o.underline_id = underline_id;
    o.position = to_device_position(pixel);
    o.color = hsla_to_rgba(underline.color);
    o.clip_distance = distance_from_clip_rect(pixel, underline.content_mask);
    return o;
}

float4 underline_fragment(UnderlineVarying input) : SV_Target {
    Underline underline = underlines[input.underline_id];
    if (underline.wavy == 0) {
        return input.color;
    }
    float thickness = underline.thickness;
    float height = underline.bounds.size.y;
    float2 st = (input.position.xy - underline.bounds.origin) / height - float2(0.0, 0.5);
    float frequency = 2.0 * PI * thickness / height;
    float amplitude = 0.8 * thickness / height;
    float x = st.x * frequency;
    float slope = amplitude * cos(x) * frequency;
    float wave_distance = (st.y - sin(x) * amplitude) / sqrt(1.0 + slope * slope);
    float sdf = abs(wave_distance * height) - thickness / 2.0;
    return float4(input.color.rgb, input.color.a * saturate(0.5 - sdf));
}
