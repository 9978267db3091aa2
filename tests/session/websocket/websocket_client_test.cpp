// The Beast WebSocket client against the fake provider, over TLS and plain ws.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "session/websocket_client.h"
#include "support/fake_provider.h"
#include "support/stalled_lookup.h"

namespace sonavel {
namespace {

using testing::FakeProvider;
using testing::FakeProviderScript;
using testing::StalledLookup;
using namespace std::chrono_literals;

// Runs a client on its own thread and records what its handlers saw.
class ClientRun {
 public:
  // The url and headers replace whatever the caller set; the other options pass through.
  // Connecting starts before the constructor returns, so a test has to script its provider first.
  explicit ClientRun(const std::string& url, WebSocketOptions options = {}) {
    options.url = url;
    options.headers = {{"Authorization", "Bearer sk-test"}};
    WebSocketHandlers handlers;
    // The handlers keep a pointer to this object. The mutex member rules out copying and moving,
    // so that pointer holds until the destructor has joined the thread.
    handlers.on_open = [this] { record("open"); };
    handlers.on_message = [this](const std::string& text) { record("message " + text); };
    handlers.on_error = [this](const WebSocketError& error) {
      // Locks here instead of calling record(), which would lock the same non-recursive mutex
      // again. The error and its event appear together under one lock.
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = error;
      events_.push_back("error " + error.message);
    };
    handlers.on_close = [this](std::optional<int> code, const std::string& reason) {
      // Gives "close 1012 service restart", or "close none " when there is neither code nor
      // reason; the trailing space is part of the text the tests compare.
      record("close " + (code ? std::to_string(*code) : std::string("none")) + " " + reason);
    };
    client_ = make_beast_websocket_client(options, std::move(handlers));
    thread_ = std::thread([this] {
      client_->run();
      // Taken after run() returns, since holding it during run() would block the handlers. Once
      // finished() is true, the events recorded during run() can be read.
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    });
  }
  // A failed ASSERT leaves a test early, so the close has to happen here or join() could wait on a
  // live connection. Tests that already ended the run reach this too, so the client must accept a
  // late or repeated close().
  ~ClientRun() {
    client_->close();
    thread_.join();
  }
  WebSocketClient& client() { return *client_; }
  // Returns a copy, so callers can walk the list while the handlers go on appending.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Compares whole strings on a snapshot: "open" does not match "message open".
  bool saw(const std::string& event) const {
    for (const auto& e : events())
      if (e == event) return true;
    return false;
  }
  bool finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  std::optional<WebSocketError> error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::optional<WebSocketError> error_;
  bool finished_ = false;
  std::unique_ptr<WebSocketClient> client_;
  std::thread thread_;
};

// The parameter is the transport, so each TEST_P below runs once over TLS and once over plain ws.
class WebSocketClientTest : public ::testing::TestWithParam<FakeProvider::Transport> {};

TEST_P(WebSocketClientTest, ExchangesFramesAndCloses) {
  FakeProvider provider(GetParam());
  ClientRun run(provider.url());
  // The client connects on its own thread, and send_text throws when the connection is not open.
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.client().is_open(); }));
  run.client().send_text(R"({"type":"session.update"})");  // from another thread: waits
  ASSERT_TRUE(
      FakeProvider::wait_until([&] { return run.saw(R"(message {"type":"session.updated"})"); }));
  // Checked after the reply has arrived, by which time the provider has handled both the upgrade
  // and the frame.
  EXPECT_EQ(provider.authorization_headers(), std::vector<std::string>{"Bearer sk-test"});
  EXPECT_EQ(provider.frame_types(), std::vector<std::string>{"session.update"});

  provider.close_connections(1012, "service restart");
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
  EXPECT_EQ(run.events().back(), "close 1012 service restart");
  // A close frame from the server ends the run without counting as an error.
  EXPECT_FALSE(run.error());
  EXPECT_FALSE(run.client().is_open());
  EXPECT_THROW(run.client().send_text("late"), WebSocketSendError);
}

TEST_P(WebSocketClientTest, RefusedUpgradeReportsTheHttpStatus) {
  FakeProvider provider(GetParam());
  FakeProviderScript script;
  script.refuse_status = 401;
  provider.set_script(script);
  ClientRun run(provider.url());
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
  ASSERT_TRUE(run.error());
  EXPECT_EQ(run.error()->http_status, 401);
  EXPECT_EQ(run.error()->message, "Handshake status 401 Unauthorized");
  EXPECT_FALSE(run.saw("open"));
  // The close handler runs even though the connection never opened, and it comes after the error.
  EXPECT_EQ(run.events().back(), "close none ");
}

TEST_P(WebSocketClientTest, UnansweredPingsEndTheConnection) {
  FakeProvider provider(GetParam());
  FakeProviderScript script;
  script.answer_pings = false;
  provider.set_script(script);
  WebSocketOptions options;
  options.ping_interval = 30ms;
  options.pong_timeout = 60ms;
  ClientRun run(provider.url(), options);
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.client().is_open(); }));
  run.client().send_text(R"({"type":"session.update"})");
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
  // Searches all events, not just the last, because a close event can follow the error.
  EXPECT_TRUE(run.saw("error ping/pong timed out")) << ::testing::PrintToString(run.events());
}

TEST_P(WebSocketClientTest, AnsweredPingsKeepItOpen) {
  FakeProvider provider(GetParam());
  WebSocketOptions options;
  options.ping_interval = 10ms;
  options.pong_timeout = 200ms;
  ClientRun run(provider.url(), options);
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.client().is_open(); }));
  // Longer than the 200 ms pong timeout, so answers that went unnoticed would have ended the
  // connection by now. At a 10 ms interval there is time for up to about 30 pings.
  std::this_thread::sleep_for(300ms);  // several ping rounds
  EXPECT_TRUE(run.client().is_open());
  EXPECT_FALSE(run.error());
}

TEST_P(WebSocketClientTest, DroppedConnectionIsAnError) {
  FakeProvider provider(GetParam());
  ClientRun run(provider.url());
  // The server side too, or the drop could miss the connection.
  ASSERT_TRUE(FakeProvider::wait_until([&] { return provider.connection_count() == 1; }));
  provider.drop_connections();
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
  ASSERT_TRUE(run.error());
  // The status belongs to a refused upgrade; a lost connection leaves it empty.
  EXPECT_FALSE(run.error()->http_status);
  EXPECT_EQ(run.events().back(), "close none ");
}

TEST_P(WebSocketClientTest, CloseFromAnotherThreadEndsRunQuietly) {
  FakeProvider provider(GetParam());
  ClientRun run(provider.url());
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.client().is_open(); }));
  run.client().close();
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
  EXPECT_FALSE(run.error());
  // 1000 is the WebSocket code for a normal closure; the empty reason leaves the trailing space.
  EXPECT_EQ(run.events().back(), "close 1000 ") << ::testing::PrintToString(run.events());
}

TEST_P(WebSocketClientTest, FramesFromSeveralThreadsArriveWhole) {
  FakeProvider provider(GetParam());
  ClientRun run(provider.url());
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.client().is_open(); }));
  // 4 threads with 40 frames each make 160 frames. The 3000-byte padding makes each one long
  // enough for mixed writes to show up as broken JSON.
  constexpr int kThreads = 4, kFrames = 40;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i)
        run.client().send_text(R"({"type":"t)" + std::to_string(t) + R"(","i":)" +
                               std::to_string(i) + ",\"pad\":\"" + std::string(3000, 'x') + "\"}");
    });
  // Joined before the next ASSERT, because returning with a joinable thread in the vector would
  // end the process.
  for (auto& sender : senders) sender.join();
  ASSERT_TRUE(FakeProvider::wait_until(
      [&] { return provider.frames().size() == static_cast<size_t>(kThreads * kFrames); }));
  std::vector<int> next(kThreads, 0);
  for (const auto& frame : provider.frames()) {
    ASSERT_TRUE(frame.json.is_object()) << frame.text.substr(0, 40);
    // The type "t2" names its sender: dropping the first letter leaves 2, the index into next.
    int t = std::stoi(frame.type().substr(1));
    // Frames of different threads may interleave freely, but within one thread i must run 0, 1, 2
    // and so on up to 39.
    EXPECT_EQ(frame.json["i"].get<int>(), next[t]++);  // each thread's frames in order
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, WebSocketClientTest,
                         ::testing::Values(FakeProvider::Transport::tls,
                                           FakeProvider::Transport::plain),
                         [](const auto& info) {
                           // Becomes the suffix of the test name, where gtest takes letters,
                           // digits and underscores.
                           return info.param == FakeProvider::Transport::tls ? "tls" : "plain";
                         });

TEST(WebSocketClient, PeerMustBeTrustedAndNamedByItsCertificate) {
  testing::trusted_tls_test_certificate();
  // The two certificates fail for different reasons: stranger is not added to the trusted ones
  // here, while wrong_name is trusted but issued for another host.
  auto stranger = testing::make_tls_test_certificate();
  auto wrong_name = testing::make_tls_test_certificate("DNS:elsewhere.invalid");
  testing::trust_tls_test_certificate(wrong_name);
  for (const auto* cert : {&stranger, &wrong_name}) {
    FakeProvider provider(FakeProvider::Transport::tls, 0, cert);
    ClientRun run(provider.url());
    ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
    ASSERT_TRUE(run.error());
    EXPECT_NE(run.error()->message.find("certificate verify failed"), std::string::npos)
        << run.error()->message;
    EXPECT_FALSE(run.saw("open"));
    // The refusal comes during the TLS handshake, before the provider counts a connection.
    EXPECT_EQ(provider.connection_count(), 0);
  }
  for (const auto* cert : {&stranger, &wrong_name}) std::filesystem::remove_all(cert->directory);
}

TEST(WebSocketClient, UnreachableServerIsAnErrorWithoutStatus) {
  unsigned short port;
  {
    // Borrows a port number from a provider that is gone at the end of this block, so that nothing
    // listens there when the client connects.
    FakeProvider closed(FakeProvider::Transport::plain);
    port = closed.port();
  }
  ClientRun run("ws://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
  ASSERT_TRUE(run.error());
  EXPECT_FALSE(run.error()->http_status);
  EXPECT_FALSE(run.saw("open"));
}

TEST(WebSocketClient, CloseDuringAnUnansweredUpgradeEndsRunQuietly) {
  FakeProvider provider(FakeProvider::Transport::tls);
  FakeProviderScript script;
  script.answer_upgrade = false;
  provider.set_script(script);
  ClientRun run(provider.url());  // handshake limit: the default 30 s
  // is_open() never turns true here, so the provider's count tells when the client is in the
  // middle of its handshake.
  ASSERT_TRUE(FakeProvider::wait_until([&] { return provider.handshake_count() == 1; }));
  run.client().close();
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
  EXPECT_FALSE(run.error());
  EXPECT_FALSE(run.saw("open"));
}

TEST(WebSocketClient, UnansweredUpgradeTimesOut) {
  FakeProvider provider(FakeProvider::Transport::plain);
  FakeProviderScript script;
  script.answer_upgrade = false;
  provider.set_script(script);
  WebSocketOptions options;
  // The provider never answers, so this limit is what ends the run.
  options.handshake_timeout = 50ms;
  ClientRun run(provider.url(), options);
  ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
  ASSERT_TRUE(run.error());
  EXPECT_EQ(run.error()->message, "timed out");
}

TEST(WebSocketClient, StalledAddressLookupDoesNotHoldUpCloseOrTheHandshakeLimit) {
  for (bool by_close : {true, false}) {
    SCOPED_TRACE(by_close ? "close" : "handshake limit");
    // Declared before run, so it is destroyed after the client's thread has been joined.
    StalledLookup lookup;
    WebSocketOptions options;
    options.resolve = lookup.resolver();
    // The close case keeps the default limit, so that close() is what ends the run there.
    if (!by_close) options.handshake_timeout = 50ms;
    ClientRun run("ws://dictation.invalid:80/", options);
    ASSERT_TRUE(FakeProvider::wait_until([&] { return lookup.started(); }));
    if (by_close) run.client().close();
    // The lookup is still stuck while run ends.
    ASSERT_TRUE(FakeProvider::wait_until([&] { return run.finished(); }));
    if (by_close) {
      EXPECT_FALSE(run.error());
    } else {
      ASSERT_TRUE(run.error());
      EXPECT_EQ(run.error()->message, "timed out");
    }
  }
}

}  // namespace
}  // namespace sonavel
