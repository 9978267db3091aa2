# The platform file this build assembles, against the real system.
sonavel_tests(platform DISPLAY SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/full_leak_stacks.cpp
  DEPS sonavel_platform)
