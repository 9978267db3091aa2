# The recovery panel's rows, countdown and bookkeeping over fake views and timers.
sonavel_tests(recovery DEPS sonavel_recovery)

# The panel's Tk window (skipped without DISPLAY).
sonavel_tests(recovery_display DISPLAY DIRS recovery/display DEPS sonavel_recovery)
