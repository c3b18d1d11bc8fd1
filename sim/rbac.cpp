/*
 * Finds the bindings that name a user, resolves the role of each and hands its rules one at a time
 * to a visitor. A decision and a rule listing share this walk and differ only in their visitor:
 * the first stops at a rule that allows the request, the second collects everything. Rules can
 * only grant, so the walk needs no precedence between them, and a request no rule covers is
 * refused. The bootstrap objects at the end are plain JSON in the shape the walk reads.
 */
#include "kubesim/rbac.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace kubesim {

using nlohmann::json;

namespace {

// A field the rule lacks reads as an empty list and so matches nothing; entries that are not
// strings are passed over.
bool listed(const json& rule, const char* field, const std::string& value) {
  const json values = rule.value(field, json::array());
  return std::ranges::any_of(values, [&](const json& v) { return v.is_string() && v == value; });
}

bool verbMatches(const json& rule, const std::string& verb) {
  return listed(rule, "verbs", "*") || listed(rule, "verbs", verb);
}

// The core group is the empty string, so a rule must list "" or "*" to cover pods; leaving
// apiGroups out covers no group.
bool groupMatches(const json& rule, const std::string& group) {
  return listed(rule, "apiGroups", "*") || listed(rule, "apiGroups", group);
}

// "pods" or "pods/exec" as asked; "*" covers subresources too, "*/exec"
// the exec subresource of anything.
bool resourceMatches(const json& rule, const std::string& combined, const std::string& subresource) {
  for (const json& entry : rule.value("resources", json::array())) {
    if (!entry.is_string()) continue;
    const std::string resource = entry;
    if (resource == "*" || resource == combined) return true;
    if (!subresource.empty() && resource == "*/" + subresource) return true;
  }
  return false;
}

// A rule with names never covers a request without one (list, watch, a
// create by POST).
bool nameMatches(const json& rule, const std::string& name) {
  // Missing or empty resourceNames means no restriction by name, the opposite of the other lists,
  // where empty matches nothing.
  const json names = rule.value("resourceNames", json::array());
  return names.empty() || listed(rule, "resourceNames", name);
}

bool pathMatches(const json& rule, const std::string& path) {
  for (const json& entry : rule.value("nonResourceURLs", json::array())) {
    if (!entry.is_string()) continue;
    const std::string url = entry;
    if (url == "*" || url == path) return true;
    if (url.ends_with('*') && path.starts_with(url.substr(0, url.size() - 1))) return true;
  }
  return false;
}

// Service accounts authenticate under a composed user name, so account builder in namespace ci is
// matched as "system:serviceaccount:ci:builder".
std::string serviceAccountUser(const std::string& ns, const std::string& name) {
  return "system:serviceaccount:" + ns + ":" + name;
}

// Names are compared exactly, and a subject of any other kind matches nobody. A service account
// without a namespace is taken from the binding's own namespace.
bool appliesTo(const UserInfo& user, const json& subject, const std::string& bindingNs) {
  const std::string kind = subject.value("kind", "");
  const std::string name = subject.value("name", "");
  if (kind == "User") return user.name == name;
  if (kind == "Group") return std::ranges::find(user.groups, name) != user.groups.end();
  if (kind == "ServiceAccount") {
    std::string ns = subject.value("namespace", "");
    return user.name == serviceAccountUser(ns.empty() ? bindingNs : ns, name);
  }
  return false;
}

// Gives the subject as the reason text shows it: account builder in ci becomes ServiceAccount
// "builder/ci", with the name before the namespace.
std::string describeSubject(const json& subject, const std::string& bindingNs) {
  const std::string kind = subject.value("kind", "");
  std::string name = subject.value("name", "");
  if (kind == "ServiceAccount") name += "/" + subject.value("namespace", bindingNs);
  return fmt::format("{} \"{}\"", kind, name);
}

// A visitor sees each rule with where it came from, or the error of a
// binding whose role is missing; it returns false to stop.
using RuleVisitor =
    std::function<bool(const std::string& source, const json* rule, const std::string& error)>;

// The role a binding refers to; for a RoleBinding a Role of its namespace.
std::optional<json> referencedRole(const Store& store, const json& roleRef, const std::string& bindingNs,
                                   std::string& error) {
  // A RoleBinding may also point to a ClusterRole, which is looked up without a namespace; its
  // rules still count only in the binding's namespace, because the caller lists only that
  // namespace's RoleBindings. Any kind other than ClusterRole is looked up as a Role. The error is
  // written only when the lookup fails.
  const std::string kind = roleRef.value("kind", "");
  const std::string name = roleRef.value("name", "");
  bool cluster = kind == "ClusterRole";
  auto role = cluster ? store.get(types::clusterRoles().storeKey(), "", name)
                      : store.get(types::roles().storeKey(), bindingNs, name);
  if (!role) error = fmt::format("{}.{} \"{}\" not found", cluster ? "clusterrole" : "role", rbacGroup, name);
  return role;
}

// Visits the rules of one binding when it names user; false when the
// visitor stopped.
bool visitBinding(const Store& store, const UserInfo& user, const json& binding, const RuleVisitor& visit) {
  const std::string bindingNs = binding["metadata"].value("namespace", "");
  const json subjects = binding.value("subjects", json::array());
  // Stops at the first subject that matches, so a user named both directly and through a group has
  // the binding's rules visited once, and the reason names the earlier subject.
  auto subject = std::ranges::find_if(subjects, [&](const json& s) { return appliesTo(user, s, bindingNs); });
  if (subject == subjects.end()) return true;
  const json roleRef = binding.value("roleRef", json::object());
  std::string source =
      bindingNs.empty()
          ? fmt::format("ClusterRoleBinding \"{}\"", binding["metadata"].value("name", ""))
          : fmt::format("RoleBinding \"{}/{}\"", binding["metadata"].value("name", ""), bindingNs);
  source += fmt::format(" of {} \"{}\" to {}", roleRef.value("kind", ""), roleRef.value("name", ""),
                        describeSubject(*subject, bindingNs));
  std::string error;
  auto role = referencedRole(store, roleRef, bindingNs, error);
  // A missing role goes to the visitor as a null rule with an error, so visitors must test the
  // pointer before using it. The rule pointer passed below is valid only during the call; a
  // visitor that keeps a rule has to copy it.
  if (!role) return visit(source, nullptr, error);
  for (const json& rule : role->value("rules", json::array())) {
    if (!visit(source, &rule, "")) return false;
  }
  return true;
}

// ClusterRoleBindings come first, so when both sorts of binding allow a request the reason names
// the cluster-wide one. With an empty namespace the walk ends there, and a RoleBinding never
// grants access to cluster-scoped objects or to a list across all namespaces.
void visitRulesFor(const Store& store, const UserInfo& user, const std::string& ns,
                   const RuleVisitor& visit) {
  for (const json& binding : store.list(types::clusterRoleBindings().storeKey())) {
    if (!visitBinding(store, user, binding, visit)) return;
  }
  if (ns.empty()) return;
  for (const json& binding : store.list(types::roleBindings().storeKey(), ns)) {
    if (!visitBinding(store, user, binding, visit)) return;
  }
}

json clusterRole(const std::string& name, json rules) {
  return {{"apiVersion", std::string(rbacGroup) + "/v1"},
          {"kind", "ClusterRole"},
          {"metadata",
           {{"name", name},
            {"labels", {{"kubernetes.io/bootstrapping", "rbac-defaults"}}},
            {"annotations", {{"rbac.authorization.kubernetes.io/autoupdate", "true"}}}}},
          {"rules", std::move(rules)}};
}

// The binding and the ClusterRole it refers to share one name, so a default role and its binding
// must be created with the same string.
json bindingToGroups(const std::string& name, const std::vector<std::string>& groups) {
  json subjects = json::array();
  for (const std::string& group : groups)
    subjects.push_back({{"apiGroup", rbacGroup}, {"kind", "Group"}, {"name", group}});
  return {{"apiVersion", std::string(rbacGroup) + "/v1"},
          {"kind", "ClusterRoleBinding"},
          {"metadata",
           {{"name", name},
            {"labels", {{"kubernetes.io/bootstrapping", "rbac-defaults"}}},
            {"annotations", {{"rbac.authorization.kubernetes.io/autoupdate", "true"}}}}},
          {"roleRef", {{"apiGroup", rbacGroup}, {"kind", "ClusterRole"}, {"name", name}}},
          {"subjects", subjects}};
}

}  // namespace

// The verb has to match for both sorts of request. After that a path request looks only at
// nonResourceURLs, and a resource request needs group, resource and name to match within this same
// rule; parts of two rules do not add up.
bool ruleAllows(const json& rule, const RequestAttributes& request) {
  if (!verbMatches(rule, request.verb)) return false;
  if (!request.isResourceRequest()) return pathMatches(rule, request.path);
  std::string combined = request.resource.resource;
  if (!request.subresource.empty()) combined += "/" + request.subresource;
  return groupMatches(rule, request.resource.group) && resourceMatches(rule, combined, request.subresource) &&
         nameMatches(rule, request.name);
}

Decision rbacDecision(const Store& store, const UserInfo& user, const RequestAttributes& request) {
  Decision decision;
  std::vector<std::string> errors;
  visitRulesFor(store, user, request.ns,
                [&](const std::string& source, const json* rule, const std::string& error) {
                  if (rule && ruleAllows(*rule, request)) {
                    decision = {true, "RBAC: allowed by " + source};
                    return false;
                  }
                  // A dangling binding does not end the search, since a later one may still allow
                  // the request. Its error is kept for the case of a refusal.
                  if (!error.empty()) errors.push_back(error);
                  return true;
                });
  // Errors are dropped when access was granted, and a refusal without errors keeps an empty
  // reason.
  if (decision.allowed || errors.empty()) return decision;
  // Go's error aggregate: one error alone, several in brackets.
  std::string joined;
  for (const std::string& error : errors) joined += (joined.empty() ? "" : ", ") + error;
  // One missing role gives "RBAC: a"; two give "RBAC: [a, b]". Two bindings to the same missing
  // role list it twice.
  decision.reason = "RBAC: " + (errors.size() == 1 ? joined : "[" + joined + "]");
  return decision;
}

// The visitor never stops the walk, so rules granted by several bindings appear several times.
// Missing roles are skipped without a trace in the result.
std::vector<json> rbacRulesFor(const Store& store, const UserInfo& user, const std::string& ns) {
  std::vector<json> rules;
  visitRulesFor(store, user, ns, [&](const std::string&, const json* rule, const std::string&) {
    if (rule) rules.push_back(*rule);
    return true;
  });
  return rules;
}

// Each role is followed by the binding that grants it. Unauthenticated callers get only the health
// and version paths; the API discovery paths need system:authenticated.
std::vector<json> defaultRbacObjects() {
  const json discoveryPaths = {"/api",     "/api/*",     "/apis",   "/apis/*",  "/healthz", "/livez",
                               "/openapi", "/openapi/*", "/readyz", "/version", "/version/"};
  const json publicPaths = {"/healthz", "/livez", "/readyz", "/version", "/version/"};
  return {
      clusterRole("cluster-admin",
                  json::array({{{"apiGroups", {"*"}}, {"resources", {"*"}}, {"verbs", {"*"}}},
                               {{"nonResourceURLs", {"*"}}, {"verbs", {"*"}}}})),
      bindingToGroups("cluster-admin", {"system:masters"}),
      clusterRole("system:basic-user",
                  json::array({{{"apiGroups", {"authentication.k8s.io"}},
                                {"resources", {"selfsubjectreviews"}},
                                {"verbs", {"create"}}},
                               {{"apiGroups", {"authorization.k8s.io"}},
                                {"resources", {"selfsubjectaccessreviews", "selfsubjectrulesreviews"}},
                                {"verbs", {"create"}}}})),
      bindingToGroups("system:basic-user", {"system:authenticated"}),
      clusterRole("system:discovery",
                  json::array({{{"nonResourceURLs", discoveryPaths}, {"verbs", {"get"}}}})),
      bindingToGroups("system:discovery", {"system:authenticated"}),
      clusterRole("system:public-info-viewer",
                  json::array({{{"nonResourceURLs", publicPaths}, {"verbs", {"get"}}}})),
      bindingToGroups("system:public-info-viewer", {"system:authenticated", "system:unauthenticated"}),
  };
}

}  // namespace kubesim
