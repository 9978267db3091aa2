# Formatting, vocabulary, polish and destination logic; the polisher against a local HTTPS
# server.
sonavel_tests(text
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/https_test_server.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/support/tls_test_cert.cpp
  DEPS sonavel_text Boost::headers OpenSSL::SSL OpenSSL::Crypto)

# The X11 destination adapter against windows of its own; needs a display (skipped without).
sonavel_tests(text_display DISPLAY DIRS text/display DEPS sonavel_text X11::X11)
