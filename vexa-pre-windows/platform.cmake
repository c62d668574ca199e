# The application, windows and input half of the Windows layer: the platform object and its message
# loop, the dispatcher, the vsync thread, Win32 helpers, the platform's image decoder, and the
# resources every program carries.

target_sources(vexa_windows PRIVATE
  vexa-pre-windows/util.cpp
  vexa-pre-windows/dispatcher.cpp
  vexa-pre-windows/image_decoder.cpp
  vexa-pre-windows/vsync.cpp
  vexa-pre-windows/platform.cpp
  vexa-pre-windows/clipboard.cpp
  vexa-pre-windows/drop_target.cpp
  vexa-pre-windows/direct_manipulation.cpp
  vexa-pre-windows/display.cpp
  vexa-pre-windows/system_settings.cpp
  vexa-pre-windows/window.cpp
  vexa-pre-windows/window_operations.cpp
  vexa-pre-windows/window_procedure.cpp
  vexa-pre-windows/mouse_input.cpp
  vexa-pre-windows/keyboard.cpp
  vexa-pre-windows/keyboard_layout.cpp
  vexa-pre-windows/ime.cpp
  vexa-pre-windows/frame.cpp
  vexa-pre-windows/accessibility.cpp)
target_link_libraries(vexa_windows PUBLIC vexa win32_support deps::fmt user32 ole32 oleaut32 uuid shell32 dwmapi winmm
  runtimeobject imm32 shcore bcrypt windowscodecs)

# The manifest (per-monitor-v2 DPI awareness, common controls 6) and icon 1, compiled once and put on
# the link line of every program that links the layer. The icon is checked in;
# vexa-pre-windows/resources/make_icon.py redraws it.
set(VEXA_RESOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/vexa-pre-windows/resources")
set(VEXA_RESOURCE_OBJECT "${CMAKE_CURRENT_BINARY_DIR}/vexa_windows_resources.o")
add_custom_command(
  OUTPUT "${VEXA_RESOURCE_OBJECT}"
  COMMAND "${CMAKE_RC_COMPILER}" -I "${VEXA_RESOURCE_DIR}" -i "${VEXA_RESOURCE_DIR}/resources.rc"
          -o "${VEXA_RESOURCE_OBJECT}"
  DEPENDS "${VEXA_RESOURCE_DIR}/resources.rc" "${VEXA_RESOURCE_DIR}/app.manifest" "${VEXA_RESOURCE_DIR}/app.ico"
  COMMENT "windres resources.rc"
  VERBATIM)
add_custom_target(vexa_windows_resources DEPENDS "${VEXA_RESOURCE_OBJECT}")
add_dependencies(vexa_windows vexa_windows_resources)
target_link_libraries(vexa_windows INTERFACE "${VEXA_RESOURCE_OBJECT}")

sorvane_add_test(windows_platform_tests MODULE windows-platform
  SOURCES tests/platform_image_test.cpp tests/platform_loop_test.cpp tests/platform_rules_test.cpp
  LIBS vexa_windows)

# Photos decoded on the system pool's threads, which are then left to end; the UI thread must still
# allocate at once. A program of its own: it ends itself when the UI thread does not answer, and no
# other test's pool work keeps the pool's threads alive.
sorvane_add_test(windows_pool_thread_tests MODULE windows-platform
  SOURCES tests/pool_thread_end_test.cpp
  LIBS vexa_windows vexa_image_files)

# Real windows on the test display. Windows of one program share focus, the cursor and the
# clipboard, so programs that touch them take the desktop lock and never run side by side.
sorvane_add_test(windows_window_tests MODULE windows-platform
  SOURCES tests/window_rules_test.cpp tests/window_lifecycle_test.cpp tests/window_pixels_test.cpp
          tests/graphics_support.cpp
  LIBS vexa_windows)
set_tests_properties(windows_window_tests PROPERTIES RESOURCE_LOCK desktop)

# Mouse, keyboard and touchpad input on real windows: they move the shared pointer and type into
# the focused window, so they take the desktop lock too.
sorvane_add_test(windows_input_tests MODULE windows-platform
  SOURCES tests/input_mouse_test.cpp tests/input_keyboard_test.cpp tests/input_ime_test.cpp
          tests/input_frame_test.cpp tests/input_touchpad_test.cpp tests/input_layout_test.cpp
  LIBS vexa_windows)
set_tests_properties(windows_input_tests PROPERTIES RESOURCE_LOCK desktop)

# The real clipboard of the test desktop: one program at a time may hold it. The kit's text input
# copies and pastes through it from a real window.
sorvane_add_test(windows_clipboard_tests MODULE windows-platform
  SOURCES tests/clipboard_test.cpp tests/kit_clipboard_test.cpp
  LIBS vexa_windows vexa_kit)
set_tests_properties(windows_clipboard_tests PROPERTIES RESOURCE_LOCK "desktop;clipboard")

# Drops on a real window's drop target, called as OLE calls it, and on a window of the layer.
sorvane_add_test(windows_drop_tests MODULE windows-platform
  SOURCES tests/drop_target_test.cpp
  LIBS vexa_windows)
set_tests_properties(windows_drop_tests PROPERTIES RESOURCE_LOCK desktop)

# The till program itself, started under Wine against the fake restaurant (the CTest fixture of
# tools/fake-restaurant writes its port; Wine maps the Linux root to drive Z:).
sorvane_add_test(windows_program_tests MODULE windows-platform
  SOURCES tests/window_program_test.cpp
  LIBS vexa_windows)
add_dependencies(windows_program_tests sorvane-pos fake_restaurant_host)
set_tests_properties(windows_program_tests PROPERTIES
  RESOURCE_LOCK desktop
  FIXTURES_REQUIRED fake_restaurant
  ENVIRONMENT "SORVANE_FAKE_RESTAURANT_PORT_FILE=Z:${CMAKE_BINARY_DIR}/fake-restaurant-host/run/port;SORVANE_POS_EXE=Z:$<TARGET_FILE:sorvane-pos>")


# The UI Automation adapter: providers over hand-built trees, then a real window reached by a UI
# Automation client from another thread (the window takes focus, so the desktop lock).
sorvane_add_test(windows_accessibility_tests MODULE windows-platform
  SOURCES tests/accessibility_provider_test.cpp tests/accessibility_window_test.cpp
  LIBS vexa_windows)
set_tests_properties(windows_accessibility_tests PROPERTIES RESOURCE_LOCK desktop)
