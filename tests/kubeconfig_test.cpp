#include "transport/kubeconfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include "support/connection_support.h"
#include "util/base64.h"

namespace vrk::k8s {
namespace {

using test::readText;
using test::TempDir;
using test::writeFile;

// A kubeconfig whose current context "ctx" joins cluster "c" and user "u".
std::string kubeconfig(const std::string& cluster, const std::string& user) {
  return "apiVersion: v1\nkind: Config\ncurrent-context: ctx\n"
         "contexts:\n- name: ctx\n  context: {cluster: c, user: u, namespace: ignored}\n"
         "clusters:\n- name: c\n  cluster:\n" +
         cluster + "users:\n- name: u\n  user:\n" + user;
}

Result<RestConfig> load(const TempDir& dir, const std::string& text) {
  const std::string path = dir / "config";
  writeFile(path, text);
  return loadKubeconfig(path);
}

TEST(KubeconfigTest, CurrentContextSelectsClusterAndUserAmongOthers) {
  TempDir dir;
  const std::string text =
      "current-context: second\n"
      "contexts:\n"
      "- {name: first, context: {cluster: a, user: ua}}\n"
      "- {name: second, context: {cluster: b, user: ub, namespace: other}}\n"
      "clusters:\n"
      "- {name: a, cluster: {server: 'https://a.example:6443'}}\n"
      "- {name: b, cluster: {server: 'https://b.example:6443/prefix?x=1#frag', tls-server-name: api.b,"
      "   certificate-authority-data: " +
      encodeBase64("CA-B") +
      "}}\n"
      "users:\n"
      "- {name: ua, user: {token: token-a}}\n"
      "- {name: ub, user: {token: token-b, as: admin, as-uid: '42', as-groups: [g1, g2],"
      "   as-user-extra: {scopes: [s1, s2]}}}\n";
  auto config = load(dir, text);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->host, "https://b.example:6443/prefix");
  EXPECT_EQ(config->bearerToken, "token-b");
  EXPECT_EQ(config->tls.serverName, "api.b");
  EXPECT_EQ(config->tls.caData, "CA-B");
  EXPECT_FALSE(config->tls.insecure);
  EXPECT_EQ(config->impersonate.userName, "admin");
  EXPECT_EQ(config->impersonate.uid, "42");
  EXPECT_EQ(config->impersonate.groups, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(config->impersonate.extra.at("scopes"), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(config->credentialCache);
}

// yaml-cpp keeps "<<" as an ordinary key: a cluster taken through one had no
// server, a user lost its credentials without a word.
TEST(KubeconfigTest, MergeKeysAreResolved) {
  TempDir dir;
  auto config = load(dir,
                     "current-context: ctx\n"
                     "base: &base {server: 'https://base.example', proxy-url: 'http://proxy.base:3128'}\n"
                     "named: &named\n  <<: *base\n  tls-server-name: api.named\n"
                     "reader: &reader {token: reader-token, as: reader}\n"
                     "admin: &admin {token: admin-token, as: admin, as-groups: [admins]}\n"
                     "ctx: &ctx {name: ctx, context: {cluster: c, user: u}}\n"
                     "contexts:\n- <<: *ctx\n"
                     "clusters:\n- name: c\n  cluster:\n"
                     // Written before the merge and still winning, unlike kubectl,
                     // whose YAML reader lets a later merge overwrite it.
                     "    proxy-url: 'http://written:3128'\n"
                     "    <<: *named\n"
                     "    <<: {insecure-skip-tls-verify: true}\n"
                     "users:\n- name: u\n  user:\n"
                     "    <<: [*reader, *admin]\n"
                     "    as: written\n"
                     "    '<<': {token: a-quoted-key-merges-nothing}\n");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->host, "https://base.example");  // through two merges
  EXPECT_EQ(config->tls.serverName, "api.named");
  EXPECT_TRUE(config->tls.insecure);                   // from the second "<<"
  EXPECT_EQ(config->proxyUrl, "http://written:3128");  // written keys win
  EXPECT_EQ(config->impersonate.userName, "written");
  // Of a list, the first mapping with a key gives it; a later one fills in.
  EXPECT_EQ(config->bearerToken, "reader-token");
  EXPECT_EQ(config->impersonate.groups, (std::vector<std::string>{"admins"}));
}

TEST(KubeconfigTest, SettingsAndCredentialsOfTheSelectedEntries) {
  TempDir dir;
  writeFile(dir / "token", "file-token\n");
  auto config = load(dir, kubeconfig("    server: https://h:6443\n    insecure-skip-tls-verify: true\n"
                                     "    proxy-url: socks5://proxy:1080\n    disable-compression: true\n",
                                     "    tokenFile: token\n"));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->tls.insecure);
  EXPECT_EQ(config->proxyUrl, "socks5://proxy:1080");
  EXPECT_TRUE(config->disableCompression);
  // The file is read as it is; the client trims it when it sends it.
  EXPECT_EQ(config->bearerToken, "file-token\n");
  EXPECT_EQ(config->bearerTokenFile, dir / "token");

  config = load(dir, kubeconfig("    server: https://h\n", "    username: ann\n    password: secret\n"));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->username, "ann");
  EXPECT_EQ(config->password, "secret");

  const std::string cert = encodeBase64("CERT");
  const std::string key = encodeBase64("KEY");
  config = load(dir, kubeconfig("    server: https://h\n", "    client-certificate-data: " + cert +
                                                               "\n    client-key-data: " + key + "\n"));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->tls.certData, "CERT");
  EXPECT_EQ(config->tls.keyData, "KEY");
}

TEST(KubeconfigTest, TokenWinsOverTokenFileWhichIsThenNotReadAtLoad) {
  TempDir dir;
  auto config =
      load(dir, kubeconfig("    server: https://h\n", "    token: inline\n    tokenFile: missing\n"));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->bearerToken, "inline");
  EXPECT_EQ(config->bearerTokenFile, dir / "missing");
}

TEST(KubeconfigTest, UnreadableTokenFileIsTheFileReadError) {
  TempDir dir;
  auto config = load(dir, kubeconfig("    server: https://h\n", "    tokenFile: missing\n"));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "open " + (dir / "missing") + ": no such file or directory");
}

TEST(KubeconfigTest, RelativeFileNamesAreResolvedAgainstTheKubeconfigFolder) {
  TempDir dir;
  for (const char* name : {"ca.crt", "sub/client.crt", "client.key", "token"}) writeFile(dir / name, "x");
  const std::string path = dir / "conf/config";
  writeFile(path,
            kubeconfig("    server: https://h\n    certificate-authority: ../ca.crt\n",
                       "    client-certificate: ../sub/client.crt\n    client-key: " + (dir / "client.key") +
                           "\n    token: t\n    tokenFile: ./../token\n"
                           "    exec: {command: ./bin/plugin, apiVersion: client.authentication.k8s.io/v1,"
                           " interactiveMode: Never}\n"));
  auto config = loadKubeconfig(path);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->tls.caFile, dir / "ca.crt");
  EXPECT_EQ(config->tls.certFile, dir / "sub/client.crt");
  // Absolute names stay as written.
  EXPECT_EQ(config->tls.keyFile, dir / "client.key");
  EXPECT_EQ(config->bearerTokenFile, dir / "token");
  ASSERT_TRUE(config->execProvider);
  EXPECT_EQ(config->execProvider->command, dir / "conf/bin/plugin");
}

TEST(KubeconfigTest, BareExecCommandIsLeftForThePathLookup) {
  TempDir dir;
  auto config = load(dir, kubeconfig("    server: https://h\n",
                                     "    exec:\n      command: my-plugin\n"
                                     "      apiVersion: client.authentication.k8s.io/v1beta1\n"
                                     "      args: [get-token, --fast]\n"
                                     "      env: [{name: A, value: '1'}]\n"
                                     "      installHint: \"\\e[31mbrew install my-plugin\\e[0m\"\n"
                                     "      provideClusterInfo: true\n"));
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_TRUE(config->execProvider);
  const ExecConfig& exec = *config->execProvider;
  EXPECT_EQ(exec.command, "my-plugin");
  EXPECT_EQ(exec.args, (std::vector<std::string>{"get-token", "--fast"}));
  ASSERT_EQ(exec.env.size(), 1u);
  EXPECT_EQ(exec.env[0].name, "A");
  EXPECT_EQ(exec.env[0].value, "1");
  // v1beta1 defaults the interactive mode; escape sequences of the hint are dropped.
  EXPECT_EQ(exec.interactiveMode, ExecInteractiveMode::ifAvailable);
  EXPECT_EQ(exec.installHint, "brew install my-plugin");
  EXPECT_TRUE(exec.provideClusterInfo);
}

TEST(KubeconfigTest, ClusterExecExtensionIsHandedToThePlugin) {
  TempDir dir;
  auto config =
      load(dir, kubeconfig("    server: https://h\n    extensions:\n"
                           "    - name: other\n      extension: {a: 1}\n"
                           "    - name: client.authentication.k8s.io/exec\n"
                           "      extension: {audience: api, retries: 3, verbose: true, id: '007'}\n",
                           "    exec: {command: p, apiVersion: client.authentication.k8s.io/v1,"
                           " interactiveMode: Never}\n"));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->execProvider->clusterConfig,
            R"({"audience":"api","id":"007","retries":3,"verbose":true})");
}

// JSON must be UTF-8: a byte that is not is an error value, never an
// exception out of the JSON writer.
TEST(KubeconfigTest, ExecExtensionThatIsNotUtf8IsRefused) {
  TempDir dir;
  auto config = load(dir, kubeconfig("    server: https://h\n    extensions:\n"
                                     "    - name: client.authentication.k8s.io/exec\n"
                                     "      extension: {audience: 'a\xff'}\n",
                                     "    exec: {command: p, apiVersion: client.authentication.k8s.io/v1,"
                                     " interactiveMode: Never}\n"));
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error().message(), testing::HasSubstr("invalid UTF-8 at audience"));
}

TEST(KubeconfigTest, CredentialsAndServerIdentityGoOnlyToAnHttpsServer) {
  TempDir dir;
  auto config = load(dir, kubeconfig("    server: http://h:8080\n    insecure-skip-tls-verify: true\n",
                                     "    token: t\n    as: admin\n"));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->bearerToken, "");
  EXPECT_FALSE(config->tls.insecure);
  EXPECT_EQ(config->impersonate.userName, "admin");  // impersonation is not a credential
}

TEST(KubeconfigTest, AuthProviderCarriesAPersisterForItsUser) {
  TempDir dir;
  auto config = load(dir, kubeconfig("    server: https://h\n",
                                     "    auth-provider:\n      name: oidc\n"
                                     "      config: {client-id: k, idp-issuer-url: 'https://issuer'}\n"));
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_TRUE(config->authProvider);
  EXPECT_EQ(config->authProvider->name, "oidc");
  EXPECT_EQ(config->authProvider->config.at("client-id"), "k");
  EXPECT_TRUE(config->authConfigPersister);
}

struct InvalidCase {
  std::string name;
  std::string text;  // "DIR" stands for the scratch folder
  std::string message;
};

class KubeconfigInvalidTest : public testing::TestWithParam<InvalidCase> {};

TEST_P(KubeconfigInvalidTest, FailsWithTheStandardText) {
  TempDir dir;
  const auto replaceDir = [&](std::string s) {
    for (auto at = s.find("DIR"); at != std::string::npos; at = s.find("DIR")) s.replace(at, 3, dir.path());
    return s;
  };
  writeFile(dir / "present.crt", "x");
  auto config = load(dir, replaceDir(GetParam().text));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), replaceDir(GetParam().message));
}

const std::string server = "    server: https://h\n";
const std::string execV1 =
    "    exec: {command: p, apiVersion: client.authentication.k8s.io/v1, interactiveMode: Never}\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, KubeconfigInvalidTest,
    testing::Values(
        InvalidCase{
            "EmptyFile", "",
            "invalid configuration: no configuration has been provided, try setting KUBERNETES_MASTER "
            "environment variable"},
        InvalidCase{
            "NoCurrentContext", "clusters:\n- {name: c, cluster: {server: 'https://h'}}\n",
            "invalid configuration: no configuration has been provided, try setting KUBERNETES_MASTER "
            "environment variable"},
        InvalidCase{
            "CurrentContextMissing",
            "current-context: foo\ncontexts:\n- {name: bar, context: {cluster: c}}\n",
            "invalid configuration: [context was not found for specified context: foo, cluster has no "
            "server defined]"},
        InvalidCase{
            "ContextNamesAMissingCluster",
            "current-context: ctx\ncontexts:\n- {name: ctx, context: {cluster: gone, user: u}}\n",
            "invalid configuration: no configuration has been provided, try setting KUBERNETES_MASTER "
            "environment variable"},
        InvalidCase{"ClusterWithoutServer",
                    kubeconfig("    insecure-skip-tls-verify: true\n", "    token: t\n"),
                    "invalid configuration: no server found for cluster \"c\""},
        InvalidCase{"TokenAndPassword",
                    kubeconfig(server, "    token: t\n    username: a\n    password: p\n"),
                    "invalid configuration: more than one authentication method found for u; found [token "
                    "basicAuth], only one is allowed"},
        InvalidCase{"CertificateWithoutKey", kubeconfig(server, "    client-certificate-data: Q0VSVA==\n"),
                    "invalid configuration: client-key-data or client-key must be specified for u to use the "
                    "clientCert authentication method."},
        InvalidCase{"CertificateFileAndData",
                    kubeconfig(server,
                               "    client-certificate: present.crt\n    client-certificate-data: Q0VSVA==\n"
                               "    client-key-data: S0VZ\n"),
                    "invalid configuration: client-cert-data and client-cert are both specified for u. "
                    "client-cert-data will override."},
        InvalidCase{"MissingClientKeyFile",
                    kubeconfig(server, "    client-certificate: present.crt\n    client-key: nokey.pem\n"),
                    "invalid configuration: unable to read client-key DIR/nokey.pem for u due to open "
                    "DIR/nokey.pem: no such file or directory"},
        InvalidCase{"MissingClientCertificateFile",
                    kubeconfig(server, "    client-certificate: nocert.pem\n    client-key: present.crt\n"),
                    "invalid configuration: unable to read client-cert DIR/nocert.pem for u due to open "
                    "DIR/nocert.pem: no such file or directory"},
        InvalidCase{
            "MissingCaFile",
            kubeconfig(server + "    certificate-authority: missing.crt\n", "    token: t\n"),
            "invalid configuration: unable to read certificate-authority DIR/missing.crt for c due to open "
            "DIR/missing.crt: no such file or directory"},
        InvalidCase{"CaFileAndData",
                    kubeconfig(server + "    certificate-authority: present.crt\n"
                                        "    certificate-authority-data: Q0E=\n",
                               "    token: t\n"),
                    "invalid configuration: certificate-authority-data and certificate-authority are both "
                    "specified for c. certificate-authority-data will override."},
        InvalidCase{
            "UnsupportedProxyScheme",
            kubeconfig(server + "    proxy-url: ftp://user:pw@proxy:21\n", "    token: t\n"),
            "invalid configuration: invalid 'proxy-url' \"ftp://user:xxxxx@proxy:21\" for cluster \"c\": "
            "unsupported scheme \"ftp\", must be http, https, or socks5"},
        InvalidCase{
            "ExecWithoutCommandOrVersion",
            kubeconfig(server, "    exec: {interactiveMode: Never, env: [{value: x}]}\n"),
            "invalid configuration: [command must be specified for u to use exec authentication plugin, "
            "apiVersion must be specified for u to use exec authentication plugin, env variable name must "
            "be specified for u to use exec authentication plugin]"},
        InvalidCase{
            "ExecV1WithoutInteractiveMode",
            kubeconfig(server, "    exec: {command: p, apiVersion: client.authentication.k8s.io/v1}\n"),
            "invalid configuration: interactiveMode must be specified for u to use exec authentication "
            "plugin"},
        InvalidCase{"ExecWithUnknownInteractiveMode",
                    kubeconfig(server,
                               "    exec: {command: p, apiVersion: client.authentication.k8s.io/v1,"
                               " interactiveMode: Sometimes}\n"),
                    "invalid configuration: invalid interactiveMode for u: \"Sometimes\""},
        InvalidCase{
            "ExecAndAuthProvider", kubeconfig(server, execV1 + "    auth-provider: {name: oidc}\n"),
            "invalid configuration: authProvider cannot be provided in combination with an exec plugin "
            "for u"},
        InvalidCase{
            "GroupsWithoutUser", kubeconfig(server, "    token: t\n    as-groups: [g]\n"),
            "invalid configuration: requesting uid, groups or user-extra for u without impersonating a user"},
        // A hand-merged file may carry a stale entry: neither is taken, and the
        // text shows neither, as they may hold secrets.
        InvalidCase{"DuplicateCluster",
                    kubeconfig(server + "    certificate-authority-data: c2VjcmV0LWNh\n"
                                        "- {name: c, cluster: {server: 'https://other'}}\n",
                               "    token: t\n"),
                    "error loading config file \"DIR/config\": clusters: duplicate name \"c\" in list"},
        InvalidCase{"DuplicateUser",
                    kubeconfig(server, "    token: first-s3cr3t\n") +
                        "- {name: u, user: {token: second-s3cr3t, password: p4ss}}\n",
                    "error loading config file \"DIR/config\": users: duplicate name \"u\" in list"},
        InvalidCase{"DuplicateContext",
                    "current-context: ctx\ncontexts:\n- {name: ctx, context: {cluster: c, user: u}}\n"
                    "- {name: ctx, context: {cluster: c, user: u, namespace: old}}\n",
                    "error loading config file \"DIR/config\": contexts: duplicate name \"ctx\" in list"},
        InvalidCase{
            "EveryProblemOnce",
            "current-context: foo\n"
            "users:\n- {name: '', user: {token: t, username: a, as-uid: x}}\n",
            "invalid configuration: [context was not found for specified context: foo, more than one "
            "authentication method found for ; found [token basicAuth], only one is allowed, requesting "
            "uid, groups or user-extra for  without impersonating a user, cluster has no server defined]"}),
    [](const auto& info) { return info.param.name; });

// A few hundred bytes whose aliases stand for ten million nodes.
std::string aliasBomb() {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 6; ++level) {
    // Appended piece by piece: g++ 12 at -O3 sees an overlapping memcpy in `"a" + string&&` (-Wrestrict).
    const std::string name = std::to_string(level);
    const std::string previous = std::to_string(level - 1);
    text.append("a").append(name).append(": &a").append(name).append(" [");
    for (int i = 0; i < 10; ++i) text.append(i ? ", *a" : "*a").append(previous);
    text += "]\n";
  }
  return text;
}

TEST(KubeconfigTest, UnreadableOrMalformedFileNamesTheFile) {
  TempDir dir;
  const std::string path = dir / "config";
  struct Case {
    std::string text;
    std::string reason;  // after `error loading config file "<path>": `
  };
  const Case cases[] = {
      {"clusters: [\n  - name: c\n    cluster: {server: x\n", "yaml: line "},
      {"current-context: [a, b]\n", "current-context: expected a string"},
      {"clusters: oops\n", "clusters: expected a list"},
      {kubeconfig("    server: https://h\n    certificate-authority-data: 'not*base64'\n", ""),
       "certificate-authority-data: illegal base64 data at input byte 3"},
      {"- just\n- a list\n", "expected a mapping at the top level"},
      {"clusters:\n- name: c\n  cluster:\n    <<: oops\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"a: &a {server: x}\nclusters:\n- name: c\n  cluster:\n    <<: [*a, oops]\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {aliasBomb(), "yaml: document contains excessive aliasing"},
      {"just words\n", "expected a mapping at the top level"},
      {"42", "expected a mapping at the top level"},
      {kubeconfig("    server: https://h\n", "    token: t\n").substr(0, 120), "yaml: line "},
      {std::string("\x7f"
                   "ELF\x02\x01\x01\x00\x00\xff\xfe\x00\x01: \x80\x81",
                   16),
       "yaml: "},
      {std::string(100000, '['), "yaml: "},
      {"users: [5]\n", "users: "},
      {"contexts:\n- name: ctx\n  context: [a, b]\n", "contexts.context: expected a mapping"},
      {kubeconfig("    server: [https://h]\n", "    token: t\n"), "server: expected a string"},
      {kubeconfig("    server: https://h\n", "    exec: {command: p, args: oops}\n"),
       "exec.args: expected a list"},
  };
  for (const auto& c : cases) {
    writeFile(path, c.text);
    auto config = loadKubeconfig(path);
    ASSERT_FALSE(config) << c.text;
    EXPECT_TRUE(
        config.error().message().starts_with("error loading config file \"" + path + "\": " + c.reason))
        << config.error().message();
  }
  auto folder = loadKubeconfig(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "error loading config file \"" + dir.path().string() + "\": read " +
                                          dir.path().string() + ": is a directory");
}

TEST(KubeconfigPersisterTest, ReplacesOnlyThatUsersAuthProviderConfig) {
  TempDir dir;
  const std::string path = dir / "config";
  writeFile(path,
            "current-context: ctx\n"
            "users:\n"
            "- name: other\n  user:\n    auth-provider: {name: oidc, config: {id-token: keep}}\n"
            "- name: me\n  user:\n    auth-provider:\n      name: oidc\n"
            "      config: {id-token: old, refresh-token: r1, stale-key: x}\n",
            0600);
  auto persister = persisterForUser(path, "me");
  ASSERT_TRUE(persister->persist({{"id-token", "new"}, {"refresh-token", "r2"}}));

  auto reread = parseKubeconfig(readText(path), path);
  ASSERT_TRUE(reread) << reread.error().message();
  EXPECT_EQ(reread->currentContext, "ctx");
  EXPECT_EQ(reread->users.at("me").authProvider->config,
            (std::map<std::string, std::string>{{"id-token", "new"}, {"refresh-token", "r2"}}));
  EXPECT_EQ(reread->users.at("other").authProvider->config.at("id-token"), "keep");
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
}

// An alias shares its node with the anchor: writing through it changed every
// user of the anchor, and a user merged from one was not found at all.
TEST(KubeconfigPersisterTest, UserThroughAnchorsIsWrittenAlone) {
  TempDir dir;
  const std::string path = dir / "config";
  writeFile(path,
            "users:\n"
            "- name: other\n  user:\n    auth-provider: &provider {name: oidc, config: {id-token: keep}}\n"
            "- name: me\n  user:\n    auth-provider: *provider\n"
            "- name: merged\n  user:\n    <<: {auth-provider: *provider}\n");
  ASSERT_TRUE(persisterForUser(path, "me")->persist({{"id-token", "mine"}}));
  ASSERT_TRUE(persisterForUser(path, "merged")->persist({{"id-token", "merged"}}));

  auto reread = parseKubeconfig(readText(path), path);
  ASSERT_TRUE(reread) << reread.error().message();
  EXPECT_EQ(reread->users.at("other").authProvider->config.at("id-token"), "keep");
  EXPECT_EQ(reread->users.at("me").authProvider->config.at("id-token"), "mine");
  EXPECT_EQ(reread->users.at("merged").authProvider->config.at("id-token"), "merged");
}

// Lets writes beyond a few bytes fail with EFBIG, as a full disk would fail them.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedSignal_);
  }

 private:
  rlimit saved_{};
  void (*savedSignal_)(int) = nullptr;
};

// The file used to be truncated first and then written: a full disk left the
// operator with a cut-off kubeconfig.
TEST(KubeconfigPersisterTest, FullDiskLeavesTheKubeconfigAsItWas) {
  TempDir dir;
  const std::string path = dir / "config";
  const std::string text =
      "users:\n- {name: me, user: {auth-provider: {name: oidc, config: {id-token: old}}}}\n";
  writeFile(path, text);
  Status persisted;
  {
    FileSizeLimit limit(16);
    persisted = persisterForUser(path, "me")->persist({{"id-token", std::string(100, 'n')}});
  }
  ASSERT_FALSE(persisted);
  const std::string target = std::filesystem::canonical(path);
  EXPECT_TRUE(persisted.error().message().starts_with("write " + target + ".tmp-"))
      << persisted.error().message();
  EXPECT_TRUE(persisted.error().message().ends_with(": file too large")) << persisted.error().message();
  EXPECT_EQ(readText(path), text);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"config"});
}

TEST(KubeconfigPersisterTest, RefusesWhileAnotherWriterHoldsTheLock) {
  TempDir dir;
  const std::string path = dir / "config";
  const std::string text =
      "users:\n- {name: me, user: {auth-provider: {name: oidc, config: {id-token: old}}}}\n";
  writeFile(path, text);
  writeFile(path + ".lock", "");
  auto persisted = persisterForUser(path, "me")->persist({{"id-token", "new"}});
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().message(), "open " + path + ".lock: file exists");
  EXPECT_EQ(readText(path), text);
}

}  // namespace
}  // namespace vrk::k8s
