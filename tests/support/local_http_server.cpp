/*
 * Answers HTTP requests on a loopback port from one background thread. The constructor binds the
 * port, queues the first accept and starts that thread, which runs the io_context. An accepted
 * connection becomes a Session that reads one request, passes it to record(), which logs it and
 * calls the handler, and writes the reply back. The request log is shared with the test's thread
 * and guarded by mutex_; the sessions run on the server's thread alone and take no lock for their
 * own state.
 */
#include "support/local_http_server.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <stdexcept>

namespace vrk::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string text) {
  // Taking the character as unsigned char keeps bytes above 127 from reaching tolower as negative
  // values, which is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

HttpExchange exchangeOf(const http::request<http::string_body>& request) {
  HttpExchange exchange;
  exchange.method = std::string(request.method_string());
  exchange.target = std::string(request.target());
  for (const auto& field : request) {
    std::string name = lower(std::string(field.name_string()));
    std::string value(field.value());
    // Must stay a copy, since the next line moves name and value away. With "Accept: a" then
    // "Accept: b", headers["accept"] ends as "b" while headerLines holds both.
    exchange.headers[name] = value;
    exchange.headerLines.emplace_back(std::move(name), std::move(value));
  }
  exchange.body = request.body();
  return exchange;
}

}  // namespace

// The acceptor is declared after the context it uses, so it is destroyed first.
struct LocalHttpServer::Io {
  asio::io_context context;
  tcp::acceptor acceptor{context};
};

// One connection: reads a request, answers it, closes.
class LocalHttpServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(LocalHttpServer& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

  void start() {
    // The captured self keeps the session and its buffers alive until the read completes. On
    // failure nothing else holds it, so the session goes and its socket closes without a reply.
    http::async_read(socket_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code failed, std::size_t) {
                       if (!failed) self->answer();
                     });
  }

 private:
  void answer() {
    const HttpReply reply = server_.record(exchangeOf(request_));
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(reply.status));
    response_.set(http::field::content_type, reply.contentType);
    response_.body() = reply.body;
    response_.keep_alive(false);
    // Sets Content-Length from the body, so it has to follow the assignment of the body.
    response_.prepare_payload();
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  LocalHttpServer& server_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  // A member rather than a local of answer(), because async_write still reads it after answer()
  // has returned.
  http::response<http::string_body> response_;
};

std::vector<std::string> HttpExchange::all(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headerLines) {
    if (key == name) values.push_back(value);
  }
  return values;
}

LocalHttpServer::LocalHttpServer(Handler handler)
    : handler_(std::move(handler)), io_(std::make_unique<Io>()) {
  beast::error_code failed;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  // Each step runs only if the ones before it succeeded, so failed keeps the first error. Throwing
  // here is still simple, as no thread has been started that would need joining.
  io_->acceptor.open(loopback.protocol(), failed);
  if (!failed) io_->acceptor.bind(loopback, failed);
  if (!failed) io_->acceptor.listen(asio::socket_base::max_listen_connections, failed);
  if (failed) throw std::runtime_error("cannot listen on 127.0.0.1: " + failed.message());
  // The endpoint asked for port 0, which lets the system choose; the real number is known only
  // after the bind.
  port_ = io_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns as soon as the context has no work.
  accept();
  thread_ = std::thread([this] { io_->context.run(); });
}

LocalHttpServer::~LocalHttpServer() {
  // Stopping the context drops the sessions still open with their sockets.
  io_->context.stop();
  thread_.join();
}

std::string LocalHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpExchange> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalHttpServer::accept() {
  io_->acceptor.async_accept([this](beast::error_code failed, tcp::socket socket) {
    if (failed) return;
    std::make_shared<Session>(*this, std::move(socket))->start();
    // Each accept takes one connection, so the next is queued here; after an error the chain ends.
    accept();
  });
}

HttpReply LocalHttpServer::record(HttpExchange exchange) {
  {
    // The lock covers only the log, so a handler may itself call requests() without deadlock.
    // Logging comes first, so a client that has its reply finds its request recorded.
    std::lock_guard lock(mutex_);
    requests_.push_back(exchange);
  }
  return handler_(exchange);
}

}  // namespace vrk::test
