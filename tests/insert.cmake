# The paster over fake clipboard and keystroke ports, and the X11 adapter's plain logic.
sonavel_tests(insert DIRS insert insert/x11 DEPS sonavel_insert)

# The real X11 clipboard against Tk windows and readers of its own; needs a display
# (skipped without).
sonavel_tests(insert_display DISPLAY DIRS insert/display DEPS sonavel_insert X11::X11)
