# The recovery panel's rows, countdown and bookkeeping over fake views and timers.
sonavel_tests(recovery DEPS sonavel_recovery)

# The panel's Tk window (skipped without DISPLAY).
sonavel_tests(recovery_display DISPLAY DIRS recovery/display DEPS sonavel_recovery_tk)

# The whole program: a turn that cannot be inserted opens the panel; Copy fills CLIPBOARD.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.recovery_panel
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/recovery_panel.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.recovery_panel PROPERTIES
    LABELS "recovery;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
endif()
