# The desktop services of the Windows layer: credentials, application identity and power requests,
# shell open, reveal and restart, native dialogs, notifications and the jump list. Adds its sources
# to `vexa_windows` and builds their test program with the small helper program it launches.

target_sources(vexa_windows PRIVATE
  vexa-pre-windows/credentials.cpp
  vexa-pre-windows/app_identity.cpp
  vexa-pre-windows/shell.cpp
  vexa-pre-windows/dialog.cpp
  vexa-pre-windows/file_dialogs.cpp
  vexa-pre-windows/prompt.cpp
  vexa-pre-windows/notifications.cpp
  vexa-pre-windows/destination_list.cpp
  vexa-pre-windows/platform_services.cpp)
target_link_libraries(vexa_windows PUBLIC advapi32 kernel32 comctl32 shell32 shlwapi ole32 uuid propsys runtimeobject)

# Stands in for the programs the shell starts (a URL handler, a file's program, PowerShell): it
# writes its command line and the restart variables to the file that SORVANE_RECORD_FILE names.
add_executable(services_recorder tests/services_recorder.cpp)
target_link_libraries(services_recorder PRIVATE win32_support)

sorvane_add_test(windows_services_tests MODULE windows-services
  SOURCES tests/services_credentials_test.cpp tests/services_identity_test.cpp tests/services_shell_test.cpp
    tests/services_dialog_test.cpp tests/services_notifications_test.cpp tests/services_platform_test.cpp
  LIBS vexa_windows)
add_dependencies(windows_services_tests services_recorder)
# Dialogs and Explorer windows take the focus: never side by side with the other window tests.
set_tests_properties(windows_services_tests PROPERTIES RESOURCE_LOCK desktop)
