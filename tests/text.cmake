# Vocabulary and polish logic; the polisher against a local HTTPS server.
sonavel_tests(text DEPS sonavel_text sonavel_test_https)

# The vocabulary window drawn with Tk (skipped without DISPLAY).
sonavel_tests(text_display DISPLAY DIRS text/display DEPS sonavel_text_tk)

# The whole program: an entry added in the vocabulary window corrects the next turn.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.vocabulary_window
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/vocabulary_window.sh
      $<TARGET_FILE:brimble-dictate> $<TARGET_FILE:fake_provider>)
  set_tests_properties(e2e.vocabulary_window PROPERTIES
    LABELS "text;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
endif()
