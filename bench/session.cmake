sonavel_bench(session SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/memory_audio_input.cpp DEPS sonavel_session sonavel_test_provider)
target_include_directories(session_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
