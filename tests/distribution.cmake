# Update rules, the feed, cache and downloads against a local HTTPS server, and the
# installer clean-up over fixtures.
sonavel_tests(distribution TSAN
  DEPS sonavel_distribution sonavel_test_https PkgConfig::PLIST)

# The whole program, packaged and offline, refusing a version below the cached minimum.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.required_update_offline
    COMMAND ${SONAVEL_OFFLINE} bash ${PROJECT_SOURCE_DIR}/tests/e2e/required_update_offline.sh
      $<TARGET_FILE:brimble-dictate> ${PROJECT_SOURCE_DIR})
  set_tests_properties(e2e.required_update_offline PROPERTIES
    LABELS "distribution;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
endif()

# The update cards drawn with Tk (skipped without DISPLAY).
sonavel_tests(distribution_display DISPLAY DIRS distribution/display
  DEPS sonavel_distribution sonavel_cards_tk)
