// HTTPS listener on 127.0.0.1: one thread per connection, synchronous Beast
// calls, HTTP/1.1 keep-alive. Clients may present a certificate signed by
// the simulator's CA; its common name is handed to the request handler.
#pragma once

#include <utility>  // before asio: GCC 12 in C++23 mode needs std::exchange declared first

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "kubesim/certs.h"
#include "kubesim/runtime/runtime.h"
#include "util/error.h"

namespace kubesim {

// What the handler wants done with the connection after a request.
enum class AfterRequest { keepOpen, close };

class HttpServer {
 public:
  // Serves one request. The handler writes the response itself; it may take
  // the stream over for a stream of its own (watch, logs, exec).
  using Handler = std::function<AfterRequest(TlsStream&, HttpRequest&, const std::string& certificateUser)>;

  HttpServer(const Pki& pki, Handler handler);
  ~HttpServer();

  // Binds 127.0.0.1:port (0: any free port) and returns the port.
  vrk::Result<unsigned short> listen(unsigned short port);
  // Accepts connections until stop().
  void run();
  // Stops accepting, breaks open connections and waits for their threads.
  void stop();

 private:
  vrk::Status configureTls(const Pki& pki);
  void serve(boost::asio::ip::tcp::socket socket);
  AfterRequest serveOne(TlsStream& stream, HttpRequest& request, const std::string& certificateUser);
  void track(int fd);
  void untrack(int fd);
  void finished();

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  vrk::Status tlsReady_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<int> connections_;
  int threads_ = 0;
  bool stopping_ = false;
};

}  // namespace kubesim
