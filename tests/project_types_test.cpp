// The Project resource's records: their JSON form and the client set's type
// registry.
#include <gtest/gtest.h>

#include "project/codec.h"
#include "project/namespaced_project.h"
#include "project/register.h"
#include "project/types.h"
#include "util/build_settings.h"

namespace vrk::k8s::project {
namespace {

// Checks how project JSON becomes records and is written back, without a server. One sample
// document feeds the reading, writing and kind tests, which look at the decoded fields, at the
// JSON produced from them and at the refusal of a kind that does not fit. Small broken bodies then
// show that decoding reports an error value where the JSON library would throw. The last test
// settles which namespaces count as a project's own.
const std::string apiVersion = std::string(settings::ProjectApiGroup) + "/v1alpha1";

// The kind can be replaced while the rest stays valid, so a refusal is due to the kind alone. Each
// raw string piece includes the quotation marks around the inserted value. The status object has
// no counterpart in the record, which lets the tests see unknown keys being skipped.
std::string sampleProject(const std::string& kind = "Project") {
  return R"({"apiVersion": ")" + apiVersion + R"(", "kind": ")" + kind + R"(",
    "metadata": {"name": "team-a", "namespace": "team-a", "uid": "p-1", "resourceVersion": "77", "generation": 2,
                 "creationTimestamp": "2024-03-01T08:00:00Z",
                 "labels": {"dravix.io/controller": "completed", "owner": "alice"},
                 "annotations": {"note": "x"}, "finalizers": ["project.dravix.io/cleanup"]},
    "customer": "acme", "platformId": "plat-9", "projectId": "proj-42",
    "minio": {"endpoint": "http://minio.team-a:9000", "secretName": "minio-credentials", "region": "eu"},
    "status": {"phase": "Ready"}})";
}

TEST(ProjectTypesTest, ReadsEveryFieldAndIgnoresUnknownOnes) {
  auto project = decodeProject(sampleProject());
  ASSERT_TRUE(project) << project.error().message();
  EXPECT_EQ(project->type.apiVersion, apiVersion);
  EXPECT_EQ(project->metadata.name, "team-a");
  EXPECT_EQ(project->metadata.namespace_, "team-a");
  EXPECT_EQ(project->metadata.labels.at("owner"), "alice");
  EXPECT_EQ(project->Customer, "acme");
  EXPECT_EQ(project->PlatformId, "plat-9");
  EXPECT_EQ(project->ProjectId, "proj-42");
  EXPECT_EQ(project->Minio.Endpoint, "http://minio.team-a:9000");
  EXPECT_EQ(project->Minio.SecretName, "minio-credentials");
}

TEST(ProjectTypesTest, WritesTheFixedKeysEvenWhenEmpty) {
  // An empty apiVersion and kind are left out, whereas the project's own keys are written as empty
  // strings and metadata as an empty object.
  EXPECT_EQ(nlohmann::json(Project{}),
            nlohmann::json::parse(R"({"metadata": {}, "customer": "", "platformId": "",
    "projectId": "", "minio": {"endpoint": "", "secretName": ""}})"));
  // An empty list has to be written as [], not null.
  EXPECT_EQ(nlohmann::json(ProjectList{}), nlohmann::json::parse(R"({"metadata": {}, "items": []})"));

  auto project = decodeProject(sampleProject());
  ASSERT_TRUE(project);
  auto written = nlohmann::json(*project);
  EXPECT_EQ(written["kind"], "Project");
  // An update replaces the stored object, so metadata lost between reading and writing would be
  // lost on the server too. The resource version and the finalizers must survive the round trip.
  EXPECT_EQ(written["metadata"]["resourceVersion"], "77");
  EXPECT_EQ(written["metadata"]["finalizers"][0], "project.dravix.io/cleanup");
  // Unknown keys are dropped on reading and so cannot reappear here.
  EXPECT_FALSE(written.contains("status"));
}

TEST(ProjectTypesTest, RegistryKnowsTheProjectKindsOfItsGroupVersionOnly) {
  const auto& scheme = clientScheme();
  const std::string group = settings::ProjectApiGroup;
  EXPECT_TRUE(scheme.Recognizes({group, "v1alpha1", "Project"}));
  EXPECT_TRUE(scheme.Recognizes({group, "v1alpha1", "ProjectList"}));
  EXPECT_TRUE(scheme.Recognizes({group, "v1alpha1", "ListOptions"}));
  // The shared option kinds are also known under the empty group with version v1, while Project
  // itself is not, as the check two lines below shows.
  EXPECT_TRUE(scheme.Recognizes({"", "v1", "DeleteOptions"}));
  EXPECT_FALSE(scheme.Recognizes({group, "v1beta1", "Project"}));
  EXPECT_FALSE(scheme.Recognizes({"", "v1", "Project"}));
  EXPECT_EQ(groupVersionString(SchemeGroupVersion()), apiVersion);

  // An answer of another kind is refused instead of read as an empty project.
  auto list = decodeProjectList(sampleProject());
  // Two refusals are told apart: a Project is a registered kind but not the one asked for, while
  // "Widget" is not registered at all.
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "the server answered with a Project, not a ProjectList");
  auto unknown = decodeProject(sampleProject("Widget"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no kind \"Widget\" is registered for version \"" + apiVersion +
                                           "\" in the project client's scheme");
  // A body naming neither kind nor version is accepted as the type the caller asked for.
  EXPECT_TRUE(decodeProject(R"({"metadata": {"name": "bare"}})"));
}

// Answers whose fields have unexpected types are error values: the run
// that lists projects must end with a message, not an exception.
TEST(ProjectTypesTest, MalformedAnswersAreErrorsNotCrashes) {
  struct Case {
    std::string body;
    std::string because;
  };
  // Each body breaks one expectation. The generation is 2^63, one more than a signed 64-bit
  // integer can hold, and must be refused instead of wrapping to a negative number.
  const Case projects[] = {
      {R"({"customer": 5})", "a number for a string"},
      {R"({"minio": "http://minio"})", "a string for the minio record"},
      {R"({"metadata": {"labels": {"dravix.io/controller": true}}})", "a label that is not a string"},
      {R"({"metadata": {"generation": 9223372036854775808}})", "a generation beyond 63 bits"},
      {R"({"kind": ["Project"]})", "a kind that is a list"},
      {R"([{"kind": "Project"}])", "a list instead of an object"},
      {"\x89PNG\r\n\x1a\n", "binary garbage"},
  };
  for (const auto& [body, because] : projects) {
    auto project = decodeProject(body);
    // Only the failure matters, not its wording; an exception escaping from the decoder would fail
    // the test as well.
    EXPECT_FALSE(project) << because;
  }
  // These bodies name the right kind, so they pass the kind check and fail on their items.
  const Case lists[] = {
      {R"({"kind": "ProjectList", "items": {"name": "a"}})", "items that are not a list"},
      {R"({"kind": "ProjectList", "items": [5]})", "an item that is not an object"},
      {R"({"kind": "ProjectList", "items": [{"metadata": {"name": ["a"]}}]})", "a name that is a list"},
  };
  for (const auto& [body, because] : lists) {
    auto list = decodeProjectList(body);
    EXPECT_FALSE(list) << because;
  }
}

TEST(ProjectTypesTest, NamespacedMeansANamespaceOtherThanDefault) {
  struct Case {
    const char* ns;
    bool namespaced;
  };
  // The comparison is exact: "Default" with a capital counts as a namespace of its own, while an
  // empty one is treated like "default".
  for (const auto& [ns, namespaced] :
       {Case{"", false}, Case{"default", false}, Case{"team-a", true}, Case{"Default", true}}) {
    Project project;
    project.metadata.namespace_ = ns;
    EXPECT_EQ(IsNamespaced(project), namespaced) << ns;
  }
}

}  // namespace
}  // namespace vrk::k8s::project
