#pragma once
// A main loop its owner runs and ends: the Tk loop, or the plain loop when Tk cannot start.
#include "runtime/main_loop.h"

namespace sonavel {

class ToolkitLoop : public MainLoop {
 public:
  // Any thread: ends the loop's run.
  virtual void quit() = 0;
};

}  // namespace sonavel
