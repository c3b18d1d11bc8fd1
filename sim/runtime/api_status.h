// Kubernetes Status objects for the runtime's answers: HTTP errors of the log
// and exec endpoints, and the statuses an exec session ends with.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kubesim/runtime/runtime.h"

namespace kubesim {

// A Status object of a failed request, as the API server sends it.
nlohmann::json failureStatus(int code, std::string_view reason, std::string_view message);

// Writes a complete application/json Status response. Returns false when the
// client could not be written to.
bool writeStatusResponse(TlsStream& stream, const HttpRequest& request, int code, std::string_view reason,
                         std::string_view message);

// Statuses sent on the error channel at the end of an exec session.
std::string execSuccessStatus();
std::string execExitCodeStatus(const std::vector<std::string>& command, int exitCode);
std::string execInternalErrorStatus(std::string_view message);

}  // namespace kubesim
