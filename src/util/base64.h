// Base64 as the kubeconfig's *-data fields and tokens use it.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vrk {

enum class Base64Alphabet {
  standard,  // "+/" with "=" padding; line breaks in the input are skipped
  rawUrl,    // "-_" without padding, as in the parts of a JSON web token
};

// The decoded bytes, or "illegal base64 data at input byte N" naming the
// first offending position.
Result<std::string> decodeBase64(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard);

std::string encodeBase64(std::string_view bytes);

}  // namespace vrk
