# The till's rules: money, order lines and the picker, open tickets, dish search, photo addresses,
# the settings file and photo cache, UUIDs, and the Unicode tables they fold and case text with.
# Included from src/CMakeLists.txt after the api library.

# The tables are generated from Debian's unicode-data on every build machine; the generator refuses
# any Unicode version but the one it is pinned to, so both builds fold and upper-case alike.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(SORVANE_UNICODE_DATA "/usr/share/unicode" CACHE PATH "The Unicode Character Database (Debian's unicode-data)")
set(rules_unicode_inc "${CMAKE_CURRENT_BINARY_DIR}/generated/unicode/unicode_tables.inc")
set(rules_unicode_inputs)
foreach(name IN ITEMS UnicodeData.txt SpecialCasing.txt PropList.txt DerivedCoreProperties.txt ReadMe.txt)
  if(NOT EXISTS "${SORVANE_UNICODE_DATA}/${name}")
    message(FATAL_ERROR "${SORVANE_UNICODE_DATA}/${name} is missing: install the unicode-data package")
  endif()
  list(APPEND rules_unicode_inputs "${SORVANE_UNICODE_DATA}/${name}")
endforeach()
add_custom_command(
  OUTPUT "${rules_unicode_inc}"
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/unicode/generate_tables.py"
          "${SORVANE_UNICODE_DATA}" "${rules_unicode_inc}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/unicode/generate_tables.py" ${rules_unicode_inputs}
  COMMENT "Unicode tables from ${SORVANE_UNICODE_DATA}"
  VERBATIM)

add_library(sorvane_rules STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/money.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/order_lines.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tickets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/search.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/photos.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/settings.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uuid.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/unicode/unicode.cpp
  "${rules_unicode_inc}")
target_include_directories(sorvane_rules
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
  PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated/unicode")
target_compile_features(sorvane_rules PUBLIC cxx_std_23)
target_link_libraries(sorvane_rules PUBLIC vexa sorvane_api deps::fmt)
if(WIN32)
  target_link_libraries(sorvane_rules PRIVATE win32_support bcrypt)
endif()

set(rules_test_dir ${CMAKE_SOURCE_DIR}/tests/rules)
sorvane_add_test(rules_tests MODULE rules
  SOURCES
    ${rules_test_dir}/money_test.cpp
    ${rules_test_dir}/order_lines_test.cpp
    ${rules_test_dir}/photos_test.cpp
    ${rules_test_dir}/search_test.cpp
    ${rules_test_dir}/settings_test.cpp
    ${rules_test_dir}/tickets_test.cpp
    ${rules_test_dir}/uuid_test.cpp
  LIBS sorvane_rules)
