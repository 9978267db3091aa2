sonavel_tests(hotkey TSAN SOURCES ${PROJECT_SOURCE_DIR}/tests/support/fake_clock.cpp
  DEPS sonavel_hotkey)

# The real X11 listener against the shared X server (needs DISPLAY; skips without). It hears
# every key on that server and types keys itself, so it runs alone.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  file(GLOB hotkey_display_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/hotkey/display/*.cpp)
  add_executable(hotkey_display_tests ${hotkey_display_srcs})
  target_include_directories(hotkey_display_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(hotkey_display_tests PRIVATE sonavel_hotkey X11::X11 GTest::gmock GTest::gtest_main
    Threads::Threads)
  gtest_discover_tests(hotkey_display_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "hotkey,display" TIMEOUT 120 RUN_SERIAL TRUE)
endif()
