// The platform's conventions for telling objects apart, and the pod states
// the waits look for. Label values are compared exactly, case included.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/objects.h"
#include "project/types.h"

namespace vrk::k8s {

// PlatformLabelPrefix + "/type": "app" on application deployments,
// "project" on project namespaces.
std::string typeLabel();
// PlatformLabelPrefix + "/controller" on projects: "completed" or "failure"
// once the platform's controller is done with them.
std::string controllerLabel();

// An application deployment by its own labels; its pod template's labels do
// not count.
bool isAppV2(const Deployment& deployment);
bool isProjectNamespace(const Namespace& ns);
// The claim of a project's object storage, never an application volume.
bool isMinioClaim(const PersistentVolumeClaim& claim);
// The project's controller label value, nullopt without the label.
std::optional<std::string> controllerState(const project::Project& project);

// Only the first container status counts: the pods waited on run one main
// container, and init containers are reported elsewhere.
bool startedOrTerminated(const Pod& pod);
// Why the pod's first container can no longer start: an init container
// that ended with a non-zero exit code (its name, code and message), or the
// pod's phase Failed before that container ran; nullopt otherwise.
std::optional<std::string> failedBeforeStart(const Pod& pod);
// The first container's terminated state, nullopt while it has not ended.
std::optional<ContainerStateTerminated> terminatedState(const Pod& pod);

}  // namespace vrk::k8s
