# The realtime session, its WebSocket client and the fake provider they are tested against.
set(SONAVEL_FAKE_PROVIDER_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_provider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/tls_test_cert.cpp)

sonavel_tests(session TSAN DIRS session session/websocket
  SOURCES ${SONAVEL_FAKE_PROVIDER_SOURCES}
    ${CMAKE_CURRENT_SOURCE_DIR}/support/memory_audio_input.cpp
  DEPS sonavel_session Boost::headers OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json)

# The PortAudio adapter against whatever devices this machine has.
sonavel_tests(session_portaudio DIRS session/portaudio
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/null_sink_server.cpp DEPS sonavel_session)

# Standalone fake provider for end-to-end runs of the whole program.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_executable(fake_provider ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_provider_main.cpp
    ${SONAVEL_FAKE_PROVIDER_SOURCES})
  target_include_directories(fake_provider PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(fake_provider PRIVATE Boost::headers OpenSSL::SSL OpenSSL::Crypto
    nlohmann_json::nlohmann_json Threads::Threads)
  add_dependencies(session_tests fake_provider)
endif()
