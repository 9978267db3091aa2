# Pure capsule logic and the overlay core over fake surfaces (also under ThreadSanitizer).
sonavel_tests(overlay TSAN DEPS sonavel_overlay)

# The real Tk capsule (skipped without DISPLAY).
sonavel_tests(overlay_display DISPLAY DIRS overlay/display DEPS sonavel_overlay_tk)

# The Cairo rasteriser, headless.
sonavel_tests(overlay_cairo DIRS overlay/cairo DEPS sonavel_overlay_cairo)

# Shows one look and state of the real capsule for scripts/capsule-screenshots.sh.
if(TARGET sonavel_overlay_tk)
  add_executable(capsule_gallery ${CMAKE_CURRENT_SOURCE_DIR}/support/capsule_gallery.cpp)
  target_include_directories(capsule_gallery PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(capsule_gallery PRIVATE sonavel_overlay_tk)
endif()
