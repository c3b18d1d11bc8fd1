// One HTTP(S) request with libcurl, with the TLS, proxy and timeout settings
// of the standard client: the common part of the API client and of the
// token refresh of an auth provider.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

typedef void CURL;

namespace vrk::k8s {

struct CurlFree {
  void operator()(CURL* handle) const;
};
// An easy handle; the connections it opened stay open for the next request
// made with it.
using CurlHandle = std::unique_ptr<CURL, CurlFree>;
CurlHandle newCurlHandle();

// How a server that vanished is noticed, as by the standard client: an
// attempt to connect is given up after connectTimeout, and a connection
// that carries nothing is probed by TCP keepalive after keepAliveIdle and
// then every keepAliveInterval, so a peer whose packets are lost ends the
// transfer with an error instead of leaving it waiting forever. Tests
// shorten them.
struct ConnectionLiveness {
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::seconds keepAliveIdle{30};
  std::chrono::seconds keepAliveInterval{30};
  int keepAliveProbes = 0;  // unanswered probes before giving up; zero for the system's count
};

struct TransferOptions {
  std::string method = "GET";
  std::string url;                   // escaped
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;

  bool insecure = false;  // no check of the server certificate
  std::string caPem;      // when set, these roots are trusted and no others
  std::string certPem;    // client certificate and key, PEM
  std::string keyPem;
  std::string serverName;  // name for SNI and the certificate check, when not the URL's host

  // Proxy URL; empty for none. When unset, HTTPS_PROXY, HTTP_PROXY and
  // NO_PROXY (or their lower-case forms) decide, and loopback addresses are
  // never proxied.
  std::optional<std::string> proxy;
  bool acceptGzip = true;
  std::chrono::milliseconds timeout{0};  // whole transfer; zero for none
  ConnectionLiveness liveness;
};

struct TransferResult {
  int code = 0;
  std::string contentType;
  std::string body;      // the whole body, unless a successful one went to a sink
  bool stopped = false;  // the sink ended the transfer
  // Why the body broke off after the answer began ("unexpected EOF"); empty
  // when it arrived whole.
  std::string brokenBody;
};

// Receives the body of a 2xx answer piece by piece; false stops the transfer.
// An exception it throws stops the transfer too, with brokenBody set.
using BodySink = std::function<bool(std::string_view)>;

// Performs the request. With a sink, the body of a 2xx answer goes to it as
// it arrives (pieces of at most maxPiece bytes); any other body is kept in the
// result. A request that got no answer is an Error of kind transport reading
// `<Method> "<url>": <reason>`; one whose body broke off is a result with
// brokenBody set. The handle is reset on return: it keeps its connections
// but none of the request's settings.
Result<TransferResult> performTransfer(CURL* handle, const TransferOptions& options,
                                       const BodySink& sink = {}, std::size_t maxPiece = 0);

namespace detail {
// The proxy the standard client would use for url from the given
// environment, empty for none.
std::string proxyFromEnvironment(const std::string& url,
                                 const std::function<std::string(const std::string&)>& env);
}  // namespace detail

}  // namespace vrk::k8s
