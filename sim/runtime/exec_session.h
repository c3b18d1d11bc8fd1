// The answer to .../pods/{name}/exec: checks the request, answers the
// WebSocket upgrade with a channel protocol, runs the command in the
// container and relays its streams as channel frames until it ends, then
// sends the final Status on the error channel and closes the connection.
//
// Every refusal happens before the upgrade, and the command starts only after
// the upgrade was written: a client that falls back to another transport
// after a failed upgrade never makes a command run twice.
#pragma once

#include <optional>
#include <string>

#include "kubesim/runtime/pod_runner.h"
#include "kubesim/runtime/runtime.h"
#include "kubesim/runtime/runtime_faults.h"

namespace kubesim {

// pod is null when the runtime does not run that pod (not scheduled yet).
// The exec faults that match the command are taken from faults: a cut ends
// the session after its bytes or entries, an exit fails the command without
// running it, a slow fault paces its stdout and stdin, a flip changes one
// byte of a file's content in the tar archive it carries.
void serveExecSession(TlsStream& stream, const HttpRequest& request, PodRunner* pod,
                      const std::string& podName, FaultTable& faults);

}  // namespace kubesim
