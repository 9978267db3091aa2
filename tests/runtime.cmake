sonavel_tests(runtime TSAN DEPS sonavel_runtime)

# One contract suite against the plain loop and the Tk loop (the Tk half needs DISPLAY).
sonavel_tests(runtime_display DISPLAY DIRS runtime/display DEPS sonavel_runtime_tk)
