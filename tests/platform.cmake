# The platform file this build assembles, against the real system.
sonavel_tests(platform DISPLAY DEPS sonavel_platform)
