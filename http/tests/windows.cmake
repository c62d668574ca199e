# The Windows build's HTTP tests: the agent over WinHTTP and the session's main road, under Wine,
# against a fake-restaurant process that the CTest fixture of tools/fake-restaurant starts.
sorvane_add_test(windows_http_tests MODULE http
  SOURCES tests/url_test.cpp tests/cookie_jar_test.cpp tests/windows_main_road_test.cpp
          tests/windows_transport_test.cpp
  LIBS sorvane_http sorvane_api ws2_32)
# The fixture writes the port where tools/fake-restaurant's host-side build keeps its state; Wine
# maps the Linux root to drive Z:.
set_tests_properties(windows_http_tests PROPERTIES
  FIXTURES_REQUIRED fake_restaurant
  ENVIRONMENT "SORVANE_FAKE_RESTAURANT_PORT_FILE=Z:${CMAKE_BINARY_DIR}/fake-restaurant-host/run/port")
