// The one error model of vrkctl.
//
// An operation returns its result or an Error beside it (std::expected); a
// caller that cannot handle an error returns it unchanged, so the text the
// operator finally reads is the one the failing operation wrote. "Not found"
// is not an error where an operation's contract says so: such operations
// return an empty value instead.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vrk {

class Error {
 public:
  enum class Kind {
    plain,       // a failure of the tool itself (a wait that gave up, a bad file)
    transport,   // no HTTP answer: refused, TLS failure, timeout, broken stream
    apiStatus,   // the API server answered with an error Status object
    httpStatus,  // an HTTP error answer without a Status body (a proxy's page, a wrong path prefix)
    reported,  // already shown to the operator (a worker's own log): ends the process with no line of its own
  };

  explicit Error(std::string message, Kind kind = Kind::plain, int code = 0)
      : message_(std::move(message)), kind_(kind), code_(code) {}

  const std::string& message() const { return message_; }
  Kind kind() const { return kind_; }
  // The status code of an apiStatus or httpStatus error, 0 for the other kinds.
  int code() const { return code_; }
  // Only a Status object counts: a 404 page of a proxy says nothing about
  // whether an object exists.
  bool isApiStatus(int code) const { return kind_ == Kind::apiStatus && code_ == code; }

 private:
  std::string message_;
  Kind kind_;
  int code_;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but success or an error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace vrk
