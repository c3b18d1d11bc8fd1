/*
 * Builds container environments in memory, from single parts to the whole: a pod field looked up
 * by path, a secret's values decoded, then envFrom and env entries merged over a base list. The
 * resulting lists are compared element by element, so order counts as much as content.
 */
#include "kubesim/runtime/container_env.h"

#include <gtest/gtest.h>

namespace kubesim {
namespace {

using nlohmann::json;

// Has no status block, so the two IP paths can be answered only from the PodAddresses argument.
const json envPod = json::parse(R"({
  "metadata": {"name": "vrk-backup", "namespace": "dravix-common", "uid": "u-1",
               "labels": {"app": "vrk"}, "annotations": {"note": "n"}},
  "spec": {"nodeName": "kubesim-node", "serviceAccountName": "sa-dravix-deploy"}})");

TEST(ContainerEnv, FieldReferencesReadThePod) {
  const PodAddresses addresses{"10.244.0.9", "172.18.0.2"};
  // An absent label still succeeds, with an empty value; only an unsupported path is an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"metadata.name", "vrk-backup"},
      {"metadata.namespace", "dravix-common"},
      {"metadata.uid", "u-1"},
      {"metadata.labels['app']", "vrk"},
      {"metadata.labels['missing']", ""},
      {"metadata.annotations['note']", "n"},
      {"spec.nodeName", "kubesim-node"},
      {"spec.serviceAccountName", "sa-dravix-deploy"},
      {"status.podIP", "10.244.0.9"},
      {"status.hostIP", "172.18.0.2"},
  };
  for (const auto& [path, value] : cases) {
    const auto got = podFieldValue(envPod, path, addresses);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, value) << path;
  }
  EXPECT_EQ(podFieldValue(envPod, "spec.containers", addresses).error().message(),
            "unsupported fieldPath: spec.containers");
}

TEST(ContainerEnv, SecretValuesAreDecodedWhateverTheirPadding) {
  const json secret = {{"data", {{"zero", "YWJj"}, {"one", "YWJjZA=="}, {"two", "YWJjZGU="}, {"bad", "!!"}}},
                       {"stringData", {{"plain", "as is"}}}};
  const auto values = secretValues(secret);
  // JSON objects iterate in key order, hence one, two, zero, with stringData after data. YWJj
  // holds three bytes unpadded, YWJjZA== four; the undecodable entry is dropped without failing
  // the rest.
  const std::vector<EnvVar> expected = {
      {"one", "abcd"}, {"two", "abcde"}, {"zero", "abc"}, {"plain", "as is"}};
  EXPECT_EQ(values, expected);
}

TEST(ContainerEnv, LaterSourcesReplaceEarlierNamesInPlace) {
  const json container = json::parse(R"({
    "envFrom": [{"secretRef": {"name": "db"}}, {"secretRef": {"name": "db"}, "prefix": "DB_"},
                {"secretRef": {"name": "absent", "optional": true}}],
    "env": [{"name": "PATH", "value": "/opt/bin"}, {"name": "user", "value": "override"},
            {"name": "OPT", "valueFrom": {"secretKeyRef": {"name": "absent", "key": "k", "optional": true}}},
            {"name": "OPT_KEY", "valueFrom": {"secretKeyRef": {"name": "db", "key": "nope", "optional": true}}}]})");
  const SecretSource secrets = [](const std::string& name) -> std::optional<json> {
    if (name != "db") return std::nullopt;
    return json{{"data", {{"user", "cm9vdA=="}, {"bad=name", "eA=="}}}};
  };
  const auto env =
      containerEnvironment(envPod, container, {}, {{"PATH", "/bin"}, {"HOME", "/root"}}, secrets);
  ASSERT_TRUE(env) << env.error().message();
  // The first envFrom entry puts user=root in third place, and env then changes that value where
  // it stands, while DB_user keeps root. Optional misses such as OPT leave no entry, not an empty
  // one; bad=name is skipped under both prefixes.
  const std::vector<EnvVar> expected = {
      {"PATH", "/opt/bin"}, {"HOME", "/root"}, {"user", "override"}, {"DB_user", "root"}};
  EXPECT_EQ(*env, expected);
}

}  // namespace
}  // namespace kubesim
