# Destination context, categories and the reader over a fake window system.
sonavel_tests(destination DEPS sonavel_destination)

# The X11 destination adapter against windows of its own; needs a display (skipped without).
sonavel_tests(destination_display DISPLAY DIRS destination/display DEPS sonavel_destination_x11)
