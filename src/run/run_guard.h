// What a run settles in the cluster before its first change there: which
// namespaces it will change, that its account may do everything it will
// do, and its claim on each of those namespaces.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "k8s/client.h"
#include "logger/vrk_logger.h"
#include "run/namespace_claims.h"
#include "run/run_settings.h"
#include "util/error.h"

namespace vrk::run {

struct RunScope {
  // The project namespaces the project phase handles, in order: the named
  // one, or the projects the cluster marks completed, listed once.
  std::vector<std::string> projects;
  // Every namespace the run changes: the common namespace of a full run,
  // then the projects.
  std::vector<std::string> namespaces;
  // The refusal of a full run's listing of the projects, kept for after
  // the check of the permissions, which then names every one missing.
  std::optional<Error> unlisted;
};

Result<RunScope> runScope(const k8s::Client& client, const RunSettings& settings);

// Fails with one line naming every permission the account lacks, then,
// for a named project, when the namespace is not a project. Changes
// nothing.
Status checkRun(const k8s::Client& client, const RunSettings& settings, const RunScope& scope);

// Claims every namespace of the scope, right before the run's first change
// there, and keeps the claims renewed until the result goes.
Result<std::unique_ptr<NamespaceClaims>> claimRun(const k8s::Client& client, const RunScope& scope,
                                                  const logger::Logger& logger);

}  // namespace vrk::run
