sonavel_tests(desktop TSAN DIRS desktop desktop/xdg
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_security.cpp DEPS sonavel_desktop)

# Listen cues played through the audio library into a private PulseAudio null sink.
sonavel_tests(desktop_portaudio DIRS desktop/portaudio
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/null_sink_server.cpp DEPS sonavel_desktop)
