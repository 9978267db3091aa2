sonavel_tests(polish LABELS display
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/https_test_server.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/support/tls_test_cert.cpp
  DEPS sonavel_text Boost::headers OpenSSL::SSL OpenSSL::Crypto X11::X11)
