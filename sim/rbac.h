// Role-based access control as the API server's RBAC authorizer does it: the
// rules of the roles that bindings give a user, its groups or its service
// account, matched against what a request asks. The roles and bindings are
// the store's objects, read on every decision.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kubesim/resource_types.h"
#include "kubesim/store.h"

namespace kubesim {

// Who asks, as authorization sees it.
struct UserInfo {
  std::string name;
  std::vector<std::string> groups;
};

// What a request asks to do, in the terms authorization uses. A request
// without a resource is one for a path (/version, /apis, ...).
struct RequestAttributes {
  std::string verb;  // get, list, watch, create, update, patch, delete, deletecollection
  GroupResource resource;
  std::string subresource;
  std::string name;
  std::string ns;
  std::string path;  // of a non-resource request

  bool isResourceRequest() const { return !resource.resource.empty(); }
};

struct Decision {
  bool allowed = false;
  // "RBAC: allowed by ..." when allowed; when refused, the roles that
  // bindings name but that do not exist, if any.
  std::string reason;
};

// Whether one PolicyRule (verbs, apiGroups, resources, resourceNames,
// nonResourceURLs) covers the request.
bool ruleAllows(const nlohmann::json& rule, const RequestAttributes& request);

// The decision of the rules bound to user; request.ns selects the
// RoleBindings that count besides every ClusterRoleBinding.
Decision rbacDecision(const Store& store, const UserInfo& user, const RequestAttributes& request);

// Every rule bound to user that applies in ns (ClusterRoleBindings' rules
// included), as a SelfSubjectRulesReview lists them.
std::vector<nlohmann::json> rbacRulesFor(const Store& store, const UserInfo& user, const std::string& ns);

// The roles and bindings every cluster has: cluster-admin for
// system:masters, and what authenticated users may do whatever else is
// bound (discovery, the version, reviews of their own access).
std::vector<nlohmann::json> defaultRbacObjects();

}  // namespace kubesim
