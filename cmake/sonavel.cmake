include(GoogleTest)

# sonavel_library(<name> [ADAPTERS folders...] [DEPS targets...]): static library
# sonavel_<name> from the .cpp files of the calling folder itself, plus those of each adapter
# subfolder named in ADAPTERS that the chosen platform builds (SONAVEL_ADAPTERS). Adapter
# folders of other platforms are never compiled.
function(sonavel_library name)
  cmake_parse_arguments(A "" "" "ADAPTERS;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(adapter IN LISTS A_ADAPTERS)
    if(adapter IN_LIST SONAVEL_ADAPTERS)
      file(GLOB adapter_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${adapter}/*.cpp)
      list(APPEND srcs ${adapter_srcs})
    endif()
  endforeach()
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

# sonavel_tests(<name> [TSAN] [DISPLAY] [DIRS folders...] [LABELS l...] [SOURCES files...]
#               [DEPS targets...]):
# test executable <name>_tests from every .cpp in the tests/ folders DIRS (default
# tests/<name>/) plus SOURCES. TSAN adds it to the ThreadSanitizer run of `make test`. DISPLAY marks tests that
# use the shared X server: they carry the label "display" and run one at a time, since they
# type keys and move windows on it.
function(sonavel_tests name)
  cmake_parse_arguments(A "TSAN;DISPLAY" "" "DIRS;LABELS;SOURCES;DEPS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS ${name})
  endif()
  # The ThreadSanitizer build holds only the suites that opt in.
  if(SONAVEL_SANITIZE STREQUAL "thread" AND NOT A_TSAN)
    return()
  endif()
  set(srcs)
  foreach(dir IN LISTS A_DIRS)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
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
