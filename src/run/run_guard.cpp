/*
 * Prepares a run's hold on the cluster in three steps. runScope fills the RunScope that the other
 * two read, checkRun turns missing permissions into an error, and claimRun takes the leases and
 * starts renewing them. claimRun does not repeat the checks, so it belongs after checkRun.
 */
#include "run/run_guard.h"

#include <algorithm>

#include "k8s/access_check.h"
#include "run/run_permissions.h"
#include "volume/project_claims.h"

namespace vrk::run {
namespace {

constexpr int forbidden = 403;

}  // namespace

Result<RunScope> runScope(const k8s::Client& client, const RunSettings& settings) {
  RunScope scope;
  if (!settings.project.empty()) {
    scope.projects.push_back(settings.project);
  } else {
    auto completed = client.ListAllCompletedProject();
    if (completed) {
      for (const auto& each : *completed) scope.projects.push_back(each.metadata.name);
    } else if (completed.error().isApiStatus(forbidden)) {
      // The run goes on with no projects in scope, leaving only the common namespace until
      // checkRun returns this error.
      scope.unlisted = completed.error();
    } else {
      return std::unexpected(completed.error());
    }
    scope.namespaces.push_back(settings.commonNamespace);
  }
  for (const auto& ns : scope.projects) {
    // Keeps each namespace once, in first-seen order: common namespace a with projects b, a gives
    // a, b. projects itself keeps its entries.
    if (std::ranges::find(scope.namespaces, ns) == scope.namespaces.end()) scope.namespaces.push_back(ns);
  }
  return scope;
}

Status checkRun(const k8s::Client& client, const RunSettings& settings, const RunScope& scope) {
  if (auto allowed = k8s::requirePermissions(client, runPermissions(settings, scope.projects)); !allowed)
    return allowed;
  if (scope.unlisted) return std::unexpected(*scope.unlisted);
  if (!settings.project.empty()) return volume::requireProject(client, settings.project);
  return {};
}

Result<std::unique_ptr<NamespaceClaims>> claimRun(const k8s::Client& client, const RunScope& scope,
                                                  const logger::Logger& logger) {
  // Opened before anything is claimed, so a failed connection leaves no claim behind.
  auto renewer = k8s::separateConnection(client);
  if (!renewer) return std::unexpected(renewer.error());
  const Clock clock = [] { return std::chrono::system_clock::now(); };
  auto claims = NamespaceClaims::claim(client, scope.namespaces, thisRunIdentity(clock()), clock, logger);
  if (!claims) return claims;
  if (auto renewing = (*claims)->keepRenewing(std::move(*renewer), runLeaseRenewal); !renewing)
    return std::unexpected(renewing.error());
  return claims;
}

}  // namespace vrk::run
