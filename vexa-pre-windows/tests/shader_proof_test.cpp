// The build's shader step end to end: bytecode compiled by fxc at build time must be accepted by a
// real Direct3D 11 device.
#include <d3d11.h>
#include <gtest/gtest.h>

#include "shaders/shader_proof_ps.h"
#include "shaders/shader_proof_vs.h"

namespace {

template <class T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

TEST(ShaderStep, EmbeddedBytecodeIsDxbc) {
    ASSERT_GT(sizeof(shader_proof_vs), 4u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(shader_proof_vs), 4), "DXBC");
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(shader_proof_ps), 4), "DXBC");
}

TEST(ShaderStep, DeviceCreatesShadersFromEmbeddedBytecode) {
    Released<ID3D11Device> device;
    Released<ID3D11DeviceContext> context;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                   levels, 3, D3D11_SDK_VERSION, &device.p, nullptr, &context.p);
    if (FAILED(hr)) {
        hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 3,
                               D3D11_SDK_VERSION, &device.p, nullptr, &context.p);
    }
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;

    Released<ID3D11VertexShader> vs;
    Released<ID3D11PixelShader> ps;
    EXPECT_TRUE(SUCCEEDED(device.p->CreateVertexShader(shader_proof_vs, sizeof(shader_proof_vs), nullptr, &vs.p)));
    EXPECT_TRUE(SUCCEEDED(device.p->CreatePixelShader(shader_proof_ps, sizeof(shader_proof_ps), nullptr, &ps.p)));
    EXPECT_NE(vs.p, nullptr);
    EXPECT_NE(ps.p, nullptr);
}

}  // namespace
