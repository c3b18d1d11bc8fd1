// The error value for an API server answer outside 200..206, worded as the
// standard client words it: the message of a Status body as it stands, or a
// generic text for the HTTP code.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vrk::k8s {

struct HttpAnswer {
  int code = 0;
  std::string contentType;  // empty when the server sent none
  std::string body;
};

// A JSON (or untyped) body that is a Status with status "Failure" gives an
// Error of kind apiStatus with its message and code (the HTTP code when the
// Status has none). Any other body gives an Error of kind httpStatus with the
// generic text for the code, followed by " (<verb> <resource>[ <name>])" when
// path names a resource; for a 404 also by the HTTP status and the start of
// the body, since such an answer says nothing about the object.
Error errorFromAnswer(const HttpAnswer& answer, std::string_view method, std::string_view path);

// Whether the HTTP code counts as success.
inline bool isSuccess(int code) {
  return code >= 200 && code <= 206;
}

}  // namespace vrk::k8s
