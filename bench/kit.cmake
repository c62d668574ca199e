# A frame of a screen shaped like the till's main screen with 500 dish cards: render, layout and
# paint on the headless platform.
if(TARGET vexa_kit)
  add_executable(kit_bench ${CMAKE_CURRENT_LIST_DIR}/kit_main_screen.cpp)
  target_link_libraries(kit_bench PRIVATE vexa_kit deps::benchmark)
endif()
