# The check report is linked on its own so these tests need none of the application shell.
sonavel_tests(engine
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/fake_security.cpp
          ${PROJECT_SOURCE_DIR}/src/app/check_report.cpp
  DEPS sonavel_engine PkgConfig::TK X11::X11 X11::Xi)
