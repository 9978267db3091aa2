# The controller is compiled from its own sources so its tests do not wait on the rest of
# the application library.
sonavel_tests(controller TSAN
  SOURCES
    ${PROJECT_SOURCE_DIR}/src/app/dictation_app.cpp
    ${PROJECT_SOURCE_DIR}/src/app/dictation_app_lifecycle.cpp
    ${PROJECT_SOURCE_DIR}/src/app/lifecycle.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/fake_collaborators.cpp
  DEPS sonavel_common sonavel_menubar sonavel_engine sonavel_text)
