// The build's shader step end to end: bytecode compiled by fxc at build time must be accepted by a
// real Direct3D 11 device.
#include <d3d11.h>
#include <gtest/gtest.h>

#include "shaders/shader_proof_ps.h"
#include "shaders/shader_proof_vs.h"
#include "win32/com_ptr.h"

namespace {

using win32::ComPtr;

TEST(ShaderStep, EmbeddedBytecodeIsDxbc) {
    // A compiled shader container opens with the four-byte tag "DXBC"; the size check runs first
    // so the four-byte view of the vertex array cannot read past a shorter array.
    ASSERT_GT(sizeof(shader_proof_vs), 4u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(shader_proof_vs), 4), "DXBC");
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(shader_proof_ps), 4), "DXBC");
}

TEST(ShaderStep, DeviceCreatesShadersFromEmbeddedBytecode) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                   levels, 3, D3D11_SDK_VERSION, device.put(), nullptr, context.put());
    // If the hardware device cannot be created, the WARP software device is tried with the same
    // flags and feature levels, so the test still runs on a machine without a usable GPU.
    if (FAILED(hr)) {
        hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 3,
                               D3D11_SDK_VERSION, device.put(), nullptr, context.put());
    }
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;

    ComPtr<ID3D11VertexShader> vs;
    ComPtr<ID3D11PixelShader> ps;
    EXPECT_TRUE(SUCCEEDED(device->CreateVertexShader(shader_proof_vs, sizeof(shader_proof_vs), nullptr, vs.put())));
    EXPECT_TRUE(SUCCEEDED(device->CreatePixelShader(shader_proof_ps, sizeof(shader_proof_ps), nullptr, ps.put())));
    // Besides the HRESULTs, the filled out-pointers show that both shader objects really exist.
    EXPECT_TRUE(vs);
    EXPECT_TRUE(ps);
}

}  // namespace
