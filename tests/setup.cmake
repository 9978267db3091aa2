# First-run state, the credential check against the fake provider, and the journey over
# scripted cards.
sonavel_tests(setup TSAN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_provider.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/tls_test_cert.cpp
  DEPS sonavel_setup Boost::headers OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json)

