/*
 * Runs a scripted transcription server on the loopback address, with or without TLS, on one thread
 * of its own. Each accepted socket becomes a Connection that reads one HTTP request, then holds it
 * silently, answers or refuses it over HTTP, or upgrades it to a WebSocket and enters a read loop.
 * Incoming frames are recorded first and then answered according to the current script. Sockets
 * and the list of live connections belong to the server thread, so test calls that act on them are
 * posted there and waited for; the script, records and counters are shared through a mutex.
 */
#include "support/fake_provider.h"

// <utility> first: Boost 1.74's asio headers use std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "support/tls_test_cert.h"

namespace sonavel::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using nlohmann::json;

}  // namespace

// Gives an empty string for frames that aren't JSON objects or have no text "type". The contains()
// check must come first, as operator[] on a const object requires the key to exist.
std::string FakeProviderFrame::type() const {
  if (json.is_object() && json.contains("type") && json["type"].is_string())
    return json["type"].get<std::string>();
  return {};
}

// Hides whether a connection runs over TLS, so one list can hold both kinds. Its methods must be
// called on the server thread, since the implementations take no lock.
class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  virtual void send(std::string text) = 0;
  virtual void close(int code, std::string reason) = 0;
  virtual void drop() = 0;
  virtual void close_then_drop(int code, std::string reason) = 0;
};

struct FakeProvider::Impl {
  Transport transport;
  ssl::context ssl_ctx{ssl::context::tls_server};
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  // Not locked, and read by the calls that reach live connections, so stop() and those calls
  // belong on one thread.
  bool stopped = false;

  mutable std::mutex mutex;
  FakeProviderScript script;
  std::vector<FakeProviderFrame> frames;
  std::vector<std::string> authorizations;
  std::vector<std::string> responses_bodies;
  int handshakes = 0;
  int connections = 0;
  int next_item = 0;
  // I/O thread only. Held strongly, so a connection that stops reading stays open.
  std::vector<std::shared_ptr<ConnectionBase>> live;

  FakeProviderScript current_script() const {
    std::lock_guard<std::mutex> lock(mutex);
    return script;
  }

  // Runs `work` on the server thread and waits until it ran.
  void on_server(std::function<void()> work) {
    // The posted task refers to these locals, which is valid only because this call waits for it.
    // Calling it from the server thread would block forever, as that thread would wait for itself.
    std::promise<void> done;
    auto finished = done.get_future();
    asio::post(ioc, [&] {
      work();
      done.set_value();
    });
    finished.wait();
  }

  // Returns once `each` has been called on the live connections. For a send this means that the
  // text is queued, not that the client has it.
  template <class Each>
  void for_live(Each each) {
    if (stopped) return;  // nothing runs the server's work any more
    on_server([&] {
      for (auto& conn : live) each(*conn);
    });
  }

  void do_accept();
};

namespace {

// Each pending operation holds a shared_ptr to the connection through its handler, so the object
// lives as long as something is still to happen on it. Without a pending operation only `live`
// keeps it open.
template <class NextLayer>
class Connection : public ConnectionBase,
                   public std::enable_shared_from_this<Connection<NextLayer>> {
 public:
  template <class... Args>
  Connection(FakeProvider::Impl& server, Args&&... args)
      : server_(server), ws_(std::forward<Args>(args)...) {}

  void start() {
    auto self = this->shared_from_this();
    // Decided at compile time because a plain TCP stream has no async_handshake. After a failed
    // TLS handshake no new operation starts, and the connection goes away with its last reference.
    if constexpr (std::is_same_v<NextLayer, beast::ssl_stream<beast::tcp_stream>>) {
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self](error_code ec) {
        if (!ec) self->read_request();
      });
    } else {
      read_request();
    }
  }

  void send(std::string text) override {
    if (ended_) return;
    outgoing_.push_back(Outgoing{std::move(text), std::nullopt});
    do_write();
  }

  void close(int code, std::string reason) override {
    if (ended_) return;
    ended_ = true;  // a stream is closed once
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    // Queued behind the texts already waiting, so the client gets those before the close frame.
    outgoing_.push_back(Outgoing{{}, why});
    do_write();
  }

  // Ends the TCP connection without a close frame, as a lost network would; operations still
  // pending finish with an error.
  void drop() override {
    ended_ = true;
    beast::get_lowest_layer(ws_).close();
  }

  // A close frame written as raw bytes (so any code goes out, valid or not), then the socket
  // closed at once without waiting for the client's answer.
  void close_then_drop(int code, std::string reason) override {
    if (ended_) return;
    ended_ = true;
    std::string frame;
    frame += static_cast<char>(0x88);  // FIN, close
    // A control frame carries at most 125 bytes, and the code takes 2, which leaves 123 for the
    // reason. The reason "bye" gives a length of 5. Server frames aren't masked, so the top bit
    // stays clear.
    frame += static_cast<char>(2 + std::min<std::size_t>(reason.size(), 123));
    // The code goes out high byte first: 1000 is 0x03E8, sent as 03 and then E8.
    frame += static_cast<char>((code >> 8) & 0xff);
    frame += static_cast<char>(code & 0xff);
    frame += reason.substr(0, 123);
    outgoing_.push_back(Outgoing{std::move(frame), std::nullopt, true});
    do_write();
  }

 private:
  struct Outgoing {
    std::string text;
    std::optional<websocket::close_reason> close;
    bool raw = false;  // bytes for the stream under the WebSocket, then the socket closes
  };

  void read_request() {
    auto self = this->shared_from_this();
    // Read as ordinary HTTP beneath the WebSocket, so that the same port can serve plain requests
    // and refuse an upgrade with a chosen status.
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self](error_code ec, std::size_t) { self->on_request(ec); });
  }

  void on_request(error_code ec) {
    if (ec) return;
    FakeProviderScript script;
    {
      std::lock_guard<std::mutex> lock(server_.mutex);
      // Counted before any decision, so held, refused and plain HTTP requests are included;
      // `connections` counts completed upgrades only.
      server_.handshakes++;
      server_.authorizations.push_back(std::string(request_[http::field::authorization]));
      // Copied under the lock, so one request is judged by one consistent script and nothing below
      // runs with the mutex held.
      script = server_.script;
    }
    auto self = this->shared_from_this();
    if (!script.answer_upgrade ||
        (script.hold_plain_requests && !websocket::is_upgrade(request_))) {
      // No operation is pending on this connection any more; without this reference it would be
      // destroyed and the client would see the socket close.
      server_.live.push_back(self);  // kept open, silent
      return;
    }
    // Comes before the refusal check, so a scripted polish answer is given even to an
    // authorization listed as refused.
    if (script.polish_answer && !websocket::is_upgrade(request_) &&
        request_.method() == http::verb::post && request_.target().ends_with("/responses")) {
      answer_responses(*script.polish_answer);
      return;
    }
    const std::string authorization(request_[http::field::authorization]);
    // A set refuse_status turns everybody away; otherwise only the listed authorizations are
    // refused, with 401.
    bool refused = script.refuse_status.has_value();
    for (const auto& each : script.refused_authorizations)
      refused = refused || each == authorization;
    if (refused) {
      // Shared with the write's handler, because the message must stay alive until the
      // asynchronous write has finished.
      auto response = std::make_shared<http::response<http::string_body>>(
          static_cast<http::status>(script.refuse_status.value_or(401)), request_.version());
      response->set(http::field::content_type, "application/json");
      response->body() = script.refuse_body;
      // Derives Content-Length from the body, so it must follow the assignment of the body.
      response->prepare_payload();
      response->keep_alive(false);
      http::async_write(ws_.next_layer(), *response, [self, response](error_code, std::size_t) {
        beast::get_lowest_layer(self->ws_).close();
      });
      return;
    }
    // Gets the request already read; the overload without one would wait for a second request that
    // the client never sends.
    ws_.async_accept(request_, [self](error_code ec2) { self->on_accept(ec2); });
  }

  // The Responses route: the body kept, the polished text in the shape the API answers with.
  void answer_responses(const std::string& polished) {
    {
      std::lock_guard<std::mutex> lock(server_.mutex);
      server_.responses_bodies.push_back(request_.body());
    }
    auto response =
        std::make_shared<http::response<http::string_body>>(http::status::ok, request_.version());
    response->set(http::field::content_type, "application/json");
    // The text ends up at output[0].content[0].text.
    response->body() =
        json{{"output",
              json::array(
                  {{{"type", "message"},
                    {"content", json::array({{{"type", "output_text"}, {"text", polished}}})}}})}}
            .dump();
    response->prepare_payload();
    response->keep_alive(false);
    auto self = this->shared_from_this();
    http::async_write(ws_.next_layer(), *response, [self, response](error_code, std::size_t) {
      beast::get_lowest_layer(self->ws_).close();
    });
  }

  void on_accept(error_code ec) {
    if (ec) return;
    {
      std::lock_guard<std::mutex> lock(server_.mutex);
      // Numbers start at 1 and are given in the order of completed upgrades, so frames can be told
      // apart by connection.
      connection_ = ++server_.connections;
    }
    // Stays in the list until stop(), even after the client has gone; ended_ then makes later
    // sends do nothing.
    server_.live.push_back(this->shared_from_this());
    do_read();
  }

  void do_read() {
    auto self = this->shared_from_this();
    ws_.async_read(read_buffer_, [self](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    // A close by the client also arrives here as an error; no further read is started.
    if (ec) {
      ended_ = true;
      return;
    }
    FakeProviderFrame frame;
    frame.connection = connection_;
    frame.text = beast::buffers_to_string(read_buffer_.data());
    // async_read appends to the buffer, so without this the next frame's text would begin with
    // this one.
    read_buffer_.consume(read_buffer_.size());
    // The `false` turns exceptions off. Text that isn't valid JSON gives a discarded value, stored
    // as null, and the raw text is still recorded.
    frame.json = json::parse(frame.text, nullptr, false);
    if (frame.json.is_discarded()) frame.json = nullptr;
    std::string type = frame.type();
    FakeProviderScript script;
    int item = 0;
    {
      std::lock_guard<std::mutex> lock(server_.mutex);
      // Recorded before any answer is queued, so a test that has seen the answer will find the
      // frame in frames().
      server_.frames.push_back(frame);
      script = server_.script;
      // Counted across all connections: the first commit is "item_1", and a reconnect continues
      // the numbering.
      if (type == "input_audio_buffer.commit") item = ++server_.next_item;
    }
    bool keep_reading = true;
    if (type == "session.update") {
      // Sent first, so it also precedes a scripted close or error.
      if (script.send_session_created) send(R"({"type":"session.created"})");
      if (script.close_on_session_update) {
        close(1000, "");
        // No new read here, because async_close itself reads until the client's close frame
        // arrives.
        return;
      }
      if (script.session_update_error) {
        send(json{{"type", "error"}, {"error", *script.session_update_error}}.dump());
      } else if (script.answer_session_update) {
        send(R"({"type":"session.updated"})");
      }
      // Beast answers pings only while a read is in progress, so not reading again makes the
      // server look alive at TCP level but silent to pings.
      keep_reading = script.answer_pings;
    } else if (type == "input_audio_buffer.commit") {
      answer_commit(script, "item_" + std::to_string(item));
    }
    if (keep_reading) do_read();
  }

  // A scripted error is the whole answer. Otherwise the order is acknowledgement, deltas,
  // completed transcript: deltas "Hel" and "lo" with transcript "Hello" give committed, two deltas
  // and completed.
  void answer_commit(const FakeProviderScript& script, const std::string& item_id) {
    if (script.commit_error) {
      send(json{{"type", "error"}, {"error", *script.commit_error}}.dump());
      return;
    }
    if (script.acknowledge_commits)
      send(json{{"type", "input_audio_buffer.committed"}, {"item_id", item_id}}.dump());
    for (const auto& delta : script.deltas)
      send(json{{"type", "conversation.item.input_audio_transcription.delta"},
                {"item_id", item_id},
                {"delta", delta}}
               .dump());
    // completed_item_id, when set, lets the final transcript name a different item from the one
    // committed.
    if (script.transcript)
      send(json{{"type", "conversation.item.input_audio_transcription.completed"},
                {"item_id", script.completed_item_id.value_or(item_id)},
                {"transcript", *script.transcript}}
               .dump());
    // Runs on the server thread once the transcript is queued, perhaps before it is sent. It must
    // not call methods that wait for this thread, such as send_event() or stop(); set_script() is
    // fine.
    if (script.transcript && script.on_completed) script.on_completed();
  }

  void do_write() {
    // A WebSocket stream allows one write at a time, so the others wait in the queue and each
    // finished write starts the next.
    if (writing_ || outgoing_.empty()) return;
    writing_ = true;
    auto self = this->shared_from_this();
    // The reference and the buffer made from it stay valid while new messages are queued, because
    // push_back on a deque doesn't move its elements.
    Outgoing& next = outgoing_.front();
    auto done = [self](error_code ec, auto&&...) {
      self->writing_ = false;
      // Removed only now, since the write was reading from this element's text.
      self->outgoing_.pop_front();
      if (ec) {
        self->ended_ = true;
        self->outgoing_.clear();
        return;
      }
      self->do_write();
    };
    if (next.raw) {
      // Bypasses WebSocket framing, as the text is already a complete frame; under TLS it is still
      // encrypted. The socket is closed whether or not the write succeeded.
      asio::async_write(ws_.next_layer(), asio::buffer(next.text), [self](error_code, std::size_t) {
        self->writing_ = false;
        self->outgoing_.clear();
        beast::get_lowest_layer(self->ws_).close();
      });
    } else if (next.close) {
      ws_.async_close(*next.close, [done](error_code ec) { done(ec); });
    } else {
      ws_.text(true);
      ws_.async_write(asio::buffer(next.text), done);
    }
  }

  FakeProvider::Impl& server_;
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
  beast::flat_buffer read_buffer_;
  http::request<http::string_body> request_;
  std::deque<Outgoing> outgoing_;
  bool writing_ = false;
  bool ended_ = false;
  int connection_ = 0;
};

}  // namespace

// Each accepted socket arms the next accept. Closing the acceptor makes the pending one fail,
// which ends the chain.
void FakeProvider::Impl::do_accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) return;
    if (transport == Transport::tls) {
      auto conn = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
          *this, beast::tcp_stream(std::move(socket)), ssl_ctx);
      conn->start();
    } else {
      auto conn = std::make_shared<Connection<beast::tcp_stream>>(*this, std::move(socket));
      conn->start();
    }
    do_accept();
  });
}

FakeProvider::FakeProvider(Transport transport, unsigned short port,
                           const TlsTestCertificate* certificate)
    : impl_(std::make_unique<Impl>()) {
  impl_->transport = transport;
  if (transport == Transport::tls) {
    // A null certificate selects the shared trusted one; a test passes its own to see how a client
    // treats another.
    const TlsTestCertificate& cert = certificate ? *certificate : trusted_tls_test_certificate();
    impl_->ssl_ctx.use_certificate_chain(asio::buffer(cert.cert_pem));
    impl_->ssl_ctx.use_private_key(asio::buffer(cert.key_pem), ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which port() then reports.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Must be queued before the thread starts, because run() returns at once when there is no work.
  impl_->do_accept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

FakeProvider::~FakeProvider() {
  stop();
}

void FakeProvider::stop() {
  if (impl_->stopped) return;
  // Set before the shutdown begins, so a second stop(), including the destructor's, returns at
  // once and later sends are ignored instead of waiting for a thread that has ended.
  impl_->stopped = true;
  impl_->on_server([this] {
    error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& conn : impl_->live) conn->drop();
  });
  impl_->ioc.stop();
  impl_->thread.join();
  // Cleared only after the join, when no handler can be using the list any more.
  impl_->live.clear();
}

unsigned short FakeProvider::port() const {
  // Asks the open acceptor and throws once it is closed, so port() and url() must be read before
  // stop().
  return impl_->acceptor.local_endpoint().port();
}

std::string FakeProvider::url() const {
  return std::string(impl_->transport == Transport::tls ? "wss" : "ws") +
         "://127.0.0.1:" + std::to_string(port()) + "/v1/realtime?intent=transcription";
}

void FakeProvider::set_script(FakeProviderScript script) {
  // Applies from the next request or frame on, since the script is copied anew for each.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->script = std::move(script);
}

void FakeProvider::send_event(const nlohmann::json& event) {
  send_text(event.dump());
}

void FakeProvider::send_text(const std::string& text) {
  // The text goes out unchecked, so a test can also send malformed JSON.
  impl_->for_live([&](ConnectionBase& conn) { conn.send(text); });
}

void FakeProvider::close_connections(int code, const std::string& reason) {
  impl_->for_live([&](ConnectionBase& conn) { conn.close(code, reason); });
}

void FakeProvider::close_then_drop_connections(int code, const std::string& reason) {
  impl_->for_live([&](ConnectionBase& conn) { conn.close_then_drop(code, reason); });
}

void FakeProvider::drop_connections() {
  impl_->for_live([](ConnectionBase& conn) { conn.drop(); });
}

int FakeProvider::handshake_count() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->handshakes;
}

int FakeProvider::connection_count() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->connections;
}

std::vector<FakeProviderFrame> FakeProvider::frames() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->frames;
}

std::vector<std::string> FakeProvider::frame_types() const {
  std::vector<std::string> types;
  for (const auto& frame : frames()) types.push_back(frame.type());
  return types;
}

std::vector<std::string> FakeProvider::responses_bodies() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->responses_bodies;
}

std::vector<std::string> FakeProvider::authorization_headers() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->authorizations;
}

bool FakeProvider::wait_until(const std::function<bool()>& condition,
                              std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition runs on the calling thread and is tried before the time is checked, so even a
  // limit of 0 gives it one chance.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace sonavel::testing
