# Update rules, the feed, cache and downloads against a local HTTPS server, and the
# installer clean-up over fixtures.
sonavel_tests(distribution TSAN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/https_test_server.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/support/tls_test_cert.cpp
  DEPS sonavel_distribution Boost::headers OpenSSL::SSL OpenSSL::Crypto PkgConfig::PLIST)

# The whole program, packaged and offline, refusing a version below the cached minimum.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_test(NAME e2e.required_update_offline
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/required_update_offline.sh
      $<TARGET_FILE:brimble-dictate> ${PROJECT_SOURCE_DIR})
  set_tests_properties(e2e.required_update_offline PROPERTIES
    LABELS "distribution;display;e2e" SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE)
endif()

# The update cards drawn with Tk (skipped without DISPLAY).
sonavel_tests(distribution_display DISPLAY DIRS distribution/display DEPS sonavel_distribution)
