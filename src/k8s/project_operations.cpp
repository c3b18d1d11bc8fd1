// The Client operations on the platform's Project resource.
#include "k8s/client.h"
#include "k8s/poll.h"
#include "k8s/selection.h"
#include "project/namespaced_project.h"

namespace vrk::k8s {
namespace {

// A fixed pause: the project wait does not take the run's wait parameters.
constexpr std::chrono::seconds projectPollDelay{5};

}  // namespace

Result<std::vector<project::Project>> Client::ListAllCompletedProject() const {
  ListOptions completed;
  // The server does the filtering by label, so the answer holds just the matching projects.
  completed.labelSelector = controllerLabel() + "=completed";
  auto list = ProjectClient->DravixV1alpha1()->Projects()->List(Context, completed);
  if (!list) return std::unexpected(list.error());
  return std::move(list->Items);
}

Result<std::optional<project::Project>> Client::ProjectExists(const std::string& name) const {
  // Listing and comparing names makes a missing project an empty result, where a Get would answer
  // with an error to tell apart; a failed listing is still an error.
  auto list = ProjectClient->DravixV1alpha1()->Projects()->List(Context, {});
  if (!list) return std::unexpected(list.error());
  for (const auto& item : list->Items) {
    if (item.metadata.name == name) return item.DeepCopy();
  }
  return std::nullopt;
}

Status Client::WaitProjectIsCompleted(const project::Project& project) const {
  auto namespaced = project::NewNamespacedProjects(ProjectClient->DravixV1alpha1());
  const std::string& name = project.metadata.name;
  const std::string& ns = project.metadata.namespace_;
  for (;;) {
    // The kind of request follows from the project passed in, not from the fetched one, so its
    // name and namespace must be filled in.
    auto fetched = project::IsNamespaced(project) ? namespaced.GetNamespaced(Context, name, ns, {})
                                                  : namespaced.Projects()->Get(Context, name, {});
    // One failed fetch ends the wait, also when the project was deleted meanwhile; nothing is
    // retried.
    if (!fetched) return std::unexpected(fetched.error());
    auto state = controllerState(*fetched);
    // Any state other than the two tested here leads to the pause and another fetch.
    if (state == "completed") return {};
    if (state == "failure") return fail("the project " + fetched->metadata.name + " has failed");
    // Goes through the client's replaceable pause, so a test need not sleep.
    pause(projectPollDelay);
  }
}

}  // namespace vrk::k8s
