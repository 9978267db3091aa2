#include "common/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sonavel {
namespace {

using namespace std::chrono_literals;

TEST(WorkerThreads, StartReapsFinishedWorkersOnly) {
  WorkerThreads workers;
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int finished = 0;
  auto finish = [&] {
    std::lock_guard lock(mutex);
    ++finished;
    changed.notify_all();
  };
  workers.start("quick", finish);
  workers.start("held", [&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return finished == 1; }));
  }
  std::this_thread::sleep_for(100ms);  // let the quick one mark itself done
  workers.start("next", finish);
  EXPECT_EQ(workers.size(), 2u);  // the quick one was reaped, the held one was not
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  workers.join_all();
  EXPECT_EQ(workers.size(), 0u);
  EXPECT_EQ(finished, 2);
}

TEST(WorkerThreads, JoinAllWaitsForEveryWorkerAndNamesThem) {
  WorkerThreads workers;
  std::atomic<int> done{0};
  std::mutex mutex;
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i)
    workers.start("dictation-worker-with-a-long-name", [&] {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      {
        std::lock_guard lock(mutex);
        names.emplace_back(name);
      }
      std::this_thread::sleep_for(30ms);
      ++done;
    });
  workers.join_all();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(names, std::vector<std::string>(4, "dictation-worke"));
}

TEST(WorkerThreads, StartsFromManyThreadsAreAllJoined) {
  WorkerThreads workers;
  std::atomic<int> done{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t)
    starters.emplace_back([&] {
      for (int i = 0; i < 25; ++i) workers.start("starter", [&] { ++done; });
    });
  for (auto& starter : starters) starter.join();
  workers.join_all();
  EXPECT_EQ(done.load(), 100);
  EXPECT_EQ(workers.size(), 0u);
}

TEST(WorkerThreads, JoinAllFromAWorkerLeavesThatWorkerToEnd) {
  std::atomic<bool> returned{false};
  {
    WorkerThreads workers;
    workers.start("self", [&] {
      workers.join_all();
      returned = true;
    });
    for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace sonavel
