/*
 * Listens for global key presses on X11 from a thread with its own display connection, and has two
 * stand-alone helpers that open a short-lived connection. The thread selects raw key events on the
 * root window, grabs the hotkey's chords, then sleeps in poll until the server or the wake-up pipe
 * has something. Keycodes become names through a table that is rebuilt, along with the grabs, at
 * each keymap change. Owners call start, then wait, then check created; stop wakes the thread,
 * joins it and closes the pipe.
 */
#include "hotkey/x11/x11_keyboard_listener.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "common/threads.h"
#include "runtime/display_loss.h"
#include "runtime/x11/x11_display_loss.h"
#include "runtime/x11/x11_error_trap.h"

namespace sonavel {
namespace {

// XF86XK_Fn: XF86keysym.h builds it from a macro it undefines again at its end.
constexpr KeySym kXF86Fn = 0x10081000 + 0x1D0;
// The physical F13 key on most X keymaps.
constexpr KeySym kXF86Tools = 0x1008FF81;

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display != nullptr) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// An empty name becomes null, for which Xlib takes the display from the DISPLAY environment
// variable. The result is null when the connection cannot be opened, and callers must test for
// that.
DisplayPtr open_display(const std::string& name) {
  DisplayPtr display(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
  survive_display_loss(display.get(), "hotkey listener");
  return display;
}

// Level-0 keysyms of every keycode, reloaded when the keyboard mapping changes.
class KeyNames {
 public:
  void load(Display* display) {
    XDisplayKeycodes(display, &min_code_, &max_code_);
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code_),
                                       max_code_ - min_code_ + 1, &per_code);
    // Filled with empty names before the keysyms are checked, so a failed request leaves no stale
    // names from the previous keymap.
    names_.assign(static_cast<std::size_t>(max_code_ - min_code_ + 1), std::string());
    if (syms == nullptr) return;
    for (int code = min_code_; code <= max_code_; ++code) {
      // The server returns per_code keysyms for each keycode in a row, and the first is the
      // unshifted one. With min_code_ 8 and per_code 7, keycode 10 reads index (10 - 8) * 7 = 14.
      // NoSymbol ends up as an empty name.
      KeySym sym = per_code > 0 ? syms[(code - min_code_) * per_code] : NoSymbol;
      names_[static_cast<std::size_t>(code - min_code_)] = key_name_for_keysym(sym);
    }
    XFree(syms);
  }
  std::string name(int code) const {
    if (code < min_code_ || code > max_code_) return {};
    return names_[static_cast<std::size_t>(code - min_code_)];
  }
  // Several keycodes can carry one name: Return and keypad Enter are both "enter", so a grab must
  // cover both.
  std::vector<KeyCode> codes(const std::string& wanted) const {
    std::vector<KeyCode> found;
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == wanted)
        found.push_back(static_cast<KeyCode>(min_code_ + static_cast<int>(i)));
    return found;
  }
  std::set<std::string> all() const {
    std::set<std::string> out(names_.begin(), names_.end());
    out.erase(std::string());
    return out;
  }

 private:
  int min_code_ = 0;
  // Below min_code_, so before the first load the range is empty and name answers "" for any code.
  int max_code_ = -1;
  std::vector<std::string> names_;
};

// The hotkey's last key, grabbed on the root window with its modifiers, so that neither it
// nor its auto-repeats reach the focused application: once as it is, and with Caps Lock and
// Num Lock, which would otherwise make it a different grab.
class HotkeyGrab {
 public:
  // Why a grab failed, or "" when every chord that can be grabbed is.
  std::string take(Display* display, const KeyNames& names,
                   const std::vector<std::set<std::string>>& chords) {
    // The old grabs go first, by the keycodes they were made with, since after a keymap change the
    // same key name may sit on other codes.
    release(display);
    static const std::map<std::string, unsigned int> kModifiers = {
        {"ctrl", ControlMask}, {"shift", ShiftMask}, {"option", Mod1Mask}, {"cmd", Mod4Mask}};
    std::string refused;
    // XGrabKey returns no useful status: a refusal comes back as an X error, so the trap is asked
    // after each single grab to know which one failed.
    X11ErrorTrap errors(display);
    for (const auto& chord : chords) {
      unsigned int mask = 0;
      std::vector<std::string> keys;
      for (const std::string& key : chord) {
        auto modifier = kModifiers.find(key);
        if (modifier != kModifiers.end())
          mask |= modifier->second;
        else
          keys.push_back(key);
      }
      // Modifiers alone (Right Ctrl) are never taken from applications; nor is a chord of
      // two ordinary keys, which no single grab can hold.
      if (keys.size() != 1) continue;
      for (KeyCode code : names.codes(keys.front())) {
        // The server matches modifiers exactly, locks included. For ctrl and space the mask is
        // ControlMask, 4; with LockMask 2 and Mod2Mask 16 the four grabs use 4, 6, 20 and 22.
        for (unsigned int locks :
             {0U, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}}) {
          // With owner_events False the key is reported to the root window as a core event, and
          // the async modes keep keyboard and pointer events flowing during the grab.
          XGrabKey(display, code, mask | locks, DefaultRootWindow(display), False, GrabModeAsync,
                   GrabModeAsync);
          // A refusal does not stop the loop: the remaining combinations are still grabbed, and
          // the last refused key is the one named in the message.
          if (errors.take())
            refused = keys.front();  // BadAccess: another client's grab
          else
            grabbed_.push_back({code, mask | locks});
        }
      }
    }
    if (refused.empty()) return "";
    return "another program holds " + refused + ", so it also reaches the application in front";
  }

  void release(Display* display) {
    for (const auto& [code, mask] : grabbed_)
      XUngrabKey(display, code, mask, DefaultRootWindow(display));
    grabbed_.clear();
  }

 private:
  // Holds just the grabs that succeeded, so release does not try to undo another client's.
  std::vector<std::pair<KeyCode, unsigned int>> grabbed_;
};

// Callbacks run on the event thread, while start and stop run on the owner's. The lifecycle mutex
// is held across the join in stop, so the event thread must not take it; what both sides share is
// under mutex_ or atomic.
class X11KeyboardListener final : public KeyboardListener {
 public:
  X11KeyboardListener(KeyboardListenerCallbacks callbacks, std::string display_name)
      : callbacks_(std::move(callbacks)), display_name_(std::move(display_name)) {}
  ~X11KeyboardListener() override { stop(); }

  void start() override {
    std::lock_guard lifecycle(lifecycle_mutex_);
    // A thread that ended by itself, say for lack of a display, is still joinable, so a restart
    // needs a stop first.
    if (thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      // Reset so that wait after a restart waits for the new thread, not for the old result.
      ready_ = false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      log_stage("keyboard listener unavailable: no wake-up pipe");
      mark_ready();
      return;
    }
    // Both ends are stored before the thread starts, because run polls the read end.
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    thread_ = std::thread([this] { run(); });
  }

  // Returns after failure as well as success, so the caller must look at created() next. Before
  // any start or stop it blocks.
  void wait() override {
    std::unique_lock lock(mutex_);
    ready_signal_.wait(lock, [this] { return ready_; });
  }

  // Must not be called from a callback: it would join the thread it is running on.
  void stop() override {
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (thread_.joinable()) {
      // The value does not matter: the loop ends as soon as the read end shows any event, without
      // reading it.
      const char byte = 1;
      [[maybe_unused]] auto written = write(wake_write_, &byte, 1);
      thread_.join();
    }
    // Closed after the join, since until then the thread may still be polling the read end.
    if (wake_read_ >= 0) close(wake_read_);
    if (wake_write_ >= 0) close(wake_write_);
    wake_read_ = wake_write_ = -1;
    created_ = false;
    mark_ready();
  }

  bool created() const override { return created_; }
  std::string backend_name() const override { return created_ ? "xinput2" : ""; }
  std::optional<std::set<std::string>> key_names() const override {
    // Empty until the thread has read its first keymap, which happens before wait returns on
    // success.
    std::lock_guard lock(mutex_);
    return key_names_;
  }

 private:
  void mark_ready() {
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_signal_.notify_all();
  }

  // Each early return marks the listener ready, or wait would hang. Once set up, the loop runs
  // until stop writes to the pipe, poll fails or the server goes away; leaving it closes the
  // connection, and with that the server drops the grabs.
  void run() {
    set_current_thread_name("dictation-hotkey-listener");
    DisplayPtr display = open_display(display_name_);
    if (!display) {
      log_stage("keyboard listener unavailable: no X display");
      mark_ready();
      return;
    }
    int opcode = 0, first_event = 0, first_error = 0;
    int major = 2, minor = 2;
    // XInput2 requires the client to announce its version before it makes other requests.
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &first_event, &first_error) ||
        XIQueryVersion(display.get(), &major, &minor) != Success) {
      log_stage("keyboard listener unavailable: no XInput2");
      mark_ready();
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    // Raw events are selected on the root window, so keys arrive whichever window has the focus.
    XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
    // Xlib speaks XKB, so keymap changes arrive as XKB notifications, not MappingNotify.
    int xkb_event_base = -1, xkb_error_base = 0, xkb_major = XkbMajorVersion,
        xkb_minor = XkbMinorVersion, xkb_opcode = 0;
    if (XkbQueryExtension(display.get(), &xkb_opcode, &xkb_event_base, &xkb_error_base, &xkb_major,
                          &xkb_minor)) {
      const unsigned long which = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
      XkbSelectEvents(display.get(), XkbUseCoreKbd, which, which);
    } else {
      // Keeps the comparison in the loop from matching when the server has no XKB.
      xkb_event_base = -1;
    }
    KeyNames names;
    names.load(display.get());
    publish(names);
    // Auto-repeat of a grabbed key then comes as presses alone, not as release-press pairs
    // that would read as letting go.
    XkbSetDetectableAutoRepeat(display.get(), True, nullptr);
    HotkeyGrab grab;
    keep_hotkey(display.get(), names, grab);
    // Waits until the server has handled the selection and the grabs, so keys pressed after the
    // ready signal are not missed.
    XSync(display.get(), False);
    // Set before mark_ready, so that a caller released from wait reads the final answer.
    created_ = true;
    log_stage("keyboard listener is live (xinput2)");
    mark_ready();

    // Holds keycodes, not names: Return and keypad Enter share a name, and each needs its own
    // press and release.
    std::set<int> keys_down;
    const int x_fd = ConnectionNumber(display.get());
    for (;;) {
      // The queue is emptied before poll, because Xlib may already have read events off the
      // socket, and poll would then sleep with keys waiting. XPending also flushes requests not
      // yet sent.
      while (XPending(display.get()) > 0) {
        XEvent event;
        XNextEvent(display.get(), &event);
        if (event.type == MappingNotify) {
          XRefreshKeyboardMapping(&event.xmapping);
          names.load(display.get());
          publish(names);
          // The hotkey's key may have moved to another keycode, so the grabs are made again from
          // the new table.
          keep_hotkey(display.get(), names, grab);
          continue;
        }
        if (xkb_event_base >= 0 && event.type == xkb_event_base) {
          const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&event);
          // XKB sends its notifications under one event type; xkb_type tells them apart.
          if (xkb->xkb_type == XkbMapNotify || xkb->xkb_type == XkbNewKeyboardNotify) {
            names.load(display.get());
            publish(names);
            keep_hotkey(display.get(), names, grab);
          }
          continue;
        }
        int code = 0;
        bool pressed = false, released = false;
        if (event.type == KeyPress || event.type == KeyRelease) {
          // Our grab of the hotkey: while it is active the server sends its keys to us as core
          // events instead of raw ones.
          code = static_cast<int>(event.xkey.keycode);
          pressed = event.type == KeyPress;
          released = !pressed;
        } else {
          XGenericEventCookie* cookie = &event.xcookie;
          if (cookie->type != GenericEvent || cookie->extension != opcode ||
              !XGetEventData(display.get(), cookie)) {
            continue;
          }
          const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
          // Taken out before XFreeEventData, which ends the life of the data raw points to.
          code = raw->detail;
          pressed = cookie->evtype == XI_RawKeyPress;
          released = cookie->evtype == XI_RawKeyRelease;
          XFreeEventData(display.get(), cookie);
        }
        // Only real transitions: auto-repeat presses and doubled releases are dropped.
        std::string name;
        // Press, press, press, release of one key gives one on_press and one on_release. A key
        // already down when the listener started has no entry, so its release is dropped. Keys
        // without a name are tracked but not reported.
        if (pressed && keys_down.insert(code).second) {
          name = names.name(code);
          if (!name.empty() && callbacks_.on_press) deliver(callbacks_.on_press, name);
        } else if (released && keys_down.erase(code) > 0) {
          name = names.name(code);
          if (!name.empty() && callbacks_.on_release) deliver(callbacks_.on_release, name);
        }
      }
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        // A signal merely interrupted the wait; the loop polls again.
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
        note_display_lost("hotkey listener");
        break;
      }
    }
    // The thread can end without stop, so created() must turn false here too.
    created_ = false;
  }

  // The hotkey's key no longer reaches applications; one line when another program holds it.
  void keep_hotkey(Display* display, const KeyNames& names, HotkeyGrab& grab) {
    // With no chords nothing is grabbed and the listener just watches.
    if (callbacks_.hotkey_chords.empty()) return;
    const std::string why = grab.take(display, names, callbacks_.hotkey_chords);
    // Grabs are retaken at each keymap change, so an unchanged reason stays silent. Success does
    // not clear the remembered reason, so the same one coming back later is not announced again.
    if (why.empty() || why == last_grab_problem_) return;
    last_grab_problem_ = why;
    log_stage("hotkey: " + why);
    if (callbacks_.on_hotkey_shared) deliver(callbacks_.on_hotkey_shared, why);
  }

  void publish(const KeyNames& names) {
    std::lock_guard lock(mutex_);
    key_names_ = names.all();
  }

  static void deliver(const std::function<void(const std::string&)>& callback,
                      const std::string& name) {
    // A std::exception that escaped the thread function would end the process, so a failing
    // callback costs one log line and listening goes on.
    try {
      callback(name);
    } catch (const std::exception& error) {
      log_stage(std::string("hotkey listener error: ") + error.what());
    }
  }

  KeyboardListenerCallbacks callbacks_;
  std::string display_name_;
  std::mutex lifecycle_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable ready_signal_;
  bool ready_ = false;
  std::optional<std::set<std::string>> key_names_;  // guarded by mutex_
  std::atomic<bool> created_{false};
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
  std::string last_grab_problem_;  // event thread only
};

}  // namespace

// Opens no connection yet; that happens on the event thread after start.
std::unique_ptr<KeyboardListener> make_x11_keyboard_listener(KeyboardListenerCallbacks callbacks,
                                                             std::string display_name) {
  return std::make_unique<X11KeyboardListener>(std::move(callbacks), std::move(display_name));
}

std::string key_name_for_keysym(unsigned long keysym) {
  KeySym lower = 0, upper = 0;
  // Letters are folded to lower case first, so a keymap that lists "A" still gives "a". Letters,
  // digits and function keys have consecutive keysyms, so the name follows from the offset: XK_F5
  // - XK_F1 + 1 gives "f5".
  XConvertCase(keysym, &lower, &upper);
  const KeySym sym = lower;
  if (sym >= XK_a && sym <= XK_z) return std::string(1, static_cast<char>('a' + (sym - XK_a)));
  if (sym >= XK_0 && sym <= XK_9) return std::string(1, static_cast<char>('0' + (sym - XK_0)));
  if (sym >= XK_F1 && sym <= XK_F20) return "f" + std::to_string(sym - XK_F1 + 1);
  switch (sym) {
    case XK_Control_L:
      return "ctrl";
    case XK_Control_R:
      return "ctrl_r";
    case XK_Shift_L:
      return "shift";
    case XK_Shift_R:
      return "shift_r";
    case XK_Alt_L:
    case XK_Meta_L:
      return "option";
    case XK_Alt_R:
    case XK_Meta_R:
    // The AltGr keysyms count as the right Option key, since many layouts put them on the right
    // Alt.
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch:
      return "option_r";
    case XK_Super_L:
      return "cmd";
    case XK_Super_R:
      return "cmd_r";
    case kXF86Fn:
      return "fn";
    case kXF86Tools:
      return "f13";
    case XK_space:
      return "space";
    case XK_Return:
    case XK_KP_Enter:
      return "enter";
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return "tab";
    case XK_Escape:
      return "esc";
    case XK_BackSpace:
      return "backspace";
    case XK_Delete:
      return "delete";
    case XK_Left:
      return "left";
    case XK_Right:
      return "right";
    case XK_Up:
      return "up";
    case XK_Down:
      return "down";
    case XK_Home:
      return "home";
    case XK_End:
      return "end";
    case XK_Prior:
      return "page_up";
    case XK_Next:
      return "page_down";
    case XK_Caps_Lock:
      return "caps_lock";
    case XK_Help:
      return "help";
    case XK_equal:
      return "=";
    case XK_minus:
      return "-";
    case XK_bracketright:
      return "]";
    case XK_bracketleft:
      return "[";
    case XK_apostrophe:
      return "'";
    case XK_semicolon:
      return ";";
    case XK_backslash:
      return "\\";
    case XK_comma:
      return ",";
    case XK_slash:
      return "/";
    case XK_period:
      return ".";
    case XK_grave:
      return "`";
    default:
      // No name: KeyNames leaves such a key out of the published set, and the listener does not
      // report it.
      return {};
  }
}

// Sends a Return press and release through the XTest extension, over a connection of its own.
// False means no display, no XTest, no Return key in the keymap or a request that could not be
// sent.
bool post_return_key_x11(const std::string& display_name) {
  DisplayPtr display = open_display(display_name);
  if (!display) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) return false;
  // Keycodes differ between keymaps, so the code is looked up; 0 means no key produces Return.
  const KeyCode code = XKeysymToKeycode(display.get(), XK_Return);
  if (code == 0) return false;
  // XTestFakeKeyEvent returns 0 only when the request could not be sent.
  if (XTestFakeKeyEvent(display.get(), code, True, CurrentTime) == 0) return false;
  if (XTestFakeKeyEvent(display.get(), code, False, CurrentTime) == 0) return false;
  // The fake events may still sit in Xlib's buffer; this sends them and waits until the server has
  // processed them.
  XSync(display.get(), False);
  return true;
}

// Tells two cases apart: "" when there is no display to ask, an Error when a display answers but
// lacks XInput 2.
std::string xinput_version(const std::string& display_name) {
  if (display_name.empty()) {
    const char* from_environment = std::getenv("DISPLAY");
    if (!from_environment || !*from_environment) return "";
  }
  std::unique_ptr<Display, int (*)(Display*)> display(
      XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str()), XCloseDisplay);
  if (!display) return "";
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) {
    throw Error("the X server has no XInput extension");
  }
  // In and out values: 2.4 is what the client offers, and the server writes back the version to be
  // used, so one that supports up to 2.2 gives "2.2".
  int major = 2, minor = 4;
  if (XIQueryVersion(display.get(), &major, &minor) != Success) {
    throw Error("the X server does not support XInput 2");
  }
  return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace sonavel
