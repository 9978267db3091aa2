/*
 * Timers and posted work are handed to Tcl, whose event loop calls them back on the thread that
 * built the loop. A timer goes from schedule through fire_timer to fire, which looks it up by id;
 * posted work travels as a Tcl event to run_posted. The shared alive_ flag, cleared first in the
 * destructor, turns cancel handles that outlive the loop into no-ops. Creation also installs the
 * handling that ends the program through its close steps when the X server goes away.
 */
#include "runtime/tk/tk_main_loop.h"

#include <tcl.h>
#include <tk.h>

#include "common/escaped_errors.h"
#include "runtime/display_loss.h"
#include "runtime/x11/x11_display_loss.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sonavel {

struct TkMainLoop::Timer {
  TkMainLoop* loop;
  uint64_t id;
  std::function<void()> callback;
  int interval_ms;
  bool repeats;
  Tcl_TimerToken token = nullptr;
};

namespace {

// A unit of posted work in Tcl's event queue. Tcl frees the event itself; the work and the
// liveness flag are ours.
struct PostedEvent {
  // Must stay the first member: Tcl knows only the Tcl_Event pointer, which is cast back to the
  // whole struct. The memory is raw from Tcl_Alloc and gets no destructor call, so the C++ objects
  // are held by pointer.
  Tcl_Event header;
  std::function<void()>* work;
  std::shared_ptr<std::atomic<bool>>* alive;
};

void release(PostedEvent* event) {
  delete event->work;
  delete event->alive;
  event->work = nullptr;
  event->alive = nullptr;
}

int run_posted(Tcl_Event* raw, int /*flags*/) {
  auto* event = reinterpret_cast<PostedEvent*>(raw);
  std::function<void()> work = std::move(*event->work);
  bool alive = (*event->alive)->load();
  release(event);
  if (alive) run_guarded("main loop task", work);
  // 1 tells Tcl the event is handled and can be freed; 0 would leave it in the queue.
  return 1;
}

int drop_posted(Tcl_Event* raw, ClientData /*unused*/) {
  if (raw->proc != run_posted) return 0;
  release(reinterpret_cast<PostedEvent*>(raw));
  return 1;
}

int to_milliseconds(double seconds) {
  // 0.25 s gives 250 and -1 s gives 0; 3,000,000 s would be 3,000,000,000 ms, so it is held at the
  // largest int.
  double ms = std::nearbyint(std::max(0.0, seconds) * 1000.0);
  return static_cast<int>(std::min(ms, 2147483647.0));
}

// Tk aborts the process ("panics") when a drawing call meets a dead connection; after a
// display loss that ends in the program's own close steps instead.
[[noreturn]] void panic_after_display_loss(const char* format, ...) {
  if (display_was_lost()) close_after_display_loss();
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

std::unique_ptr<TkMainLoop> TkMainLoop::create(std::string* error) {
  static std::once_flag found;
  std::call_once(found, [] { Tcl_FindExecutable(nullptr); });
  Tcl_Interp* interp = Tcl_CreateInterp();
  auto fail = [&](const char* stage) -> std::unique_ptr<TkMainLoop> {
    // The message belongs to the interpreter, so it is copied before the interpreter is deleted.
    if (error) *error = std::string(stage) + ": " + Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    return nullptr;
  };
  if (Tcl_Init(interp) != TCL_OK) return fail("Tcl_Init");
  if (Tk_Init(interp) != TCL_OK) return fail("Tk_Init");
  // The root stays hidden until the capsule has drawn itself.
  Tcl_Eval(interp, "wm withdraw .");
  std::unique_ptr<TkMainLoop> loop(new TkMainLoop(interp));
  survive_display_loss(Tk_Display(Tk_MainWindow(interp)), "capsule");
  Tcl_SetPanicProc(panic_after_display_loss);
  return loop;
}

TkMainLoop::TkMainLoop(Tcl_Interp* interp)
    : interp_(interp),
      main_thread_(std::this_thread::get_id()),
      tcl_thread_(reinterpret_cast<void*>(Tcl_GetCurrentThread())) {}

TkMainLoop::~TkMainLoop() {
  alive_->store(false);
  // Tcl holds raw pointers to the timers, so their handlers must go before the map frees them.
  for (auto& [id, timer] : timers_)
    if (timer->token) Tcl_DeleteTimerHandler(timer->token);
  timers_.clear();
  // Works on the calling thread's queue, so the loop has to be destroyed on its main thread.
  Tcl_DeleteEvents(drop_posted, nullptr);
  // With the X server gone Tk can only fail (or abort) tearing its windows down; the process
  // is ending anyway.
  if (display_was_lost()) return;
  if (root_exists()) Tcl_Eval(interp_, "destroy .");
  Tcl_DeleteInterp(interp_);
}

bool TkMainLoop::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

bool TkMainLoop::root_exists() const {
  return Tk_GetNumMainWindows() > 0;
}

std::string TkMainLoop::eval(const std::string& script) {
  if (Tcl_Eval(interp_, script.c_str()) != TCL_OK) throw TkError(Tcl_GetStringResult(interp_));
  return Tcl_GetStringResult(interp_);
}

ScheduledCall TkMainLoop::schedule(double delay_seconds, std::function<void()> callback,
                                   bool repeats) {
  uint64_t id = next_id_++;
  auto timer = std::make_unique<Timer>(
      Timer{this, id, std::move(callback), to_milliseconds(delay_seconds), repeats, nullptr});
  // Tcl keeps this raw pointer; moving the unique_ptr into the map does not change the address.
  timer->token = Tcl_CreateTimerHandler(timer->interval_ms, fire_timer, timer.get());
  timers_.emplace(id, std::move(timer));
  return ScheduledCall([this, id, alive = alive_] {
    if (!alive->load()) return;
    if (is_main_thread())
      remove_timer(id);
    else
      post([this, id] { remove_timer(id); });
  });
}

void TkMainLoop::fire_timer(void* client_data) {
  auto* timer = static_cast<Timer*>(client_data);
  // The token is spent once Tcl calls the handler; null keeps remove_timer and the destructor from
  // deleting it.
  timer->token = nullptr;
  timer->loop->fire(timer->id);
}

void TkMainLoop::fire(uint64_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  std::function<void()> callback = it->second->callback;
  if (it->second->repeats) {
    Timer* timer = it->second.get();
    // Armed again before the callback runs, so the callback can cancel the timer, and the next
    // interval counts from here rather than from the callback's end.
    timer->token = Tcl_CreateTimerHandler(timer->interval_ms, fire_timer, timer);
  } else {
    timers_.erase(it);
  }
  run_guarded("timer callback", callback);
}

void TkMainLoop::remove_timer(uint64_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (it->second->token) Tcl_DeleteTimerHandler(it->second->token);
  timers_.erase(it);
}

void TkMainLoop::post(std::function<void()> work) {
  auto* event = reinterpret_cast<PostedEvent*>(Tcl_Alloc(sizeof(PostedEvent)));
  event->header.proc = run_posted;
  event->header.nextPtr = nullptr;
  event->work = new std::function<void()>(std::move(work));
  event->alive = new std::shared_ptr<std::atomic<bool>>(alive_);
  auto thread = reinterpret_cast<Tcl_ThreadId>(tcl_thread_);
  Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
  // Queueing alone does not wake a main thread asleep in Tcl_DoOneEvent; the alert does.
  Tcl_ThreadAlert(thread);
}

void TkMainLoop::run() {
  while (!quit_.load() && root_exists() && !display_was_lost()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  // Lets the loop be run again. A quit made before run() is not lost: it ends that run before any
  // event is handled.
  quit_.store(false);
}

void TkMainLoop::run_for(std::chrono::milliseconds duration) {
  bool done = false;
  Tcl_TimerToken deadline = Tcl_CreateTimerHandler(
      static_cast<int>(duration.count()), [](ClientData flag) { *static_cast<bool*>(flag) = true; },
      &done);
  while (!done && !quit_.load()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  // After an early quit the handler is still pending and would write to `done` once this function
  // has returned.
  if (!done) Tcl_DeleteTimerHandler(deadline);
  quit_.store(false);
}

void TkMainLoop::quit() {
  quit_.store(true);
  // The empty task wakes a sleeping loop so that it looks at quit_.
  post([] {});
}

std::string tk_version() {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) return TK_PATCH_LEVEL;
  Tcl_FindExecutable(nullptr);
  std::unique_ptr<Tcl_Interp, void (*)(Tcl_Interp*)> interp(Tcl_CreateInterp(), Tcl_DeleteInterp);
  // The script keeps the version in v because "destroy ." replaces the interpreter's result; the
  // last "set v" makes it the result again for the return below.
  if (Tcl_Init(interp.get()) != TCL_OK || Tk_Init(interp.get()) != TCL_OK ||
      Tcl_Eval(interp.get(), "set v [package provide Tk]; destroy .; set v") != TCL_OK) {
    throw Error(Tcl_GetStringResult(interp.get()));
  }
  return Tcl_GetStringResult(interp.get());
}

}  // namespace sonavel
