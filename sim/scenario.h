// Scenario files: the objects a simulated cluster starts with (namespaces,
// projects, secrets, claims and their files, deployments, pods, cron jobs,
// service accounts, and complete manifests of any served kind such as roles
// and bindings), its users, settings and API faults. The text may use the placeholders
// ${VRKImageName}, ${ProjectApiGroup} and ${PlatformLabelPrefix}, replaced by
// the values the tool was built with.
#pragma once

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kubesim/cluster.h"
#include "kubesim/faults.h"
#include "kubesim/users.h"
#include "util/error.h"

namespace kubesim {

struct Scenario {
  YAML::Node root;  // the whole file, for the runtime's own sections
  Settings settings;
  std::vector<User> users;  // tokens may be empty: the server makes them
  std::vector<ApiFault> faults;
};

std::string expandPlaceholders(std::string text);
vrk::Result<Scenario> loadScenario(const std::filesystem::path& file);
vrk::Result<Scenario> parseScenario(const std::string& text);
// Creates the scenario's objects. Claims whose folder already exists keep
// its files (they persist across restarts); new folders get the scenario's.
vrk::Status seedCluster(Cluster& cluster, const Scenario& scenario);

}  // namespace kubesim
