# The paster over fake clipboard and keystroke ports, and the X11 adapter's plain logic.
sonavel_tests(insert DIRS insert insert/x11 DEPS sonavel_insert_x11)

# The real X11 clipboard against Tk windows and readers of its own; needs a display
# (skipped without).
sonavel_tests(insert_display DISPLAY DIRS insert/display DEPS sonavel_insert_x11)

# The AT-SPI adapter against a GTK 3 window on a private D-Bus session and accessibility
# bus; needs a display, dbus-daemon and python3-gi (skipped without).
sonavel_tests(insert_atspi_display DISPLAY DIRS insert/atspi_display
  DEPS sonavel_insert_atspi sonavel_destination nlohmann_json::nlohmann_json)

# The whole program dictating into that GTK window: AT-SPI for the entry, the text view and a
# selection with the clipboard untouched; the clipboard for the password and a field that
# drops the write.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.insert_into_gtk_fields
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/insert_into_gtk_fields.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.insert_into_gtk_fields PROPERTIES
    LABELS "insert;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
endif()

# The whole program dictating into real applications: three terminals, gvim, Emacs and a GTK
# editor, each read back exactly, with both selections given back.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.insert_into_x11_apps
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/insert_into_x11_apps.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.insert_into_x11_apps PROPERTIES
    LABELS "insert;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
endif()
