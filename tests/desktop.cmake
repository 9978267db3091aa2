sonavel_tests(desktop TSAN DIRS desktop desktop/xdg
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_security.cpp DEPS sonavel_desktop_xdg)
# The Secret Service adapter against a private bus and a throw-away GNOME Keyring; one test
# also runs the program's `--check` there.
sonavel_tests(secret_service DIRS desktop/secret_service
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/private_keyring.cpp
  DEPS sonavel_desktop_secret_service)
if(TARGET secret_service_tests)
  add_dependencies(secret_service_tests brimble-dictate)
endif()
# Listen cues played through the audio library into a private PulseAudio null sink.
sonavel_tests(desktop_portaudio DIRS desktop/portaudio
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/null_sink_server.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/full_leak_stacks.cpp
  DEPS sonavel_desktop_portaudio)
