# Pure capsule logic and the overlay core over fake surfaces (also under ThreadSanitizer).
sonavel_tests(overlay TSAN DEPS sonavel_overlay)

# The real Tk capsule (skipped without DISPLAY).
sonavel_tests(overlay_display DISPLAY DIRS overlay/display DEPS sonavel_overlay)
