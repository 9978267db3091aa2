/*
 * Runs an HTTPS server on a loopback port, with one background thread driving all its connections.
 * Each connection goes through handshake, read, recording, an optional delay and one answer, every
 * step started by the completion of the one before. Tests queue answers and read back requests
 * from their own thread, so those two containers are shared under a mutex. Answers are handed out
 * in the order requests finish arriving, whichever connection they came on, so they should be
 * queued before the client sends.
 */
#include "support/https_test_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <strings.h>
#include <deque>
#include <thread>

#include "support/tls_test_cert.h"

namespace sonavel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Names match without regard to case and the first match wins; a missing header and an empty one
// both give an empty string.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  }
  return {};
}

struct HttpsTestServer::Impl {
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // Declared after `tls` and before `acceptor`: members are destroyed in reverse, so the acceptor
  // goes first, and sessions held by pending handlers are released while `tls` still exists.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  unsigned short port = 0;
  mutable std::mutex mutex;
  std::deque<ScriptedResponse> script;
  std::vector<RecordedRequest> requests;

  // With nothing queued, a request gets status 200 and an empty JSON object.
  ScriptedResponse next_response() {
    std::lock_guard lock(mutex);
    if (script.empty()) return ScriptedResponse{200, "{}"};
    ScriptedResponse next = std::move(script.front());
    script.pop_front();
    return next;
  }

  void record(const http::request<http::string_body>& request) {
    RecordedRequest recorded;
    recorded.method = std::string(request.method_string());
    recorded.target = std::string(request.target());
    for (const auto& field : request)
      recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    recorded.body = request.body();
    std::lock_guard lock(mutex);
    requests.push_back(std::move(recorded));
  }

  void accept();
};

namespace {

// One request per connection, as the clients under test open a new one each time.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, asio::ssl::context& tls, HttpsTestServer::Impl& server)
      : stream_(std::move(socket), tls), timer_(stream_.get_executor()), server_(server) {}

  void start() {
    // Set once and not renewed, so the 30 seconds cover the whole exchange, a scripted delay
    // included.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code error) {
                              if (!error) self->read();
                            });
  }

 private:
  void read() {
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code error, size_t) {
                       if (!error) self->answer();
                     });
  }

  void answer() {
    // Recorded before the delay starts, so a test can see the request while its answer is still
    // held back.
    server_.record(request_);
    scripted_ = server_.next_response();
    timer_.expires_after(scripted_.delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (!error) self->write();
    });
  }

  void write() {
    if (scripted_.cut_after) return write_cut();
    response_.result(static_cast<unsigned>(scripted_.status));
    response_.version(11);
    response_.set(http::field::content_type, scripted_.content_type);
    // `set` replaces a field of the same name, so a scripted Content-Type overrides the one above,
    // and of a repeated name only the last value is sent.
    for (const auto& [name, value] : scripted_.headers) response_.set(name, value);
    response_.body() = scripted_.body;
    response_.keep_alive(false);
    if (scripted_.chunked)
      response_.chunked(true);
    else
      response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code error, size_t) {
                        if (!error) self->stream_.async_shutdown([self](beast::error_code) {});
                      });
  }

  // The head and part of the body, then the connection simply ends.
  void write_cut() {
    // Content-Length announces the full body: with a 10-byte body and `cut_after` 4, the client
    // gets 4 bytes and then the end of the connection. Scripted headers and `chunked` play no part
    // here.
    raw_ = "HTTP/1.1 " + std::to_string(scripted_.status) +
           " OK\r\nContent-Type: " + scripted_.content_type +
           "\r\nContent-Length: " + std::to_string(scripted_.body.size()) +
           "\r\nConnection: close\r\n\r\n" + scripted_.body.substr(0, *scripted_.cut_after);
    asio::async_write(stream_, asio::buffer(raw_),
                      [self = shared_from_this()](beast::error_code, size_t) {
                        beast::error_code ignored;
                        // Closes the socket without a TLS shutdown, unlike the normal path, so the
                        // client sees a truncated stream.
                        beast::get_lowest_layer(self->stream_).socket().close(ignored);
                      });
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
  // A member because `asio::buffer` only refers to the text, which must live until the write
  // completes.
  std::string raw_;
  asio::steady_timer timer_;
  HttpsTestServer::Impl& server_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  ScriptedResponse scripted_;
};

}  // namespace

void HttpsTestServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error) return;  // closed: the server is stopping
    // The session must be owned by a `shared_ptr` for `shared_from_this`; after `start`, its
    // pending handler is what keeps it alive.
    std::make_shared<Session>(std::move(socket), tls, *this)->start();
    accept();
  });
}

HttpsTestServer::HttpsTestServer() : impl_(std::make_unique<Impl>()) {
  const TlsTestCertificate& cert = trusted_tls_test_certificate();
  impl_->tls.use_certificate_chain(asio::buffer(cert.cert_pem));
  impl_->tls.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Binding to port 0 lets the system choose, so the real number is known only now.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, since `run` returns at once when it has no work.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpsTestServer::~HttpsTestServer() {
  // Pending sessions (a slow answer, say) are dropped with the io_context.
  impl_->io.stop();
  // `io` and the sessions may be destroyed only once no handler is running, and destroying an
  // unjoined thread would end the process.
  impl_->thread.join();
}

void HttpsTestServer::script(ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(response));
}

std::string HttpsTestServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace sonavel::testing
