// The JSON text of a request body, as a value rather than an exception.
//
// JSON text must be UTF-8, and the values the operator types (a namespace,
// a name) go into bodies as they are: one with invalid UTF-8 is refused
// with the place it sits in the body, before any request.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vrk {

// The compact JSON text of value, or an error naming what the text is for
// and the first string that is not valid UTF-8, e.g. `the request body
// holds invalid UTF-8 at metadata.namespace: "\xff"`.
Result<std::string> jsonBody(const nlohmann::json& value, std::string_view what = "the request body");
Result<std::string> jsonBody(const nlohmann::ordered_json& value, std::string_view what);

}  // namespace vrk
