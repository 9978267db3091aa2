#pragma once
// One running copy per user: an exclusive advisory lock on instance.lock in the data folder,
// which holds the running copy's process id. Main thread only (start-up and shutdown).
#include <filesystem>

namespace sonavel {

std::filesystem::path lock_path();

// True when this process now holds (or already held) the lock; false when another copy
// holds it. Errors opening the file or creating the data folder escape.
bool acquire_instance_lock();

// Gives the lock up; does nothing when it is not held. Never throws.
void release_instance_lock();

}  // namespace sonavel
