# Pure capsule logic and the overlay core over fake surfaces (also under ThreadSanitizer).
sonavel_tests(overlay TSAN DEPS sonavel_overlay)

# The real Tk capsule and Tk main loop; they need an X display (skipped without one).
file(GLOB overlay_display_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/overlay/display/*.cpp)
if(overlay_display_srcs AND NOT SONAVEL_SANITIZE STREQUAL "thread")
  add_executable(overlay_display_tests ${overlay_display_srcs})
  target_include_directories(overlay_display_tests PRIVATE ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(overlay_display_tests PRIVATE sonavel_overlay GTest::gmock
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(overlay_display_tests PRIVATE
    SONAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SONAVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(overlay_display_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS display TIMEOUT 120)
endif()
