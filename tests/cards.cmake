# Card layout, treatments, wrapping and the card session over a fake view (also under
# ThreadSanitizer).
sonavel_tests(cards TSAN DEPS sonavel_cards)

# Cards drawn with Tk (skipped without DISPLAY).
sonavel_tests(cards_display DISPLAY DIRS cards/display DEPS sonavel_cards_tk)
