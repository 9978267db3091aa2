# Card layout, treatments, wrapping and the card session over a fake view.
sonavel_tests(setup DEPS sonavel_setup)
