/*
 * Turns a scenario's YAML image list into a catalog that can be searched by name, and merges an
 * image's entry point with a container's JSON spec into one argument list. Parsing stops at the
 * first malformed entry and returns an error naming its position, so a caller gets a whole catalog
 * or none. Building a command line is lenient instead: it reports no errors.
 */
#include "kubesim/runtime/image_catalog.h"

namespace kubesim {
namespace {

// Takes each scalar's text as written, so an unquoted 8080 becomes "8080". An empty sequence gives
// an empty list, but a key with a blank value is an error.
vrk::Result<std::vector<std::string>> stringList(const YAML::Node& node, const std::string& where) {
  if (!node.IsSequence()) return vrk::fail(where + " must be a list of strings");
  std::vector<std::string> words;
  for (const auto& item : node) {
    if (!item.IsScalar()) return vrk::fail(where + " must be a list of strings");
    words.push_back(item.Scalar());
  }
  return words;
}

vrk::Result<Image> imageFromYaml(const YAML::Node& node, const std::string& where,
                                 const std::filesystem::path& scenarioDir) {
  Image image;
  if (node.IsScalar()) {
    image.name = node.Scalar();
    return image;
  }
  if (!node.IsMap() || !node["name"] || !node["name"].IsScalar()) {
    return vrk::fail(where + " must be an image name or a map with a name");
  }
  image.name = node["name"].Scalar();
  if (const auto entrypoint = node["entrypoint"]) {
    auto words = stringList(entrypoint, where + ".entrypoint");
    if (!words) return std::unexpected(words.error());
    image.entrypoint = std::move(*words);
  }
  if (!image.entrypoint.empty()) {
    // Only the first word is a path to resolve: with scenarioDir /s, "./bin/run" becomes
    // "/s/bin/run", while "sh" stays as it is. The normalization is purely textual, so the file
    // need not exist.
    const std::filesystem::path program = image.entrypoint.front();
    if (program.is_relative() && image.entrypoint.front().find('/') != std::string::npos) {
      image.entrypoint.front() = (scenarioDir / program).lexically_normal().string();
    }
  }
  return image;
}

}  // namespace

vrk::Result<ImageCatalog> ImageCatalog::fromScenario(const YAML::Node& scenario,
                                                     const std::filesystem::path& scenarioDir) {
  ImageCatalog catalog;
  if (!scenario.IsMap() || !scenario["images"]) return catalog;
  const YAML::Node images = scenario["images"];
  if (!images.IsSequence()) return vrk::fail("scenario: images must be a list");
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto image = imageFromYaml(images[i], "scenario: images[" + std::to_string(i) + "]", scenarioDir);
    if (!image) return std::unexpected(image.error());
    catalog.images_.push_back(std::move(*image));
  }
  return catalog;
}

// The first match wins when names repeat. The pointer refers into the catalog's own vector and
// must not outlive it.
const Image* ImageCatalog::find(std::string_view name) const {
  for (const auto& image : images_) {
    if (image.name == name) return &image;
  }
  return nullptr;
}

std::vector<std::string> containerCommandLine(const Image& image, const nlohmann::json& container) {
  const auto words = [&](const char* key) {
    std::vector<std::string> out;
    // The contains check must come first, because operator[] on a const json requires the key to
    // exist.
    if (container.contains(key) && container[key].is_array()) {
      for (const auto& word : container[key])
        out.push_back(word.is_string() ? word.get<std::string>() : word.dump());
    }
    return out;
  };
  std::vector<std::string> commandLine = words("command");
  // An empty command array counts as no command.
  if (commandLine.empty()) commandLine = image.entrypoint;
  const auto args = words("args");
  commandLine.insert(commandLine.end(), args.begin(), args.end());
  return commandLine;
}

}  // namespace kubesim
