// What a vocabulary change costs the realtime session: the size of the session.update that
// carries every preferred form as a keyword hint, and a reconnect with it against a local
// provider (handshake, session.update, session.updated).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/openai_api.h"
#include "session/realtime_transcriber.h"
#include "support/fake_provider.h"
#include "support/memory_audio_input.h"

namespace sonavel {
namespace {

// Keywords shaped like preferred forms: one or two capitalised words.
DictationConfig config_with_keywords(std::size_t count) {
  std::vector<std::string> keywords(DEFAULT_KEYWORDS.begin(), DEFAULT_KEYWORDS.end());
  // The size test makes `count` the number of keywords beyond the defaults, so 0 leaves the
  // defaults alone. With 4 the loop adds "Brand Name 0", "Term1", "Term2" and "Brand Name 3"; the
  // index keeps the added ones distinct.
  for (std::size_t i = 0; keywords.size() < DEFAULT_KEYWORDS.size() + count; ++i)
    keywords.push_back((i % 3 ? "Term" : "Brand Name ") + std::to_string(i));
  return DictationConfig{}.with([&](DictationConfig& c) { c.keywords = std::move(keywords); });
}

void BM_SessionUpdate(benchmark::State& state) {
  DictationConfig config = config_with_keywords(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = session_update_text(config).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SessionUpdate)->Arg(0)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Counts the session's "ready" reports.
struct ReadyCount {
  // Guards `ready`, which the status callback raises and the benchmark reads.
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  // Waits until more than `seen` reports have come, or gives false after 10 s. The count is tested
  // before sleeping, so a report that came earlier still counts.
  bool wait_beyond(int seen) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ready > seen; });
  }
};

void BM_Reconnect(benchmark::State& state) {
  // The callbacks hold references to `provider` and `count`, so both are declared before the
  // session and outlive it.
  testing::FakeProvider provider(testing::FakeProvider::Transport::plain);
  ReadyCount count;
  SessionRequest request;
  request.api_key = "sk-bench";
  request.config = config_with_keywords(static_cast<std::size_t>(state.range(0)));
  request.callbacks.on_status = [&](StatusState s, const std::string&, FailureReason) {
    if (s != StatusState::ready) return;
    std::lock_guard lock(count.mutex);
    ++count.ready;
    count.changed.notify_all();
  };
  RealtimeTranscriberPorts ports;
  ports.audio_input = std::make_shared<testing::MemoryAudioInput>();
  ports.realtime_url = [&](const DictationConfig&) { return provider.url(); };
  RealtimeTranscriber session(std::move(request), std::move(ports));
  session.start();
  // The first connection is made here, outside the timed loop, so that only reconnects are
  // measured.
  if (!count.wait_beyond(0)) {
    state.SkipWithError("the local provider did not answer");
    return;
  }
  for (auto _ : state) {
    int seen;
    {
      std::lock_guard lock(count.mutex);
      // Read before the refresh: with 1 seen, a quick reconnect makes it 2 and the wait returns at
      // once. Read afterwards, it could already be 2 and the wait would time out.
      seen = count.ready;
    }
    session.refresh_connection();
    if (!count.wait_beyond(seen)) {
      state.SkipWithError("no reconnect within 10 s");
      // Leaves the loop rather than the function, so the session is still shut down.
      break;
    }
  }
  session.shutdown();
}
// Wall time, because the benchmark thread mostly sleeps while the reconnect proceeds, which its
// CPU time would not show.
BENCHMARK(BM_Reconnect)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sonavel
