/*
 * Gathers what the copies need to run on this host and checks it. checkCopyHost looks for the
 * programs, while checkCopyUser runs kubectl as the copies do and compares the user it reports
 * with the user of the API calls. The overload taking a client asks the API for that user first,
 * then hands over to the other.
 */
#include "volume/host_tools.h"

#include <algorithm>

#include "api/json_fields.h"
#include "host/host_readiness.h"
#include "host/interrupt_guard.h"
#include "host/process_runner.h"
#include "util/quote.h"

namespace vrk::volume {
namespace {

// The same user whatever order the groups come in.
bool sameUser(k8s::UserInfo a, k8s::UserInfo b) {
  // a and b are copies, so sorting leaves the callers' group order as it was.
  std::ranges::sort(a.groups);
  std::ranges::sort(b.groups);
  return a == b;
}

// user "NAME", with what else tells it apart from a namesake.
std::string describeUser(const k8s::UserInfo& user, bool withDetails) {
  std::string text = "user " + quote(user.username);
  if (!withDetails) return text;
  text += " (uid " + quote(user.uid) + ", groups";
  for (const std::string& group : user.groups) text += " " + quote(group);
  return text + ")";
}

Status unreachable(const std::string& why) {
  return fail("the copies' kubectl cannot reach the cluster: " + why);
}

}  // namespace

HostTools hostToolsFor(const k8s::Client& client) {
  return {host::NewProcessRunner(), copyHostFor(client)};
}

Status checkCopyHost(const HostTools& tools) {
  if (auto own = host::checkOnPath({"kubectl"}); !own) return own;
  return host::checkHostReady(tools.host.elevation, {"tar", "find"}, *tools.runner);
}

Status checkCopyUser(const HostTools& tools, const k8s::UserInfo& apiUser) {
  // Set up before the capture, so that a failure caused by an interruption can be told from a
  // cluster that does not answer.
  host::InterruptGuard guard;
  auto printed = tools.runner->capture(whoamiCommand(tools.host));
  if (!printed) {
    if (guard.interruption() != 0) return std::unexpected(printed.error());
    return unreachable(printed.error().message());
  }
  auto review = k8s::decodeJson<k8s::SelfSubjectReview>(*printed, "SelfSubjectReview");
  if (!review) return unreachable(review.error().message());
  const k8s::UserInfo& kubectlUser = review->userInfo;
  if (sameUser(kubectlUser, apiUser)) return {};
  // With equal names the message would set user "A" against user "A", so uid and groups are added
  // to show what differs.
  const bool namesake = kubectlUser.username == apiUser.username;
  return fail("the copies' kubectl reaches the cluster as " + describeUser(kubectlUser, namesake) +
              ", the API calls as " + describeUser(apiUser, namesake) + ": both must be the same user");
}

Status checkCopyUser(const HostTools& tools, const k8s::Client& client) {
  auto apiUser = client.CurrentUser();
  if (!apiUser) return std::unexpected(apiUser.error());
  return checkCopyUser(tools, *apiUser);
}

}  // namespace vrk::volume
