# The graphics half of the Windows layer: the Direct3D 11 device set, the per-window renderer with
# its eight pipelines and build-time compiled shaders, and the sprite atlas.

target_sources(vexa_windows PRIVATE
  vexa-pre-windows/atlas_allocator.cpp
  vexa-pre-windows/directx_atlas.cpp
  vexa-pre-windows/directx_devices.cpp
  vexa-pre-windows/directx_recovery.cpp
  vexa-pre-windows/directx_renderer.cpp)
target_link_libraries(vexa_windows PUBLIC vexa d3d11 dxgi dxguid dwrite deps::fmt)

# One program per entry point, embedded as shaders/<name>.h; every renderer file includes
# common.hlsli, which includes scene_constants.h (glyph_layer is the text system's and stands alone).
set(VEXA_SHADER_DIR "${CMAKE_CURRENT_SOURCE_DIR}/vexa-pre-windows/shaders")
set(VEXA_SHADER_PROGRAMS
  # file        entry                          profile  symbol
  shadow         shadow_vertex                  vs_4_1   shadow_vs
  shadow         shadow_fragment                ps_4_1   shadow_ps
  quad           quad_vertex                    vs_4_1   quad_vs
  quad           quad_fragment                  ps_4_1   quad_ps
  path           path_rasterization_vertex      vs_4_1   path_rasterization_vs
  path           path_rasterization_fragment    ps_4_1   path_rasterization_ps
  path           path_sprite_vertex             vs_4_1   path_sprite_vs
  path           path_sprite_fragment           ps_4_1   path_sprite_ps
  underline      underline_vertex               vs_4_1   underline_vs
  underline      underline_fragment             ps_4_1   underline_ps
  sprite         sprite_vertex                  vs_4_1   sprite_vs
  sprite         monochrome_sprite_fragment     ps_4_1   monochrome_sprite_ps
  sprite         subpixel_sprite_fragment       ps_4_1   subpixel_sprite_ps
  sprite         polychrome_sprite_vertex       vs_4_1   polychrome_sprite_vs
  sprite         polychrome_sprite_fragment     ps_4_1   polychrome_sprite_ps
  glyph_layer    glyph_layer_vertex             vs_4_1   glyph_layer_vs
  glyph_layer    glyph_layer_fragment           ps_4_1   glyph_layer_ps
)
list(LENGTH VEXA_SHADER_PROGRAMS shader_fields)
math(EXPR shader_last "${shader_fields} - 1")
foreach(i RANGE 0 ${shader_last} 4)
  math(EXPR i_entry "${i} + 1")
  math(EXPR i_profile "${i} + 2")
  math(EXPR i_name "${i} + 3")
  list(GET VEXA_SHADER_PROGRAMS ${i} shader_file)
  list(GET VEXA_SHADER_PROGRAMS ${i_entry} shader_entry)
  list(GET VEXA_SHADER_PROGRAMS ${i_profile} shader_profile)
  list(GET VEXA_SHADER_PROGRAMS ${i_name} shader_name)
  sorvane_compile_shader(vexa_windows HLSL "${VEXA_SHADER_DIR}/${shader_file}.hlsl"
    ENTRY ${shader_entry} PROFILE ${shader_profile} NAME ${shader_name}
    DEPENDS "${VEXA_SHADER_DIR}/common.hlsli" "${VEXA_SHADER_DIR}/scene_constants.h")
endforeach()

sorvane_add_test(windows_graphics_tests MODULE graphics
  SOURCES
    tests/graphics_atlas_test.cpp
    tests/graphics_devices_test.cpp
    tests/graphics_recovery_test.cpp
    tests/graphics_renderer_test.cpp
    tests/graphics_support.cpp
  LIBS vexa_windows)

# Stand-ins for the vendor driver libraries, beside the test program so it finds them by file name.
add_library(fake_nvapi64 SHARED tests/fakes/fake_nvapi.cpp)
add_library(fake_amd_ags_x64 SHARED tests/fakes/fake_amd_ags.cpp)
foreach(fake IN ITEMS fake_nvapi64 fake_amd_ags_x64)
  set_target_properties(${fake} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endforeach()
add_dependencies(windows_graphics_tests fake_nvapi64 fake_amd_ags_x64)
