// The transfer pod's manifest, built without a cluster.
#include "volume/transfer_pod_manifest.h"

#include <gtest/gtest.h>

namespace vrk::volume {
namespace {

using nlohmann::json;

json mount(const std::string& claim, const std::string& path) {
  return {{"name", claim}, {"mountPath", path}, {"readOnly", false}};
}

// The claim's name is also the volume's name, and that is what ties an entry of "volumes" to the
// mount() entry with the same "name".
json volume(const std::string& claim) {
  return {{"name", claim}, {"persistentVolumeClaim", {{"claimName", claim}, {"readOnly", false}}}};
}

TEST(TransferPodManifest, TwoClaimsWithTheWipeContainer) {
  const auto manifest = transferPodManifest("transfer", "team-a", "projects-pvc", {"a", "b"}, Wipe::yes);
  // A mount path is made of "mnt", the third argument, the namespace and the claim, so claim "a"
  // lands in mnt/projects-pvc/team-a/a. The same paths must appear in the wipe command and in
  // mountPaths.
  const json mounts = {mount("a", "mnt/projects-pvc/team-a/a"), mount("b", "mnt/projects-pvc/team-a/b")};
  // nlohmann::json turns a braced list into an object only when each element is a pair that starts
  // with a string. {"sleep", "100000"} therefore stays an array, and the extra braces around a
  // container make an array with one object.
  const json expected = {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata", {{"name", "transfer"}, {"namespace", "team-a"}}},
      {"spec",
       {{"restartPolicy", "Never"},
        {"volumes", {volume("a"), volume("b")}},
        {"containers",
         {{{"name", "main"},
           {"image", "secoresearch/rsync:ubuntu"},
           {"args", {"sleep", "100000"}},
           {"resources",
            {{"limits", {{"cpu", "500m"}, {"memory", "2Gi"}}},
             {"requests", {{"cpu", "250m"}, {"memory", "1Gi"}}}}},
           {"volumeMounts", mounts},
           {"securityContext", {{"runAsUser", 0}}},
           {"imagePullPolicy", "IfNotPresent"}}}},
        {"initContainers",
         {{{"name", "rm-volumes"},
           {"image", "busybox:latest"},
           {"command",
            {"/bin/sh", "-c",
             "rm -rf mnt/projects-pvc/team-a/a/* mnt/projects-pvc/team-a/a/.[!.]* "
             "mnt/projects-pvc/team-a/a/..?* "
             "mnt/projects-pvc/team-a/b/* mnt/projects-pvc/team-a/b/.[!.]* mnt/projects-pvc/team-a/b/..?*"}},
           {"volumeMounts", mounts},
           {"securityContext", {{"runAsUser", 0}}},
           {"imagePullPolicy", "IfNotPresent"}}}}}}};
  EXPECT_EQ(manifest.pod, expected) << manifest.pod.dump(2);
  EXPECT_EQ(manifest.mountPaths,
            (std::vector<std::string>{"mnt/projects-pvc/team-a/a", "mnt/projects-pvc/team-a/b"}));
}

TEST(TransferPodManifest, NoInitContainerWithoutWipeOrWithoutClaims) {
  const auto plain = transferPodManifest("transfer", "dravix-common", "vrk", {"vrk-backup"}, Wipe::no);
  EXPECT_FALSE(plain.pod["spec"].contains("initContainers"));
  EXPECT_EQ(plain.mountPaths, std::vector<std::string>{"mnt/vrk/dravix-common/vrk-backup"});

  // Without claims there is nothing to wipe, so Wipe::yes adds no init container either. The
  // volume lists must still be there as empty arrays; a null would not compare equal to
  // json::array().
  const auto empty = transferPodManifest("transfer", "team-a", "projects-pvc", {}, Wipe::yes);
  EXPECT_FALSE(empty.pod["spec"].contains("initContainers"));
  EXPECT_EQ(empty.pod["spec"]["volumes"], json::array());
  EXPECT_EQ(empty.pod["spec"]["containers"][0]["volumeMounts"], json::array());
  EXPECT_TRUE(empty.mountPaths.empty());
  EXPECT_EQ(rmInitContainers(json::array(), {}), json::array());
}

// The wipe must empty a claim completely: "PATH/*" alone leaves entries
// whose names begin with "." behind, so a restore would merge into them.
TEST(TransferPodManifest, WildcardsCoverHiddenEntriesAndQuoteThePath) {
  // The three patterns share out the names: "*" takes those without a leading dot, ".[!.]*" takes
  // ".git", and "..?*" takes "..data". None of them matches "." or "..", which rm must not be
  // given.
  EXPECT_EQ(addWildcardToPaths({"mnt/vrk/ns/a"}),
            (std::vector<std::string>{"mnt/vrk/ns/a/*", "mnt/vrk/ns/a/.[!.]*", "mnt/vrk/ns/a/..?*"}));
  // The quotes end before the slash: the space no longer splits the path into two arguments, while
  // the shell still expands the wildcards outside the quotes.
  EXPECT_EQ(addWildcardToPaths({"mnt/odd path"}),
            (std::vector<std::string>{"'mnt/odd path'/*", "'mnt/odd path'/.[!.]*", "'mnt/odd path'/..?*"}));
  EXPECT_TRUE(addWildcardToPaths({}).empty());
}

}  // namespace
}  // namespace vrk::volume
