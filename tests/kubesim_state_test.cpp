// What kubesim keeps in its state directory: the kubeconfig files for token
// and certificate users, the request log, the claims' folders with the
// scenario's files, and what survives a restart on the same directory.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/kubesim_process.h"
#include "util/build_settings.h"

namespace vrk::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The claim lists one file of each form the simulator can lay: text, a bare size, a hidden name, a
// directory marked by its trailing slash, base64 and a symlink. The tests below repeat these
// names, modes and ids literally, so a change here needs the same change there. The ${...} marks
// stay as text in this string.
const char* const scenario = R"(
users:
  - name: auditor
    access: read-only
namespaces:
  - name: team-a
    labels: {"${PlatformLabelPrefix}/type": project}
claims:
  - namespace: team-a
    name: data
    files:
      - {path: top.txt, content: "top\n", mode: "0640", owner: 1234, group: 2345}
      - {path: nested/deeper/leaf.bin, size: 1000, mode: "0600"}
      - {path: .hidden, content: "dot\n"}
      - {path: empty-dir/, mode: "0700"}
      - {path: blob, base64: "AAEC/w=="}
      - {path: link-to-top, symlink: top.txt}
pods:
  - namespace: team-a
    name: worker
    labels: {image: "${VRKImageName}", group: "${ProjectApiGroup}"}
    spec:
      containers: [{name: main, image: "${VRKImageName}"}]
)";

// A path that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// lstat reports on a symlink itself and not on its target. The mask drops the file type and keeps
// the permission bits with setuid, setgid and sticky. For a missing path the zeroed struct yields
// mode 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Each test gets its own simulator, so the request log and the claim folders start fresh. The
// scenario file must be declared first: members are built in order of declaration, and the
// simulator's start takes the file; in reverse order, the file also outlives the process object.
class KubesimState : public ::testing::Test {
 protected:
  KubesimState() : scenario_(scenario), sim_(KubesimProcess::start(scenario_)) {}
  ScenarioFile scenario_;
  KubesimProcess sim_;
};

TEST_F(KubesimState, ScenarioFilesLandInTheClaimFolder) {
  fs::path data = sim_.volume("team-a", "data");
  EXPECT_EQ(readFile(data / "top.txt"), "top\n");
  EXPECT_EQ(modeOf(data / "top.txt"), 0640u);
  EXPECT_EQ(fs::file_size(data / "nested" / "deeper" / "leaf.bin"), 1000u);
  EXPECT_EQ(modeOf(data / "nested" / "deeper" / "leaf.bin"), 0600u);
  EXPECT_EQ(readFile(data / ".hidden"), "dot\n");
  EXPECT_TRUE(fs::is_directory(data / "empty-dir"));
  EXPECT_TRUE(fs::is_empty(data / "empty-dir"));
  EXPECT_EQ(modeOf(data / "empty-dir"), 0700u);
  // The length is given because the content begins with a NUL byte, at which a plain C string
  // would end.
  EXPECT_EQ(readFile(data / "blob"), std::string("\x00\x01\x02\xff", 4));
  EXPECT_TRUE(fs::is_symlink(data / "link-to-top"));
  // The link's own text is compared, so a target rewritten to an absolute path would fail even if
  // it led to the same file.
  EXPECT_EQ(fs::read_symlink(data / "link-to-top"), "top.txt");
  // Giving a file to another user takes root, so owner and group are compared only when the test
  // runs as root.
  if (geteuid() == 0) {
    struct stat info {};
    stat((data / "top.txt").c_str(), &info);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 2345u);
  }
}

TEST_F(KubesimState, PlaceholdersTakeTheBuildSettings) {
  json pod = sim_.request("GET", "/api/v1/namespaces/team-a/pods/worker").bodyJson();
  EXPECT_EQ(pod["spec"]["containers"][0]["image"], vrk::settings::VRKImageName);
  EXPECT_EQ(pod["metadata"]["labels"]["group"], vrk::settings::ProjectApiGroup);
  json space = sim_.request("GET", "/api/v1/namespaces/team-a").bodyJson();
  // The placeholder stands inside a label's key here, not only in values as with the image above.
  EXPECT_EQ(space["metadata"]["labels"][std::string(vrk::settings::PlatformLabelPrefix) + "/type"],
            "project");
}

TEST_F(KubesimState, BothKubeconfigsReachTheServerAsAdmin) {
  // The kubeconfig's file name becomes part of the namespace's name, so the second create does not
  // collide with the first.
  for (const fs::path& kubeconfig : {sim_.kubeconfig(), sim_.kubeconfigCert()}) {
    CommandResult result =
        sim_.kubectlWith(kubeconfig, {"create", "namespace", "made-by-" + kubeconfig.filename().string()});
    EXPECT_EQ(result.exitCode, 0) << kubeconfig << ": " << result.err;
  }
  // A set, because one kubectl command may send several requests. It is filled before the
  // auditor's command below, so it covers the two admin kubeconfigs alone.
  std::set<std::string> users;
  for (const json& entry : sim_.requests()) users.insert(entry["user"]);
  EXPECT_EQ(users, std::set<std::string>({"admin"}));

  CommandResult refused = sim_.kubectlWith(sim_.kubeconfigFor("auditor"), {"create", "namespace", "nope"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "Error from server (Forbidden): namespaces is forbidden: User \"auditor\" cannot create "
            "resource \"namespaces\" in API group \"\" at the cluster scope\n");
}

TEST_F(KubesimState, RequestLogRecordsEveryRequestWithoutSecrets) {
  sim_.request("GET", "/api/v1/namespaces/team-a/pods?labelSelector=app%3Ddb");
  sim_.request("DELETE", "/api/v1/namespaces/team-a/pods/nope");
  // With both trailing arguments empty the request is answered with 401, and its log entry carries
  // an empty user.
  sim_.request("GET", "/api/v1/namespaces", "", "");
  std::vector<json> log = sim_.requests();
  // An exact count also shows that the start itself left nothing in the log, and the assertion
  // guards the indexing below.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/v1/namespaces/team-a/pods");
  // The query is logged apart from the path and still percent-encoded, as it was sent.
  EXPECT_EQ(log[0]["query"], "labelSelector=app%3Ddb");
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[0]["user"], "admin");
  EXPECT_EQ(log[1]["method"], "DELETE");
  EXPECT_EQ(log[1]["status"], 404);
  EXPECT_EQ(log[2]["status"], 401);
  EXPECT_EQ(log[2]["user"], "");
  // The raw text of the log is searched instead of its parsed fields, so the token is found
  // wherever it might appear.
  EXPECT_EQ(readFile(sim_.requestLog()).find(sim_.token()), std::string::npos)
      << "the token leaked into the log";
}

TEST_F(KubesimState, ClaimFilesAndCredentialsSurviveARestart) {
  fs::path data = sim_.volume("team-a", "data");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the restart.
  std::ofstream(data / "written-by-a-pod.txt") << "kept\n";
  // Removing a file of the scenario is the probe: it would be back after the restart if the files
  // were laid again.
  fs::remove(data / "top.txt");
  std::string ca = readFile(sim_.caFile());
  std::string token = sim_.token();

  // The old process object is moved from here, which is why the CA and the token were copied out
  // before; from now on only the new object is used.
  KubesimProcess restarted = KubesimProcess::restart(std::move(sim_), scenario_);
  EXPECT_EQ(readFile(restarted.volume("team-a", "data") / "written-by-a-pod.txt"), "kept\n");
  EXPECT_FALSE(fs::exists(restarted.volume("team-a", "data") / "top.txt"))
      << "the scenario's files are not laid again over a claim that exists";
  EXPECT_EQ(readFile(restarted.caFile()), ca);
  EXPECT_EQ(restarted.token(), token);
  EXPECT_EQ(restarted.request("GET", "/api/v1/namespaces/team-a/persistentvolumeclaims/data").status, 200);
}

// libcurl takes any return value other than the number of bytes offered as a write error and ends
// the transfer. Without a callback it would print the body to standard output.
size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// Regression: with client certificates verified, the server refused every
// handshake that resumed an earlier TLS session, so a client's second
// connection failed whenever it offered the first one's session.
TEST_F(KubesimState, ResumedTlsSessionsAreAccepted) {
  for (bool withCertificate : {false, true}) {
    SCOPED_TRACE(withCertificate ? "client certificate" : "bearer token");
    // The handle is kept for all three connections because libcurl caches TLS sessions in it; a
    // new handle per connection would have no session to offer. Each kind of credential starts
    // with a new handle and so an empty cache.
    CURL* curl = curl_easy_init();
    std::string url = sim_.server() + "/api/v1/namespaces";
    std::string authorization = "Authorization: Bearer " + sim_.token();
    curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl copies string options, so the temporary path may go away after the call.
    curl_easy_setopt(curl, CURLOPT_CAINFO, sim_.caFile().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    if (withCertificate) {
      curl_easy_setopt(curl, CURLOPT_SSLCERT, (sim_.stateDir() / "pki" / "client.crt").c_str());
      curl_easy_setopt(curl, CURLOPT_SSLKEY, (sim_.stateDir() / "pki" / "client.key").c_str());
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    // The first connection can only make a full handshake; the second and third are the ones that
    // can resume a session.
    for (int connection = 0; connection < 3; ++connection) {
      curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);  // a new connection that offers the cached session
      CURLcode code = curl_easy_perform(curl);
      // Zero stays in place when no response arrives, so the status check fails as well.
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      EXPECT_EQ(code, CURLE_OK) << "connection " << connection << ": " << curl_easy_strerror(code);
      EXPECT_EQ(status, 200) << "connection " << connection;
    }
    // libcurl keeps only a pointer to the header list, so it is freed after the last transfer. The
    // certificate pass builds the list too, without sending it.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
}

// The message is the whole text expected from the process, final newline included; the label only
// names the case in a failure.
struct BrokenScenario {
  const char* what;
  const char* yaml;
  const char* message;
};

TEST(KubesimScenario, BrokenScenariosStopTheStartWithAMessage) {
  const BrokenScenario cases[] = {
      {"a claim in a missing namespace", "claims: [{namespace: nope, name: data}]",
       "kubesim: scenario: claim \"data\": namespaces \"nope\" not found\n"},
      {"a file outside its claim",
       "namespaces: [{name: a}]\nclaims: [{namespace: a, name: data, files: [{path: ../escape, content: "
       "x}]}]",
       "kubesim: scenario: claim \"data\": volume file path must stay inside the claim: ../escape\n"},
      {"a file written through a symlink to elsewhere",
       "namespaces: [{name: a}]\nclaims: [{namespace: a, name: data, files: [{path: out, symlink: /tmp}, "
       "{path: out/escape, content: x}]}]",
       "kubesim: scenario: claim \"data\": volume file path must stay inside the claim: out/escape\n"},
      {"an unknown access", "users: [{name: x, access: superuser}]",
       "kubesim: scenario: user access must be \"full\", \"read-only\" or \"rbac\", not \"superuser\"\n"},
      {"a pod without containers", "namespaces: [{name: a}]\npods: [{namespace: a, name: p}]",
       "kubesim: scenario: pod \"p\": Pod \"p\" is invalid: spec.containers: Required value\n"},
  };
  for (const BrokenScenario& c : cases) {
    ScenarioFile file(c.yaml);
    // The start has to throw with the exit status and the output in its text. Comparing all of it
    // also rules out further output beside the message.
    try {
      KubesimProcess::start(file);
      ADD_FAILURE() << c.what << ": kubesim started";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), std::string("kubesim exited with 1: ") + c.message) << c.what;
    }
  }
}

}  // namespace
}  // namespace vrk::test
