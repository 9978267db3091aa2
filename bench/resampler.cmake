sonavel_bench(resampler SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resampler_bench.cpp DEPS sonavel_session)
