// Watches: a chunked stream of ADDED/MODIFIED/DELETED events for the objects
// a list request would return, until the client's timeout or server stop.
#pragma once

#include <atomic>

#include "kubesim/cluster.h"
#include "kubesim/request_target.h"
#include "kubesim/resource_handlers.h"
#include "kubesim/resource_request.h"
#include "kubesim/runtime/runtime.h"

namespace kubesim {

// Serves the watch; returns false when the connection broke. With a table
// presentation each event carries a one-row Table, the first one with the
// column definitions, as kubectl get --watch expects.
bool serveWatch(TlsStream& stream, const HttpRequest& httpRequest, Cluster& cluster,
                const ResourceRequest& request, const RequestTarget& target, Presentation presentation,
                const std::atomic<bool>& stopping);

}  // namespace kubesim
