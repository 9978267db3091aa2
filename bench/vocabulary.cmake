sonavel_bench(vocabulary SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vocabulary_bench.cpp DEPS sonavel_text sonavel_text_tk)
