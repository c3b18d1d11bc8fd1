// The REST verbs on stored objects: get, list, create, replace, patch and
// delete, plus the scale and status subresources.
#pragma once

#include <string>

#include "kubesim/cluster.h"
#include "kubesim/http_reply.h"
#include "kubesim/request_target.h"
#include "kubesim/resource_request.h"
#include "kubesim/table.h"

namespace kubesim {

// How GET answers: the objects themselves, or a Table of them for printing.
struct Presentation {
  bool table = false;
  RowObject rowObject = RowObject::metadata;
};

class ResourceHandlers {
 public:
  explicit ResourceHandlers(Cluster& cluster) : cluster_(cluster) {}

  Reply get(const ResourceRequest& request, Presentation presentation = {});
  Reply list(const ResourceRequest& request, const RequestTarget& target, Presentation presentation = {});
  Reply create(const ResourceRequest& request, const std::string& body);
  Reply replace(const ResourceRequest& request, const std::string& body);
  Reply patch(const ResourceRequest& request, const std::string& body, const std::string& contentType);
  Reply remove(const ResourceRequest& request, const std::string& body, const RequestTarget& target);

  Reply getScale(const ResourceRequest& request);
  // PUT (a whole Scale) and PATCH (a patch of the Scale) of a deployment's scale.
  Reply updateScale(const ResourceRequest& request, const std::string& body, const std::string& contentType);
  Reply updateStatus(const ResourceRequest& request, const std::string& body, const std::string& contentType);

 private:
  Cluster& cluster_;
};

// The object as a client of version sees it.
nlohmann::json presentAs(nlohmann::json object, const ResourceRequest& request);

}  // namespace kubesim
