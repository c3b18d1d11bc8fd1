// An HTTP/1.1 server on 127.0.0.1 for tests that need an endpoint the
// cluster simulator does not offer (an OpenID issuer) or that look at the
// exact request on the wire. Built on Boost.Beast; one request per
// connection.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrk::test {

struct HttpExchange {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case; the last of repeated ones
  std::vector<std::pair<std::string, std::string>> headerLines;  // all of them, in order
  std::string body;

  // Every value of a header (name in lower case), in order.
  std::vector<std::string> all(const std::string& name) const;
};

struct HttpReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

class LocalHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpExchange&)>;

  // Listens on a free port at once; handler answers each request, on the
  // server's own thread. Throws std::runtime_error when it cannot listen.
  explicit LocalHttpServer(Handler handler);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string url() const;  // http://127.0.0.1:PORT
  // The requests received so far, in order.
  std::vector<HttpExchange> requests() const;

 private:
  struct Io;
  class Session;

  void accept();
  HttpReply record(HttpExchange exchange);

  Handler handler_;
  std::unique_ptr<Io> io_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<HttpExchange> requests_;
  std::thread thread_;
};

}  // namespace vrk::test
