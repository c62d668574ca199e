// Exercises what the real shaders lean on (structured buffers of structs, calls to our own functions,
// vertex and instance ids, loops) so a compiler that cannot build them fails here first.

struct ProofInstance {
    float4 bounds;  // origin.xy, size.zw in pixels
    float4 color;
};

cbuffer GlobalParams : register(b0) {
    float2 viewport_size;
    uint2 pad;
};

StructuredBuffer<ProofInstance> instances : register(t1);

struct ProofVarying {
    float4 position : SV_Position;
    float4 color : COLOR;
};

float4 to_device_position(float2 pixel) {
    float2 ndc = pixel / viewport_size * float2(2.0, -2.0) + float2(-1.0, 1.0);
    return float4(ndc, 0.0, 1.0);
}

ProofVarying proof_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    ProofInstance inst = instances[instance_id];
    float2 unit = float2(vertex_id & 1u, vertex_id >> 1u);
    ProofVarying o;
    o.position = to_device_position(inst.bounds.xy + unit * inst.bounds.zw);
    o.color = inst.color;
    return o;
}

float4 proof_fragment(ProofVarying v) : SV_Target {
    float3 c = v.color.rgb;
    [loop] for (uint i = 0; i < 3; i++) {
        c = saturate(c * 1.0);
    }
    return float4(c, v.color.a);
}
