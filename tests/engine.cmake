sonavel_tests(engine DEPS sonavel_engine)
