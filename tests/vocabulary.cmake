sonavel_tests(vocabulary DEPS sonavel_text)
