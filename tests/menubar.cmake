sonavel_tests(menubar TSAN DEPS sonavel_menubar)
