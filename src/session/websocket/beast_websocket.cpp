// The WebSocket client on Boost.Beast. Kept to this one translation unit: Beast is heavy to
// compile, and nothing else needs to see it.
//
// One io_context runs on the thread that calls run(); every socket operation and handler
// runs there, so that thread is the strand. Other threads only post work to it.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// <utility> first: Boost 1.74's asio headers use std::exchange without including it.
#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/version.hpp>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "common/openai_api.h"
#include "common/threads.h"
#include "session/websocket_client.h"

namespace sonavel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr const char* kClosedText = "Connection is already closed.";

// host goes to the resolver, SNI and the certificate check, while host_header is what the upgrade
// request sends as its Host field.
struct ParsedUrl {
  bool secure = true;
  std::string host;
  std::string port;
  std::string target;
  std::string host_header;
};

// Read as every other client of ours reads an address (so the host checked is the host
// reached); a user name in it is refused, since the key goes in a header.
ParsedUrl parse_url(const std::string& url) {
  // Both refusals throw, and the factory parses before it builds a client, so a bad address
  // reaches the factory's caller and not on_error.
  std::optional<WebAddress> address = parse_web_address(url);
  if (!address || (address->scheme != "ws" && address->scheme != "wss"))
    throw std::invalid_argument("Unsupported WebSocket address: " + url);
  if (address->has_user_info) throw std::invalid_argument("Bad WebSocket address: " + url);
  ParsedUrl out;
  out.secure = address->scheme == "wss";
  out.host = address->host;
  // The resolver and the TLS name want an IPv6 address without its brackets.
  if (out.host.starts_with('[')) out.host = out.host.substr(1, out.host.size() - 2);
  out.port = address->port;
  out.target = address->target;
  out.host_header = address->authority;
  return out;
}

// Blocks, so it runs on the lookup thread, with an io_context of its own because the client's may
// be gone before the answer comes. Ports are dropped here and put back in on_resolve.
std::vector<std::string> system_resolve(const std::string& host, const std::string& port) {
  asio::io_context context;
  tcp::resolver resolver(context);
  error_code ec;
  auto results = resolver.resolve(host, port, ec);
  if (ec) throw std::runtime_error(ec.message());
  std::vector<std::string> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

// The stream under the WebSocket, keeping the last bytes it read: Beast refuses a close frame
// whose code it counts as reserved (1005, 1014, 1015, under 1000, 1016-2999) without keeping
// the code, and servers do send some of them (1014 above all).
template <class Next>
class TappedStream {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit TappedStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    // The buffers are captured by value because they are read again after this call has returned.
    // The tap sits above TLS, so what it keeps is decrypted WebSocket bytes.
    next_.async_read_some(buffers, [this, buffers, next = std::forward<Handler>(handler)](
                                       error_code ec, std::size_t n) mutable {
      // Kept before the handler runs: the handler may parse these very bytes, meet the refused
      // close code and ask for trailing_close_code() at once.
      keep(buffers, n);
      std::move(next)(ec, n);
    });
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  // The code of an unmasked close frame that ends the bytes read so far, if one does.
  std::optional<int> trailing_close_code() const {
    // Tries the shortest frame first and walks back. For the bytes 88 02 03 F6 the length 2
    // reaches exactly to the end, and 03 F6 gives 3 * 256 + 246 = 1014. With fewer than four bytes
    // the loop never starts, and the break at 0 keeps the unsigned index from wrapping.
    for (std::size_t i = tail_.size() >= 4 ? tail_.size() - 4 : 0; i + 4 <= tail_.size(); --i) {
      auto byte = [&](std::size_t at) { return static_cast<unsigned char>(tail_[at]); };
      if (byte(i) == 0x88 && byte(i + 1) >= 2 && byte(i + 1) <= 125 &&
          i + 2 + byte(i + 1) == tail_.size())
        return byte(i + 2) << 8 | byte(i + 3);
      if (i == 0) break;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kKept = 160;  // a close frame is at most 127 bytes

  template <class Buffers>
  void keep(const Buffers& buffers, std::size_t n) {
    // Only the first n bytes of the buffers were filled. They are appended to the earlier tail, so
    // a close frame split over two reads is still found whole.
    std::string read(n, '\0');
    asio::buffer_copy(asio::buffer(read), buffers, n);
    tail_ += read;
    if (tail_.size() > kKept) tail_.erase(0, tail_.size() - kKept);
  }

  Next next_;
  std::string tail_;
};

// Beast looks up teardown by the type of the stream under the WebSocket. These two overloads pass
// the work to the wrapped stream, so a TLS stream still gets its own kind of shutdown.
template <class Next>
void teardown(beast::role_type role, TappedStream<Next>& stream, error_code& ec) {
  using websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, TappedStream<Next>& stream, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One connection, used once. run() drives a chain in which each step's handler starts the next:
// lookup, connect, TLS if secure, upgrade, then reads. Errors and closes meet in finish(), which
// acts only the first time and reports on_close last. After that nothing is left pending, so the
// io_context runs dry and run() returns.
template <class NextLayer>
class BeastClient final : public WebSocketClient {
  static constexpr bool kSecure = std::is_same_v<NextLayer, TlsStream>;

 public:
  BeastClient(const WebSocketOptions& options, WebSocketHandlers handlers, ParsedUrl url)
      : options_(options),
        handlers_(std::move(handlers)),
        url_(std::move(url)),
        ssl_ctx_(ssl::context::tls_client),
        ws_(make_stream()),
        handshake_timer_(ioc_),
        ping_timer_(ioc_),
        pong_timer_(ioc_),
        close_timer_(ioc_) {}

  ~BeastClient() override {
    // A lookup thread may still be blocked; after this it finds no owner and does not post to a
    // destroyed io_context.
    abandon_lookup();
    fail_pending_sends();
  }

  void run() override {
    io_thread_ = std::this_thread::get_id();
    // Runs on an exception out of a handler too. Without it a thread waiting in send_text would
    // hang, since its posted work would never be run.
    struct Sweep {
      BeastClient* self;
      ~Sweep() { self->fail_pending_sends(); }
    } sweep{this};
    // close() came before run(): the begin_close it posted will not run, so the close is reported
    // here.
    if (close_requested_) {
      finish(std::nullopt, std::nullopt, {});
      return;
    }
    // One limit covers lookup, connect, TLS and upgrade together; on_upgrade cancels it.
    handshake_timer_.expires_after(options_.handshake_timeout);
    handshake_timer_.async_wait([this](error_code ec) {
      if (ec || finished_ || open_) return;
      timed_out_ = true;
      // During the lookup no socket operation is pending that could fail, so the attempt is ended
      // directly. Otherwise closing the socket fails the pending step, and timed_out_ makes
      // describe() name the real cause.
      if (lookup_) return fail_text("timed out", std::nullopt);
      beast::get_lowest_layer(ws_).close();
    });
    start_lookup();
    ioc_.run();
  }

  void send_text(const std::string& text) override {
    // On the I/O thread the text is only queued: waiting here would block the thread that has to
    // do the write. A later write error then shows up through on_error. Other threads wait until
    // their text is written or has failed.
    if (std::this_thread::get_id() == io_thread_) {
      if (!open_ || finished_) throw WebSocketSendError(kClosedText);
      queue_.push_back(Outgoing{text, false, nullptr});
      do_write();
      return;
    }
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    {
      // The check and the insertion share a lock with fail_pending_sends(), so a promise is either
      // refused here or in the list when that list is failed; none is left unanswered.
      std::lock_guard<std::mutex> lock(sends_mutex_);
      if (stopped_ || !open_) throw WebSocketSendError(kClosedText);
      pending_sends_.push_back(done);
    }
    asio::post(ioc_, [this, text, done] {
      // Asked again because the connection may have ended between the post and now.
      if (!open_ || finished_) {
        complete(done, kClosedText);
        return;
      }
      queue_.push_back(Outgoing{text, false, done});
      do_write();
    });
    std::string error = result.get();
    if (!error.empty()) throw WebSocketSendError(error);
  }

  bool is_open() const override { return open_; }

  void close() override {
    // Only sets a flag and posts, so it may be called from a handler and more than once. From here
    // on a failure is reported as a close, without on_error.
    if (close_requested_.exchange(true)) return;
    asio::post(ioc_, [this] { begin_close(); });
  }

 private:
  struct Outgoing {
    std::string text;
    bool ping;
    std::shared_ptr<std::promise<std::string>> done;
  };

  using Stream = websocket::stream<TappedStream<NextLayer>>;

  Stream make_stream() {
    if constexpr (kSecure) {
      // Set before the stream is built, because the TLS object takes over the context's settings
      // when it is created.
      ssl_ctx_.set_default_verify_paths();
      ssl_ctx_.set_verify_mode(ssl::verify_peer);
      return Stream(ioc_, ssl_ctx_);
    } else {
      return Stream(ioc_);
    }
  }

  // The address lookup, on a thread of its own; its answer is posted back unless the client
  // gave up on it by then.
  struct Lookup {
    // Shared by the client and the detached thread, so it outlives whichever ends first. The mutex
    // guards owner.
    std::mutex mutex;
    BeastClient* owner = nullptr;
  };

  void start_lookup() {
    lookup_ = std::make_shared<Lookup>();
    lookup_->owner = this;
    // The lookup thread is no work the io_context knows of; without this guard run() could return
    // before the answer is posted.
    lookup_work_.emplace(asio::make_work_guard(ioc_));
    auto resolve = options_.resolve ? options_.resolve : system_resolve;
    // Detached because a blocking lookup cannot be cut short, and closing should not wait for it.
    // It captures copies and never the client itself.
    std::thread([lookup = lookup_, resolve, host = url_.host, port = url_.port] {
      set_current_thread_name("dictation-dns-lookup");
      std::vector<std::string> addresses;
      std::string error;
      try {
        addresses = resolve(host, port);
        if (addresses.empty()) error = "Host not found";
      } catch (const std::exception& e) {
        error = e.what();
      }
      // Held across the post as well, so the client cannot be destroyed between the owner check
      // and the use of its io_context.
      std::lock_guard<std::mutex> lock(lookup->mutex);
      if (lookup->owner == nullptr) return;
      BeastClient* owner = lookup->owner;
      asio::post(owner->ioc_, [owner, lookup, addresses, error] {
        // The attempt may have timed out or been closed while this handler was queued; lookup_ is
        // then no longer this one.
        if (owner->lookup_ != lookup) return;
        owner->abandon_lookup();
        owner->on_resolve(addresses, error);
      });
    }).detach();
  }

  // The client no longer wants the lookup's answer (any thread: the destructor too).
  void abandon_lookup() {
    // Swapping in null makes a second call harmless, and tells the timeout and begin_close that
    // the socket is now the thing to close.
    std::shared_ptr<Lookup> lookup = std::exchange(lookup_, nullptr);
    if (lookup) {
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->owner = nullptr;
    }
    lookup_work_.reset();
  }

  // I/O thread: a closing handshake with a time limit, or abandoning a connection attempt.
  void begin_close() {
    // Can be reached both from close() and from on_upgrade; the flag keeps a second closing
    // handshake from starting.
    if (finished_ || close_started_) return;
    close_started_ = true;
    if (!open_) {
      if (lookup_) return finish_closed();
      // The pending connect, TLS or upgrade step then fails, and fail() turns that into a plain
      // close because close_requested_ is set.
      beast::get_lowest_layer(ws_).close();
      return;
    }
    close_timer_.expires_after(options_.close_timeout);
    close_timer_.async_wait([this](error_code ec) {
      // A peer that does not answer the close frame would hold run() open; closing the socket ends
      // async_close with an error, and finish_closed() follows.
      if (!ec && !finished_) beast::get_lowest_layer(ws_).close();
    });
    ws_.async_close(websocket::close_code::normal, [this](error_code) { finish_closed(); });
  }

  // The peer's close frame, when one arrived.
  void finish_closed() {
    const auto& reason = ws_.reason();
    std::optional<int> code;
    if (reason.code != websocket::close_code::none) code = static_cast<int>(reason.code);
    finish(std::nullopt, code, std::string(reason.reason.data(), reason.reason.size()));
  }

  void on_resolve(const std::vector<std::string>& addresses, const std::string& error) {
    if (finished_) return;
    if (!error.empty()) return fail_text(error, std::nullopt);
    std::vector<tcp::endpoint> endpoints;
    error_code ec;
    // Text that is no number gives 0, which is refused after the loop. Addresses that do not parse
    // are skipped, so one bad entry does not spoil the good ones.
    auto port = static_cast<unsigned short>(std::strtoul(url_.port.c_str(), nullptr, 10));
    for (const auto& text : addresses) {
      auto address = asio::ip::make_address(text, ec);
      if (!ec) endpoints.emplace_back(address, port);
    }
    if (endpoints.empty() || port == 0)
      return fail_text("Could not resolve " + url_.host, std::nullopt);
    beast::get_lowest_layer(ws_).async_connect(
        endpoints, [this](error_code ec2, const tcp::endpoint&) { on_connect(ec2); });
  }

  void on_connect(error_code ec) {
    if (ec) return fail(ec);
    if constexpr (kSecure) {
      SSL* handle = ws_.next_layer().next_layer().native_handle();
      // SNI, and a certificate that must name the host (or address) we asked for.
      error_code not_ip;
      asio::ip::make_address(url_.host, not_ip);
      bool ok = not_ip
                    ? SSL_set_tlsext_host_name(handle, url_.host.c_str()) == 1 &&
                          SSL_set1_host(handle, url_.host.c_str()) == 1
                    : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), url_.host.c_str()) == 1;
      if (!ok) return fail_text("Could not set up TLS for " + url_.host, std::nullopt);
      ws_.next_layer().next_layer().async_handshake(ssl::stream_base::client,
                                                    [this](error_code ec2) { on_tls(ec2); });
    } else {
      // A plain connection joins the same path with no error.
      on_tls({});
    }
  }

  void on_tls(error_code ec) {
    if (ec) return fail(ec);
    auto headers = options_.headers;
    // The decorator is stored in the stream and called when the request is built, hence the copy
    // of the headers. set() replaces, so an option header named User-Agent wins over the default.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      req.set(http::field::user_agent, "brimble-dictate");
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    ws_.async_handshake(response_, url_.host_header, url_.target,
                        [this](error_code ec2) { on_upgrade(ec2); });
  }

  void on_upgrade(error_code ec) {
    if (ec) {
      // The server answered, but with an ordinary HTTP response. Its status travels with the
      // error: a 401 reads "Handshake status 401", plus the reason phrase if there is one.
      if (ec == websocket::error::upgrade_declined) {
        int status = response_.result_int();
        std::string text = "Handshake status " + std::to_string(status);
        if (!response_.reason().empty()) text += " " + std::string(response_.reason());
        // The body says why (an OpenAI error object), for example a quota used up.
        std::string body = response_.body().substr(0, kMaxRefusalBody);
        return fail_text(text, status, std::move(body));
      }
      return fail(ec);
    }
    handshake_timer_.cancel();
    // Beast handles control frames only while a read is under way, so this is installed before
    // do_read(). Any pong counts as an answer; its payload is not compared.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      awaiting_pong_ = false;
      pong_timer_.cancel();
    });
    {
      std::lock_guard<std::mutex> lock(sends_mutex_);
      open_ = true;
    }
    schedule_ping();
    do_read();
    if (close_requested_) return begin_close();  // close() raced the upgrade
    // Comes last because the handler may send at once, and send_text throws until open_ is set.
    if (handlers_.on_open) handlers_.on_open();
  }

  void schedule_ping() {
    ping_timer_.expires_after(options_.ping_interval);
    ping_timer_.async_wait([this](error_code ec) {
      if (ec || finished_ || !open_) return;
      queue_.push_back(Outgoing{{}, true, nullptr});
      do_write();
      // With a ping every 10 s and a limit of 25 s, a silent peer is dropped at 35 s: the pings at
      // 20 and 30 s do not move the limit set at 10 s.
      if (!awaiting_pong_) {  // the limit runs from the oldest unanswered ping
        awaiting_pong_ = true;
        pong_timer_.expires_after(options_.pong_timeout);
        pong_timer_.async_wait([this](error_code ec2) {
          if (!ec2 && !finished_) fail_text("ping/pong timed out", std::nullopt);
        });
      }
      schedule_ping();
    });
  }

  void do_read() {
    ws_.async_read(buffer_, [this](error_code ec, std::size_t) { on_read(ec); });
  }

  void on_read(error_code ec) {
    if (finished_) return;
    // The peer's close frame was read. If our own close is under way too, both paths reach
    // finish() and the second does nothing.
    if (ec == websocket::error::closed) return finish_closed();
    // A close code Beast refuses: read from the frame's bytes, so the handlers get the code
    // that came (or, failing that, a failure mapped like any unknown close).
    if (ec == websocket::error::bad_close_code) {
      if (auto code = ws_.next_layer().trailing_close_code()) return finish(std::nullopt, code, {});
      return fail_text("WebSocket closed with a close code that could not be read", std::nullopt);
    }
    if (ec) return fail(ec);
    // Copied out and consumed before the handler runs; bytes left in the buffer would be put in
    // front of the next message.
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (handlers_.on_message) handlers_.on_message(text);
    if (!finished_) do_read();
  }

  void do_write() {
    // Beast allows one message write at a time, so texts and pings wait in one queue and on_write
    // starts the next.
    if (writing_ || queue_.empty() || finished_) return;
    writing_ = true;
    // The write reads straight from this element. Adding to the back of a deque leaves references
    // valid, so more sends may be queued meanwhile.
    Outgoing& front = queue_.front();
    if (front.ping) {
      ws_.async_ping({}, [this](error_code ec) { on_write(ec); });
    } else {
      ws_.text(true);
      ws_.async_write(asio::buffer(front.text),
                      [this](error_code ec, std::size_t) { on_write(ec); });
    }
  }

  void on_write(error_code ec) {
    writing_ = false;
    if (queue_.empty()) return;  // failed and drained by finish()
    Outgoing item = std::move(queue_.front());
    queue_.pop_front();
    // Answered before fail() runs, so this sender gets the actual error; those still queued get
    // the closed text from finish().
    if (item.done) complete(item.done, ec ? describe(ec) : std::string());
    if (finished_) return;
    if (ec) return fail(ec);
    do_write();
  }

  std::string describe(error_code ec) const {
    // Asked first, because a socket closed by the handshake timer reports only a cancelled
    // operation.
    if (timed_out_) return "timed out";
    if (ec == beast::error::timeout) return "timed out";
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset)
      return "Connection to remote host was lost.";
    return ec.message();
  }

  void fail(error_code ec) {
    // The peer's close frame came, and then the socket closed before our answer went out (as
    // real servers often do): that is still a close with the code it gave.
    if (close_requested_ || ws_.reason().code != websocket::close_code::none)
      return finish_closed();
    fail_text(describe(ec), std::nullopt);
  }

  void fail_text(const std::string& text, std::optional<int> http_status,
                 std::string http_body = {}) {
    if (close_requested_) return finish_closed();
    finish(WebSocketError{text, http_status, std::move(http_body)}, std::nullopt, {});
  }

  void finish(std::optional<WebSocketError> error, std::optional<int> code,
              const std::string& reason) {
    if (finished_) return;
    // Set before anything else, so the handlers of the operations cancelled below find it and
    // return.
    finished_ = true;
    {
      std::lock_guard<std::mutex> lock(sends_mutex_);
      open_ = false;
    }
    error_code ignored;
    // A timer left running would keep run() from returning until it expired.
    handshake_timer_.cancel(ignored);
    ping_timer_.cancel(ignored);
    pong_timer_.cancel(ignored);
    close_timer_.cancel(ignored);
    abandon_lookup();
    beast::get_lowest_layer(ws_).close();
    // Waiting senders are released before the callbacks, so they do not wait for these to finish.
    while (!queue_.empty()) {
      if (queue_.front().done) complete(queue_.front().done, kClosedText);
      queue_.pop_front();
    }
    if (error && handlers_.on_error) handlers_.on_error(*error);
    if (handlers_.on_close) handlers_.on_close(code, reason);
  }

  void complete(const std::shared_ptr<std::promise<std::string>>& done, const std::string& error) {
    std::lock_guard<std::mutex> lock(sends_mutex_);
    // Fulfils the promise only while it is still listed: fail_pending_sends() may have answered it
    // already, and setting a promise twice throws.
    for (auto it = pending_sends_.begin(); it != pending_sends_.end(); ++it) {
      if (*it == done) {
        pending_sends_.erase(it);
        done->set_value(error);
        return;
      }
    }
  }

  void fail_pending_sends() {
    std::lock_guard<std::mutex> lock(sends_mutex_);
    // Stays set: once run() has ended nothing executes posted work, so a later send must be
    // refused and not wait.
    stopped_ = true;
    open_ = false;
    for (auto& done : pending_sends_) done->set_value(kClosedText);
    pending_sends_.clear();
  }

  WebSocketOptions options_;
  WebSocketHandlers handlers_;
  ParsedUrl url_;
  // Declared ahead of the stream and timers built on it, so it is made first and destroyed after
  // them; ssl_ctx_ likewise precedes ws_, as make_stream() uses it.
  asio::io_context ioc_;
  ssl::context ssl_ctx_;
  Stream ws_;
  asio::steady_timer handshake_timer_;
  asio::steady_timer ping_timer_;
  asio::steady_timer pong_timer_;
  asio::steady_timer close_timer_;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  // Atomic because senders read it while run() may be writing it. Until then it equals no running
  // thread's id.
  std::atomic<std::thread::id> io_thread_{};

  // I/O-thread state (lookup_ is also cleared by the destructor, after run ended).
  std::shared_ptr<Lookup> lookup_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> lookup_work_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool finished_ = false;
  bool timed_out_ = false;
  bool close_started_ = false;
  bool awaiting_pong_ = false;

  // Shared with other threads.
  std::atomic<bool> open_{false};
  std::atomic<bool> close_requested_{false};
  std::mutex sends_mutex_;
  bool stopped_ = false;
  std::list<std::shared_ptr<std::promise<std::string>>> pending_sends_;
};

}  // namespace

std::unique_ptr<WebSocketClient> make_beast_websocket_client(const WebSocketOptions& options,
                                                             WebSocketHandlers handlers) {
  ParsedUrl url = parse_url(options.url);
  if (url.secure)
    return std::make_unique<BeastClient<TlsStream>>(options, std::move(handlers), url);
  return std::make_unique<BeastClient<PlainStream>>(options, std::move(handlers), url);
}

std::string beast_version() {
  // The number is Boost's own: 107400 gives 1, then 1074 % 1000 = 74, then 0, so "1.74.0".
  return std::to_string(BOOST_VERSION / 100000) + "." + std::to_string(BOOST_VERSION / 100 % 1000) +
         "." + std::to_string(BOOST_VERSION % 100);
}

}  // namespace sonavel
