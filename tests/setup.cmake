# Card layout, treatments, wrapping and the card session over a fake view.
sonavel_tests(setup DEPS sonavel_setup)

# Cards drawn with Tk (skipped without DISPLAY).
sonavel_tests(setup_display DISPLAY DIRS setup/display DEPS sonavel_setup)
