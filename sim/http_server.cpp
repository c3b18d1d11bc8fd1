/*
 * Accepts TLS connections on the loopback address and serves each on a detached thread that loops
 * over requests until the client, the handler or an error ends it. The mutex guards the stop flag,
 * the thread count and the set of open descriptors. stop() shuts those descriptors down to wake
 * blocked threads, then waits for the count to drop. listen() must succeed before run(), and run()
 * blocks, so stop() has to come from another thread.
 */
#include "kubesim/http_server.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <iostream>
#include <thread>

namespace kubesim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// 64 << 20 is 67108864 bytes, or 64 MiB. A larger body makes the read fail, which ends the
// connection without calling the handler.
constexpr std::uint64_t requestBodyLimit = 64ull << 20;
constexpr auto drainLimit = std::chrono::seconds(5);

// The common name of the client's certificate when the CA verified it.
std::string verifiedClientName(SSL* ssl) {
  // The get0 call lends the certificate without taking a reference, so it must not be freed here.
  X509* cert = SSL_get0_peer_certificate(ssl);
  // OpenSSL also reports X509_V_OK when the client sent no certificate, so the null test is needed
  // as well.
  if (!cert || SSL_get_verify_result(ssl) != X509_V_OK) return "";
  char name[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  return name;
}

}  // namespace

HttpServer::HttpServer(const Pki& pki, Handler handler)
    : tls_(asio::ssl::context::tls_server), acceptor_(io_), handler_(std::move(handler)) {
  // A constructor cannot return a status, so a failure is kept here and reported by listen().
  tlsReady_ = configureTls(pki);
}

vrk::Status HttpServer::configureTls(const Pki& pki) {
  boost::system::error_code error;
  tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1,
                   error);
  if (!error) tls_.use_certificate_chain_file(pki.serverCertFile().string(), error);
  if (!error) tls_.use_private_key_file(pki.serverKeyFile().string(), asio::ssl::context::pem, error);
  if (!error) tls_.load_verify_file(pki.caFile().string(), error);
  // Ask for a client certificate without requiring one: token users have none.
  if (!error) tls_.set_verify_mode(asio::ssl::verify_peer, error);
  if (error) return vrk::fail("TLS set-up from " + pki.dir.string() + " failed: " + error.message());
  // This list is sent to clients as a hint for choosing a certificate; verification uses the file
  // loaded above. The context takes ownership of the list.
  SSL_CTX_set_client_CA_list(tls_.native_handle(), SSL_load_client_CA_file(pki.caFile().c_str()));
  // Clients that resume a session must be let in: with peer verification on,
  // OpenSSL refuses resumption unless the sessions carry a context.
  static const unsigned char sessionContext[] = "kubesim";
  SSL_CTX_set_session_id_context(tls_.native_handle(), sessionContext, sizeof sessionContext - 1);
  // No ALPN callback: the server never selects h2, so clients speak HTTP/1.1.
  return {};
}

HttpServer::~HttpServer() {
  stop();
}

vrk::Result<unsigned short> HttpServer::listen(unsigned short port) {
  if (!tlsReady_) return std::unexpected(tlsReady_.error());
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return vrk::fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  // Read back from the socket, because with port 0 the system picks the number.
  return acceptor_.local_endpoint().port();
}

void HttpServer::run() {
  for (;;) {
    boost::system::error_code error;
    tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    // Testing the flag and counting the thread under one lock leaves no gap: stop() either finds
    // this connection in threads_, or run() sees the flag and returns.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (error) continue;
    ++threads_;
    std::thread([this, s = std::move(socket)]() mutable { serve(std::move(s)); }).detach();
  }
}

void HttpServer::stop() {
  std::unique_lock lock(mutex_);
  // Lets the destructor follow an explicit stop() without waiting again.
  if (stopping_ && threads_ == 0) return;
  stopping_ = true;
  // Shutting the listening socket down wakes the accept() blocked in run(); the descriptor itself
  // is closed only at the end.
  if (acceptor_.is_open()) ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait_for(lock, drainLimit, [&] { return threads_ == 0; });
  lock.unlock();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void HttpServer::track(int fd) {
  std::lock_guard lock(mutex_);
  connections_.insert(fd);
  // Covers a connection accepted before stop() but tracked after it went through the set;
  // otherwise its thread could block in a read.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void HttpServer::untrack(int fd) {
  std::lock_guard lock(mutex_);
  connections_.erase(fd);
}

void HttpServer::finished() {
  std::lock_guard lock(mutex_);
  --threads_;
  idle_.notify_all();
}

AfterRequest HttpServer::serveOne(TlsStream& stream, HttpRequest& request,
                                  const std::string& certificateUser) {
  // A failure inside one request ends its connection, never the server.
  try {
    return handler_(stream, request, certificateUser);
  } catch (const std::exception& error) {
    std::cerr << "kubesim: request " << request.target() << " failed: " << error.what() << "\n";
    return AfterRequest::close;
  }
}

void HttpServer::serve(tcp::socket socket) {
  int fd = socket.native_handle();
  track(fd);
  {
    socket.set_option(tcp::no_delay(true));
    TlsStream stream(std::move(socket), tls_);
    boost::system::error_code error;
    stream.handshake(asio::ssl::stream_base::server, error);
    std::string certificateUser = error ? "" : verifiedClientName(stream.native_handle());
    // Lives across requests because a read may already pull in the first bytes of the next one.
    beast::flat_buffer buffer;
    while (!error) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(requestBodyLimit);
      http::read(stream, buffer, parser, error);
      if (error) break;
      HttpRequest request = parser.release();
      // Read before the handler runs, since the handler gets the request by mutable reference.
      bool keepAlive = request.keep_alive();
      if (serveOne(stream, request, certificateUser) == AfterRequest::close || !keepAlive) break;
    }
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, error);
    // Forget the descriptor before it closes: a new connection may reuse its number.
    untrack(fd);
  }
  // Must stay last, after the stream's scope has ended: once the count reaches zero, stop() may
  // return and the server may be destroyed.
  finished();
}

}  // namespace kubesim
