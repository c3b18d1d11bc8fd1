// Responses of the API server: whole bodies, and chunked streams for watches.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kubesim/api_error.h"
#include "kubesim/runtime/runtime.h"

namespace kubesim {

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string contentType = "application/json";
};

Reply jsonReply(unsigned status, const nlohmann::json& body);
Reply errorReply(const ApiError& error);
Reply textReply(unsigned status, std::string body);

// Writes the reply; false when the connection broke.
bool writeReply(TlsStream& stream, const HttpRequest& request, const Reply& reply);

// A chunked response written piece by piece.
class ChunkedResponse {
 public:
  ChunkedResponse(TlsStream& stream, const HttpRequest& request) : stream_(stream), request_(request) {}
  bool start(unsigned status, const std::string& contentType);
  bool write(std::string_view data);
  bool finish();

 private:
  TlsStream& stream_;
  const HttpRequest& request_;
};

}  // namespace kubesim
