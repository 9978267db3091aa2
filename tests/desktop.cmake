sonavel_tests(desktop TSAN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_security.cpp
  DEPS sonavel_desktop)
