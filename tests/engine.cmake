sonavel_tests(engine SOURCES ${PROJECT_SOURCE_DIR}/tests/support/fake_security.cpp DEPS sonavel_engine)
