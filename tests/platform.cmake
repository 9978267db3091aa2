# The platform file this build assembles, against the real system.
sonavel_tests(platform DEPS sonavel_platform)
