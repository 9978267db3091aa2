#pragma once
// X11 adapter of the clipboard and keystroke ports (Xlib + XTest), on a display connection
// of its own.
//
//  - The promise owns CLIPBOARD (with a server timestamp), and PRIMARY too when asked (what
//    PRIMARY held comes back with the next restore); it answers every reader; only a
//    text read from the X client of the focused window counts as the paste: clipboard
//    managers read every new owner within milliseconds and must never confirm a paste.
//  - Requests are served on the main thread: a watcher thread ("dictation-clipboard-events")
//    only waits for the connection to become readable and hands the work to the main loop.
//  - Data above the largest request goes out incrementally (INCR).
//  - On destruction a clipboard we still own is handed to the clipboard manager
//    (CLIPBOARD_MANAGER / SAVE_TARGETS), waiting at most HANDOFF_LIMIT_SECONDS.
//
// Threads: every call on the main thread, including destruction.
#include <cstddef>
#include <memory>

#include "insert/keystrokes.h"
#include "insert/pasteboard.h"
#include "runtime/main_loop.h"

namespace sonavel {

inline constexpr double HANDOFF_LIMIT_SECONDS = 0.5;

struct X11ClipboardOptions {
  const char* display_name = nullptr;    // DISPLAY when null
  std::size_t incr_threshold_bytes = 0;  // 0: the server's largest request
};

class X11Clipboard final : public Pasteboard, public Keystrokes {
 public:
  // Null when the display cannot be opened or has no XTEST.
  static std::shared_ptr<X11Clipboard> open(MainLoop& loop, X11ClipboardOptions options = {});
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  PasteboardSnapshot snapshot() override;
  void promise(const std::string& text, std::function<void()> provided, bool with_primary) override;
  void write_plain(const std::string& text) override;
  void restore(const PasteboardSnapshot& snapshot) override;

  bool modifiers_held() override;
  std::optional<std::string> focused_window_class() override;
  bool post_paste_key(PasteKey key) override;
  bool type_unicode(const std::string& text) override;

  struct Impl;

 private:
  explicit X11Clipboard(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace sonavel
