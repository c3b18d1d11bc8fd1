// Standard base64, as Secret data and kubeconfig *-data fields carry it.
#pragma once

#include <optional>
#include <string>

namespace kubesim {

std::string base64Encode(const std::string& data);
// nullopt when text is not valid base64.
std::optional<std::string> base64Decode(const std::string& text);

}  // namespace kubesim
