// What a test compares an operation's result with: "ok", or the error's text.
#pragma once

#include <string>

#include "util/error.h"

namespace vrk::test {

template <class T>
std::string outcome(const Result<T>& result) {
  return result ? "ok" : result.error().message();
}

}  // namespace vrk::test
