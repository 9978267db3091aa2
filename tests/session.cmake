# The realtime session, its WebSocket client and the fake provider they are tested against.
sonavel_tests(session TSAN DIRS session session/websocket
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/memory_audio_input.cpp
  DEPS sonavel_session sonavel_test_provider)

# The PortAudio adapter against whatever devices this machine has.
sonavel_tests(session_portaudio DIRS session/portaudio
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/null_sink_server.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/full_leak_stacks.cpp
  DEPS sonavel_session_portaudio)

# Standalone fake provider for end-to-end runs of the whole program.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_executable(fake_provider ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_provider_main.cpp)
  target_link_libraries(fake_provider PRIVATE sonavel_test_provider)
  add_dependencies(session_tests fake_provider)
endif()
