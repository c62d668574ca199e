# Reading a large bootstrap answer with the till's reader, beside nlohmann::json and simdjson's
# on-demand API over the same text (those two libraries are used here only).
find_package(nlohmann_json QUIET)
find_package(simdjson QUIET)
if(TARGET sorvane_api AND nlohmann_json_FOUND AND simdjson_FOUND)
  add_executable(api_bench ${CMAKE_CURRENT_LIST_DIR}/api_read_bootstrap.cpp)
  target_link_libraries(api_bench PRIVATE sorvane_api deps::benchmark nlohmann_json::nlohmann_json simdjson::simdjson)
else()
  message(STATUS "api_bench skipped: needs nlohmann-json3-dev and libsimdjson-dev")
endif()
