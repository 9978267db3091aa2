sonavel_tests(common DEPS sonavel_common)
