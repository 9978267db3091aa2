# First-run state, the credential check against the fake provider, and the journey over
# scripted cards.
sonavel_tests(setup TSAN DEPS sonavel_setup sonavel_test_provider)

