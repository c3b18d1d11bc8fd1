/*
 * Pins down how a container's command line is put together from its image's entry point and its
 * own command and args, and how images are read from a scenario's YAML. The first test builds
 * Image values by hand and calls containerCommandLine on them. The other two go through
 * ImageCatalog::fromScenario, which gives either a catalog or an error, so the result is checked
 * before anything is looked up in it.
 */
#include "kubesim/runtime/image_catalog.h"

#include <gtest/gtest.h>

namespace kubesim {
namespace {

using nlohmann::json;

TEST(ImageCatalog, CommandLineFollowsKubernetesRules) {
  const Image worker{"dravix/vrk:1", {"/images/vrk-worker.sh", "--flag"}};
  const Image plain{"busybox:latest", {}};
  struct Case {
    std::string label;
    // A reference to worker or plain above, so both must outlive the table.
    const Image& image;
    json container;
    std::vector<std::string> expected;
  };
  // A command drops the whole entry point, its arguments too: /images/vrk-worker.sh and --flag are
  // both gone once /bin/sh -c is given. Args alone are appended to it.
  const std::vector<Case> cases = {
      {"entry point alone", worker, json::object(), {"/images/vrk-worker.sh", "--flag"}},
      {"args follow the entry point",
       worker,
       {{"args", {"backup"}}},
       {"/images/vrk-worker.sh", "--flag", "backup"}},
      {"command replaces the entry point",
       worker,
       {{"command", {"/bin/sh", "-c"}}, {"args", {"echo"}}},
       {"/bin/sh", "-c", "echo"}},
      {"args alone are the command line", plain, {{"args", {"sleep", "100000"}}}, {"sleep", "100000"}},
      {"nothing to run", plain, json::object(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(containerCommandLine(c.image, c.container), c.expected) << c.label;
}

TEST(ImageCatalog, ScriptEntryPointsResolveAgainstTheScenarioFolder) {
  // An entry point with a relative folder is joined to the scenario folder and normalized:
  // /srv/scenarios plus ../images/vrk-worker.sh gives /srv/images/vrk-worker.sh. The argument
  // backup stays as written.
  const auto catalog = ImageCatalog::fromScenario(YAML::Load(R"(
images:
  - name: dravix/vrk:1
    entrypoint: [../images/vrk-worker.sh, backup]
  - name: tools
    entrypoint: [sleep]
  - name: abs
    entrypoint: [/bin/sh, -c]
  - busybox:latest
)"),
                                                  "/srv/scenarios");
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_EQ(catalog->find("dravix/vrk:1")->entrypoint,
            (std::vector<std::string>{"/srv/images/vrk-worker.sh", "backup"}));
  EXPECT_EQ(catalog->find("tools")->entrypoint, std::vector<std::string>{"sleep"})
      << "a bare name is looked up in PATH";
  EXPECT_EQ(catalog->find("abs")->entrypoint.front(), "/bin/sh");
  ASSERT_NE(catalog->find("busybox:latest"), nullptr);
  EXPECT_TRUE(catalog->find("busybox:latest")->entrypoint.empty());
  EXPECT_EQ(catalog->find("busybox"), nullptr) << "names match exactly, tag included";
}

TEST(ImageCatalog, MalformedImagesAreErrors) {
  // Indexes in the messages count from 0, so the valid entry ok is images[0] and the bad one after
  // it is images[1].
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"images: {name: x}", "scenario: images must be a list"},
      {"images: [{entrypoint: [a]}]", "scenario: images[0] must be an image name or a map with a name"},
      {"images: [ok, {name: x, entrypoint: a}]", "scenario: images[1].entrypoint must be a list of strings"},
  };
  for (const auto& [yaml, message] : cases) {
    const auto catalog = ImageCatalog::fromScenario(YAML::Load(yaml), "/");
    ASSERT_FALSE(catalog) << yaml;
    EXPECT_EQ(catalog.error().message(), message);
  }
  EXPECT_TRUE(ImageCatalog::fromScenario(YAML::Load("users: []"), "/"))
      << "a scenario without images is fine";
}

}  // namespace
}  // namespace kubesim
