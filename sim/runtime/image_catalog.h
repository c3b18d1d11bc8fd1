// The container images a scenario declares, and the command line a
// container runs with one of them.
#pragma once

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kubesim {

struct Image {
  std::string name;
  // Runs when a container sets no command; empty: the arguments are the
  // command line.
  std::vector<std::string> entrypoint;
};

class ImageCatalog {
 public:
  // Reads the scenario's "images" list. A relative entry point that names a
  // file (it holds a "/") resolves against scenarioDir.
  static vrk::Result<ImageCatalog> fromScenario(const YAML::Node& scenario,
                                                const std::filesystem::path& scenarioDir);

  // nullptr for an image the scenario does not declare.
  const Image* find(std::string_view name) const;

 private:
  std::vector<Image> images_;
};

// The process a container runs, as a kubelet builds it: the container's
// command replaces the image's entry point, its args follow. An empty
// result means there is nothing to run.
std::vector<std::string> containerCommandLine(const Image& image, const nlohmann::json& container);

}  // namespace kubesim
