# The gesture machine, the chord, the X11 key names and the Quartz route over fake ports.
sonavel_tests(hotkey TSAN DIRS hotkey hotkey/x11
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_clock.cpp DEPS sonavel_hotkey_x11)

# The real X11 listener against the shared X server (skips without DISPLAY).
sonavel_tests(hotkey_display DISPLAY DIRS hotkey/display DEPS sonavel_hotkey_x11)
