sonavel_tests(tray DEPS sonavel_tray)

# The tray item on a private session bus, with a real watcher and gdbus as the host.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.tray_protocol
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/tray_protocol.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.tray_protocol PROPERTIES
    LABELS "tray;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
endif()
