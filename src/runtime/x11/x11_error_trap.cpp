#include "runtime/x11/x11_error_trap.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace sonavel {
namespace {

// Every trap that is set, oldest first; the handler reads it on whichever thread Xlib reports
// an error.
struct Registry {
  std::mutex mutex;
  std::vector<X11ErrorTrap*> traps;
  bool installed = false;
  XErrorHandler previous = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

int X11ErrorTrap::record(Display* display, XErrorEvent* event) {
  Registry& r = registry();
  XErrorHandler previous;
  {
    std::lock_guard lock(r.mutex);
    auto it = std::find_if(r.traps.rbegin(), r.traps.rend(), [display](const X11ErrorTrap* trap) {
      return trap->display_ == display;
    });
    if (it != r.traps.rend()) {
      X11ErrorTrap& trap = **it;
      if (!trap.first_) {
        trap.first_ =
            X11Error{event->error_code, event->request_code, event->minor_code, event->resourceid};
      }
      ++trap.count_;
      return 0;
    }
    previous = r.previous;
  }
  // Not ours: called outside the lock, since Xlib's default handler exits.
  return previous != nullptr ? previous(display, event) : 0;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Swapping handlers per use would race between threads: ours goes in once and stays.
  if (!r.installed) {
    r.previous = XSetErrorHandler(&X11ErrorTrap::record);
    r.installed = true;
  }
  r.traps.push_back(this);
}

X11ErrorTrap::~X11ErrorTrap() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.traps.erase(std::remove(r.traps.begin(), r.traps.end(), this), r.traps.end());
}

std::optional<X11Error> X11ErrorTrap::error() const {
  std::lock_guard lock(registry().mutex);
  return first_;
}

int X11ErrorTrap::count() const {
  std::lock_guard lock(registry().mutex);
  return count_;
}

std::optional<X11Error> X11ErrorTrap::take() {
  XSync(display_, False);
  std::lock_guard lock(registry().mutex);
  count_ = 0;
  return std::exchange(first_, std::nullopt);
}

}  // namespace sonavel
