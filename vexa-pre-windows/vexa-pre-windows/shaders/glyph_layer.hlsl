// One colour layer of a colour glyph, composited in premultiplied form into the glyph's target: the
// layer's coverage with the text system's grayscale contrast and gamma correction, times its
// colour. The quad covers the viewport, which the text system sets to the layer's box.
// Stands alone: it is the text system's, not the renderer's, and binds nothing of common.hlsli.

cbuffer GlyphLayerTextureParams : register(b0) {
    int2 bounds_origin;
    int2 bounds_size;
    float4 run_color;
    float4 gamma_ratios;
    float grayscale_enhanced_contrast;
    float3 layer_pad;
};

Texture2D<float> t_layer : register(t0);
SamplerState s_layer : register(s0);

struct LayerVarying {
    float4 position : SV_Position;
    float2 texture_coordinate : TEXCOORD0;
};

// Vertices 0…3 make a strip over twice the viewport, so the viewport gets coordinates 0…1.
LayerVarying glyph_layer_vertex(uint vertex_id : SV_VertexID) {
    float u = (float)((vertex_id << 1u) & 2u);
    float v = (float)(vertex_id & 2u);
    LayerVarying o;
    o.texture_coordinate = float2(u, v);
    o.position = float4(2.0 * u - 1.0, 1.0 - 2.0 * v, 0.0, 1.0);
    return o;
}

float4 glyph_layer_fragment(LayerVarying input) : SV_Target {
    float coverage = t_layer.Sample(s_layer, input.texture_coordinate);
    float3 color = run_color.rgb;
    float brightness = dot(color, float3(0.3, 0.59, 0.11));
    float contrast = grayscale_enhanced_contrast * saturate((0.75 - brightness) * 4.0);
    float a1 = coverage * (contrast + 1.0) / (coverage * contrast + 1.0);
    float g = (gamma_ratios.x * brightness + gamma_ratios.y) * a1 + (gamma_ratios.z * brightness + gamma_ratios.w);
    float a2 = a1 + a1 * (1.0 - a1) * g;
    float alpha = a2 * run_color.a;
    return float4(color * alpha, alpha);
}
