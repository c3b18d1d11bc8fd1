// Faults injected into kubesim's API: which requests they hit (method, glob or
// prefix, the Nth match and how many after it), what the client receives (a
// Status, or a body that is not JSON), delays, and the admin endpoint.
#include <gtest/gtest.h>

#include "support/kubesim_process.h"

namespace vrk::test {
namespace {

using nlohmann::json;

// The first fault has times 0, so it does not run out and keeps hitting secrets of team-a. The
// second goes to the runtime and names a pod that the scenario does not create, so it leaves the
// transfer pod alone. Tests that expect normal answers use the path of that pod, which neither
// fault covers.
const char* const scenario = R"(
settings:
  terminationDelayMs: 50
namespaces:
  - name: team-a
claims:
  - namespace: team-a
    name: data
pods:
  - namespace: team-a
    name: transfer
    spec:
      containers: [{name: main, image: "busybox:latest"}]
faults:
  - method: GET
    path: /api/v1/namespaces/team-a/secrets/*
    times: 0
    status: 403
    reason: Forbidden
    message: "secrets are off limits"
  - kind: podPending
    pod: never-starts
)";

const std::string transfer = "/api/v1/namespaces/team-a/pods/transfer";

class KubesimFaults : public ::testing::Test {
 protected:
  // Each test starts its own simulator, because a fault's count of seen requests lives in the
  // process and would otherwise carry over.
  KubesimFaults() : scenario_(scenario), sim_(KubesimProcess::start(scenario_)) {}

  // The status codes of count GETs of path.
  std::vector<long> statuses(const std::string& path, int count, const std::string& method = "GET") const {
    std::vector<long> codes;
    // The requests go out one after another, so the position in the result is the number of the
    // request: codes[1] belongs to the second.
    for (int i = 0; i < count; ++i) codes.push_back(sim_.request(method, path).status);
    return codes;
  }

  ScenarioFile scenario_;
  KubesimProcess sim_;
};

struct WindowCase {
  const char* what;
  // The body to inject; keys left out take the defaults that the cases show.
  json fault;
  std::vector<long> codes;  // of five GETs of the transfer pod
};

TEST_F(KubesimFaults, FaultsHitTheNthMatchingRequestsOnly) {
  // nth is the first match to fail and times is how many fail from there, both 1 if left out. With
  // nth 3 and times 2, requests 3 and 4 fail and the fifth succeeds; with nth 4 and times 0 the
  // window has no end, so 4 and 5 fail. A fault without a method matches these GETs too.
  const WindowCase cases[] = {
      {"the second request", {{"path", transfer}, {"nth", 2}, {"status", 500}}, {200, 500, 200, 200, 200}},
      {"two in a row from the third",
       {{"path", transfer}, {"nth", 3}, {"times", 2}, {"status", 503}},
       {200, 200, 503, 503, 200}},
      {"every request from the fourth",
       {{"path", transfer}, {"nth", 4}, {"times", 0}, {"status", 500}},
       {200, 200, 200, 500, 500}},
      {"another method",
       {{"method", "DELETE"}, {"path", transfer}, {"status", 500}},
       {200, 200, 200, 200, 200}},
      {"a glob",
       {{"method", "GET"}, {"path", "/api/v1/namespaces/*/pods/trans*"}, {"status", 500}},
       {500, 200, 200, 200, 200}},
      {"a glob that does not match",
       {{"path", "/api/v1/namespaces/*/persistentvolumeclaims/*"}, {"status", 500}},
       {200, 200, 200, 200, 200}},
      {"a prefix",
       {{"pathPrefix", "/api/v1/namespaces/team-a/"}, {"status", 500}},
       {500, 200, 200, 200, 200}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's fault. The one with times 0 would otherwise keep failing requests
    // in the cases after it.
    sim_.request("DELETE", "/admin/faults");
    sim_.injectFault(c.fault);
    EXPECT_EQ(statuses(transfer, 5), c.codes);
  }
}

TEST_F(KubesimFaults, AnInjectedFailureIsAStatusBody) {
  // The window defaults to one request, so the GET below uses this fault up and the kubectl step
  // needs a new one.
  sim_.injectFault({{"path", transfer}, {"status", 500}, {"message", "etcdserver: request timed out"}});
  HttpResult answer = sim_.request("GET", transfer);
  ASSERT_EQ(answer.status, 500);
  EXPECT_EQ(answer.contentType, "application/json");
  json status = answer.bodyJson();
  EXPECT_EQ(status["kind"], "Status");
  EXPECT_EQ(status["status"], "Failure");
  EXPECT_EQ(status["reason"], "InternalError");
  EXPECT_EQ(status["message"], "etcdserver: request timed out");
  EXPECT_EQ(status["code"], 500);

  // With no reason or message given, the status code 500 leads to InternalError and the message
  // becomes "injected fault", as the text kubectl prints shows.
  sim_.injectFault({{"path", transfer}, {"status", 500}});
  CommandResult result = sim_.kubectl({"get", "pod", "transfer", "-n", "team-a"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Error from server (InternalError): injected fault\n");
}

TEST_F(KubesimFaults, ABodyThatIsNotJsonReachesTheClientAsIs) {
  sim_.injectFault({{"path", transfer}, {"status", 502}, {"body", "<html>bad gateway</html>"}});
  HttpResult answer = sim_.request("GET", transfer);
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "<html>bad gateway</html>");
  // The content type is plain text although the body is HTML: it is not guessed from the body.
  EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");

  sim_.injectFault({{"path", transfer}, {"status", 502}, {"body", "<html>bad gateway</html>"}});
  CommandResult result = sim_.kubectl({"get", "pod", "transfer", "-n", "team-a"});
  EXPECT_EQ(result.exitCode, 1);
  // kubectl finds no Status to decode in the body, so it makes up its own message and quotes the
  // raw text inside it.
  EXPECT_EQ(result.err,
            "Error from server (InternalError): an error on the server (\"<html>bad gateway</html>\") has "
            "prevented the request from succeeding (get pods transfer)\n");
}

TEST_F(KubesimFaults, ADelayedRequestIsStillAnswered) {
  // With a delay and no status the request is held up and then handled as usual, so the real pod
  // comes back.
  sim_.injectFault({{"path", transfer}, {"delayMs", 200}});
  HttpResult answer = sim_.request("GET", transfer);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.bodyJson()["metadata"]["name"], "transfer");
  // Given both, the fault holds the request up and then answers with the status in place of the
  // pod.
  sim_.injectFault({{"path", transfer}, {"delayMs", 100}, {"status", 504}});
  EXPECT_EQ(sim_.request("GET", transfer).status, 504);
}

TEST_F(KubesimFaults, ScenarioFaultsApplyFromTheStart) {
  // The scenario defines no secret of this name. Forbidden instead of not found shows that the
  // fault answers before the object is looked up.
  CommandResult result = sim_.kubectl({"get", "secret", "any", "-n", "team-a"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Error from server (Forbidden): secrets are off limits\n");
  EXPECT_EQ(sim_.request("GET", transfer).status, 200);
}

TEST_F(KubesimFaults, AdminEndpointListsClearsAndRefuses) {
  sim_.injectFault({{"method", "GET"}, {"path", transfer}, {"nth", 2}, {"status", 500}});
  // Counted as the first match but answered normally, since the fault waits for the second. That
  // is why seen is 1 below.
  sim_.request("GET", transfer);
  json listed = sim_.request("GET", "/admin/faults").bodyJson()["faults"];
  ASSERT_EQ(listed.size(), 2u);  // the scenario's and this one
  // Faults are listed in the order they were added, so the scenario's comes first. Its podPending
  // fault is not in this list, because the runtime keeps it.
  EXPECT_EQ(listed[1]["path"], transfer);
  EXPECT_EQ(listed[1]["seen"], 1);

  EXPECT_EQ(sim_.request("DELETE", "/admin/faults").status, 200);
  EXPECT_EQ(sim_.request("GET", "/admin/faults").bodyJson()["faults"], json::array());
  // Without the clearing, the first of these two GETs would have been the second match and would
  // have answered 500.
  EXPECT_EQ(statuses(transfer, 2), std::vector<long>({200, 200}));

  struct Refused {
    const char* what;
    std::string body;
  };
  // A fault with a kind is handed to the runtime, which can refuse it itself, as in the last case.
  // One without a kind needs a path, and a status or a delay that makes sense. Either refusal
  // reaches the client as a 400.
  const Refused refused[] = {
      {"not JSON", "nonsense"},
      {"neither a status nor a delay", R"({"path":"/x"})"},
      {"a status that is no HTTP code", R"({"path":"/x","status":42})"},
      {"a negative window", R"({"path":"/x","status":500,"times":-1})"},
      {"neither an API nor a runtime fault", R"({"pod":"x"})"},
      {"a runtime fault the runtime refuses", R"({"kind":"containerExit","pod":"x"})"},
  };
  for (const Refused& r : refused)
    EXPECT_EQ(sim_.request("POST", "/admin/faults", r.body).status, 400) << r.what;
  EXPECT_EQ(sim_.request("POST", "/admin/faults", R"({"kind":"podPending","pod":"x"})").status, 201)
      << "runtime faults go to the runtime";
}

}  // namespace
}  // namespace vrk::test
