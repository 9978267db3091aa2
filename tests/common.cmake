sonavel_tests(common TSAN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_clock.cpp
  DEPS sonavel_common)
