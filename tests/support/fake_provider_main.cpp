// fake_provider: a plain-ws transcription provider for end-to-end runs.
// Usage: fake_provider --port N --transcript TEXT [--stamp-completed 1] [--frame-times 1]
// Answers session.update with session.updated and every commit with TEXT as the transcript;
// prints "listening on 127.0.0.1:N" and runs until SIGINT or SIGTERM. With --stamp-completed
// it also prints "completed <wall-clock milliseconds>" as each transcript goes out; with
// --frame-times 1 "frame NANOSECONDS TYPE" for every frame it receives (wall clock). Each
// --refuse-key KEY refuses upgrades that carry that key with 401 and an invalid_api_key body.
// A stalled provider for quit measurements: --stop-reading 1 reads nothing once the session
// is configured; --hold-http 1 never answers a plain HTTP request (a polish). --polish TEXT
// answers each Responses request with TEXT as the polished text and prints
// "responses BODY" (the request's body on one line) for each.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_provider.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string transcript;
  bool stamp_completed = false;
  bool frame_times = false;
  std::vector<std::string> refused;
  bool stop_reading = false;
  bool hold_http = false;
  std::optional<std::string> polish;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (option == "--transcript") {
      transcript = argv[i + 1];
    } else if (option == "--stamp-completed") {
      stamp_completed = std::string(argv[i + 1]) == "1";
    } else if (option == "--refuse-key") {
      refused.push_back(std::string("Bearer ") + argv[i + 1]);
    } else if (option == "--stop-reading") {
      stop_reading = std::string(argv[i + 1]) == "1";
    } else if (option == "--hold-http") {
      hold_http = std::string(argv[i + 1]) == "1";
    } else if (option == "--polish") {
      polish = argv[i + 1];
    } else if (option == "--frame-times") {
      frame_times = std::string(argv[i + 1]) == "1";
    } else {
      std::fprintf(stderr, "usage: fake_provider --port N --transcript TEXT\n");
      return 2;
    }
  }
  if (port < 0 || port > 65535 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: fake_provider --port N --transcript TEXT\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server thread starts

  sonavel::testing::FakeProvider provider(sonavel::testing::FakeProvider::Transport::plain,
                                          static_cast<unsigned short>(port));
  sonavel::testing::FakeProviderScript script;
  script.transcript = transcript;
  script.refused_authorizations = refused;
  script.answer_pings = !stop_reading;
  script.hold_plain_requests = hold_http;
  script.polish_answer = polish;
  script.refuse_body =
      R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error",)"
      R"("code":"invalid_api_key"}})";
  if (stamp_completed) {
    script.on_completed = [] {
      auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
      std::printf("completed %.3f\n",
                  std::chrono::duration<double, std::milli>(since_epoch).count());
      std::fflush(stdout);
    };
  }
  provider.set_script(script);
  std::printf("listening on 127.0.0.1:%u\n", provider.port());
  std::fflush(stdout);
  if (polish) {
    std::size_t printed = 0;
    timespec poll{0, 20000000};
    while (sigtimedwait(&signals, nullptr, &poll) < 0) {
      auto bodies = provider.responses_bodies();
      for (; printed < bodies.size(); ++printed) {
        std::string line = bodies[printed];
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::printf("responses %s\n", line.c_str());
      }
      std::fflush(stdout);
    }
  } else if (!frame_times) {
    int received = 0;
    sigwait(&signals, &received);
  } else {
    // Each received frame's type with the wall-clock time it was seen (polled every 1 ms).
    std::size_t seen = 0;
    timespec poll{0, 1000000};
    while (sigtimedwait(&signals, nullptr, &poll) < 0) {
      auto types = provider.frame_types();
      if (types.size() == seen) continue;
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      for (; seen < types.size(); ++seen)
        std::printf("frame %lld%09ld %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec,
                    types[seen].c_str());
      std::fflush(stdout);
    }
  }
  provider.stop();
  return 0;
}
