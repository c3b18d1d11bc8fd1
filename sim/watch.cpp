/*
 * Streams the changes of one resource to a client as JSON events, one per line, in a chunked
 * response. serveWatch parses the selectors, sends the current objects if no starting version was
 * given, then follows the store's history until time runs out, stopping is set or a write fails.
 * WatchFilter picks the objects and EventWriter shapes them.
 */
#include "kubesim/watch.h"

#include <algorithm>

#include "kubesim/http_reply.h"
#include "kubesim/objects.h"
#include "kubesim/resource_handlers.h"
#include "kubesim/selectors.h"

namespace kubesim {

using nlohmann::json;

namespace {

constexpr long longestWatchSeconds = 600;

struct WatchFilter {
  const ResourceRequest& request;
  LabelSelector labels;
  FieldSelector fields;

  // The store's history covers every namespace, so namespace and name are checked here; an empty
  // one means no restriction.
  bool matches(const json& object) const {
    if (!request.ns.empty() && namespaceOf(object) != request.ns) return false;
    if (!request.name.empty() && nameOf(object) != request.name) return false;
    return labels.matches(labelsOf(object)) && fields.matches(object);
  }
};

// Writes events of one watch in the presentation the client asked for.
class EventWriter {
 public:
  EventWriter(ChunkedResponse& response, const ResourceRequest& request, Presentation presentation)
      : response_(response), request_(request), presentation_(presentation) {}

  bool write(const std::string& type, const json& object, std::uint64_t resourceVersion) {
    json shown = presentAs(object, request_);
    if (presentation_.table) {
      shown = tableOf(*request_.type, {shown}, resourceVersion, presentation_.rowObject, std::time(nullptr));
      // Only the first table of a watch carries the column definitions.
      if (columnsSent_) shown.erase("columnDefinitions");
      columnsSent_ = true;
    }
    json event = {{"type", type}, {"object", shown}};
    // The dump has no line breaks of its own, so the newline ends the event. Invalid UTF-8 is
    // replaced, where the default handler would throw in mid-stream.
    return response_.write(event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
  }

 private:
  ChunkedResponse& response_;
  const ResourceRequest& request_;
  Presentation presentation_;
  bool columnsSent_ = false;
};

}  // namespace

bool serveWatch(TlsStream& stream, const HttpRequest& httpRequest, Cluster& cluster,
                const ResourceRequest& request, const RequestTarget& target, Presentation presentation,
                const std::atomic<bool>& stopping) {
  auto labels = LabelSelector::parse(target.param("labelSelector").value_or(""));
  auto fields = FieldSelector::parse(target.param("fieldSelector").value_or(""));
  // Checked before response.start, while an error status can still be sent.
  if (!labels || !fields)
    return writeReply(stream, httpRequest, errorReply(badRequest(labels ? fields.error() : labels.error())));
  WatchFilter filter{request, *labels, *fields};

  long timeout = longestWatchSeconds;
  // 3600 is cut to 600; 0 or text that is not a number becomes 1.
  if (auto value = target.param("timeoutSeconds"))
    timeout = std::clamp(std::atol(value->c_str()), 1L, timeout);
  auto deadline = Store::Clock::now() + std::chrono::seconds(timeout);

  ChunkedResponse response(stream, httpRequest);
  if (!response.start(200, "application/json")) return false;
  EventWriter events(response, request, presentation);

  std::string since = target.param("resourceVersion").value_or("");
  std::uint64_t seen = 0;
  if (since.empty() || since == "0") {
    // Without a starting point a watch begins with the current objects.
    seen = cluster.store().resourceVersion();
    // seen was read before this call, so a change made in between is sent again by the loop below;
    // in the other order it could be lost.
    for (const json& object : cluster.store().list(request.storeKey(), request.ns)) {
      if (filter.matches(object) && !events.write("ADDED", object, seen)) return false;
    }
  } else {
    seen = std::strtoull(since.c_str(), nullptr, 10);
  }

  while (!stopping && Store::Clock::now() < deadline) {
    for (const StoreEvent& event : cluster.store().eventsAfter(seen, deadline)) {
      // Advanced for filtered events too, or eventsAfter would return them again at once.
      seen = event.resourceVersion;
      if (event.resource != request.storeKey() || !filter.matches(event.object)) continue;
      if (!events.write(event.type, event.object, event.resourceVersion)) return false;
    }
  }
  return response.finish();
}

}  // namespace kubesim
