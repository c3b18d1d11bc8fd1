/*
 * Checks how a REST configuration is chosen from a made-up environment and temporary folders:
 * first the choice between a kubeconfig file and a pod's own credentials, then those credentials
 * by themselves. A test fills the environment map, writes files below its temporary folder and
 * calls run(), which hands the tested code a lookup over that map. The lookup reads the map at
 * call time, so a test can change a variable and call run() again. Outcomes are read from the
 * returned configuration or its error text, and in the first group mostly from the log too, which
 * shows the sources that were tried.
 */
#include "transport/rest_config.h"

#include <gtest/gtest.h>

#include <map>

#include "support/connection_support.h"
#include "transport/in_cluster.h"

namespace vrk::k8s {
namespace {

using test::CapturingLogger;
using test::TempDir;
using test::writeFile;

// The server and the token differ from what inPod() supplies, so a check on either one tells which
// source was used.
const std::string tokenConfig =
    "current-context: ctx\ncontexts:\n- {name: ctx, context: {cluster: c, user: u}}\n"
    "clusters:\n- {name: c, cluster: {server: 'https://from-file:6443'}}\n"
    "users:\n- {name: u, user: {token: file-token}}\n";

// getConfig passes this error on unchanged, so the tests of both fixtures compare against the same
// text.
const std::string notInCluster =
    "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be "
    "defined";

// getConfig run against a made-up environment and service account folder.
class GetConfigTest : public testing::Test {
 protected:
  Result<RestConfig> run() {
    // A new logger for each call keeps logged() to the latest run, which the tests that call run()
    // in a loop depend on.
    logger_ = std::make_shared<CapturingLogger>();
    // A name missing from the map gives an empty string, so the tested code cannot tell an unset
    // variable from an empty one. Using find also keeps the lookup from adding entries, as
    // operator[] would.
    const EnvLookup env = [this](const std::string& name) {
      auto found = env_.find(name);
      return found == env_.end() ? std::string() : found->second;
    };
    return detail::getConfig(logger_, env, dir_ / "account");
  }

  void inPod(const std::string& host = "10.96.0.1") {
    env_["KUBERNETES_SERVICE_HOST"] = host;
    env_["KUBERNETES_SERVICE_PORT"] = "443";
    writeFile(dir_ / "account/token", "pod-token");
  }

  // Needs an earlier run(), since logger_ is null until then.
  std::vector<std::string> logged() const { return logger_->messages(); }

  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::shared_ptr<CapturingLogger> logger_;
};

TEST_F(GetConfigTest, KubeconfigVariableNamesTheFile) {
  const std::string path = dir_ / "my-config";
  writeFile(path, tokenConfig);
  // The bracket is left open, so reading this file would end in a YAML error. With inPod() as
  // well, all three sources are present and the variable has to win over the other two.
  writeFile(dir_ / "home/.kube/config", "this: [is not used");
  env_["KUBECONFIG"] = path;
  env_["HOME"] = dir_ / "home";
  inPod();
  auto config = run();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->host, "https://from-file:6443");
  EXPECT_EQ(logged(), (std::vector<std::string>{"Generate k8s config", "KUBECONFIG env var will be used",
                                                "Generate k8s config from path " + path}));
}

TEST_F(GetConfigTest, EmptyKubeconfigVariableActsAsUnsetAndTheHomeFileIsUsed) {
  writeFile(dir_ / "home/.kube/config", tokenConfig);
  env_["HOME"] = dir_ / "home";
  // The first pass leaves the variable unset and the second sets it to an empty string; both must
  // give the same token and the same log.
  for (const bool setEmpty : {false, true}) {
    if (setEmpty) env_["KUBECONFIG"] = "";
    auto config = run();
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->bearerToken, "file-token");
    EXPECT_EQ(logged(),
              (std::vector<std::string>{
                  "Generate k8s config", "KUBECONFIG env var is empty. Try with config in home directory",
                  "Generate k8s config from path " + (dir_ / "home") + "/.kube/config"}));
  }
}

// A missing file is not an error in itself: control moves on to the in-cluster attempt, and its
// failure is what the caller sees. The home file is valid, so falling back to it would have made
// the run succeed.
TEST_F(GetConfigTest, KubeconfigNamingAMissingFileGoesInClusterNotHome) {
  writeFile(dir_ / "home/.kube/config", tokenConfig);
  env_["HOME"] = dir_ / "home";
  env_["KUBECONFIG"] = dir_ / "absent";
  auto config = run();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), notInCluster);
  EXPECT_EQ(logged(), (std::vector<std::string>{"Generate k8s config", "KUBECONFIG env var will be used",
                                                "Generate k8s in cluster config"}));
}

// The joined value "a:b" names no existing file, so the run ends in the pod's configuration. Both
// files are valid, and reading either would have given the from-file host instead.
TEST_F(GetConfigTest, KubeconfigListIsTakenAsOneFileName) {
  const std::string a = dir_ / "a";
  const std::string b = dir_ / "b";
  writeFile(a, tokenConfig);
  writeFile(b, tokenConfig);
  env_["KUBECONFIG"] = a + ":" + b;
  inPod();
  auto config = run();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->host, "https://10.96.0.1:443");
}

TEST_F(GetConfigTest, NoHomeFileInAPodUsesTheInClusterConfiguration) {
  env_["HOME"] = dir_ / "home";
  inPod();
  auto config = run();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->host, "https://10.96.0.1:443");
  EXPECT_EQ(config->bearerToken, "pod-token");
  EXPECT_EQ(config->bearerTokenFile, dir_ / "account/token");
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"Generate k8s config",
                                      "KUBECONFIG env var is empty. Try with config in home directory",
                                      "Generate k8s in cluster config"}));
}

// An undefined home ends the run before the in-cluster attempt, although the pod's credentials
// would have worked. The last logged message shows how far it got.
TEST_F(GetConfigTest, NoHomeFailsEvenInAPod) {
  inPod();
  for (const bool setEmpty : {false, true}) {
    if (setEmpty) env_["HOME"] = "";
    auto config = run();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "$HOME is not defined");
    EXPECT_EQ(logged().back(), "KUBECONFIG env var is empty. Try with config in home directory");
  }
}

// Unlike a missing file, one that exists but cannot be parsed or read stops the search. inPod()
// makes the fallback usable, so a wrong fallback would show up as a success.
TEST_F(GetConfigTest, MalformedOrFolderKubeconfigFailsWithoutTryingInCluster) {
  inPod();
  const std::string path = dir_ / "broken";
  writeFile(path, "clusters: [\n");
  env_["KUBECONFIG"] = path;
  auto config = run();
  ASSERT_FALSE(config);
  // Just the start is compared, because the rest is the parser's own detail.
  EXPECT_TRUE(config.error().message().starts_with("error loading config file \"" + path + "\": yaml: line"))
      << config.error().message();
  EXPECT_EQ(logged().back(), "Generate k8s config from path " + path);

  env_["KUBECONFIG"] = dir_.path();
  config = run();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "error loading config file \"" + dir_.path().string() + "\": read " +
                                          dir_.path().string() + ": is a directory");
}

// An empty file loads without a parse error, so the failure comes later, when the configuration
// turns out to hold nothing usable.
TEST_F(GetConfigTest, KubeconfigWithoutContextFailsWithoutTryingInCluster) {
  inPod();
  env_["KUBECONFIG"] = dir_ / "empty";
  writeFile(dir_ / "empty", "");
  auto config = run();
  ASSERT_FALSE(config);
  EXPECT_EQ(
      config.error().message(),
      "invalid configuration: no configuration has been provided, try setting KUBERNETES_MASTER environment "
      "variable");
}

// Calls the in-cluster step directly. The environment starts complete and the temporary folder
// itself is the account folder, so a test that should succeed has to write just the token.
class InClusterTest : public testing::Test {
 protected:
  Result<RestConfig> run() {
    return detail::inClusterConfig(
        [this](const std::string& name) {
          auto found = env_.find(name);
          return found == env_.end() ? std::string() : found->second;
        },
        dir_.path().string());
  }

  TempDir dir_;
  std::map<std::string, std::string> env_{{"KUBERNETES_SERVICE_HOST", "10.0.0.1"},
                                          {"KUBERNETES_SERVICE_PORT", "6443"}};
};

TEST_F(InClusterTest, ServerTokenAndCaComeFromEnvironmentAndFiles) {
  writeFile(dir_ / "token", "sa-token\n");
  writeFile(dir_ / "ca.crt", test::selfSignedPair("cluster-ca").certPem);
  auto config = run();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->host, "https://10.0.0.1:6443");
  // The token keeps its trailing newline, exactly as read from the file.
  EXPECT_EQ(config->bearerToken, "sa-token\n");
  EXPECT_EQ(config->bearerTokenFile, dir_ / "token");
  EXPECT_EQ(config->tls.caFile, dir_ / "ca.crt");
  EXPECT_FALSE(config->tls.insecure);
}

// Without the brackets the colons of the address could not be told from the one before the port.
TEST_F(InClusterTest, Ipv6HostIsBracketed) {
  writeFile(dir_ / "token", "t");
  env_["KUBERNETES_SERVICE_HOST"] = "fd00::1";
  auto config = run();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->host, "https://[fd00::1]:6443");
}

// The first pass has no ca.crt and the second has one that is not a certificate. Both succeed with
// an empty caFile, and insecure stays false, so certificate checking is not switched off.
TEST_F(InClusterTest, UnusableCaFileLeavesTheSystemRootsInCharge) {
  writeFile(dir_ / "token", "t");
  for (const bool present : {false, true}) {
    if (present) writeFile(dir_ / "ca.crt", "not a certificate");
    auto config = run();
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->tls.caFile, "");
    EXPECT_FALSE(config->tls.insecure);
  }
}

TEST_F(InClusterTest, Failures) {
  auto config = run();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "open " + (dir_ / "token") + ": no such file or directory");

  for (const char* unset : {"KUBERNETES_SERVICE_HOST", "KUBERNETES_SERVICE_PORT"}) {
    // The copy restores the map after each pass, so exactly one variable is missing at a time. The
    // token file is still absent here, so getting notInCluster shows that the environment is
    // checked before the token is read.
    auto env = env_;
    env_.erase(unset);
    config = run();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), notInCluster);
    env_ = env;
  }
}

}  // namespace
}  // namespace vrk::k8s
