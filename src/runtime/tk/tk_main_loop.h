#pragma once
// The main loop driven by Tcl/Tk's notifier: timers are Tcl timer handlers, work posted
// from other threads is queued to the main thread's Tcl event queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "runtime/toolkit_loop.h"

struct Tcl_Interp;

namespace sonavel {

class TkError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "TclError"; }
};

class TkMainLoop : public ToolkitLoop {
 public:
  // On the main thread: a Tcl interpreter with Tk, its root window withdrawn. Returns null
  // (and the reason in `error`) when Tk cannot start, for example without a display.
  static std::unique_ptr<TkMainLoop> create(std::string* error = nullptr);
  ~TkMainLoop() override;
  TkMainLoop(const TkMainLoop&) = delete;
  TkMainLoop& operator=(const TkMainLoop&) = delete;

  ScheduledCall schedule(double delay_seconds, std::function<void()> callback,
                         bool repeats = false) override;
  void post(std::function<void()> work) override;
  bool is_main_thread() const override;

  // Main thread: runs until quit() or until the root window is destroyed.
  void run();
  // Main thread: runs for at most `duration` (tests and start-up waits).
  void run_for(std::chrono::milliseconds duration);
  // Any thread.
  void quit() override;

  // Main thread: the interpreter, and a script evaluated in it (throws TkError).
  Tcl_Interp* interp() const { return interp_; }
  std::string eval(const std::string& script);
  bool root_exists() const;

 private:
  struct Timer;
  explicit TkMainLoop(Tcl_Interp* interp);
  static void fire_timer(void* client_data);
  void fire(uint64_t id);
  void remove_timer(uint64_t id);

  Tcl_Interp* interp_;
  std::thread::id main_thread_;
  void* tcl_thread_;                                   // Tcl_ThreadId of the main thread
  std::map<uint64_t, std::unique_ptr<Timer>> timers_;  // main thread only
  uint64_t next_id_ = 1;
  std::atomic<bool> quit_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// The Tk version a throw-away interpreter loads; without a display the linked library's own
// patch level (Tk cannot start without one, but it is present). Throws with Tk's message.
std::string tk_version();

}  // namespace sonavel
