# The start-up pieces are compiled in directly, so these tests do not need the controller.
set(app_test_sources)
foreach(unit data_paths preferences instance_lock command_line launch startup
    sanitized_log_stream)
  list(APPEND app_test_sources ${PROJECT_SOURCE_DIR}/src/app/${unit}.cpp)
endforeach()
sonavel_tests(app SOURCES ${app_test_sources}
  DEPS sonavel_common sonavel_engine sonavel_menubar CLI11::CLI11)
if(TARGET app_tests)
  # Some tests run the real program.
  add_dependencies(app_tests brimble-dictate)
endif()
