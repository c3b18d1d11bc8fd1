// The answer to GET .../pods/{name}/log: the container's log as a chunked
// text/plain body, the whole file at once, or followed as the container
// writes it until the container ends.
#pragma once

#include <optional>
#include <string>

#include "kubesim/runtime/pod_runner.h"
#include "kubesim/runtime/runtime.h"
#include "kubesim/runtime/runtime_faults.h"

namespace kubesim {

enum class Follow { no, yes };

// cut, when set, ends the body after its byte count as the fault says.
void serveContainerLog(TlsStream& stream, const HttpRequest& request, PodRunner& pod,
                       const std::string& container, Follow follow, const std::optional<Fault>& cut);

// Closes the connection under the client without any further byte, as a
// dropped connection looks to it.
void dropConnection(TlsStream& stream);

}  // namespace kubesim
