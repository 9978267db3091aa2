#include "insert/x11/x11_clipboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "common/errors.h"
#include "common/log.h"
#include "common/threads.h"
#include "insert/x11/clipboard_targets.h"
#include "runtime/x11/x11_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlibint.h (for the connection's resource mask) defines these as macros.
#undef min
#undef max

namespace sonavel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadLimit = std::chrono::milliseconds(300);      // one read of another owner
constexpr auto kSnapshotLimit = std::chrono::milliseconds(500);  // the whole snapshot
constexpr double kTypeDelaySeconds = 0.05;   // clients refetch a changed keymap first
constexpr double kUnbindDelaySeconds = 0.2;  // clients look keys up after the events arrive

// Bytes of a property's items as Xlib hands them over (32-bit items arrive as longs).
std::size_t item_bytes(int format) {
  return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

}  // namespace

struct X11Clipboard::Impl : std::enable_shared_from_this<X11Clipboard::Impl> {
  // One incremental transfer to a requestor.
  struct Transfer {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    std::string data;
    std::size_t offset = 0;
    bool finished = false;  // the closing empty chunk is out
  };

  MainLoop& loop;
  Display* display = nullptr;
  // Requestors can vanish mid-transfer: errors of this connection are caught for its whole
  // life, and each batch of requests looks at its own.
  std::optional<X11ErrorTrap> errors;
  Window window = 0;
  unsigned long resource_mask = 0;
  std::size_t chunk_bytes = 0;
  std::map<std::string, Atom> atoms;

  // What we serve while we own CLIPBOARD.
  bool owner = false;
  Time owned_since = CurrentTime;
  PasteboardItem offer;
  std::function<void()> provided;  // set while a promise waits for its paste
  std::vector<Transfer> transfers;

  // PRIMARY while a promise holds it too (for a paste key that reads it): what we serve there,
  // and what it held before we took it, given back by the next restore.
  bool primary_owner = false;
  Time primary_since = CurrentTime;
  PasteboardItem primary_offer;
  bool primary_taken = false;
  PasteboardItem primary_before;

  // Keys bound for Unicode typing, with what they held before.
  std::vector<std::pair<KeyCode, std::vector<KeySym>>> bound_keys;
  ScheduledCall unbind_timer;

  // The watcher thread and its hand-offs.
  std::thread watcher;
  int wake_pipe[2] = {-1, -1};
  std::mutex watch_mutex;
  std::condition_variable drained_signal;
  bool drained = true;
  bool stopping = false;

  Impl(MainLoop& loop) : loop(loop) {}

  ~Impl() {
    stop_watcher();
    unbind_keys();
    hand_to_manager();
    // Closing syncs, and a requestor that vanished just before still answers with an error.
    if (display != nullptr) XCloseDisplay(display);
    errors.reset();
    for (int fd : wake_pipe)
      if (fd >= 0) ::close(fd);
  }

  Atom atom(const std::string& name) {
    auto it = atoms.find(name);
    if (it != atoms.end()) return it->second;
    Atom value = XInternAtom(display, name.c_str(), False);
    atoms.emplace(name, value);
    return value;
  }

  std::string atom_name(Atom value) {
    for (const auto& [name, known] : atoms)
      if (known == value) return name;
    char* raw = XGetAtomName(display, value);
    if (raw == nullptr) return {};
    std::string name = raw;
    XFree(raw);
    atoms.emplace(name, value);
    return name;
  }

  // ---- the event pump ----

  // Waits until `match` accepts an event or `deadline` passes, serving everything else.
  template <typename Match>
  bool wait_for(XEvent& out, Match match, Clock::time_point deadline) {
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (match(event)) {
          out = event;
          return true;
        }
        handle(event);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
  }

  // Serves what has arrived; called on the main thread whenever the connection has data, and
  // after each of our own round trips (Xlib may have queued events while waiting).
  void drain() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event);
    }
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == atom("PRIMARY") &&
            event.xselectionclear.window == window) {
          // The user selected something else: that is PRIMARY now, nothing to give back.
          primary_owner = false;
          primary_taken = false;
          primary_offer = {};
          primary_before = {};
        }
        if (event.xselectionclear.selection == atom("CLIPBOARD") &&
            event.xselectionclear.window == window) {
          // Someone copied something else: nothing of ours is on the clipboard any more.
          owner = false;
          offer = {};
          provided = nullptr;
        }
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
        break;
      default:
        break;
    }
  }

  // ---- serving ----

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Obsolete requestors name no property: the target doubles as one.
    reply.property = request.property == None ? request.target : request.property;
    bool text_read = false;
    const Served served = request.selection == atom("CLIPBOARD") && owner
                              ? Served{&offer, owned_since}
                          : request.selection == atom("PRIMARY") && primary_owner
                              ? Served{&primary_offer, primary_since}
                              : Served{};
    if (served.item == nullptr) {
      reply.property = None;
    } else if (request.target == atom("MULTIPLE")) {
      if (!serve_multiple(request, served, text_read)) reply.property = None;
    } else if (!convert(request.requestor, request.target, reply.property, served, text_read)) {
      reply.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
    errors->take();
    if (text_read && provided && from_focused_client(request.requestor)) {
      auto confirm = std::exchange(provided, nullptr);
      confirm();
    }
  }

  // The item a selection request is answered from, and since when it is ours.
  struct Served {
    const PasteboardItem* item = nullptr;
    Time since = CurrentTime;
  };

  bool serve_multiple(const XSelectionRequestEvent& request, const Served& served,
                      bool& text_read) {
    if (request.property == None) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, request.requestor, request.property, 0, 0x1fffffff, False,
                           AnyPropertyType, &type, &format, &count, &after, &raw) != Success ||
        format != 32 || raw == nullptr) {
      if (raw != nullptr) XFree(raw);
      return false;
    }
    auto* pairs = reinterpret_cast<Atom*>(raw);
    for (unsigned long i = 0; i + 1 < count; i += 2) {
      if (!convert(request.requestor, pairs[i], pairs[i + 1], served, text_read)) pairs[i] = None;
    }
    XChangeProperty(display, request.requestor, request.property, type, 32, PropModeReplace, raw,
                    static_cast<int>(count));
    XFree(raw);
    return true;
  }

  // Writes one target into the requestor's property; false when we do not have it.
  bool convert(Window requestor, Atom target, Atom property, const Served& served,
               bool& text_read) {
    const PasteboardItem& item = *served.item;
    if (target == atom("TARGETS")) {
      std::vector<Atom> list = {atom("TARGETS"), atom("MULTIPLE"), atom("TIMESTAMP")};
      for (const auto& value : item.values) list.push_back(atom(value.type));
      XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    if (target == atom("TIMESTAMP")) {
      long stamp = static_cast<long>(served.since);
      XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&stamp), 1);
      return true;
    }
    const std::string name = atom_name(target);
    auto it = std::find_if(item.values.begin(), item.values.end(),
                           [&](const PasteboardValue& v) { return v.type == name; });
    if (it == item.values.end()) return false;
    const Atom type = it->encoding.empty() ? target : atom(it->encoding);
    const int format = it->unit_bits == 16 || it->unit_bits == 32 ? it->unit_bits : 8;
    if (format == 8 && it->data.size() > chunk_bytes) {
      start_transfer(requestor, property, type, it->data);
    } else {
      XChangeProperty(display, requestor, property, type, format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data()),
                      static_cast<int>(it->data.size() / item_bytes(format)));
    }
    if (is_text_target(name)) text_read = true;
    return true;
  }

  void start_transfer(Window requestor, Atom property, Atom type, const std::string& data) {
    // The requestor deletes the property after each chunk; we hear of it on its window.
    XSelectInput(display, requestor, PropertyChangeMask);
    long size = static_cast<long>(data.size());
    XChangeProperty(display, requestor, property, atom("INCR"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    transfers.push_back(Transfer{requestor, property, type, data, 0, false});
  }

  void continue_transfer(const XPropertyEvent& event) {
    auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
      return t.requestor == event.window && t.property == event.atom;
    });
    if (it == transfers.end()) return;
    if (it->finished) {
      XSelectInput(display, it->requestor, NoEventMask);
      transfers.erase(it);
      errors->take();
      return;
    }
    const std::size_t size = std::min(chunk_bytes, it->data.size() - it->offset);
    XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->offset),
                    static_cast<int>(size));
    it->offset += size;
    // The empty chunk that ends the transfer is itself the last one written.
    if (size == 0) it->finished = true;
    if (errors->take()) transfers.erase(it);
  }

  bool from_focused_client(Window requestor) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot) return false;
    return same_x_client(requestor, focus, resource_mask);
  }

  // ---- owning ----

  // A server timestamp for ownership (ICCCM: never CurrentTime), from a property change on
  // our own window.
  Time server_time() {
    const Atom stamp = atom("_SONAVEL_TIMESTAMP");
    XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display);
    XEvent event;
    auto is_stamp = [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == stamp;
    };
    if (!wait_for(event, is_stamp, Clock::now() + std::chrono::seconds(1))) return CurrentTime;
    return event.xproperty.time;
  }

  void own(PasteboardItem item, std::function<void()> on_provided, bool with_primary = false) {
    start_watcher();
    transfers.clear();
    // What PRIMARY held is read before anything of ours replaces it, and only the first time.
    if (with_primary && !primary_taken) {
      PasteboardSnapshot before = snapshot_of(atom("PRIMARY"));
      primary_before = before.empty() ? PasteboardItem{} : std::move(before.front());
    }
    const Time stamp = server_time();
    if (with_primary) {
      primary_offer = item;
      XSetSelectionOwner(display, atom("PRIMARY"), window, stamp);
      primary_owner = XGetSelectionOwner(display, atom("PRIMARY")) == window;
      primary_since = stamp;
      primary_taken = primary_taken || primary_owner;
    }
    offer = std::move(item);
    provided = std::move(on_provided);
    XSetSelectionOwner(display, atom("CLIPBOARD"), window, stamp);
    owner = XGetSelectionOwner(display, atom("CLIPBOARD")) == window;
    if (!owner) {
      offer = {};
      provided = nullptr;
      throw Error("could not take the clipboard");
    }
    owned_since = stamp;
    drain();
  }

  // PRIMARY as it was before a promise took it, unless the user has selected something since.
  void give_primary_back() {
    if (!primary_taken) return;
    primary_taken = false;
    if (!primary_owner) return;
    const Time stamp = server_time();
    if (primary_before.values.empty()) {
      XSetSelectionOwner(display, atom("PRIMARY"), None, stamp);
      primary_owner = false;
      primary_offer = {};
    } else {
      primary_offer = std::move(primary_before);
      primary_since = stamp;
      XSetSelectionOwner(display, atom("PRIMARY"), window, stamp);
      primary_owner = XGetSelectionOwner(display, atom("PRIMARY")) == window;
    }
    primary_before = {};
    XFlush(display);
    drain();
  }

  void give_up_ownership() {
    const Time stamp = server_time();
    if (XGetSelectionOwner(display, atom("CLIPBOARD")) == window)
      XSetSelectionOwner(display, atom("CLIPBOARD"), None, stamp);
    owner = false;
    offer = {};
    provided = nullptr;
    XFlush(display);
    drain();
  }

  // ---- reading another owner ----

  std::optional<PasteboardValue> read_target(Atom selection, Atom target, Time stamp,
                                             Clock::time_point deadline) {
    const Atom property = atom("_SONAVEL_SNAPSHOT");
    XDeleteProperty(display, window, property);
    XConvertSelection(display, selection, target, property, window, stamp);
    XFlush(display);
    XEvent event;
    auto is_answer = [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window &&
             e.xselection.selection == selection && e.xselection.target == target;
    };
    if (!wait_for(event, is_answer, std::min(deadline, Clock::now() + kReadLimit)))
      return std::nullopt;
    if (event.xselection.property == None) return std::nullopt;
    Atom type = 0;
    int format = 0;
    std::string data;
    if (!take_property(property, type, format, data)) return std::nullopt;
    if (type == atom("INCR")) {
      data.clear();
      for (;;) {
        auto is_chunk = [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window &&
                 e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
        };
        if (!wait_for(event, is_chunk, std::min(deadline, Clock::now() + kReadLimit)))
          return std::nullopt;
        std::string chunk;
        if (!take_property(property, type, format, chunk)) return std::nullopt;
        if (chunk.empty()) break;
        data += chunk;
      }
    }
    PasteboardValue value;
    value.type = atom_name(target);
    value.data = std::move(data);
    const std::string type_name = atom_name(type);
    if (type_name != value.type) value.encoding = type_name;
    value.unit_bits = format;
    return value;
  }

  // Reads and deletes our property.
  bool take_property(Atom property, Atom& type, int& format, std::string& data) {
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 0x1fffffff, True, AnyPropertyType, &type,
                           &format, &count, &after, &raw) != Success) {
      return false;
    }
    if (raw != nullptr) {
      data.assign(reinterpret_cast<const char*>(raw), count * item_bytes(format));
      XFree(raw);
    }
    return type != None;
  }

  PasteboardSnapshot snapshot() { return snapshot_of(atom("CLIPBOARD")); }

  PasteboardSnapshot snapshot_of(Atom selection) {
    start_watcher();
    PasteboardSnapshot snapshot;
    const Window current = XGetSelectionOwner(display, selection);
    if (current == None) return snapshot;
    if (current == window) {
      const bool primary = selection == atom("PRIMARY");
      const PasteboardItem& ours = primary ? primary_offer : offer;
      if ((primary ? primary_owner : owner) && !ours.values.empty()) snapshot.push_back(ours);
      return snapshot;
    }
    const auto deadline = Clock::now() + kSnapshotLimit;
    const Time stamp = server_time();
    PasteboardItem item;
    std::vector<Atom> targets;
    if (auto list = read_target(selection, atom("TARGETS"), stamp, deadline)) {
      const auto* raw = reinterpret_cast<const long*>(list->data.data());
      for (std::size_t i = 0; i < list->data.size() / sizeof(long); ++i)
        targets.push_back(static_cast<Atom>(raw[i]));
    } else {
      targets = {atom("UTF8_STRING"), atom("STRING")};
    }
    std::set<Atom> seen;
    for (Atom target : targets) {
      if (target == None || !seen.insert(target).second) continue;
      if (is_meta_target(atom_name(target))) continue;
      if (Clock::now() >= deadline) break;
      if (auto value = read_target(selection, target, stamp, deadline))
        item.values.push_back(*value);
    }
    errors->take();
    drain();
    if (!item.values.empty()) snapshot.push_back(std::move(item));
    return snapshot;
  }

  // ---- the clipboard manager ----

  void hand_to_manager() {
    if (display == nullptr || !owner || offer.values.empty()) return;
    if (XGetSelectionOwner(display, atom("CLIPBOARD")) != window) return;
    const Window manager = XGetSelectionOwner(display, atom("CLIPBOARD_MANAGER"));
    if (manager == None) {
      // X keeps no selection beyond its owner, and we leave no process behind to serve it.
      log_stage(
          "clipboard: no clipboard manager to hand it to; it ends with the program unless a "
          "clipboard history keeps it");
      return;
    }
    const Atom property = atom("_SONAVEL_SAVE_TARGETS");
    std::vector<Atom> keep;
    for (const auto& value : offer.values) keep.push_back(atom(value.type));
    XChangeProperty(display, window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(keep.data()), static_cast<int>(keep.size()));
    XConvertSelection(display, atom("CLIPBOARD_MANAGER"), atom("SAVE_TARGETS"), property, window,
                      server_time());
    XFlush(display);
    XEvent event;
    auto answered = [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window &&
             e.xselection.selection == atom("CLIPBOARD_MANAGER");
    };
    // Some managers never answer; the manager reads our targets meanwhile, so keep serving.
    wait_for(
        event, answered,
        Clock::now() + std::chrono::milliseconds(static_cast<int>(HANDOFF_LIMIT_SECONDS * 1000)));
  }

  // ---- the watcher ----

  void start_watcher() {
    if (watcher.joinable()) return;
    if (::pipe(wake_pipe) != 0) return;
    std::weak_ptr<Impl> self = weak_from_this();
    const int x_fd = ConnectionNumber(display);
    const int wake_fd = wake_pipe[0];
    watcher = std::thread([this, self, x_fd, wake_fd] {
      set_current_thread_name("dictation-clipboard-events");
      watch(self, x_fd, wake_fd);
    });
  }

  void watch(const std::weak_ptr<Impl>& self, int x_fd, int wake_fd) {
    for (;;) {
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      ::poll(fds, 2, -1);
      {
        std::lock_guard lock(watch_mutex);
        if (stopping) return;
        drained = false;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        char byte = 0;
        [[maybe_unused]] auto ignored = ::read(wake_fd, &byte, 1);
      }
      try {
        loop.post([self] {
          if (auto impl = self.lock()) impl->drain_for_watcher();
        });
      } catch (...) {
        // No loop yet (start-up) or any more (shutdown): look again shortly.
      }
      // Until the main thread has read the connection it stays readable: wait for that.
      std::unique_lock lock(watch_mutex);
      drained_signal.wait_for(lock, std::chrono::milliseconds(200),
                              [&] { return drained || stopping; });
      if (stopping) return;
    }
  }

  void drain_for_watcher() {
    drain();
    {
      std::lock_guard lock(watch_mutex);
      drained = true;
    }
    drained_signal.notify_all();
  }

  void stop_watcher() {
    if (!watcher.joinable()) return;
    {
      std::lock_guard lock(watch_mutex);
      stopping = true;
    }
    drained_signal.notify_all();
    char byte = 1;
    [[maybe_unused]] auto ignored = ::write(wake_pipe[1], &byte, 1);
    watcher.join();
  }

  // ---- keys ----

  bool modifiers_held() {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return false;
    bool held = false;
    for (int i = 0; i < 8 * map->max_keypermod && !held; ++i) {
      const KeyCode code = map->modifiermap[i];
      if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) held = true;
    }
    XFreeModifiermap(map);
    return held;
  }

  // Either half of WM_CLASS of the focused window or the nearest ancestor that has one.
  std::pair<std::string, std::string> focused_class() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window current = focus;
    for (int depth = 0; current != None && current != PointerRoot && depth < 32; ++depth) {
      XClassHint hint{};
      if (XGetClassHint(display, current, &hint) != 0) {
        std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "",
                                                  hint.res_class ? hint.res_class : ""};
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
        return names;
      }
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) break;
      if (children != nullptr) XFree(children);
      if (parent == root) break;
      current = parent;
    }
    errors->take();
    return {};
  }

  bool press_chord(const std::vector<KeySym>& modifiers, KeySym key) {
    std::vector<KeyCode> codes;
    for (KeySym sym : modifiers) codes.push_back(XKeysymToKeycode(display, sym));
    const KeyCode key_code = XKeysymToKeycode(display, key);
    if (key_code == 0 || std::count(codes.begin(), codes.end(), 0) > 0) return false;
    bool sent = true;
    for (KeyCode code : codes) sent = XTestFakeKeyEvent(display, code, True, CurrentTime) && sent;
    sent = XTestFakeKeyEvent(display, key_code, True, CurrentTime) && sent;
    sent = XTestFakeKeyEvent(display, key_code, False, CurrentTime) && sent;
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
      sent = XTestFakeKeyEvent(display, *it, False, CurrentTime) && sent;
    XFlush(display);
    return sent && !errors->take();
  }

  std::optional<std::string> focused_window_class() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    auto [name, klass] = focused_class();
    return klass.empty() ? name : klass;
  }

  bool post_paste_key(PasteKey key) {
    bool sent = false;
    switch (key) {
      case PasteKey::control_v:
        sent = press_chord({XK_Control_L}, XK_v);
        break;
      case PasteKey::shift_insert:
        sent = press_chord({XK_Shift_L}, XK_Insert);
        break;
      case PasteKey::control_shift_v:
        sent = press_chord({XK_Control_L, XK_Shift_L}, XK_v);
        break;
    }
    drain();
    return sent;
  }

  // Keycodes with nothing bound, for binding characters the keymap lacks.
  std::vector<KeyCode> spare_keycodes(int first, int last, int per_code, const KeySym* map) {
    std::vector<KeyCode> spare;
    for (int code = first; code <= last; ++code) {
      const KeySym* syms = map + (code - first) * per_code;
      if (std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; }))
        spare.push_back(static_cast<KeyCode>(code));
    }
    return spare;
  }

  bool type_unicode(const std::string& text) {
    unbind_keys();
    icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
    std::vector<KeySym> sequence;
    for (int32_t i = 0; i < units.length();) {
      const UChar32 c = units.char32At(i);
      i += U16_LENGTH(c);
      if (c == '\n') {
        sequence.push_back(XK_Return);
      } else if (c == '\t') {
        sequence.push_back(XK_Tab);
      } else {
        // Latin-1 keysyms are the code points; the rest live at 0x1000000 + code point.
        sequence.push_back(c < 0x100 ? static_cast<KeySym>(c) : 0x1000000 + static_cast<KeySym>(c));
      }
    }
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    int per_code = 0;
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_code);
    if (map == nullptr || per_code < 1) return false;
    std::vector<KeyCode> spare = spare_keycodes(first, last, per_code, map);
    XFree(map);
    // Every character gets a key of its own, bound to it alone: no modifier state matters.
    std::map<KeySym, KeyCode> keys;
    for (KeySym sym : sequence) {
      if (keys.count(sym) != 0) continue;
      if (spare.empty()) {
        unbind_keys();
        return false;
      }
      const KeyCode code = spare.back();
      spare.pop_back();
      // Both levels of the first group: Shift makes no difference. A full row of copies
      // leaves the server's keyboard description so that the next binding no longer types.
      KeySym binding[2] = {sym, sym};
      XChangeKeyboardMapping(display, code, 2, binding, 1);
      bound_keys.push_back(
          {code, std::vector<KeySym>(static_cast<std::size_t>(per_code), NoSymbol)});
      keys[sym] = code;
    }
    XSync(display, False);
    // Clients fetch the changed keymap on their own time: type only once they have had it,
    // from a main-loop timer, so nothing here waits.
    std::vector<KeyCode> strokes;
    for (KeySym sym : sequence) strokes.push_back(keys[sym]);
    std::weak_ptr<Impl> self = weak_from_this();
    unbind_timer = loop.schedule(kTypeDelaySeconds, [self, strokes] {
      if (auto impl = self.lock()) impl->press_keys(strokes);
    });
    drain();
    return true;
  }

  void press_keys(const std::vector<KeyCode>& strokes) {
    for (KeyCode code : strokes) {
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XFlush(display);
    errors->take();
    // The keymap goes back only once the destination has looked the keys up.
    std::weak_ptr<Impl> self = weak_from_this();
    unbind_timer = loop.schedule(kUnbindDelaySeconds, [self] {
      if (auto impl = self.lock()) impl->unbind_keys();
    });
    drain();
  }

  void unbind_keys() {
    unbind_timer.cancel();
    if (bound_keys.empty() || display == nullptr) return;
    for (auto& [code, previous] : bound_keys)
      XChangeKeyboardMapping(display, code, static_cast<int>(previous.size()), previous.data(), 1);
    bound_keys.clear();
    XFlush(display);
    errors->take();
  }
};

std::shared_ptr<X11Clipboard> X11Clipboard::open(MainLoop& loop, X11ClipboardOptions options) {
  Display* display = XOpenDisplay(options.display_name);
  if (display == nullptr) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  auto impl = std::make_shared<Impl>(loop);
  impl->display = display;
  impl->errors.emplace(display);
  // Every client of a server shares one mask; ids from one client differ only within it.
  impl->resource_mask = display->resource_mask;
  long max_units = XExtendedMaxRequestSize(display);
  if (max_units == 0) max_units = XMaxRequestSize(display);
  // Room for the request's own header.
  const std::size_t server_limit = static_cast<std::size_t>(max_units) * 4 - 1024;
  impl->chunk_bytes = options.incr_threshold_bytes != 0
                          ? std::min(options.incr_threshold_bytes, server_limit)
                          : server_limit;
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  impl->window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0,
                               CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
  XFlush(display);
  return std::shared_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::X11Clipboard(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Clipboard::~X11Clipboard() = default;

PasteboardSnapshot X11Clipboard::snapshot() {
  try {
    return impl_->snapshot();
  } catch (...) {
    return {};  // unreadable reads as empty, as the port says
  }
}

void X11Clipboard::promise(const std::string& text, std::function<void()> provided,
                           bool with_primary) {
  impl_->own(transcript_offer(text), std::move(provided), with_primary);
}

void X11Clipboard::write_plain(const std::string& text) {
  impl_->own(transcript_offer(text), nullptr);
}

void X11Clipboard::restore(const PasteboardSnapshot& snapshot) {
  impl_->give_primary_back();
  if (snapshot.empty() || snapshot.front().values.empty()) {
    impl_->give_up_ownership();
    return;
  }
  // A new ownership with a new time stamp: watchers see the change back.
  impl_->own(snapshot.front(), nullptr);
}

bool X11Clipboard::modifiers_held() {
  return impl_->modifiers_held();
}

std::optional<std::string> X11Clipboard::focused_window_class() {
  return impl_->focused_window_class();
}

bool X11Clipboard::post_paste_key(PasteKey key) {
  return impl_->post_paste_key(key);
}

bool X11Clipboard::type_unicode(const std::string& text) {
  return impl_->type_unicode(text);
}

}  // namespace sonavel
