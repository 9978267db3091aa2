sonavel_bench(capsule SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/capsule_bench.cpp DEPS sonavel_overlay_cairo)
