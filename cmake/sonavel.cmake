include(GoogleTest)

# sonavel_library(<name> [DEPS targets...]): static library sonavel_<name> from every
# .cpp below the calling folder (adapter subfolders included).
function(sonavel_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(sonavel_${name} STATIC ${srcs})
    target_include_directories(sonavel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sonavel_${name} PUBLIC ${A_DEPS})
  else()
    add_library(sonavel_${name} INTERFACE)
    target_include_directories(sonavel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sonavel_${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# sonavel_tests(<name> [TSAN] [DISPLAY] [DIR folder] [LABELS l...] [SOURCES files...]
#               [DEPS targets...]):
# test executable <name>_tests from every .cpp in tests/<DIR> (default tests/<name>/) plus
# SOURCES. TSAN adds it to the ThreadSanitizer run of `make test`. DISPLAY marks tests that
# use the shared X server: they carry the label "display" and run one at a time, since they
# type keys and move windows on it.
function(sonavel_tests name)
  cmake_parse_arguments(A "TSAN;DISPLAY" "DIR" "LABELS;SOURCES;DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${name})
  endif()
  # The ThreadSanitizer build holds only the suites that opt in.
  if(SONAVEL_SANITIZE STREQUAL "thread" AND NOT A_TSAN)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${A_DIR}/*.cpp)
  add_executable(${name}_tests ${srcs} ${A_SOURCES})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name}_tests PRIVATE
    SONAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SONAVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(A_TSAN)
    add_dependencies(tsan_tests ${name}_tests)
  endif()
  # One label string ("a,b"): a list would be split into property names on its way
  # through test discovery; `ctest -L b` still matches it.
  set(labels ${name} ${A_LABELS})
  set(serial FALSE)
  if(A_DISPLAY)
    list(APPEND labels display)
    set(serial TRUE)
  endif()
  string(REPLACE ";" "," labels "${labels}")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT 120 RUN_SERIAL ${serial})
endfunction()

# sonavel_bench(<name> SOURCES files... DEPS targets...): Google Benchmark binary <name>_bench.
function(sonavel_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_bench ${A_SOURCES})
  target_link_libraries(${name}_bench PRIVATE ${A_DEPS} benchmark::benchmark_main)
  add_dependencies(benchmarks ${name}_bench)
endfunction()
