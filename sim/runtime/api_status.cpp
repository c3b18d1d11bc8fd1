/*
 * Builds Kubernetes Status objects as JSON for two kinds of answer. A failed HTTP request gets the
 * object from failureStatus, which writeStatusResponse serializes as the body of a complete
 * response. The exec statuses are returned as serialized text instead, leaving it to the caller to
 * send them.
 */
#include "kubesim/runtime/api_status.h"

#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace kubesim {

namespace http = boost::beast::http;

nlohmann::json failureStatus(int code, std::string_view reason, std::string_view message) {
  return {{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", nlohmann::json::object()},
          {"status", "Failure"}, {"message", message}, {"reason", reason},
          {"code", code}};
}

bool writeStatusResponse(TlsStream& stream, const HttpRequest& request, int code, std::string_view reason,
                         std::string_view message) {
  http::response<http::string_body> response{static_cast<http::status>(code), request.version()};
  response.set(http::field::content_type, "application/json");
  response.keep_alive(request.keep_alive());
  response.body() = failureStatus(code, reason, message).dump();
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  response.prepare_payload();
  boost::beast::error_code error;
  // With the error_code overload a lost client becomes a false return instead of an exception.
  http::write(stream, response, error);
  return !error;
}

std::string execSuccessStatus() {
  return R"({"metadata":{},"status":"Success"})";
}

// For the command words sh, -c and "exit 3" the message ends in "[sh -c exit 3], exit code 3".
// Clients take the exit code from the ExitCode cause under details, where it is the text "3" and
// not a number.
std::string execExitCodeStatus(const std::vector<std::string>& command, int exitCode) {
  std::string joined;
  for (const auto& word : command) {
    joined += joined.empty() ? "" : " ";
    joined += word;
  }
  const std::string code = std::to_string(exitCode);
  nlohmann::json status = {
      {"metadata", nlohmann::json::object()},
      {"status", "Failure"},
      {"message", "command terminated with non-zero exit code: error executing command [" + joined +
                      "], exit code " + code},
      {"reason", "NonZeroExitCode"},
      {"details", {{"causes", {{{"reason", "ExitCode"}, {"message", code}}}}}}};
  return status.dump();
}

std::string execInternalErrorStatus(std::string_view message) {
  const std::string text = "Internal error occurred: " + std::string(message);
  nlohmann::json status = {{"metadata", nlohmann::json::object()},
                           {"status", "Failure"},
                           {"message", text},
                           {"reason", "InternalError"},
                           {"details", {{"causes", {{{"message", message}}}}}},
                           {"code", 500}};
  return status.dump();
}

}  // namespace kubesim
