// The REST client against the cluster simulator over real TLS: every way of
// trusting the server and of proving who the client is, the error texts of
// refused, unverifiable and failing requests, and pod log streaming.
#include "transport/curl_rest_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "support/connection_support.h"
#include "support/eventually.h"
#include "support/fd_capture.h"
#include "support/kubesim_process.h"
#include "support/kubesim_suite.h"
#include "support/local_http_server.h"
#include "transport/curl_transfer.h"
#include "transport/in_cluster.h"
#include "transport/kubeconfig.h"
#include "transport/rest_config.h"
#include "util/base64.h"

namespace vrk::k8s {
namespace {

using nlohmann::json;
using test::KubesimProcess;
using test::TempDir;
using test::writeFile;

// The cluster the simulator is started with. It is a namespace-scope array because the suite takes
// it as a template argument, which needs an object with static storage. The image "shell" runs its
// arguments through /bin/sh -c, so a pod's args can be a small script. The user "reader" is there
// to be refused writes, and the two namespaces carry different labels so that a selector can pick
// "conn" alone.
constexpr char scenario[] = R"(images:
  - name: shell
    entrypoint: [/bin/sh, -c]
users:
  - name: reader
    access: read-only
namespaces:
  - name: conn
    labels: {team.example/role: conn-x}
  - name: other
    labels: {team.example/role: other}
)";

// The request for tests that are about the connection and not the answer. On success the object's
// name is "default", which name() reads back.
const Request getDefault = makeRequest("GET", "/api/v1/namespaces/default");

// A configuration with a few fields set.
RestConfig configWith(const std::function<void(RestConfig&)>& set) {
  // Starts from the defaults, so a test states just the fields it is about.
  RestConfig config;
  set(config);
  return config;
}

// The simulator behind the static sim_ serves a whole suite, while dir_ is new for each test, as
// gtest builds a fixture object per test. What a test leaves in the simulator, such as a pod,
// outlives it, so the tests give their pods different names. The suites of derived fixtures run
// these static functions again for themselves.
class CurlRestClientTest : public test::KubesimSuite<scenario> {
 protected:
  static void SetUpTestSuite() {
    // Hides the base's function of the same name, so the base has to be called by hand, and first:
    // the next line already needs sim_.
    KubesimSuite::SetUpTestSuite();
    auto certConfig = loadKubeconfig(sim_->kubeconfigCert());
    if (!certConfig) throw std::runtime_error(certConfig.error().message());
    // Kept as PEM text, so that tests can hand the same pair over as files, as inline data or
    // through a plug-in.
    clientCert_ = new test::KeyPair{certConfig->tls.certData, certConfig->tls.keyData};
  }

  static void TearDownTestSuite() {
    // The test on sim_ lets the teardown run even when no simulator came up. This has to come
    // before the base's teardown, while sim_ can still be asked.
    if (sim_ && !sim_->serverStderr().empty()) std::cerr << "kubesim said:\n" << sim_->serverStderr();
    delete clientCert_;
    // A derived fixture's suite uses the same static pointer. If its setup throws before a new
    // pair is assigned, the teardown then deletes null, which does nothing, and not the old pair a
    // second time.
    clientCert_ = nullptr;
    KubesimSuite::TearDownTestSuite();
  }

  // A kubeconfig in the scratch folder for the simulator with the given
  // cluster and user fields (YAML, indented by four).
  std::string kubeconfig(const std::string& cluster, const std::string& user,
                         const std::string& server = "") {
    // Each call writes the same file, so a second kubeconfig in one test replaces the first; load
    // one before making the next. Its place in dir_ also matters: relative names in it, such as
    // ca.crt or ./plugin, are meant to be found beside it.
    const std::string path = dir_ / "config";
    // The cluster and user texts are pasted in as they are. Each line must be indented by four
    // blanks and end with a newline: without the last newline of cluster, "users:" would become
    // part of its last field. An empty cluster leaves the server as the sole field.
    writeFile(path,
              "current-context: ctx\ncontexts:\n- {name: ctx, context: {cluster: c, user: u}}\n"
              "clusters:\n- name: c\n  cluster:\n    server: " +
                  (server.empty() ? sim_->server() : server) + "\n" + cluster +
                  "users:\n- name: u\n  user:\n" + user);
    return path;
  }

  // The PEM text spans lines; its base64 form fits the one-line field that kubeconfig() pastes in.
  std::string caData() const { return "    certificate-authority-data: " + encodeBase64(readCa()) + "\n"; }
  static std::string readCa() { return test::readText(sim_->caFile()); }
  std::string tokenUser() const { return "    token: " + sim_->token() + "\n"; }

  // Goes the whole way from the file to the answer, with a newly read configuration and a new
  // client per call. Errors of loading, building and calling come back through the same Result, so
  // a test that expects a failure should check its kind or text to know which step gave it.
  static Result<std::string> get(const std::string& kubeconfigPath, const Request& request = getDefault) {
    auto config = loadKubeconfig(kubeconfigPath);
    if (!config) return std::unexpected(config.error());
    auto client = newRestClient(*config);
    if (!client) return std::unexpected(client.error());
    return (*client)->call(request);
  }

  // The body must hold a value, as it is dereferenced unchecked; the tests assert that first.
  static std::string name(const Result<std::string>& body) {
    return json::parse(*body)["metadata"]["name"].get<std::string>();
  }

  std::string url(const std::string& path) const { return sim_->server() + path; }

  static inline test::KeyPair* clientCert_ = nullptr;
  TempDir dir_;
};

TEST_F(CurlRestClientTest, SimulatorKubeconfigsWorkAsWritten) {
  // These files are taken from the simulator untouched, unlike the ones kubeconfig() puts together
  // for the other tests.
  for (const auto& path : {sim_->kubeconfig(), sim_->kubeconfigCert()}) {
    auto body = get(path);
    ASSERT_TRUE(body) << path << ": " << body.error().message();
    EXPECT_EQ(name(body), "default");
  }
}

TEST_F(CurlRestClientTest, EveryWayOfTrustingTheServerAndNamingTheUser) {
  writeFile(dir_ / "ca.crt", readCa());
  // The newline at the end, as editors and tools leave it, has to be cut off before the token goes
  // into a header, where it is not allowed.
  writeFile(dir_ / "token", sim_->token() + "\n");
  writeFile(dir_ / "client.crt", clientCert_->certPem);
  writeFile(dir_ / "client.key", clientCert_->keyPem);
  // Bare file names: they are found just if they are resolved against the kubeconfig's folder and
  // not the working directory of the test.
  const std::string certFiles = "    client-certificate: client.crt\n    client-key: client.key\n";
  const std::string certData = "    client-certificate-data: " + encodeBase64(clientCert_->certPem) +
                               "\n    client-key-data: " + encodeBase64(clientCert_->keyPem) + "\n";
  struct Case {
    std::string what;
    std::string cluster;
    std::string user;
  };
  // Each row varies how the server is trusted or how the user is proved and expects the same
  // answer. The last row asks TLS for "localhost", a name the certificate holds; a name it does
  // not hold is tried in UnverifiableServerIsATransportError.
  const Case cases[] = {
      {"CA data, token", caData(), tokenUser()},
      {"CA file, token", "    certificate-authority: ca.crt\n", tokenUser()},
      {"CA file, token file", "    certificate-authority: ca.crt\n", "    tokenFile: token\n"},
      {"CA data, client certificate files", caData(), certFiles},
      {"CA data, client certificate data", caData(), certData},
      {"no verification, token", "    insecure-skip-tls-verify: true\n", tokenUser()},
      {"server name for TLS", caData() + "    tls-server-name: localhost\n", tokenUser()},
  };
  for (const auto& c : cases) {
    auto body = get(kubeconfig(c.cluster, c.user));
    ASSERT_TRUE(body) << c.what << ": " << body.error().message();
    EXPECT_EQ(name(body), "default") << c.what;
  }
}

// yaml-cpp reads "<<" as a plain key: the cluster lost its server and the
// user its token. kubectl, given the same file, is the yardstick.
TEST_F(CurlRestClientTest, ClusterAndUserThroughMergeKeysReachTheServerAsKubectlDoes) {
  // Supplies a token of another user than the simulator's own, so that the user recorded with a
  // request tells which of the two merged mappings won.
  auto reader = loadKubeconfig(sim_->kubeconfigFor("reader"));
  ASSERT_TRUE(reader) << reader.error().message();
  const std::string path = dir_ / "merged";
  // In a merge of a sequence, the earlier mapping wins over the later. "<<: [*reader, *admin]" has
  // a token in both, so the request must come from "reader"; a loader that let the last one win
  // would show the other user.
  writeFile(path,
            "current-context: ctx\n"
            "contexts: [{name: ctx, context: {cluster: c, user: u}}]\n"
            "cluster-defaults: &cluster\n  server: " +
                sim_->server() + "\n  certificate-authority-data: " + encodeBase64(readCa()) +
                "\n"
                "reader: &reader {token: " +
                reader->bearerToken +
                "}\n"
                "admin: &admin {token: " +
                sim_->token() +
                "}\n"
                "clusters:\n- name: c\n  cluster:\n    <<: *cluster\n"
                "users:\n- name: u\n  user:\n    <<: [*reader, *admin]\n");
  // Collects the users of the requests logged from index first on. A set, since kubectl may send
  // more than one request for one command and their number does not matter here.
  const auto usersSince = [&](std::size_t first) {
    std::set<std::string> users;
    const auto requests = sim_->requests();
    for (std::size_t i = first; i < requests.size(); ++i)
      users.insert(requests[i]["user"].get<std::string>());
    return users;
  };

  std::size_t mark = sim_->requests().size();
  auto body = get(path);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(name(body), "default");
  EXPECT_EQ(usersSince(mark), std::set<std::string>{"reader"});

  // A new mark, so that kubectl's requests are judged alone; with the old one, the client's own
  // request would be counted in as well.
  mark = sim_->requests().size();
  const auto kubectl = sim_->kubectlWith(path, {"get", "namespace", "default", "-o", "name"});
  ASSERT_EQ(kubectl.exitCode, 0) << kubectl.err;
  EXPECT_EQ(kubectl.out, "namespace/default\n");
  EXPECT_EQ(usersSince(mark), std::set<std::string>{"reader"});
}

TEST_F(CurlRestClientTest, InClusterConfigurationReachesTheServer) {
  writeFile(dir_ / "account/token", sim_->token() + "\n");
  writeFile(dir_ / "account/ca.crt", readCa());
  const std::string port = sim_->server().substr(sim_->server().rfind(':') + 1);
  // The variables and the account folder are passed in, so the test neither changes the
  // environment of the process nor needs the paths of a real pod. A name that is not known gives
  // an empty string, as for an unset variable.
  auto config = detail::inClusterConfig(
      [&](const std::string& name) {
        return name == "KUBERNETES_SERVICE_HOST"   ? std::string("127.0.0.1")
               : name == "KUBERNETES_SERVICE_PORT" ? port
                                                   : std::string();
      },
      dir_ / "account");
  ASSERT_TRUE(config) << config.error().message();
  auto body = (*newRestClient(*config))->call(getDefault);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(name(body), "default");
}

TEST_F(CurlRestClientTest, UnverifiableServerIsATransportError) {
  // A well-formed certificate that did not sign the server's: it can be loaded as a CA, so the
  // failure comes from the handshake and not from reading the configuration.
  const auto& stranger = test::selfSignedPair("some-other-ca");
  const std::string expected =
      "Get \"" + url("/api/v1/namespaces/default") +
      "\": tls: failed to verify certificate: x509: certificate signed by unknown authority";
  // The second entry names no CA at all and must end in the same text. It is written std::string()
  // because the elements of the braced list need one common type for the loop to deduce.
  for (const auto& cluster :
       {"    certificate-authority-data: " + encodeBase64(stranger.certPem) + "\n", std::string()}) {
    auto body = get(kubeconfig(cluster, tokenUser()));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), Error::Kind::transport);
    EXPECT_EQ(body.error().message(), expected);
  }
  // The certificate names 127.0.0.1, not this name.
  auto body = get(kubeconfig(caData() + "    tls-server-name: api.elsewhere\n", tokenUser()));
  // The CA is the right one here, so the chain holds and the name check alone fails. The text
  // names the host asked for by tls-server-name, not the one in the URL.
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message(),
            "Get \"" + url("/api/v1/namespaces/default") +
                "\": tls: failed to verify certificate: x509: certificate is valid for "
                "localhost, not api.elsewhere");
}

TEST_F(CurlRestClientTest, NoAnswerIsATransportError) {
  // Port 1 is privileged and nothing serves it here.
  auto body = get(kubeconfig(caData(), tokenUser(), "https://127.0.0.1:1"));
  ASSERT_FALSE(body);
  // The transport kind marks a request that got no HTTP answer, as opposed to one the server
  // answered with an error status.
  EXPECT_EQ(body.error().kind(), Error::Kind::transport);
  EXPECT_EQ(body.error().message(),
            "Get \"https://127.0.0.1:1/api/v1/namespaces/default\": dial tcp 127.0.0.1:1: connect: "
            "connection refused");
}

TEST_F(CurlRestClientTest, SlowAnswerRunsIntoTheTimeout) {
  // The delay is fifteen times the 200 ms timeout set below, so a slow machine does not get its
  // answer in time by chance. The namespace need not exist, as the client gives up before an
  // answer comes.
  sim_->injectFault({{"path", "/api/v1/namespaces/slow"}, {"delayMs", 3000}});
  auto config = loadKubeconfig(kubeconfig(caData(), tokenUser()));
  ASSERT_TRUE(config) << config.error().message();
  // Set before the client is built, since the client is made from this configuration.
  config->timeout = std::chrono::milliseconds(200);
  auto body = (*newRestClient(*config))->call(makeRequest("GET", "/api/v1/namespaces/slow"));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), Error::Kind::transport);
  EXPECT_EQ(body.error().message(),
            "Get \"" + url("/api/v1/namespaces/slow") +
                "\": context deadline exceeded (Client.Timeout exceeded while awaiting "
                "headers)");
}

TEST_F(CurlRestClientTest, ErrorAnswersCarryTheServersStatus) {
  // A plain text error whose body holds quotes and ends with a newline. The message expected below
  // shows the quotes escaped and the newline gone.
  sim_->injectFault({{"path", "/api/v1/namespaces/conn/pods/boom"},
                     {"status", 500},
                     {"body", "database \"x\" down\n"},
                     {"contentType", "text/plain"}});
  auto config = loadKubeconfig(kubeconfig(caData(), tokenUser()));
  ASSERT_TRUE(config) << config.error().message();
  auto client = *newRestClient(*config);

  auto missing = client->call(makeRequest("GET", "/api/v1/namespaces/conn/pods/nope"));
  ASSERT_FALSE(missing);
  // The simulator answers with a Status object, so the error has the API kind and its message is
  // the server's own.
  EXPECT_TRUE(missing.error().isApiStatus(404));
  EXPECT_EQ(missing.error().message(), "pods \"nope\" not found");

  auto boom = client->call(makeRequest("GET", "/api/v1/namespaces/conn/pods/boom"));
  ASSERT_FALSE(boom);
  EXPECT_EQ(boom.error().kind(), Error::Kind::httpStatus) << "a text body is no Status";
  EXPECT_EQ(boom.error().code(), 500);
  // Without a Status the client words the message itself: the body in quotes, then the verb,
  // resource and name taken from the request. GET on .../pods/boom becomes "get pods boom".
  EXPECT_EQ(
      boom.error().message(),
      "an error on the server (\"database \\\"x\\\" down\") has prevented the request from succeeding (get "
      "pods boom)");

  // These tests create no pod "x", yet the answer is 403 and not 404: the user's rights are
  // checked before the pod is looked up.
  auto reader = loadKubeconfig(sim_->kubeconfigFor("reader"));
  ASSERT_TRUE(reader) << reader.error().message();
  auto denied =
      (*newRestClient(*reader))
          ->call(
              {"DELETE", "/api/v1/namespaces/conn/pods/x", {}, std::string(R"({"gracePeriodSeconds":0})")});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().isApiStatus(403));
  EXPECT_TRUE(denied.error().message().starts_with("pods \"x\" is forbidden: User \"reader\" cannot delete"))
      << denied.error().message();
}

TEST_F(CurlRestClientTest, QueryValuesAreEscaped) {
  auto config = loadKubeconfig(kubeconfig(caData(), tokenUser()));
  auto client = *newRestClient(*config);
  // The value itself holds "=", "," and "!=", which would disturb the query if sent raw. Were the
  // selector lost, the list would hold "other" as well as "conn"; one item shows that it arrived
  // whole.
  auto list = client->call(makeRequest(
      "GET", "/api/v1/namespaces", {{"labelSelector", "team.example/role=conn-x,team.example/role!=other"}}));
  ASSERT_TRUE(list) << list.error().message();
  const auto items = json::parse(*list)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["metadata"]["name"], "conn");
}

// The plug-in prints the simulator's admin token and counts its runs.
class ExecPluginTest : public CurlRestClientTest {
 protected:
  std::string execUser(const std::string& output) {
    // The plug-in prints this file byte for byte, so a test can give it broken JSON or odd
    // characters without quoting them for the shell.
    writeFile(dir_ / "output", output);
    // The script appends one line to "runs" each time, which is what runs() counts. It finds its
    // files through PLUGIN_DIR, so the working directory it is started in does not matter. Mode
    // 0755 makes it executable.
    writeFile(dir_ / "plugin", "#!/bin/sh\necho run >> \"$PLUGIN_DIR/runs\"\ncat \"$PLUGIN_DIR/output\"\n",
              0755);
    // Ends inside the exec mapping with a newline, so a test can append further fields indented by
    // six blanks, as the one with an installHint does.
    return "    exec:\n      command: ./plugin\n      apiVersion: client.authentication.k8s.io/v1\n"
           "      interactiveMode: Never\n      env: [{name: PLUGIN_DIR, value: '" +
           dir_.path().string() + "'}]\n";
  }
  int runs() const {
    // The file is made by the plug-in's first run, so this is asked after a request has gone out.
    const std::string text = test::readText(dir_ / "runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(ExecPluginTest, TokenIsKeptUntilA401ThenFetchedAgain) {
  // The expiry lies far ahead, so the token's age cannot be what makes the plug-in run again; that
  // leaves the 401.
  const std::string output = R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)"
                             R"("status":{"token":")" +
                             sim_->token() + R"(","expirationTimestamp":"2999-01-01T00:00:00Z"}})";
  auto config = loadKubeconfig(kubeconfig(caData(), execUser(output)));
  ASSERT_TRUE(config) << config.error().message();
  auto client = *newRestClient(*config);
  // Three requests and one run: the token is kept between calls.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->call(getDefault));
  EXPECT_EQ(runs(), 1);

  // The fault hits one request: the next one to the same path succeeds below.
  sim_->injectFault({{"path", "/api/v1/namespaces/default"}, {"status", 401}});
  auto refused = client->call(getDefault);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().isApiStatus(401));
  EXPECT_EQ(runs(), 1);  // the refused request is not repeated

  auto again = client->call(getDefault);
  ASSERT_TRUE(again) << again.error().message();
  // The second run belongs to this request. The 401 gave up the kept token, and the plug-in was
  // started again when a token was next needed.
  EXPECT_EQ(runs(), 2);

  // A second client built from a copy of the configuration shares the credentials.
  auto sibling = *newRestClient(RestConfig(*config));
  ASSERT_TRUE(sibling->call(getDefault));
  EXPECT_EQ(runs(), 2);
}

TEST_F(ExecPluginTest, ClientCertificateFromThePlugin) {
  // Built with the JSON library because the newlines in the PEM texts have to be escaped. The
  // status holds no token, so the certificate alone must prove who the client is.
  const std::string output =
      json{{"apiVersion", "client.authentication.k8s.io/v1"},
           {"kind", "ExecCredential"},
           {"status",
            {{"clientCertificateData", clientCert_->certPem}, {"clientKeyData", clientCert_->keyPem}}}}
          .dump();
  auto body = get(kubeconfig(caData(), execUser(output)));
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(name(body), "default");
}

TEST_F(ExecPluginTest, PluginFailureNamesTheRequestAndTheCause) {
  std::string user = execUser("");
  // 8 is the length of "./plugin". The first match is the command field, as it stands at the top
  // of the text from execUser().
  user.replace(user.find("./plugin"), 8, "./absent-plugin");
  auto body = get(kubeconfig(caData(), user + "      installHint: get it from your admin\n"));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), Error::Kind::transport);
  // The kubeconfig says "./absent-plugin", but the error gives the full path, resolved against the
  // kubeconfig's folder. The request is named although nothing was sent.
  EXPECT_TRUE(body.error().message().starts_with("Get \"" + url("/api/v1/namespaces/default") +
                                                 "\": getting credentials: exec: executable " +
                                                 (dir_ / "absent-plugin") + " not found"))
      << body.error().message();
  EXPECT_TRUE(body.error().message().ends_with("\n\nget it from your admin"));
}

TEST_F(CurlRestClientTest, ConfigurationsRefusedWhenTheClientIsBuilt) {
  struct Case {
    std::string what;
    RestConfig config;
    std::string message;
  };
  // Used in each configuration but the empty one, so that a missing host is not what gets them
  // refused.
  const std::string host = sim_->server();
  const RestConfig insecureWithCa = configWith([&](RestConfig& c) {
    c.host = host;
    c.tls.insecure = true;
    c.tls.caData = readCa();
  });
  const RestConfig tokenAndPassword = configWith([&](RestConfig& c) {
    c.host = host;
    // Strings moved in: g++ 12 at -O3 takes `= "t"` and `= "u"` here for overlapping memcpys (-Wrestrict).
    c.bearerToken = std::string("t");
    c.username = std::string("u");
  });
  const RestConfig badCa = configWith([&](RestConfig& c) {
    c.host = host;
    c.tls.caData = "not PEM";
  });
  const RestConfig missingCa = configWith([&](RestConfig& c) {
    c.host = host;
    c.tls.caFile = dir_ / "absent.crt";
  });
  // Both halves are well formed but belong to different pairs, so the refusal comes from comparing
  // them and not from parsing.
  const RestConfig mismatchedKey = configWith([&](RestConfig& c) {
    c.host = host;
    c.tls.certData = clientCert_->certPem;
    c.tls.keyData = test::selfSignedPair("other").keyPem;
  });
  const RestConfig gcp = configWith([&](RestConfig& c) {
    c.host = host;
    c.authProvider = AuthProviderConfig{"gcp", {}};
  });
  // The exec part has its command and version, so that the combination is what is refused and not
  // an incomplete plug-in.
  const RestConfig both = configWith([&](RestConfig& c) {
    c.host = host;
    c.execProvider = ExecConfig();
    c.execProvider->command = "p";
    c.execProvider->apiVersion = "client.authentication.k8s.io/v1";
    c.authProvider = AuthProviderConfig{"oidc", {}};
  });
  const Case cases[] = {
      {"insecure with CA", insecureWithCa,
       "specifying a root certificates file with the insecure flag is not allowed"},
      {"token and password", tokenAndPassword, "username/password or bearer token may be set, but not both"},
      {"CA not PEM", badCa, "unable to load root certificates: unable to parse bytes as PEM block"},
      {"CA file missing", missingCa, "open " + (dir_ / "absent.crt") + ": no such file or directory"},
      {"key of another certificate", mismatchedKey, "tls: private key does not match public key"},
      {"gcp", gcp, "The gcp auth plugin has been removed.\n"},
      {"exec and auth provider", both, "execProvider and authProvider cannot be used in combination"},
      {"no host", RestConfig{}, "host must be a URL or a host:port pair"},
  };
  for (const auto& c : cases) {
    auto client = newRestClient(c.config);
    ASSERT_FALSE(client) << c.what;
    // Compared by its beginning, so a message that goes on after the given text passes too.
    EXPECT_TRUE(client.error().message().starts_with(c.message))
        << c.what << ": " << client.error().message();
  }
}

// A pod in namespace "conn" whose container runs command.
Status createPod(RestClient& client, const std::string& name, const std::string& command) {
  // restartPolicy Never keeps a container that has ended in the state "terminated", which
  // waitTerminated() waits for. The command is the one element of args and so reaches sh -c as a
  // single script. json::array is spelled out because nested braces could otherwise be read as an
  // object.
  const json pod = {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata", {{"name", name}}},
      {"spec",
       {{"restartPolicy", "Never"},
        {"containers", json::array({{{"name", "main"}, {"image", "shell"}, {"args", {command}}}})}}}};
  auto created = client.call({"POST", "/api/v1/namespaces/conn/pods", {}, pod.dump()});
  if (!created) return std::unexpected(created.error());
  return {};
}

// Waits until the pod's container has reached state ("running" or
// "terminated"; a terminated container also counts as having run).
testing::AssertionResult waitContainer(RestClient& client, const std::string& name,
                                       const std::string& state) {
  return test::eventually("the container of pod " + name + " is " + state, [&] {
    auto pod = client.call(makeRequest("GET", "/api/v1/namespaces/conn/pods/" + name));
    // A failed request counts as "not yet": the condition is asked again until the wait gives up,
    // so a single error does not end the test.
    if (!pod) return false;
    // A pod just created may have no containerStatuses yet; the empty array stands in for them,
    // and the next line then does not touch element 0.
    const auto statuses = json::parse(*pod)["status"].value("containerStatuses", json::array());
    return !statuses.empty() &&
           (statuses[0]["state"].contains(state) || statuses[0]["state"].contains("terminated"));
  });
}

testing::AssertionResult waitTerminated(RestClient& client, const std::string& name) {
  return waitContainer(client, name, "terminated");
}

TEST_F(CurlRestClientTest, LogIsHandedOnInPiecesOfAtMostTheGivenSize) {
  std::string log;
  // Awkward bytes on purpose: every seventh is a newline, and the others run through nearly the
  // whole byte range, zero included. At i = 251, 251 % 7 is 6 and 251 % 251 is 0, so a NUL stands
  // there. Code that treats the log as C strings or as UTF-8 text would cut or change it. With the
  // 12 bytes below, the log has 4512 bytes and no newline at its end.
  for (int i = 0; i < 4500; ++i) log += static_cast<char>(i % 7 == 0 ? '\n' : i % 251);
  log += "partial line";
  // Goes through a file, as a NUL byte cannot be part of a command's argument.
  writeFile(dir_ / "log.bin", log);
  auto client = *newRestClient(*loadKubeconfig(kubeconfig(caData(), tokenUser())));
  ASSERT_TRUE(createPod(*client, "printer", "cat " + (dir_ / "log.bin")));
  // Once the container has ended, the log is complete and a followed stream comes to an end by
  // itself.
  ASSERT_TRUE(waitTerminated(*client, "printer"));

  std::vector<std::string> pieces;
  const auto collect = [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  };
  auto streamed = client->stream(
      makeRequest("GET", "/api/v1/namespaces/conn/pods/printer/log", {{"follow", "true"}}), collect, 2000);
  ASSERT_TRUE(streamed) << streamed.error().message();
  std::string joined;
  for (const auto& piece : pieces) {
    EXPECT_LE(piece.size(), 2000u);
    EXPECT_FALSE(piece.empty());
    joined += piece;
  }
  EXPECT_EQ(joined, log);
  // 4512 bytes in pieces of at most 2000 need three or more. How many there are beyond that
  // depends on how the data arrives, so no exact number is expected.
  EXPECT_GE(pieces.size(), 3u);

  // A sink that has seen enough ends the transfer without an error.
  int calls = 0;
  // The sink returns ++calls < 1, which is already false at its first call (1 < 1). The log is
  // longer than the 1000 bytes of a piece, so a client that ignored the answer would call again
  // and raise the count above 1.
  auto stopped = client->stream(
      makeRequest("GET", "/api/v1/namespaces/conn/pods/printer/log"),
      [&](std::string_view) { return ++calls < 1; }, 1000);
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(calls, 1);
}

TEST_F(CurlRestClientTest, FollowedLogLastsUntilTheContainerEnds) {
  auto client = *newRestClient(*loadKubeconfig(kubeconfig(caData(), tokenUser())));
  // The pause lies between two outputs without a newline. A client that ended the stream at the
  // first piece, or when the connection fell silent, would miss "second"; one that waited for
  // whole lines must still hand on the rest.
  ASSERT_TRUE(createPod(*client, "talker", "printf first; sleep 1; printf second"));
  ASSERT_TRUE(waitContainer(*client, "talker", "running"));
  std::string joined;
  auto streamed = client->stream(
      makeRequest("GET", "/api/v1/namespaces/conn/pods/talker/log", {{"follow", "true"}}),
      [&](std::string_view piece) {
        joined += piece;
        return true;
      },
      2000);
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(joined, "firstsecond");
}

// Regression: the simulator (like any server may) closes the connection
// after a log; the next request's new connection once offered the closed
// one's TLS session for resumption and the server refused the handshake.
TEST_F(CurlRestClientTest, RequestAfterALogStreamGetsANewConnection) {
  auto client = *newRestClient(*loadKubeconfig(kubeconfig(caData(), tokenUser())));
  ASSERT_TRUE(createPod(*client, "brief", "printf done"));
  ASSERT_TRUE(waitTerminated(*client, "brief"));
  // The second round opens a log stream on a client that has already been through a closed
  // connection and an ordinary request, so both changes are covered: stream to call and call to
  // stream.
  for (int i = 0; i < 2; ++i) {
    std::string log;
    auto streamed = client->stream(
        makeRequest("GET", "/api/v1/namespaces/conn/pods/brief/log"),
        [&](std::string_view piece) {
          log += piece;
          return true;
        },
        2000);
    ASSERT_TRUE(streamed) << streamed.error().message();
    EXPECT_EQ(log, "done");
    auto pod = client->call(makeRequest("GET", "/api/v1/namespaces/conn/pods/brief"));
    ASSERT_TRUE(pod) << pod.error().message();
  }
}

TEST_F(CurlRestClientTest, LogOfAMissingPodIsTheNotFoundStatus) {
  auto client = *newRestClient(*loadKubeconfig(kubeconfig(caData(), tokenUser())));
  bool called = false;
  auto streamed = client->stream(
      makeRequest("GET", "/api/v1/namespaces/conn/pods/ghost/log", {{"follow", "true"}}),
      [&](std::string_view) { return called = true; }, 2000);
  ASSERT_FALSE(streamed);
  EXPECT_TRUE(streamed.error().isApiStatus(404));
  EXPECT_EQ(streamed.error().message(), "pods \"ghost\" not found");
  EXPECT_FALSE(called);
}

// Secrets must not leak into anything the operator or a log collector sees:
// standard output, standard error (with the debug level on) and error texts.
TEST_F(ExecPluginTest, NoSecretInOutputOrErrorTexts) {
  const std::string password = "pa55word-never-shown";
  const std::string pluginSecret = "plugin-output-never-shown";
  // The level is global to the process, so it is put back below for the tests that run after this
  // one.
  const logger::Level savedLevel = logger::LogLevel;
  logger::LogLevel = logger::Level::debug;
  std::vector<std::string> texts;
  // The descriptors are captured and not the C++ streams, so that output written past std::cout
  // and std::cerr is seen as well, such as that of a plug-in which inherits them.
  test::FdCapture capturedOut(STDOUT_FILENO);
  test::FdCapture capturedErr(STDERR_FILENO);
  {
    auto logger = logger::New();
    ASSERT_TRUE(logger);
    // Notes the error of whichever step fails first: finding the configuration, building the
    // client or calling. A success adds nothing, so the count of seven checked below proves that
    // each of the seven runs failed and that its text is looked at.
    const auto run = [&](const std::string& path, const Request& request) {
      // The lookup answers KUBECONFIG and nothing else, and the account folder does not exist, so
      // the variables and service account of the machine running the test play no part.
      auto config = detail::getConfig(
          *logger, [&](const std::string& name) { return name == "KUBECONFIG" ? path : std::string(); },
          (dir_ / "no-account"));
      if (!config) return texts.push_back(config.error().message());
      auto client = newRestClient(*config);
      if (!client) return texts.push_back(client.error().message());
      auto answer = client.value()->call(request);
      if (!answer) texts.push_back(answer.error().message());
    };
    run(kubeconfig(caData(), tokenUser()), makeRequest("GET", "/api/v1/namespaces/conn/pods/missing"));
    run(kubeconfig(caData(), tokenUser(), "https://127.0.0.1:1"), getDefault);
    run(kubeconfig(
            "    certificate-authority-data: " + encodeBase64(test::selfSignedPair("x").certPem) + "\n",
            tokenUser()),
        getDefault);
    run(kubeconfig(caData(), "    username: admin\n    password: " + password + "\n"), getDefault);
    run(kubeconfig(caData(), "    username: admin\n    password: " + password + "\n    token: t\n"),
        getDefault);
    // The JSON breaks off right after the secret. An error text that quoted the unreadable output
    // would show it.
    run(kubeconfig(caData(),
                   execUser("{\"kind\":\"ExecCredential\",\"status\":{\"token\":\"" + pluginSecret)),
        getDefault);
    // In the raw string, \r\n is a JSON escape that the parser turns into a real line break. Put
    // into the header as it is, such a token would begin a second header "X: y", so the request
    // must be refused. This run comes last because texts.back() is checked for its message.
    run(kubeconfig(caData(),
                   execUser(R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)"
                            R"("status":{"token":")" +
                            pluginSecret + R"(\r\nX: y"}})")),
        getDefault);
  }
  const std::string out = capturedOut.text();
  const std::string err = capturedErr.text();
  logger::LogLevel = savedLevel;

  ASSERT_EQ(texts.size(), 7u);
  EXPECT_NE(out.find("Generate k8s config from path"), std::string::npos);  // the capture works
  // The encoded form of "admin:" and the password is searched for too: that is how Basic
  // authentication sends them, and looking for the plain password would miss it.
  for (const std::string& secret :
       {sim_->token(), password, pluginSecret, encodeBase64("admin:" + password)}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
    for (const auto& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_TRUE(texts.back().ends_with("net/http: invalid header field value for \"Authorization\""))
      << texts.back();
}

// What goes on the wire, seen by a plain local endpoint (the simulator does
// not show request headers).
class RequestHeadersTest : public testing::Test {
 protected:
  // Answers any request with an empty object, so a call succeeds whatever its path and the tests
  // can look at what was sent.
  RequestHeadersTest()
      : server_([](const test::HttpExchange&) {
          return test::HttpReply{200, "application/json", "{}"};
        }) {}

  test::HttpExchange send(RestConfig config, const Request& request) {
    // Replaces any host the caller set. The slash at the end is there to show that joining it with
    // a path such as "/api" gives "/prefix/api" and no double slash.
    config.host = server_.url() + "/prefix/";
    auto client = newRestClient(config);
    // EXPECT and not ASSERT, since gtest's fatal checks return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(client) << client.error().message();
    auto answer = (*client)->call(request);
    EXPECT_TRUE(answer) << answer.error().message();
    return server_.requests().back();
  }

  test::LocalHttpServer server_;
  TempDir dir_;
};

TEST_F(RequestHeadersTest, PathQueryAndStandardHeaders) {
  // The blank is escaped in two ways: "a b" in the path becomes a%20b, while in the query it
  // becomes "+". The "=", "," and parentheses of the selector turn into %3D, %2C, %28 and %29, so
  // that they are not taken for the query's own signs.
  const auto seen = send({}, makeRequest("GET", "/api/v1/namespaces/a b/pods",
                                         {{"labelSelector", "app=db,x in (1 2)"}, {"limit", "5"}}));
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target,
            "/prefix/api/v1/namespaces/a%20b/pods?labelSelector=app%3Ddb%2Cx+in+%281+2%29&limit=5");
  EXPECT_EQ(seen.headers.at("accept"), "application/json, */*");
  EXPECT_EQ(seen.headers.at("user-agent"), defaultUserAgent());
  // The user agent begins with the program's name, so this pattern has to follow if the test
  // binary is renamed.
  EXPECT_TRUE(std::regex_match(
      defaultUserAgent(),
      std::regex(R"(curl_rest_client_test/v[0-9.]+ \(linux/[a-z0-9]+\) kubernetes/unknown)")))
      << defaultUserAgent();
  EXPECT_FALSE(seen.headers.contains("content-type"));
  EXPECT_FALSE(seen.headers.contains("authorization"));

  const auto put = send(configWith([](RestConfig& c) { c.userAgent = "vrkctl-test/1"; }),
                        makeRequest("PUT", "/x", {}, std::string("{\"a\":1}")));
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.body, "{\"a\":1}");
  EXPECT_EQ(put.headers.at("content-type"), "application/json");
  EXPECT_EQ(put.headers.at("user-agent"), "vrkctl-test/1");
}

TEST_F(RequestHeadersTest, CredentialsAndImpersonation) {
  writeFile(dir_ / "token", "  from-file\n");
  // Both a token and a token file are set: the file's content wins, with the blanks before it and
  // the newline after it removed.
  EXPECT_EQ(send(configWith([&](RestConfig& c) {
                   c.bearerToken = "stale";
                   c.bearerTokenFile = dir_ / "token";
                 }),
                 makeRequest("GET", "/"))
                .headers.at("authorization"),
            "Bearer from-file");
  // The password holds a colon itself. Basic authentication splits at the first one, so "ann:p:w"
  // still means the user "ann" with the password "p:w".
  EXPECT_EQ(send(configWith([](RestConfig& c) {
                   c.username = "ann";
                   c.password = "p:w";
                 }),
                 makeRequest("GET", "/"))
                .headers.at("authorization"),
            "Basic " + encodeBase64("ann:p:w"));

  RestConfig config;
  // The extra key holds "/" and a blank, which are not allowed in a header name, so they are sent
  // as %2F and %20; the names are looked up in lower case here, hence %2f.
  config.impersonate = {"jane", "42", {"devs", "ops"}, {{"scopes.example/x y", {"a", "b"}}}};
  const auto seen = send(config, makeRequest("GET", "/"));
  EXPECT_EQ(seen.headers.at("impersonate-user"), "jane");
  EXPECT_EQ(seen.headers.at("impersonate-uid"), "42");
  EXPECT_EQ(seen.all("impersonate-group"), (std::vector<std::string>{"devs", "ops"}));
  // Two values mean two headers of the same name, and at() gives the last, "b". For the groups,
  // all() is used to see both.
  EXPECT_EQ(seen.headers.at("impersonate-extra-scopes.example%2fx%20y"), "b");
}

// The handle went back to its pool still set up for the finished request,
// pointing at its freed header list, body and state: the next request made
// with it inherited them.
TEST_F(RequestHeadersTest, TransferLeavesNoSettingsOnItsHandle) {
  // Made by the test itself and used for both requests, so the second one is sure to meet whatever
  // the first left on it.
  const CurlHandle handle = newCurlHandle();
  TransferOptions first;
  first.method = "DELETE";
  first.url = server_.url() + "/first";
  first.headers = {"Authorization: Bearer s3cr3t"};
  ASSERT_TRUE(performTransfer(handle.get(), first));

  // What a plain GET sets itself; on a handle still holding the DELETE
  // these would point at freed memory too.
  const std::string url = server_.url() + "/second";
  char errors[CURL_ERROR_SIZE] = {0};
  // The plus turns the lambda into a plain function pointer, which curl_easy_setopt needs, as it
  // takes its value through a variable argument list. Returning the full size tells libcurl that
  // everything was consumed; a smaller number would end the transfer with an error.
  const auto discard = +[](char*, std::size_t size, std::size_t count, void*) { return size * count; };
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, nullptr);
  ASSERT_EQ(curl_easy_perform(handle.get()), CURLE_OK) << errors;

  const auto second = server_.requests().back();
  EXPECT_EQ(second.target, "/second");
  // No method is set above, so GET is libcurl's default; a DELETE left on the handle would show
  // here.
  EXPECT_EQ(second.method, "GET");
}

TEST_F(RequestHeadersTest, ProxyUrlCarriesTheRequest) {
  RestConfig config;
  // Names under .invalid do not resolve, so the request can arrive only if the proxy is used and
  // is left to deal with the name. For plain http a proxy is given the whole URL as the target,
  // which the check below relies on; https would open a tunnel with CONNECT instead.
  config.host = "http://api.invalid:8080";
  config.proxyUrl = server_.url();
  auto client = newRestClient(config);
  ASSERT_TRUE(client) << client.error().message();
  ASSERT_TRUE((*client)->call(makeRequest("GET", "/api/v1/namespaces")));
  const auto seen = server_.requests().back();
  EXPECT_EQ(seen.target, "http://api.invalid:8080/api/v1/namespaces");
  EXPECT_EQ(seen.headers.at("host"), "api.invalid:8080");
}

TEST(ProxyEnvironmentTest, ChosenByTheSchemeAndNeverForLoopback) {
  // Both spellings are set for https with different values, and the upper-case one must win. For
  // http there is just the lower-case one, which must be found too.
  const std::map<std::string, std::string> env = {{"HTTPS_PROXY", "http://secure-proxy:3128"},
                                                  {"https_proxy", "http://ignored:1"},
                                                  {"http_proxy", "http://plain:80"}};
  const auto lookup = [&](const std::string& name) {
    auto found = env.find(name);
    return found == env.end() ? std::string() : found->second;
  };
  struct Case {
    std::string url;
    std::string proxy;
  };
  const Case cases[] = {
      {"https://api.example:6443/api", "http://secure-proxy:3128"},
      {"http://api.example/api", "http://plain:80"},
      {"https://127.0.0.1:6443/api", ""},
      {"https://127.8.9.1/api", ""},
      {"https://localhost:6443/api", ""},
      {"https://[::1]:6443/api", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::proxyFromEnvironment(c.url, lookup), c.proxy) << c.url;
}

}  // namespace
}  // namespace vrk::k8s
