// The one-shot operations of Client against a simulated cluster: existence
// tests, deletions, listings, scaling and the platform's selections.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

#include "support/env_guard.h"
#include "support/kubesim_process.h"
#include "support/outcome.h"
#include "support/sim_client.h"
#include "util/build_settings.h"

namespace vrk::k8s {
namespace {

using test::KubesimProcess;
using test::RequestMark;
using Requests = std::vector<std::string>;

// Drives one simulated cluster from two sides: client() runs the operation under test, while sim()
// answers plain requests made around the client and plants the answers a test wants to see. A test
// usually plants a fault, calls the client, then compares the result and the requests seen since a
// RequestMark. sim() is used from static members, so it belongs to no single test object; tests
// that delete or scale keep to objects or namespaces of their own.
class ResourceOperationsTest : public test::SimClientSuite {
 protected:
  // The names of a namespace's objects as the server lists them.
  static std::vector<std::string> listedNames(const std::string& path) {
    // The listing is fetched without Client, so the expected names and their order don't depend on
    // the code under test. The path has to be that of a collection: the parsed list is const, and
    // reading "items" from a const object requires the key to be there.
    std::vector<std::string> names;
    const auto list = sim().request("GET", path).bodyJson();
    for (const auto& item : list["items"]) names.push_back(item["metadata"]["name"]);
    return names;
  }

  static void failNext(const std::string& method, const std::string& path, int status,
                       const std::string& message) {
    // No "body" is given, so the answer is a Status carrying this message. The fault answers one
    // request with this exact method and path, then the server answers for itself again. Call it
    // right before the operation meant to meet it, or another request uses it up.
    sim().injectFault({{"method", method}, {"path", path}, {"status", status}, {"message", message}});
  }
};

std::string errorText(const Result<bool>& result) {
  // A Result converts to true when it holds a value, even the value false, so "" means that the
  // call succeeded and error() is read only after a failure.
  return result ? "" : result.error().message();
}

TEST_F(ResourceOperationsTest, ExistenceTestsAskOnceAndTakeA404AsAbsence) {
  using Test = Result<bool> (*)(const Client&, const std::string& name);
  // One row for each kind of object, all run through the same three steps: present, missing,
  // refused.
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing; what
    // they need comes in as the client and the name.
    Test exists;
    std::string pathOf;  // the object's path without its name
  };
  // A namespace has no namespace around it, so the last row turns the name "present" into
  // "exists", the namespace the other rows look in. "missing" is passed on unchanged.
  const Case cases[] = {
      {"pod", [](const Client& c, const std::string& n) { return c.PodExists("exists", n); },
       "/api/v1/namespaces/exists/pods/"},
      {"claim", [](const Client& c, const std::string& n) { return c.PVCExists("exists", n); },
       "/api/v1/namespaces/exists/persistentvolumeclaims/"},
      {"deployment", [](const Client& c, const std::string& n) { return c.DeploymentExists("exists", n); },
       "/apis/apps/v1/namespaces/exists/deployments/"},
      {"secret", [](const Client& c, const std::string& n) { return c.SecretExists("exists", n); },
       "/api/v1/namespaces/exists/secrets/"},
      {"cron job", [](const Client& c, const std::string& n) { return c.CronJobExists("exists", n); },
       "/apis/batch/v1beta1/namespaces/exists/cronjobs/"},
      {"namespace",
       [](const Client& c, const std::string& n) { return c.NamespaceExists(n == "present" ? "exists" : n); },
       "/api/v1/namespaces/"},
  };
  for (const auto& c : cases) {
    // The pod row gives /api/v1/namespaces/exists/pods/present, the namespace row
    // /api/v1/namespaces/exists. The std::string makes this a comparison of text; two const char
    // pointers would be compared by address.
    const std::string presentPath = c.pathOf + (std::string(c.what) == "namespace" ? "exists" : "present");

    // Set before the call, so that since() returns just the requests of that call. Comparing the
    // whole list also proves that nothing else was asked.
    RequestMark mark(sim());
    auto present = c.exists(client(), "present");
    EXPECT_EQ(present, true) << c.what << ": " << errorText(present);
    EXPECT_EQ(mark.since(), Requests{"GET " + presentPath}) << c.what;

    // Compared with false instead of tested with !, because a Result has three outcomes: true,
    // false and an error. Negating it would only tell whether the call failed.
    auto missing = c.exists(client(), "missing");
    EXPECT_EQ(missing, false) << c.what << ": " << errorText(missing);

    // Credentials without read rights: false together with the server's
    // own message, unchanged.
    const std::string refusal = std::string(c.what) + " \"present\" is forbidden: User \"ci\" cannot get it";
    // The fault sits on the object that exists, so the failure below can come only from the 403
    // and not from absence.
    failNext("GET", presentPath, 403, refusal);
    auto forbidden = c.exists(client(), "present");
    // This checks that the Result holds an error, not that its value is false. It has to be an
    // ASSERT, since the next lines read error().
    ASSERT_FALSE(forbidden) << c.what;
    EXPECT_EQ(forbidden.error().message(), refusal);
    EXPECT_TRUE(forbidden.error().isApiStatus(403));
  }
}

TEST_F(ResourceOperationsTest, OnlyA404StatusCountsAsAbsence) {
  // The pod asked for exists throughout, so each outcome is decided by the planted answer alone.
  struct Case {
    int status;
    std::optional<std::string> body;  // a raw body instead of a Status
    bool absent;
  };
  const Case cases[] = {
      // A proxy's page or a wrong path prefix says nothing about the pod.
      {404, std::nullopt, true},  {404, "404 page not found", false}, {401, std::nullopt, false},
      {409, std::nullopt, false}, {500, std::nullopt, false},         {503, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Built by hand instead of with failNext, because a row may replace the Status by a raw body.
    nlohmann::json fault = {
        {"method", "GET"}, {"path", "/api/v1/namespaces/exists/pods/present"}, {"status", c.status}};
    if (c.body) fault["body"] = *c.body;
    sim().injectFault(fault);
    auto exists = client().PodExists("exists", "present");
    if (c.absent) {
      EXPECT_EQ(exists, false) << c.status << " " << errorText(exists);
    } else {
      ASSERT_FALSE(exists) << c.status;
      EXPECT_EQ(exists.error().code(), c.status) << exists.error().message();
      // code() is the HTTP status in either case; the kind tells who spoke. The 404 with the body
      // "404 page not found" has code 404 and kind httpStatus, while a 401 with a Status has code
      // 401 and kind apiStatus.
      EXPECT_EQ(exists.error().kind(), c.body ? Error::Kind::httpStatus : Error::Kind::apiStatus);
    }
  }
}

// Every operation that takes a 404 Status for absence takes a 404 without a
// Status for an error that names the HTTP status and the start of the body.
TEST_F(ResourceOperationsTest, AbsenceNeedsAStatusEverywhere) {
  using Outcome = std::function<std::string(const Client&)>;
  // "absent" when the operation took the answer for absence.
  const auto absentIfFalse = [](const Result<bool>& result) -> std::string {
    // Folds the three outcomes into one string, so that existence tests, deletions and waits fit
    // the same table. The error is looked at first because *result is valid only on success.
    if (!result) return result.error().message();
    return *result ? "present" : "absent";
  };
  const auto absentIfOk = [](const Status& status) -> std::string {
    // Deletions and waits carry no value: success itself means that the object is gone.
    return status ? "absent" : status.error().message();
  };
  // The method and path name the request that the operation sends and the fault must match;
  // outcome runs the operation and puts its result into words.
  struct Case {
    const char* method;
    std::string path;
    Outcome outcome;
  };
  // Kept without an object name because the wait by app label reads the whole collection; the rows
  // for a single pod append "/present".
  const std::string pods = "/api/v1/namespaces/exists/pods";
  const std::string claims = "/api/v1/namespaces/exists/persistentvolumeclaims/present";
  const std::string deployments = "/apis/apps/v1/namespaces/exists/deployments/present";
  // The lambdas hold the two helpers by reference, so the table must not outlive them. The waits
  // get 1 as their number of tries, so a single planted answer settles each of them.
  const Case cases[] = {
      {"GET", pods + "/present",
       [&](const Client& c) { return absentIfFalse(c.PodExists("exists", "present")); }},
      {"GET", claims, [&](const Client& c) { return absentIfFalse(c.PVCExists("exists", "present")); }},
      {"GET", deployments,
       [&](const Client& c) { return absentIfFalse(c.DeploymentExists("exists", "present")); }},
      {"GET", "/api/v1/namespaces/exists/secrets/present",
       [&](const Client& c) { return absentIfFalse(c.SecretExists("exists", "present")); }},
      {"GET", "/apis/batch/v1beta1/namespaces/exists/cronjobs/present",
       [&](const Client& c) { return absentIfFalse(c.CronJobExists("exists", "present")); }},
      {"GET", "/api/v1/namespaces/exists",
       [&](const Client& c) { return absentIfFalse(c.NamespaceExists("exists")); }},
      {"GET", "/api/v1/namespaces/project-ns",
       [&](const Client& c) { return absentIfFalse(c.CheckNamespaceIsProject("project-ns")); }},
      {"DELETE", pods + "/present",
       [&](const Client& c) { return absentIfOk(c.DeletePodIfExists("exists", "present")); }},
      {"DELETE", claims,
       [&](const Client& c) { return absentIfOk(c.DeletePvcIfExists("exists", "present")); }},
      {"DELETE", deployments,
       [&](const Client& c) { return absentIfOk(c.DeleteDeployment("exists", "present")); }},
      {"GET", claims,
       [&](const Client& c) { return absentIfOk(c.WaitPVCNotExists("exists", "present", 1, 0)); }},
      {"GET", deployments,
       [&](const Client& c) { return absentIfOk(c.WaitDeploymentNotExists("exists", "present", 1, 0)); }},
      {"GET", "/api/v1/namespaces/exists",
       [&](const Client& c) { return absentIfOk(c.WaitNamespaceIsAbsent("exists", 1, 0)); }},
      {"GET", pods,
       [&](const Client& c) { return absentIfOk(c.WaitTerminatedPodByAppLabel("exists", "present", 1, 0)); }},
  };
  for (const auto& c : cases) {
    // Each row runs twice against the same request, first with a 404 that carries a Status, then
    // with a bare page. Each call uses up the fault planted just before it, so the two answers
    // can't mix.
    failNext(c.method, c.path, 404, "gone");
    EXPECT_EQ(c.outcome(client()), "absent") << c.method << " " << c.path;

    sim().injectFault(
        {{"method", c.method}, {"path", c.path}, {"status", 404}, {"body", "404 page not found"}});
    const std::string error = c.outcome(client());
    EXPECT_NE(error.find("HTTP status 404"), std::string::npos) << c.method << " " << c.path << ": " << error;
    // The escaped quotes belong to the text searched for: the body has to appear quoted in the
    // message, not merely somewhere in it.
    EXPECT_NE(error.find("\"404 page not found\""), std::string::npos) << error;
  }
  // The injected answers stood in for the deletions: everything is still there.
  EXPECT_EQ(client().PodExists("exists", "present"), true);
  EXPECT_EQ(client().PVCExists("exists", "present"), true);
  EXPECT_EQ(client().DeploymentExists("exists", "present"), true);
}

TEST_F(ResourceOperationsTest, DeletionsSucceedOnAbsentObjectsAndReturnOtherErrors) {
  RequestMark mark(sim());
  EXPECT_TRUE(client().DeletePodIfExists("exists", "missing"));
  EXPECT_TRUE(client().DeletePvcIfExists("exists", "missing"));
  EXPECT_TRUE(client().DeleteDeployment("exists", "missing"));
  // One DELETE for each call and no GET before it: absence is learned from the answer to the
  // deletion, which leaves no gap between a check and the deletion.
  EXPECT_EQ(mark.since(), (Requests{"DELETE /api/v1/namespaces/exists/pods/missing",
                                    "DELETE /api/v1/namespaces/exists/persistentvolumeclaims/missing",
                                    "DELETE /apis/apps/v1/namespaces/exists/deployments/missing"}));

  // Aimed at a claim that exists, so that success on absence can't hide the refusal. The fault
  // matches DELETE only, which leaves the GET of the last check to the server.
  failNext("DELETE", "/api/v1/namespaces/exists/persistentvolumeclaims/present", 403, "no deletes for you");
  auto refused = client().DeletePvcIfExists("exists", "present");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no deletes for you");
  EXPECT_EQ(client().PVCExists("exists", "present"), true);
}

// The pod declares a 30 s grace period; the tool's deletion overrides it
// with 0, so the pod is gone at once instead of lingering as Terminating.
TEST_F(ResourceOperationsTest, PodDeletionIsImmediate) {
  // Without this check the test could pass on a pod that was never there, since deleting an absent
  // pod succeeds too. The test uses the pod up, so no other test may rely on it.
  ASSERT_EQ(client().PodExists("exists", "doomed"), true);
  ASSERT_TRUE(client().DeletePodIfExists("exists", "doomed"));
  // Asked straight after the deletion with no wait between, so a pod still shutting down would be
  // found here.
  EXPECT_EQ(client().PodExists("exists", "doomed"), false);
}

TEST_F(ResourceOperationsTest, ListingsReturnEveryObjectInTheServersOrder) {
  auto claims = client().listPvc("claims");
  ASSERT_TRUE(claims) << claims.error().message();
  std::vector<std::string> names;
  for (const auto& claim : *claims) names.push_back(claim.metadata.name);
  EXPECT_EQ(names, listedNames("/api/v1/namespaces/claims/persistentvolumeclaims"));
  // Keeps the comparison above from passing on two empty lists. The number follows the objects set
  // up in "claims", as does the 3 in the test of the apps' claims.
  EXPECT_EQ(names.size(), 4u);

  auto pods = client().ListPods("waits");
  ASSERT_TRUE(pods) << pods.error().message();
  names.clear();
  for (const auto& pod : *pods) names.push_back(pod.metadata.name);
  EXPECT_EQ(names, listedNames("/api/v1/namespaces/waits/pods"));

  // A namespace without deployments gives an empty list and no error.
  auto deployments = client().ListDeployments("no-claims");
  ASSERT_TRUE(deployments) << deployments.error().message();
  EXPECT_TRUE(deployments->empty());

  RequestMark mark(sim());
  failNext("GET", "/api/v1/namespaces/waits/pods", 500, "etcd is down");
  auto failed = client().ListPods("waits");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "etcd is down");
  // A single GET after a 500 shows that a failed listing is not tried again.
  EXPECT_EQ(mark.since(), Requests{"GET /api/v1/namespaces/waits/pods"});
}

TEST_F(ResourceOperationsTest, AppsClaimsLeaveOutOnlyTheClaimNamedExactlyMinio) {
  auto claims = client().ListAppsPVC("claims");
  ASSERT_TRUE(claims) << claims.error().message();
  std::vector<std::string> names;
  for (const auto& claim : *claims) names.push_back(claim.metadata.name);
  // The expectation is the server's own list less one name, so the order is checked as well.
  // std::erase removes equal strings only: four claims less "minio" leave three.
  auto expected = listedNames("/api/v1/namespaces/claims/persistentvolumeclaims");
  std::erase(expected, "minio");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.size(), 3u);  // minio-data stays

  auto none = client().ListAppsPVC("no-claims");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  failNext("GET", "/api/v1/namespaces/claims/persistentvolumeclaims", 403, "claims are secret");
  auto refused = client().ListAppsPVC("claims");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "claims are secret");
}

TEST_F(ResourceOperationsTest, ApplicationDeploymentsAreDeletedAndAwaitedOneByOne) {
  // Read before the deletions, because afterwards the server no longer lists these names. The
  // filter keeps the server's order, which the deletions must follow, and leaves the two names
  // that expected[0] and expected[1] below rely on.
  auto expected = listedNames("/apis/apps/v1/namespaces/apps/deployments");
  std::erase_if(expected, [](const std::string& name) { return name != "app-1" && name != "app-2"; });

  RequestMark mark(sim());
  auto deleted = client().DeleteAppV2DeploymentsIfExists("apps", 30, 1);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(*deleted, expected);

  // Each deletion is followed by its wait before the next one starts; the
  // server removes a deployment at once, so each wait needs one probe.
  const std::string path = "/apis/apps/v1/namespaces/apps/deployments";
  EXPECT_EQ(mark.since(),
            (Requests{"GET " + path, "DELETE " + path + "/" + expected[0], "GET " + path + "/" + expected[0],
                      "DELETE " + path + "/" + expected[1], "GET " + path + "/" + expected[1]}));
  EXPECT_EQ(client().DeploymentExists("apps", "gateway"), true) << "only its pod template says app";
  EXPECT_EQ(client().DeploymentExists("apps", "database"), true);

  // With nothing to delete, the one listing is the only request and the result is an empty list,
  // whether the namespace holds other deployments or none.
  for (const char* ns : {"no-apps", "no-claims"}) {
    RequestMark quiet(sim());
    auto nothing = client().DeleteAppV2DeploymentsIfExists(ns, 3, 0);
    ASSERT_TRUE(nothing) << nothing.error().message();
    EXPECT_TRUE(nothing->empty()) << ns;
    EXPECT_EQ(quiet.since(), Requests{"GET /apis/apps/v1/namespaces/" + std::string(ns) + "/deployments"});
  }
}

// The second of three deployments never goes away (its GET keeps answering
// as if it existed): the first two are deleted, the third is not touched.
TEST_F(ResourceOperationsTest, AWaitRunningOutStopsTheDeletions) {
  // The fault replaces two answers to GET, and the call below allows two tries for each wait. The
  // wait for "second" therefore spends exactly both. The DELETE has another method and reaches the
  // server as usual.
  sim().injectFault(
      {{"method", "GET"},
       {"path", "/apis/apps/v1/namespaces/stuck-apps/deployments/second"},
       {"times", 2},
       {"status", 200},
       {"contentType", "application/json"},
       {"body", R"({"kind": "Deployment", "apiVersion": "apps/v1", "metadata": {"name": "second"}})"}});
  RequestMark mark(sim());
  auto deleted = client().DeleteAppV2DeploymentsIfExists("stuck-apps", 2, 0);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "Deployment second still exists after all retries");

  Requests deletions;
  // Only the deletions are kept, as the point is which deployments were touched, not how often
  // each was probed.
  for (const auto& line : mark.since()) {
    if (line.starts_with("DELETE")) deletions.push_back(line);
  }
  EXPECT_EQ(deletions, (Requests{"DELETE /apis/apps/v1/namespaces/stuck-apps/deployments/first",
                                 "DELETE /apis/apps/v1/namespaces/stuck-apps/deployments/second"}));
  EXPECT_EQ(client().DeploymentExists("stuck-apps", "first"), false);
  // The server did delete "second"; only the answers about it were planted. This GET also shows
  // that both were used up, since one left over would report the deployment as present.
  EXPECT_EQ(client().DeploymentExists("stuck-apps", "second"), false);
  EXPECT_EQ(client().DeploymentExists("stuck-apps", "third"), true);
}

TEST_F(ResourceOperationsTest, ScalingGoesThroughTheScaleSubresource) {
  const std::string scalePath = "/apis/apps/v1/namespaces/scaling/deployments/web/scale";
  // A change to the deployment between the client's GET and PUT could turn the PUT into a
  // conflict, which the client hands back as an error. Settling comes before the mark, so that
  // requests made for it stay out of the list compared below.
  ASSERT_TRUE(test::settled(sim(), "scaling", "web"));
  RequestMark mark(sim());
  auto scaled = client().ScaleDeployment("scaling", "web", 0);
  ASSERT_TRUE(scaled) << scaled.error().message();
  EXPECT_EQ(mark.since(), (Requests{"GET " + scalePath, "PUT " + scalePath}));
  auto deployment = sim().request("GET", "/apis/apps/v1/namespaces/scaling/deployments/web").bodyJson();
  // A replicas field left out counts as 0 here. The check after scaling up falls back to -1
  // instead, so that a missing field can't pass for 3.
  EXPECT_EQ(deployment["spec"].value("replicas", 0), 0);

  ASSERT_TRUE(test::settled(sim(), "scaling", "web"));
  auto up = client().ScaleDeployment("scaling", "web", 3);
  ASSERT_TRUE(up) << up.error().message();
  deployment = sim().request("GET", "/apis/apps/v1/namespaces/scaling/deployments/web").bodyJson();
  EXPECT_EQ(deployment["spec"].value("replicas", -1), 3);
  ASSERT_TRUE(test::settled(sim(), "scaling", "web"));
  auto down = client().ScaleDeployment("scaling", "web", 0);
  ASSERT_TRUE(down) << down.error().message();

  // Here a 404 is an error, unlike in the existence tests and deletions: there is nothing to
  // scale, so the server's message is returned.
  auto missing = client().ScaleDeployment("scaling", "missing", 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isApiStatus(404));
  EXPECT_EQ(missing.error().message(), "deployments.apps \"missing\" not found");

  // Only the PUT is answered by the fault; the GET before it still reads the real scale, so the
  // client meets the conflict halfway through its two requests.
  failNext(
      "PUT", scalePath, 409,
      "Operation cannot be fulfilled on deployments.apps \"web\": the object has been modified; please apply "
      "your changes to the latest version and try again");
  ASSERT_TRUE(test::settled(sim(), "scaling", "web"));
  RequestMark conflict(sim());
  auto refused = client().ScaleDeployment("scaling", "web", 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().isApiStatus(409));
  EXPECT_EQ(conflict.since(), (Requests{"GET " + scalePath, "PUT " + scalePath}))
      << "a conflict is not retried";
}

TEST_F(ResourceOperationsTest, ProjectNamespacesGoByTheirTypeLabelExactly) {
  struct Case {
    const char* ns;
    bool project;
  };
  // A namespace that doesn't exist counts as no project and gives false, not an error. Only the
  // row whose label matches in upper and lower case as well gives true.
  for (const auto& [ns, project] : {Case{"project-ns", true}, Case{"capitalised-ns", false},
                                    Case{"unlabelled-ns", false}, Case{"no-such-ns", false}}) {
    auto is = client().CheckNamespaceIsProject(ns);
    EXPECT_EQ(is, project) << ns << ": " << errorText(is);
  }
  // Planted on the namespace that is a project: a refusal has to come back as an error and must
  // not turn into "not a project".
  failNext("GET", "/api/v1/namespaces/project-ns", 403, "namespaces are secret");
  auto refused = client().CheckNamespaceIsProject("project-ns");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "namespaces are secret");
}

// A namespace or name typed by the operator can only ever name one object:
// one that would climb out of its path segment is refused before any request.
TEST_F(ResourceOperationsTest, NamesThatWouldChangeThePathAreRefused) {
  RequestMark mark(sim());
  // Put into the path as it is, the name would give
  // /api/v1/namespaces/exists/pods/../../../namespaces. The three ".." take away pods, exists and
  // namespaces, which leaves /api/v1/namespaces, the list of all namespaces.
  auto climbing = client().PodExists("exists", "../../../namespaces");
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error().message(),
            R"(invalid resource name "../../../namespaces": [may not contain '/'])");
  // The namespace is checked like the name. ".." has no slash and is refused all the same;
  // "exists/pods/present" in the next call would put further segments into the path.
  EXPECT_FALSE(client().DeletePodIfExists("..", "present"));
  EXPECT_FALSE(client().ListPods("exists/pods/present"));
  EXPECT_TRUE(mark.since().empty());
}

// An empty namespace (a script's unset variable) would make a call meant
// for one namespace reach every namespace, or a pod of that name anywhere:
// every namespaced operation refuses it before any request.
TEST_F(ResourceOperationsTest, AnEmptyNamespaceIsRefusedBeforeAnyRequest) {
  using Call = std::function<std::string(const Client&)>;
  // resource is the plural that the refusal must name; call returns the outcome as text, so that
  // results of different types can share one table.
  struct Case {
    const char* resource;
    Call call;
  };
  const Case cases[] = {
      {"pods", [&](const Client& c) { return test::outcome(c.PodExists("", "present")); }},
      {"persistentvolumeclaims", [&](const Client& c) { return test::outcome(c.PVCExists("", "present")); }},
      {"deployments", [&](const Client& c) { return test::outcome(c.DeploymentExists("", "present")); }},
      {"secrets", [&](const Client& c) { return test::outcome(c.SecretExists("", "present")); }},
      {"cronjobs", [&](const Client& c) { return test::outcome(c.CronJobExists("", "present")); }},
      {"pods", [&](const Client& c) { return test::outcome(c.DeletePodIfExists("", "present")); }},
      {"persistentvolumeclaims",
       [&](const Client& c) { return test::outcome(c.DeletePvcIfExists("", "present")); }},
      {"deployments", [&](const Client& c) { return test::outcome(c.DeleteDeployment("", "present")); }},
      {"pods", [&](const Client& c) { return test::outcome(c.ListPods("")); }},
      {"persistentvolumeclaims", [&](const Client& c) { return test::outcome(c.listPvc("")); }},
      {"persistentvolumeclaims", [&](const Client& c) { return test::outcome(c.ListAppsPVC("")); }},
      {"deployments", [&](const Client& c) { return test::outcome(c.ListDeployments("")); }},
      {"deployments",
       [&](const Client& c) { return test::outcome(c.DeleteAppV2DeploymentsIfExists("", 3, 0)); }},
      {"deployments", [&](const Client& c) { return test::outcome(c.ScaleDeployment("", "present", 0)); }},
      {"pods",
       [&](const Client& c) { return test::outcome(c.WaitPodStartedOrTerminated("", "present", 3, 0)); }},
      {"pods",
       [&](const Client& c) { return test::outcome(c.WaitPodFinishedAndReturnState("", "present", 3, 0)); }},
      {"pods",
       [&](const Client& c) { return test::outcome(c.WaitTerminatedPodByAppLabel("", "present", 3, 0)); }},
      {"persistentvolumeclaims",
       [&](const Client& c) { return test::outcome(c.WaitPVCNotExists("", "present", 3, 0)); }},
      {"deployments",
       [&](const Client& c) { return test::outcome(c.WaitDeploymentNotExists("", "present", 3, 0)); }},
      {"pods",
       [&](const Client& c) {
         return test::outcome(c.printPodLogs("", "present", [](std::string_view) {}));
       }},
      {"pods",
       [&](const Client& c) { return test::outcome(c.BuiltInClient.Pods("").Create(c.Context, {}, {})); }},
  };
  // One mark spans the whole table: building the rows calls nothing, and the check after the loop
  // covers all of them at once.
  RequestMark mark(sim());
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(client()), "namespace may not be empty for " + std::string(c.resource));
  }
  EXPECT_EQ(mark.since(), Requests{});
}

// Values go into request bodies as they are; one that is not valid UTF-8
// (`-n $'\xff'`) cannot be JSON text and is refused, naming where it sits.
TEST_F(ResourceOperationsTest, ABodyThatCannotBeJsonIsRefusedBeforeAnyRequest) {
  // The byte 0xff occurs nowhere in valid UTF-8. The json value below takes it without complaint,
  // as nlohmann::json doesn't check strings when they are stored, so the refusal comes only when
  // the body is to be sent.
  const std::string notUtf8 = "\xff";
  RequestMark mark(sim());
  const nlohmann::json pod = {{"apiVersion", "v1"},
                              {"kind", "Pod"},
                              {"metadata", {{"name", "transfer"}, {"namespace", notUtf8}}},
                              {"spec", {{"containers", {{{"name", "main"}, {"image", "busybox:latest"}}}}}}};
  auto created = client().BuiltInClient.Pods(notUtf8).Create(client().Context, pod, {});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(),
            R"(the request body holds invalid UTF-8 at metadata.namespace: "\xff")");

  // A copy with a valid namespace, so that the only bad text left is the argument and the reported
  // place has to be that one.
  nlohmann::json labelled = pod;
  labelled["metadata"]["namespace"] = "exists";
  // 0xc3 opens a two-byte sequence that ends here, so the text is cut short rather than made of an
  // impossible byte. "ok" has index 0, hence args[1] in the message. A list of two plain strings
  // becomes a JSON array, not an object.
  labelled["spec"]["containers"][0]["args"] = {"ok", "a\xc3"};
  created = client().BuiltInClient.Pods("exists").Create(client().Context, labelled, {});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(),
            R"(the request body holds invalid UTF-8 at spec.containers[0].args[1]: "a\xc3")");
  EXPECT_EQ(mark.since(), Requests{});
}

TEST_F(ResourceOperationsTest, NewReadsTheKubeconfigNamedByTheEnvironment) {
  // The guard lives only as long as this lambda. The calls below run after it is gone, so the
  // client must have taken what it needs from the kubeconfig while New() ran.
  auto built = [&] {
    const test::EnvGuard kubeconfig("KUBECONFIG", sim().kubeconfig().string());
    return New();
  }();
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->PodExists("exists", "present"), true);
  auto projects = built->ListAllCompletedProject();
  EXPECT_TRUE(projects) << projects.error().message();
}

// The client's own user, from one SelfSubjectReview that the server answers
// and stores nowhere: a read-only user may ask too.
TEST_F(ResourceOperationsTest, CurrentUserIsWhomTheServerTakesTheCredentialsFor) {
  // Two users of the same server, told apart only by their kubeconfig. The groups are compared in
  // order, as the server returns them.
  const struct {
    std::filesystem::path kubeconfig;
    std::string user;
    std::vector<std::string> groups;
  } cases[] = {{sim().kubeconfig(), "admin", {"system:masters", "system:authenticated"}},
               {sim().kubeconfigFor("reader"), "reader", {"system:authenticated"}}};
  for (const auto& c : cases) {
    // Set before the client is built, so the single POST expected below covers building it as well
    // as asking for the user.
    const RequestMark mark(sim());
    const auto user = test::simClient(c.kubeconfig).CurrentUser();
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_EQ(*user, (UserInfo{c.user, "", c.groups}));
    EXPECT_EQ(mark.since(), Requests{"POST /apis/authentication.k8s.io/v1/selfsubjectreviews"});
  }
}

}  // namespace
}  // namespace vrk::k8s
