# The paster over fake clipboard and keystroke ports, and the X11 adapter's plain logic.
sonavel_tests(insert DIRS insert insert/x11 DEPS sonavel_insert)

# The real X11 clipboard against Tk windows and readers of its own; needs a display
# (skipped without).
sonavel_tests(insert_display DISPLAY DIRS insert/display DEPS sonavel_insert X11::X11)

# The AT-SPI adapter against a GTK 3 window on a private D-Bus session and accessibility
# bus; needs a display, dbus-daemon and python3-gi (skipped without).
sonavel_tests(insert_atspi_display DISPLAY DIRS insert/atspi_display
  DEPS sonavel_insert nlohmann_json::nlohmann_json)
