// At exit a clipboard we own goes to the clipboard manager (CLIPBOARD_MANAGER /
// SAVE_TARGETS); a manager that never answers does not keep the program from ending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "insert/x11/x11_clipboard.h"
#include "runtime/plain_main_loop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace sonavel {
namespace {

using Clock = std::chrono::steady_clock;

// A clipboard manager on a connection of its own: on SAVE_TARGETS it reads the clipboard's
// text from its owner and answers (unless told to stay silent).
class FakeClipboardManager {
 public:
  // The window, ownership and XSync all come before the thread starts, so when the constructor
  // returns the server has already processed the claim on CLIPBOARD_MANAGER. A clipboard opened
  // afterwards can therefore find this manager.
  explicit FakeClipboardManager(bool answers) : answers_(answers) {
    display_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    XSetSelectionOwner(display_, atom("CLIPBOARD_MANAGER"), window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread uses the display until it ends, so it is stopped and joined before the connection
  // closes. next_event checks stop_ on each round, which ends both the outer wait and the wait for
  // the clipboard's text.
  ~FakeClipboardManager() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  bool owns() { return XGetSelectionOwner(display_, atom("CLIPBOARD_MANAGER")) == window_; }
  std::string saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }
  bool asked() const { return asked_; }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // Polls XPending instead of blocking in XNextEvent, which would notice neither the deadline nor
  // stop_. False means that one of those two ended the wait, and event then holds nothing new.
  bool next_event(XEvent& event, Clock::time_point deadline) {
    while (Clock::now() < deadline && !stop_) {
      if (XPending(display_) > 0) {
        XNextEvent(display_, &event);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  void serve() {
    XEvent event;
    while (next_event(event, Clock::now() + std::chrono::seconds(30))) {
      if (event.type != SelectionRequest || event.xselectionrequest.target != atom("SAVE_TARGETS"))
        continue;
      // Set before the answers_ check, so a silent manager still records that it was asked.
      asked_ = true;
      // A copy is needed because the inner loop reuses event, while the reply below still needs
      // the requestor, property and time of this request.
      const XSelectionRequestEvent request = event.xselectionrequest;
      if (!answers_) continue;
      // Asks the clipboard's owner to put its text in _SAVED on our window. That owner is the
      // client waiting for our reply, so it has to keep serving selection requests during the
      // handover.
      XConvertSelection(display_, atom("CLIPBOARD"), atom("UTF8_STRING"), atom("_SAVED"), window_,
                        request.time);
      XFlush(display_);
      while (next_event(event, Clock::now() + std::chrono::seconds(2))) {
        if (event.type != SelectionNotify) continue;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so 1 << 20 allows up to 4 MiB. True deletes the property
        // once it has been read to its end.
        XGetWindowProperty(display_, window_, atom("_SAVED"), 0, 1 << 20, True, AnyPropertyType,
                           &type, &format, &count, &after, &data);
        if (data != nullptr) {
          std::lock_guard lock(mutex_);
          // For 8-bit data count is a number of bytes, so the text is copied by length and does
          // not depend on a terminator.
          saved_.assign(reinterpret_cast<char*>(data), count);
          XFree(data);
        }
        break;
      }
      // The reply repeats the request's fields so that the requestor can match it, and it is sent
      // only after saved_ has been filled.
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.property = request.property;
      reply.time = request.time;
      XSendEvent(display_, request.requestor, False, NoEventMask,
                 reinterpret_cast<XEvent*>(&reply));
      XFlush(display_);
    }
  }

  bool answers_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> asked_{false};
  std::mutex mutex_;
  std::string saved_;
};

// The parameter says whether the manager answers.
class ClipboardHandoffTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no DISPLAY";
  }
  PlainMainLoop loop;
};

TEST_P(ClipboardHandoffTest, AnOwnedClipboardIsOfferedToTheManagerAtExit) {
  const bool answers = GetParam();
  FakeClipboardManager manager(answers);
  ASSERT_TRUE(manager.owns());
  auto clipboard = X11Clipboard::open(loop);
  ASSERT_NE(clipboard, nullptr);
  clipboard->write_plain("kept after exit");
  clipboard.reset();  // hands over, or gives up waiting on a silent manager
  EXPECT_TRUE(manager.asked());
  // A silent manager leaves its handler before asking for the text, so nothing is saved.
  EXPECT_EQ(manager.saved(), answers ? "kept after exit" : "");
}

INSTANTIATE_TEST_SUITE_P(Managers, ClipboardHandoffTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "answering" : "silent"; });

}  // namespace
}  // namespace sonavel
