# The recovery panel's rows, countdown and bookkeeping over fake views and timers.
sonavel_tests(recovery DEPS sonavel_recovery)
