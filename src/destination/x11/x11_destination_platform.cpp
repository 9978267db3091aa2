/*
 * Reads window properties over one X connection to tell which window is in front and which others
 * exist, and asks for one of them to be brought forward. A window counts as an application when it
 * carries a non-empty WM_CLASS class, and its id travels in `handle` so that a later activation
 * can address it. Calls that talk to the server take the mutex, empty the error trap, send their
 * requests and look at the trap again, since a window can vanish at any moment. Where the _NET
 * properties are missing, the input focus and the window tree answer instead.
 */
#include "destination/x11/x11_destination_platform.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "destination/destination_reader.h"
#include "runtime/x11/x11_display_loss.h"
#include "runtime/x11/x11_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sonavel {

struct X11DestinationPlatform::Impl {
  Display* display = nullptr;
  // Windows can vanish between two requests: errors of this connection are caught for its
  // whole life, and each batch of requests looks at its own.
  std::optional<X11ErrorTrap> errors;
  // Window manager properties are read from the root, and activation messages are sent to it.
  Window root = 0;
  Atom net_active_window = 0;
  Atom net_client_list = 0;
  Atom net_supported = 0;
  Atom net_wm_pid = 0;

  ~Impl() {
    if (display != nullptr) XCloseDisplay(display);
    errors.reset();  // after the close, whose sync may still bring an error
  }

  // All 32-bit items of a property (Xlib hands them over as longs).
  std::vector<unsigned long> property_items(Window window, Atom property, Atom type) const {
    std::vector<unsigned long> items;
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so one call brings at most 4096 windows or atoms.
    int status = XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type,
                                    &actual_format, &count, &remaining, &data);
    // A missing property or one of another type also returns Success, so type and format are
    // checked before the bytes are read as longs. On a 64-bit system each item fills 8 bytes here
    // although the format says 32.
    if (status == Success && data != nullptr && actual_type == type && actual_format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      items.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return items;
  }

  // An empty class counts as no class, so application_window() walks on past such a window.
  std::optional<std::string> class_name(Window window) const {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
    std::optional<std::string> name;
    if (hint.res_class != nullptr && *hint.res_class != '\0') name = hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return name;
  }

  // Gives 0 when the query fails, which ends the walk in application_window().
  Window parent_of(Window window) const {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root_return, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    return parent;
  }

  // The nearest window at or above `window` that names its application.
  Window application_window(Window window) const {
    // Focus may sit on an inner widget without a class: if its parent carries one, the parent is
    // returned. The limit of 64 levels keeps the walk finite even if windows are moved about
    // meanwhile.
    for (int depth = 0; window != 0 && window != root && depth < 64; ++depth) {
      if (class_name(window)) return window;
      window = parent_of(window);
    }
    return 0;
  }

  // A property holding 0 is treated like a missing one and leads to the focus query. The result is
  // 0 when no window with a class is found.
  Window active_window() const {
    auto active = property_items(root, net_active_window, XA_WINDOW);
    if (!active.empty() && active.front() != 0) return application_window(active.front());
    // No window manager keeps the property: ask the server for the focus itself.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // None and PointerRoot are special values, not windows, so there is nothing to walk up from.
    if (focus == None || focus == PointerRoot) return 0;
    return application_window(focus);
  }

  std::vector<Window> client_windows() const {
    std::vector<Window> windows;
    for (unsigned long item : property_items(root, net_client_list, XA_WINDOW))
      windows.push_back(static_cast<Window>(item));
    if (!windows.empty()) return windows;
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_return, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // Children of the root include hidden windows as well as menus and tooltips, which set
        // override_redirect; neither kind is an application to activate.
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && !attributes.override_redirect)
          windows.push_back(children[i]);
      }
    }
    if (children != nullptr) XFree(children);
    return windows;
  }

  std::optional<RunningApplication> describe(Window window, Window active) const {
    auto name = class_name(window);
    if (!name) return std::nullopt;
    RunningApplication app;
    app.name = std::move(name);
    auto pid = property_items(window, net_wm_pid, XA_CARDINAL);
    // Without a process id the window is still reported, but `own_process` stays false.
    if (!pid.empty()) {
      app.process_id = static_cast<std::int64_t>(pid.front());
      app.own_process = app.process_id == static_cast<std::int64_t>(::getpid());
    }
    // Compared by window, so of two windows of one application only the focused one is active.
    app.active = window == active;
    app.handle = static_cast<std::uint64_t>(window);
    return app;
  }

  // With no manager the list is empty, so the answer is false and activate() sets the focus
  // directly.
  bool manager_supports_active_window() const {
    auto supported = property_items(root, net_supported, XA_ATOM);
    return std::find(supported.begin(), supported.end(), net_active_window) != supported.end();
  }
};

std::shared_ptr<X11DestinationPlatform> X11DestinationPlatform::open(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  survive_display_loss(display, "destination reader");
  if (display == nullptr) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  // Set before the atoms are requested, so those requests are already covered.
  impl->errors.emplace(display);
  impl->root = DefaultRootWindow(display);
  // False creates an atom that does not exist yet, so the ids are usable even if no manager has
  // defined them.
  impl->net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  impl->net_client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  impl->net_supported = XInternAtom(display, "_NET_SUPPORTED", False);
  impl->net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  return std::shared_ptr<X11DestinationPlatform>(new X11DestinationPlatform(std::move(impl)));
}

X11DestinationPlatform::X11DestinationPlatform(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
X11DestinationPlatform::~X11DestinationPlatform() = default;

std::optional<RunningApplication> X11DestinationPlatform::frontmost_application() {
  std::lock_guard lock(mutex_);
  impl_->errors->take();
  const Window active = impl_->active_window();
  std::optional<RunningApplication> app;
  if (active != 0) app = impl_->describe(active, active);
  // An error anywhere in the batch voids the answer, even if `app` was filled in.
  if (impl_->errors->take()) return std::nullopt;
  return app;
}

std::vector<RunningApplication> X11DestinationPlatform::running_applications() {
  std::lock_guard lock(mutex_);
  impl_->errors->take();
  const Window active = impl_->active_window();
  // A failed look at the active window costs only the active flags; its error must not be charged
  // to the first client below.
  impl_->errors->take();
  std::vector<RunningApplication> apps;
  for (Window window : impl_->client_windows()) {
    auto app = impl_->describe(window, active);
    // A window that vanished half-way through is left out.
    if (impl_->errors->take()) continue;
    if (!app) continue;
    // The active window first, so an application that is already in front is found in front.
    if (app->active) {
      // Clients A, B (active), C come out as B, A, C.
      apps.insert(apps.begin(), std::move(*app));
    } else {
      apps.push_back(std::move(*app));
    }
  }
  return apps;
}

bool X11DestinationPlatform::activate(const RunningApplication& app) {
  std::lock_guard lock(mutex_);
  Display* display = impl_->display;
  const auto window = static_cast<Window>(app.handle);
  if (window == 0) return false;
  impl_->errors->take();
  if (impl_->manager_supports_active_window()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = impl_->net_active_window;
    event.xclient.format = 32;
    // Source 2 (a pager, acting for the user): window managers with focus-stealing
    // prevention would otherwise only mark the window as wanting attention.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    // A window manager listens on the root for these two masks; the window to activate is named
    // inside the event.
    XSendEvent(display, impl_->root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
  } else {
    // Raising and focusing are separate requests when no manager combines them.
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  // True says that the requests drew no error; whether a manager acts on the message is not known
  // here.
  return !impl_->errors->take();
}

std::optional<FocusedElementReading> X11DestinationPlatform::focused_element() {
  // X11 exposes no text field contents to other clients.
  return std::nullopt;
}

}  // namespace sonavel
