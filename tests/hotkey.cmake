sonavel_tests(hotkey TSAN SOURCES ${PROJECT_SOURCE_DIR}/tests/support/fake_clock.cpp
  DEPS sonavel_hotkey)

# The real X11 listener against the shared X server (skips without DISPLAY).
sonavel_tests(hotkey_display DISPLAY DIR hotkey/display DEPS sonavel_hotkey X11::X11)
