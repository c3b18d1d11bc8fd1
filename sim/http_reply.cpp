/*
 * Builds HTTP answers and sends them over a TLS stream, either whole or in chunks. The helpers
 * fill a Reply, which writeReply sends with its length known. A ChunkedResponse needs its calls in
 * order: start for the header, write for each piece, finish for the closing chunk. A broken
 * connection comes back as false, not as an exception.
 */
#include "kubesim/http_reply.h"

#include <utility>  // before asio: GCC 12 in C++23 mode needs std::exchange declared first

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

namespace kubesim {

namespace http = boost::beast::http;
using nlohmann::json;

Reply jsonReply(unsigned status, const json& body) {
  // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw and cost the
  // client its answer.
  return {status, body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json"};
}

Reply errorReply(const ApiError& error) {
  return jsonReply(static_cast<unsigned>(error.code), statusBody(error));
}

Reply textReply(unsigned status, std::string body) {
  return {status, std::move(body), "text/plain; charset=utf-8"};
}

bool writeReply(TlsStream& stream, const HttpRequest& request, const Reply& reply) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
  response.set(http::field::content_type, reply.contentType);
  response.set(http::field::cache_control, "no-cache, private");
  response.keep_alive(request.keep_alive());
  response.body() = reply.body;
  // Derives Content-Length from the body, so the body must be assigned first.
  response.prepare_payload();
  boost::system::error_code error;
  http::write(stream, response, error);
  return !error;
}

bool ChunkedResponse::start(unsigned status, const std::string& contentType) {
  http::response<http::empty_body> response{static_cast<http::status>(status), request_.version()};
  response.set(http::field::content_type, contentType);
  response.set(http::field::cache_control, "no-cache, private");
  response.keep_alive(request_.keep_alive());
  response.chunked(true);
  http::response_serializer<http::empty_body> serializer{response};
  boost::system::error_code error;
  http::write_header(stream_, serializer, error);
  return !error;
}

bool ChunkedResponse::write(std::string_view data) {
  // A chunk of size zero ends a chunked body, so an empty piece must not reach the stream.
  if (data.empty()) return true;
  boost::system::error_code error;
  boost::asio::write(stream_, http::make_chunk(boost::asio::buffer(data.data(), data.size())), error);
  return !error;
}

bool ChunkedResponse::finish() {
  boost::system::error_code error;
  boost::asio::write(stream_, http::make_chunk_last(), error);
  return !error;
}

}  // namespace kubesim
