#pragma once
// What the controller asks of updates: the checks that run while it does, the release the
// feed says must be installed, and its presentation before the program ends.
//
// Threads: everything here is called on the main thread; `on_required` is called there too.
#include <functional>

#include "distribution/latest_release.h"

namespace sonavel {

// A release that the update feed says must be installed.
using RequiredRelease = LatestRelease;

class UpdateGate {
 public:
  virtual ~UpdateGate() = default;
  // Once the capsule's loop exists. Runs the quiet checks, and with `check_required` (a
  // packaged build) the start-up check of the minimum version, in the background; a release
  // that must be installed is handed to `on_required`. Returns at once.
  virtual void start(bool check_required,
                     std::function<void(const RequiredRelease&)> on_required) = 0;
  // Ends the checks and joins their threads, promptly.
  virtual void stop() = 0;
  virtual void cache_required(const RequiredRelease& release) = 0;
  // Shows the required-update card (and opens the download when asked); the caller then ends
  // the program.
  virtual void present_required(const RequiredRelease& release) = 0;
};

}  // namespace sonavel
