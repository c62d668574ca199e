# Runs fxc.exe under Wine for one entry point, then writes the bytecode as a C++ byte array.
# fxc reads options that start with "/", so every path it sees is a Windows path on drive Z:.
function(to_wine_path out path)
  string(REPLACE "/" "\\" p "${path}")
  set(${out} "Z:${p}" PARENT_SCOPE)
endfunction()

to_wine_path(w_hlsl "${HLSL}")
to_wine_path(w_cso "${CSO}")
get_filename_component(hlsl_dir "${HLSL}" DIRECTORY)
to_wine_path(w_inc "${hlsl_dir}")
# fxc shows no window: without a display it shares the set-up's Wine prefix with the other shader
# steps instead of copying one (scripts/lib/wineprefix.sh).
unset(ENV{DISPLAY})
execute_process(
  COMMAND "${WINE_EXEC}" "${FXC}" /nologo /O3 /Ges /T ${PROFILE} /E ${ENTRY} /I ${w_inc} /Fo ${w_cso} ${w_hlsl}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${CSO}")
  message(FATAL_ERROR "fxc failed on ${HLSL} (${ENTRY}, ${PROFILE}):\n${out}\n${err}")
endif()

file(READ "${CSO}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${HEADER}.tmp"
  "// Generated from ${HLSL} (${ENTRY}, ${PROFILE}) by fxc; do not edit.\n#pragma once\n\n"
  "inline constexpr unsigned char ${SYMBOL}[${size}] = {\n  ${bytes}\n};\n")
file(RENAME "${HEADER}.tmp" "${HEADER}")
