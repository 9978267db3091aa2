# Pure capsule logic and the overlay core over fake surfaces (also under ThreadSanitizer).
sonavel_tests(overlay TSAN DEPS sonavel_overlay)

# The real Tk capsule and Tk main loop (skipped without DISPLAY).
sonavel_tests(overlay_display DISPLAY DIR overlay/display DEPS sonavel_overlay)
