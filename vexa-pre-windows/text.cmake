# The text half of the Windows layer: the layer's common COM object shape and the DirectWrite text
# system (font lookup, glyph metrics and rasterising, line layout). Its two glyph-layer shaders are
# in graphics.cmake's program table with the renderer's.

target_sources(vexa_windows PRIVATE
  vexa-pre-windows/com_object.cpp
  vexa-pre-windows/direct_write.cpp
  vexa-pre-windows/direct_write_glyphs.cpp
  vexa-pre-windows/direct_write_layout.cpp)

sorvane_add_test(windows_text_tests MODULE text
  SOURCES
    tests/text_com_object_test.cpp
    tests/text_direct_write_test.cpp
    tests/graphics_support.cpp
  LIBS vexa_windows)

# The test fonts (made by tests/fonts/make_fonts.py, checked in) embedded as byte arrays
# `test_font_<name>` in the generated header test_fonts.h; reconfiguring picks up a changed file.
set(text_test_fonts colour shapes shadow)
set(text_test_fonts_header "${CMAKE_CURRENT_BINARY_DIR}/generated/test_fonts.h")
set(text_test_fonts_content "// Generated from vexa-pre-windows/tests/fonts/*.ttf; do not edit.\n#pragma once\n")
foreach(font IN LISTS text_test_fonts)
  set(font_file "${CMAKE_CURRENT_SOURCE_DIR}/tests/fonts/${font}.ttf")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${font_file}")
  file(READ "${font_file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text_test_fonts_content "\ninline constexpr unsigned char test_font_${font}[] = {${bytes}};\n")
endforeach()
file(CONFIGURE OUTPUT "${text_test_fonts_header}" CONTENT "${text_test_fonts_content}" @ONLY)
target_include_directories(windows_text_tests PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
