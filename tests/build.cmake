# No subsystem core links a window system, toolkit or sound server: only adapters do.
if(NOT SONAVEL_SANITIZE STREQUAL "thread")
  set(interfaces "")
  set(archives "")
  foreach(target IN LISTS SONAVEL_CORE_TARGETS SONAVEL_ADAPTER_TARGETS)
    string(APPEND interfaces "${target}=$<TARGET_PROPERTY:${target},INTERFACE_LINK_LIBRARIES>\n")
  endforeach()
  foreach(target IN LISTS SONAVEL_CORE_TARGETS)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives $<TARGET_FILE:${target}>)
    endif()
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/link-interfaces.txt CONTENT "${interfaces}")
  add_test(NAME build.cores_link_no_platform_library
    COMMAND ${CMAKE_COMMAND} -DINTERFACES=${PROJECT_BINARY_DIR}/link-interfaces.txt
      "-DCORES=${SONAVEL_CORE_TARGETS}" "-DLIBRARIES=${archives}" -DNM=${CMAKE_NM}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/build/check_core_links.cmake)
  set_tests_properties(build.cores_link_no_platform_library PROPERTIES LABELS build)
endif()
