include(GoogleTest)

# sonavel_library(<name> [DEPS targets...]): the subsystem's core, static library sonavel_<name>
# from the .cpp files of the calling folder itself. A core links no window system, toolkit or
# sound server (tests/build/ checks it); those belong to its adapters.
function(sonavel_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(sonavel_${name} STATIC ${srcs})
    target_include_directories(sonavel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sonavel_${name} PUBLIC ${A_DEPS})
  else()
    add_library(sonavel_${name} INTERFACE)
    target_include_directories(sonavel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sonavel_${name} INTERFACE ${A_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY SONAVEL_CORE_TARGETS sonavel_${name})
endfunction()

# sonavel_adapters(<folder>...): the adapter subfolders of the calling subsystem that this
# build's platform uses (SONAVEL_ADAPTERS, src/platform/adapters.cmake). Each declares itself
# and its link libraries in its own CMakeLists.txt; folders of other platforms are never read.
function(sonavel_adapters)
  foreach(folder IN LISTS ARGN)
    if(folder IN_LIST SONAVEL_ADAPTERS)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# sonavel_adapter([CORE] [DEPS targets...]), in src/<subsystem>/<folder>/CMakeLists.txt: static
# library sonavel_<subsystem>_<folder> from the folder's .cpp files (and .mm on Apple), linked
# to the subsystem's core and DEPS. CORE is for a portable library adapter whose default the
# core itself constructs (the WebSocket, HTTPS and property-list clients): its files join the
# core library instead, with DEPS as the core's.
function(sonavel_adapter)
  cmake_parse_arguments(A "CORE" "" "DEPS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  get_filename_component(subsystem ${parent} NAME)
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(APPLE)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.mm)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  if(A_CORE)
    target_sources(sonavel_${subsystem} PRIVATE ${srcs})
    target_link_libraries(sonavel_${subsystem} PUBLIC ${A_DEPS})
    return()
  endif()
  set(target sonavel_${subsystem}_${folder})
  add_library(${target} STATIC ${srcs})
  target_link_libraries(${target} PUBLIC sonavel_${subsystem} ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY SONAVEL_ADAPTER_TARGETS ${target})
endfunction()

# sonavel_tests(<name> [TSAN] [DISPLAY] [DIRS folders...] [LABELS l...] [SOURCES files...]
#               [DEPS targets...]):
# test executable <name>_tests from every .cpp in the tests/ folders DIRS (default
# tests/<name>/) plus SOURCES. TSAN adds it to the ThreadSanitizer run of `make test`; every
# suite is in the AddressSanitizer run (target asan_tests). DISPLAY marks tests that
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
  # A suite of an adapter this platform does not build.
  foreach(dep IN LISTS A_DEPS)
    if(dep MATCHES "^sonavel_" AND NOT TARGET ${dep})
      return()
    endif()
  endforeach()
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
  add_dependencies(asan_tests ${name}_tests)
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
