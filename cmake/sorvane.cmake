# Build helpers shared by every module: dependency targets that look the same on both builds, warning
# and sanitizer flags, one function per test program, and the shader step (HLSL → DXBC → header).

# ---- dependencies ---------------------------------------------------------------------------------

# The checkout's root, also for the builds that start from a subfolder (the fake restaurant's).
get_filename_component(SORVANE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Where scripts/setup put the NuGet and npm packages: the scripts name the folder in the environment
# (SORVANE_DEPS) and the build must look where they filled, so the environment wins over an earlier
# configure's choice; a build configured by hand without it finds set-up's default.
if(DEFINED ENV{SORVANE_DEPS})
  set(SORVANE_DEPS "$ENV{SORVANE_DEPS}" CACHE PATH "Where scripts/setup puts the NuGet and npm packages" FORCE)
else()
  set(SORVANE_DEPS "$ENV{HOME}/.cache/sorvane" CACHE PATH "Where scripts/setup puts the NuGet and npm packages")
endif()

# Header-only packages live in /usr/include, which the cross compiler must not search wholesale (it
# would pick up glibc's headers); the Windows build gets a copy of just their folders instead.
function(_sorvane_header_dir out)
  if(WIN32)
    set(dir "${CMAKE_BINARY_DIR}/host-headers")
    foreach(name IN LISTS ARGN)
      file(COPY "/usr/include/${name}" DESTINATION "${dir}")
    endforeach()
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

macro(sorvane_find_dependencies)
  find_package(Threads REQUIRED)
  _sorvane_header_dir(SORVANE_HOST_HEADERS fmt stb)

  # {fmt}'s headers from the package; its implementation compiled once here rather than in every
  # file that formats (header-only, it was most of a cold build's compiler time).
  add_library(deps_fmt STATIC "${SORVANE_ROOT}/deps/fmt.cpp")
  if(SORVANE_HOST_HEADERS)
    target_include_directories(deps_fmt SYSTEM PUBLIC "${SORVANE_HOST_HEADERS}")
  endif()
  add_library(deps::fmt ALIAS deps_fmt)

  add_library(deps_stb INTERFACE)
  if(SORVANE_HOST_HEADERS)
    target_include_directories(deps_stb SYSTEM INTERFACE "${SORVANE_HOST_HEADERS}/stb")
  else()
    target_include_directories(deps_stb SYSTEM INTERFACE /usr/include/stb)
  endif()
  add_library(deps::stb ALIAS deps_stb)

  find_package(ZLIB REQUIRED)
  add_library(deps::zlib ALIAS ZLIB::ZLIB)

  if(WIN32)
    # GoogleTest has no MinGW package here: build it from Debian's sources.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
    add_library(deps_gtest INTERFACE)
    target_link_libraries(deps_gtest INTERFACE gtest_main gmock)
  else()
    find_package(GTest REQUIRED)
    find_package(CURL REQUIRED)
    find_package(benchmark REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
    add_library(deps::curl ALIAS CURL::libcurl)
    add_library(deps::webp ALIAS PkgConfig::WEBP)
    add_library(deps::benchmark ALIAS benchmark::benchmark)
    # Debian's cpp-httplib is a compiled library (with OpenSSL, zlib and Brotli): its defines must match.
    pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    add_library(deps_httplib INTERFACE)
    target_link_libraries(deps_httplib INTERFACE PkgConfig::CPP_HTTPLIB Threads::Threads)
    add_library(deps::httplib ALIAS deps_httplib)
    add_library(deps_gtest INTERFACE)
    target_link_libraries(deps_gtest INTERFACE GTest::gtest_main GTest::gmock)
  endif()
  add_library(deps::gtest ALIAS deps_gtest)
endmacro()

# ---- flags ----------------------------------------------------------------------------------------

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# g++ 12's flow analysis reports libstdc++'s own inlined code as faulty: std::optional payloads and
# shared_ptr counts "may be used uninitialized", and memcpy/memmove in std::string and std::vector
# "overflow" or "overlap" by sizes near 2^63 on paths that cannot run (known g++ 12 false
# positives). Silenced by name so that any other warning stands out.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized -Wno-restrict -Wno-stringop-overflow)
endif()
if(SORVANE_SANITIZE)
  # g++ leaves float-to-integer casts out of "undefined": a coordinate from a file cast out of
  # range is checked only when asked for by name.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
if(SORVANE_FUZZ)
  # Coverage for libFuzzer in every module, so a target's engine sees into the code it drives.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12's std::stable_sort calls its own deprecated get_temporary_buffer, which clang
  # reports in every file that sorts.
  add_compile_options(-Wno-deprecated-declarations)
endif()
if(WIN32)
  # One self-contained executable: no libstdc++/libgcc/winpthread DLLs beside it.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)
  # The Windows and COM headers together outgrow g++'s default column tracking, which then turns
  # -Wmisleading-indentation off with a note for the rest of the file; keep the check on instead.
  add_compile_options(-flarge-source-files)
endif()
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

if(WIN32)
  set(SORVANE_BUILD_LABEL windows)
else()
  set(SORVANE_BUILD_LABEL host)
endif()

# ---- tests ----------------------------------------------------------------------------------------

# sorvane_add_test(<name> MODULE <label> SOURCES <files...> [LIBS <targets...>])
# One GoogleTest program per module; one CTest entry per program, labelled with its build and module.
# Its name is also the program's name, so scripts/test can pair CTest's verdict with the GoogleTest
# report the program writes.
function(sorvane_add_test name)
  cmake_parse_arguments(T "" "MODULE;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} deps::gtest)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${SORVANE_BUILD_LABEL};${T_MODULE};${T_LABELS}"
    TIMEOUT ${T_TIMEOUT})
endfunction()

# ---- embedded icons -------------------------------------------------------------------------------

# sorvane_embed_icons(<target> HEADER <header> NAMESPACE <ns> TYPE <type> FUNCTION <fn>
#                     ENTRIES <key=lucide-name...>)
# Embeds Lucide SVG files from the npm package as constant data in <target>: the generated source
# defines `std::span<const <type>> <ns>::<fn>()` over {key, svg} entries in the order given; <header>
# declares both.
function(sorvane_embed_icons target)
  cmake_parse_arguments(E "" "HEADER;NAMESPACE;TYPE;FUNCTION" "ENTRIES" ${ARGN})
  set(icon_dir "${SORVANE_DEPS}/npm/node_modules/lucide-static/icons")
  set(files "")
  foreach(pair IN LISTS E_ENTRIES)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 1 file)
    list(APPEND files "${icon_dir}/${file}.svg")
  endforeach()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_icons.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DICON_DIR=${icon_dir}" "-DENTRIES=${E_ENTRIES}" "-DHEADER=${E_HEADER}"
            "-DNAMESPACE=${E_NAMESPACE}" "-DTYPE=${E_TYPE}" "-DFUNCTION=${E_FUNCTION}" "-DOUTPUT=${output}"
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_icons.cmake"
    DEPENDS ${files} "${CMAKE_SOURCE_DIR}/cmake/embed_icons.cmake"
    COMMENT "Embedding the icons of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()

# ---- shaders --------------------------------------------------------------------------------------

# sorvane_compile_shader(<target> HLSL <file> ENTRY <fn> PROFILE <vs_4_1|ps_4_1> NAME <symbol>)
# Compiles one entry point with the Windows SDK's own fxc.exe under Wine (Wine's built-in compiler
# cannot build structured buffers or function calls) and embeds the bytecode as
# `inline constexpr unsigned char <symbol>[]` in the generated header shaders/<symbol>.h, which the
# target can include.
function(sorvane_compile_shader target)
  cmake_parse_arguments(S "" "HLSL;ENTRY;PROFILE;NAME" "DEPENDS" ${ARGN})
  # The package version is the one tools/windows-sdk/windows-sdk.csproj pins.
  set(SORVANE_FXC "${SORVANE_DEPS}/nuget/microsoft.windows.sdk.cpp/10.0.26100.9169/c/bin/10.0.26100.0/x64/fxc.exe")
  if(NOT EXISTS "${SORVANE_FXC}")
    message(FATAL_ERROR "${SORVANE_FXC} is missing: run scripts/setup")
  endif()
  get_filename_component(hlsl "${S_HLSL}" ABSOLUTE)
  set(gen "${CMAKE_BINARY_DIR}/generated/shaders")
  set(cso "${gen}/${S_NAME}.cso")
  set(header "${gen}/${S_NAME}.h")
  add_custom_command(
    OUTPUT "${header}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${gen}"
    COMMAND "${CMAKE_COMMAND}" -DFXC=${SORVANE_FXC} -DHLSL=${hlsl} -DENTRY=${S_ENTRY}
            -DPROFILE=${S_PROFILE} -DCSO=${cso} -DHEADER=${header} -DSYMBOL=${S_NAME}
            -DWINE_EXEC=${CMAKE_SOURCE_DIR}/scripts/wine-exec
            -P "${CMAKE_SOURCE_DIR}/cmake/compile_shader.cmake"
    DEPENDS "${hlsl}" ${S_DEPENDS} "${CMAKE_SOURCE_DIR}/cmake/compile_shader.cmake"
    COMMENT "fxc ${S_PROFILE} ${S_ENTRY} → ${S_NAME}.h"
    VERBATIM)
  target_sources(${target} PRIVATE "${header}")
  target_include_directories(${target} PUBLIC "${CMAKE_BINARY_DIR}/generated")
endfunction()
