#pragma once
// Thread naming (Linux keeps the first 15 bytes of a name) and the short-lived worker
// threads a long-running owner starts again and again.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sonavel {

void set_current_thread_name(std::string_view name);

// Worker threads joined when finished: each start first reaps the ones that are done, so a
// long run does not collect one per job; join_all waits for the rest. Safe from any thread.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();  // joins all
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `work` on a new thread named `name`.
  void start(std::string name, std::function<void()> work);
  // Joins every worker; one called from a worker's own thread is left to end by itself.
  void join_all();
  // Workers started and not yet reaped.
  std::size_t size() const;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mutex_;
  std::vector<Worker> workers_;
};

}  // namespace sonavel
