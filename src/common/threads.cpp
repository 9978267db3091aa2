/*
 * Keeps a list of named threads, each with a flag it sets when its work is done, so that finished
 * ones can be joined at the next start and the remainder at shutdown.
 */
#include "common/threads.h"

#include <pthread.h>

#include <utility>

namespace sonavel {

void set_current_thread_name(std::string_view name) {
  // Linux allows 15 bytes plus the terminator and rejects a longer name outright.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

WorkerThreads::~WorkerThreads() {
  join_all();
}

void WorkerThreads::start(std::string name, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // The flag is set last, so these joins are brief, and running workers are not waited for.
  std::erase_if(workers_, [](Worker& worker) {
    if (!worker.done->load()) return false;
    if (worker.thread.joinable()) worker.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([name = std::move(name), work = std::move(work), done] {
    set_current_thread_name(name);
    work();
    done->store(true);
  });
  workers_.push_back(Worker{std::move(thread), std::move(done)});
}

void WorkerThreads::join_all() {
  // Taking the list out first frees the mutex during the joins; a worker calling start() or size()
  // would otherwise deadlock with them.
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    if (!worker.thread.joinable()) continue;
    // Joined from inside a worker (a shutdown from one of its callbacks): it ends by itself.
    if (worker.thread.get_id() == std::this_thread::get_id())
      worker.thread.detach();
    else
      worker.thread.join();
  }
}

std::size_t WorkerThreads::size() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

}  // namespace sonavel
