# Start-up, command line, data files and the reports.
sonavel_tests(app SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_security.cpp
  DEPS sonavel_app sonavel_test_provider)
if(TARGET app_tests)
  # Some tests run the real program.
  add_dependencies(app_tests brimble-dictate)
endif()

# The controller is compiled from its own sources so its tests do not wait on the rest of
# the application library.
sonavel_tests(controller TSAN DIRS app/controller
  SOURCES
    ${PROJECT_SOURCE_DIR}/src/app/dictation_app.cpp
    ${PROJECT_SOURCE_DIR}/src/app/dictation_app_lifecycle.cpp
    ${PROJECT_SOURCE_DIR}/src/app/dictation_app_vocabulary.cpp
    ${PROJECT_SOURCE_DIR}/src/app/idle_guard.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/fake_collaborators.cpp
  DEPS sonavel_common sonavel_runtime sonavel_session sonavel_destination sonavel_text sonavel_desktop
    sonavel_hotkey)

# The whole program against the fake provider, driven through the capsule under X.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.listen_from_capsule
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/listen_from_capsule.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.listen_from_capsule PROPERTIES
    LABELS "controller;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
  # Holding the hotkey dictates into a focused Tk entry through the clipboard.
  add_test(NAME e2e.insert_into_tk_entry
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/insert_into_tk_entry.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.insert_into_tk_entry PROPERTIES
    LABELS "insert;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
  # A focused button never reads: not inserted, offered by the panel, left on the clipboard.
  add_test(NAME e2e.insert_not_read_by_a_button
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/insert_into_tk_entry.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.insert_not_read_by_a_button PROPERTIES ENVIRONMENT WIDGET=button
    LABELS "insert;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
  # A Control+Alt chord hotkey released Control first: the paste waits for Alt.
  add_test(NAME e2e.insert_after_a_chord_hotkey
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/insert_into_tk_entry.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.insert_after_a_chord_hotkey PROPERTIES ENVIRONMENT CHORD=1
    LABELS "insert;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
  # The same under a small EWMH window manager (skipped when openbox is not installed).
  add_test(NAME e2e.insert_into_tk_entry_openbox
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/insert_into_tk_entry.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider> openbox)
  set_tests_properties(e2e.insert_into_tk_entry_openbox PROPERTIES
    LABELS "insert;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
endif()

# The X server going away under the running program (a private Xvfb of its own).
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.display_loss
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/display_loss.sh $<TARGET_FILE:brimble-dictate>)
  set_tests_properties(e2e.display_loss PROPERTIES
    LABELS "controller;e2e" SKIP_RETURN_CODE 77 TIMEOUT 120 RUN_SERIAL TRUE)
endif()

# First launch without a key: setup's cards, a refused and an accepted key, resuming after a
# quit, and the practice dictation that completes setup.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.first_run
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/first_run.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.first_run PROPERTIES
    LABELS "setup;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL TRUE)
endif()

# Setup complete but the key unreadable at launch: a locked keyring and the desktop's own
# unlock prompt, quitting at the locked-keyring card, and no key stored at all.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.key_after_setup
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/key_after_setup.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.key_after_setup PROPERTIES
    LABELS "setup;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL TRUE)
endif()

# Contextual polishing is told the text around the cursor of a GTK field, read over AT-SPI.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.contextual_polish_context
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/contextual_polish_context.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.contextual_polish_context PROPERTIES
    LABELS "controller;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
endif()
