// HTTP access to the Kubernetes API server for one connection configuration.
//
// Contract between the connection layer (configuration, TLS, credentials)
// and the typed operations built on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vrk::k8s {

struct Request {
  std::string method = "GET";
  // Absolute API path, e.g. /api/v1/namespaces/ns/pods/name (not escaped).
  std::string path;
  // Query parameters, in order; values are escaped by the client.
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<std::string> body;
  std::string contentType = "application/json";
  // Ends this request after so long; zero leaves only the client's own
  // timeout, and the shorter of the two applies.
  std::chrono::milliseconds timeout{0};
};

// A request of method to path, with the default content type.
inline Request makeRequest(std::string method, std::string path,
                           std::vector<std::pair<std::string, std::string>> query = {},
                           std::optional<std::string> body = std::nullopt) {
  Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.query = std::move(query);
  request.body = std::move(body);
  return request;
}

// Called with each chunk of a streamed body as it arrives; returning false
// stops the transfer.
using ChunkSink = std::function<bool(std::string_view)>;

class RestClient {
 public:
  virtual ~RestClient() = default;

  // Sends one request and returns the body of a 2xx answer. Any other answer
  // with a Status body is an Error of kind apiStatus carrying the Status code
  // and its message as it stands; one without is an Error of kind httpStatus
  // carrying the HTTP code and the standard client's text; no answer is an
  // Error of kind transport.
  virtual Result<std::string> call(const Request& request) = 0;

  // As call, but hands the body of a 2xx answer to sink in chunks of at most
  // maxChunk bytes as they arrive, until the server ends the body.
  virtual Status stream(const Request& request, const ChunkSink& sink, std::size_t maxChunk) = 0;
};

}  // namespace vrk::k8s
