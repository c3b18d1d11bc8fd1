// The Project resource against a simulated cluster: the project client set,
// its typed operations and the three Client operations built on them.
#include <gtest/gtest.h>

#include "k8s/selection.h"
#include "project/clientset.h"
#include "project/namespaced_project.h"
#include "support/kubesim_process.h"
#include "support/sim_client.h"
#include "transport/kubeconfig.h"
#include "util/build_settings.h"

namespace vrk::k8s {
namespace {

using test::KubesimProcess;
using test::RequestMark;
using Requests = std::vector<std::string>;

// Runs the client's project operations against a simulated API server and checks both the values
// returned and the requests that reached it. A test takes a RequestMark, makes the call and
// compares mark.since() with the expected "METHOD path?query" lines; failures come from a fault
// injected on a path just before the call. Cases share the simulator's projects, so a test that
// changes a label sets it back, and an expectation that depends on the server's order is read from
// the simulator instead of being written down.
const std::string group = settings::ProjectApiGroup;
const std::string projectsPath = "/apis/" + group + "/v1alpha1/projects";

// The parts are inserted unescaped, which suits the plain names used here: ("proj-a",
// "proj-later") ends in /namespaces/proj-a/projects/proj-later.
std::string namespacedPath(const std::string& ns, const std::string& name) {
  return "/apis/" + group + "/v1alpha1/namespaces/" + ns + "/projects/" + name;
}

// The label selector of the completed projects, escaped as in a query.
std::string completedQuery() {
  // %2F is the slash and %3D the equals sign, so the server reads <prefix>/controller=completed.
  // The recorded request keeps the escapes, hence the comparison with this form.
  std::string query =
      "labelSelector=" + std::string(settings::PlatformLabelPrefix) + "%2Fcontroller%3Dcompleted";
  return query;
}

// setController is static because a pause callback without captures calls it in the middle of a
// wait.
class ProjectTest : public test::SimClientSuite {
 protected:
  static void setController(const std::string& ns, const std::string& name, const std::string& value) {
    // A merge patch touches only the keys it names, so the project's other labels and fields stay
    // as they are.
    nlohmann::json patch = {{"metadata", {{"labels", {{controllerLabel(), value}}}}}};
    auto patched = sim().request("PATCH", namespacedPath(ns, name), patch.dump(), "<admin>",
                                 {"Content-Type: application/merge-patch+json"});
    // ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(patched.status, 200) << patched.body;
  }
};

// The namespace is part of each entry because a name alone is ambiguous: "twin" exists in more
// than one namespace.
std::vector<std::string> namesOf(const std::vector<project::Project>& projects) {
  std::vector<std::string> names;
  for (const auto& project : projects)
    names.push_back(project.metadata.namespace_ + "/" + project.metadata.name);
  return names;
}

TEST_F(ProjectTest, OnlyProjectsLabelledExactlyCompletedAreListed) {
  RequestMark mark(sim());
  auto completed = client().ListAllCompletedProject();
  ASSERT_TRUE(completed) << completed.error().message();
  // A single request carrying the selector shows that the server does the filtering, not the
  // client after a full list.
  EXPECT_EQ(mark.since(), Requests{"GET " + projectsPath + "?" + completedQuery()});

  // The server's order, whatever it is, and only the three labelled
  // "completed" ("Completed", "failure", "in-progress" and no label stay out).
  std::vector<std::string> expected;
  // The expectation comes from an unfiltered list, compared label by label here, so it does not
  // rely on the selector under test. This request comes after mark.since() was read and is not
  // counted there.
  const auto all = sim().request("GET", projectsPath).bodyJson();
  for (const auto& item : all["items"]) {
    // Both defaults are needed: a project without labels yields an empty object, then an empty
    // string, where plain indexing would fail on the missing key.
    if (item["metadata"].value("labels", nlohmann::json::object()).value(controllerLabel(), "") ==
        "completed") {
      expected.push_back(item["metadata"]["namespace"].get<std::string>() + "/" +
                         item["metadata"]["name"].get<std::string>());
    }
  }
  EXPECT_EQ(namesOf(*completed), expected);
  // Without a fixed count, two empty lists would compare equal and the test would prove nothing.
  EXPECT_EQ(expected.size(), 3u);

  // The fault is keyed by the path alone, yet has to catch a request that also carries a query.
  // The server's message must arrive unchanged in the error.
  sim().injectFault(
      {{"method", "GET"}, {"path", projectsPath}, {"status", 403}, {"message", "projects are secret"}});
  auto refused = client().ListAllCompletedProject();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "projects are secret");
}

TEST_F(ProjectTest, ProjectExistsReturnsTheFirstListedOfThatName) {
  std::string firstTwin;
  const auto all = sim().request("GET", projectsPath).bodyJson();
  for (const auto& item : all["items"]) {
    // The empty check keeps the first match in the server's order; later twins leave it alone.
    if (item["metadata"]["name"] == "twin" && firstTwin.empty()) firstTwin = item["metadata"]["namespace"];
  }
  RequestMark mark(sim());
  auto twin = client().ProjectExists("twin");
  ASSERT_TRUE(twin) << twin.error().message();
  // The result has two layers: the outer one tells whether the list could be fetched, the inner
  // one whether the name was in it.
  ASSERT_TRUE(twin->has_value());
  EXPECT_EQ((*twin)->metadata.namespace_, firstTwin);
  EXPECT_EQ(mark.since(), Requests{"GET " + projectsPath});

  // Names are compared with case, so "Twin" does not match "twin". Not finding a project is a
  // success holding no value.
  auto missing = client().ProjectExists("Twin");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(missing->has_value());

  // A failing list has to surface as the outer error; as an empty value it would tell the caller
  // that the project does not exist.
  sim().injectFault(
      {{"method", "GET"}, {"path", projectsPath}, {"status", 500}, {"message", "etcd is down"}});
  auto failed = client().ProjectExists("twin");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "etcd is down");
}

TEST_F(ProjectTest, WaitingEndsOnCompletedOrFailureAtTheFirstFetch) {
  project::Project done;
  done.metadata.name = "proj-a";
  done.metadata.namespace_ = "proj-a";

  // Any pause fails the test and ends the wait, which is otherwise unbounded.
  test::PauseRecorder noPause(sim());
  const Client waiting = noPause.on(client());
  RequestMark mark(sim());
  auto completed = waiting.WaitProjectIsCompleted(done);
  EXPECT_TRUE(completed) << completed.error().message();
  // One GET and nothing else: the label in the first answer already decides, and the argument's
  // namespace selects the namespaced path.
  EXPECT_EQ(mark.since(), Requests{"GET " + namespacedPath("proj-a", "proj-a")});

  // Here name and namespace differ, so the message is seen to carry the project's name alone.
  project::Project failed;
  failed.metadata.name = "proj-failed";
  failed.metadata.namespace_ = "proj-a";
  auto status = waiting.WaitProjectIsCompleted(failed);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "the project proj-failed has failed");
}

TEST_F(ProjectTest, WaitingFetchesAgainUntilTheControllerDecides) {
  project::Project running;
  running.metadata.name = "proj-later";
  running.metadata.namespace_ = "proj-a";
  // Two pauses are expected here, which gives three fetches.
  test::PauseRecorder pauses(sim(), 2);
  // The platform's controller moves on while the tool pauses.
  pauses.meanwhile([](int nth) {
    // The label changes during the second pause. The run is therefore fetch, pause, fetch, pause
    // with the PATCH, fetch, and the last fetch sees "completed".
    if (nth == 2) setController("proj-a", "proj-later", "completed");
  });
  RequestMark mark(sim());
  auto status = pauses.on(client()).WaitProjectIsCompleted(running);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(pauses.asked(), std::vector<std::chrono::seconds>(2, std::chrono::seconds(5)));
  const std::string fetch = "GET " + namespacedPath("proj-a", "proj-later");
  // The mark records the test's own PATCH as well as the client's requests, so its place between
  // the second and third fetch proves the order.
  EXPECT_EQ(mark.since(), (Requests{fetch, fetch, "PATCH " + namespacedPath("proj-a", "proj-later"), fetch}));
  // Left as "completed", this project would be a fourth one for the test that expects exactly
  // three.
  setController("proj-a", "proj-later", "in-progress");

  // A project that is not there is an error at once, not a state to wait out; the 404 must still
  // be recognisable in the result.
  project::Project vanished = running;
  vanished.metadata.name = "no-such-project";
  test::PauseRecorder noPause(sim());  // a fetch error ends the wait
  auto gone = noPause.on(client()).WaitProjectIsCompleted(vanished);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().isApiStatus(404)) << gone.error().message();
}

// Where the argument's namespace is empty or "default" the project is
// fetched through the cluster-wide path, whatever the server makes of it.
TEST_F(ProjectTest, ProjectsOutsideANamespaceOfTheirOwnUseTheClusterWidePath) {
  // The pause is replaced on a copy, so the client used by the other tests keeps its own.
  Client stopping = client();
  // The wait has no bound, and the answer on this path may never decide it. Stopping the request
  // that follows a pause ends the loop.
  stopping.pause = [](std::chrono::seconds) { test::stopNextRequest(sim()); };
  for (const char* ns : {"", "default"}) {
    project::Project outside;
    outside.metadata.name = "proj-default";
    outside.metadata.namespace_ = ns;
    RequestMark mark(sim());
    (void)stopping.WaitProjectIsCompleted(outside);
    // Only the first request is compared, since how many follow depends on the server's answer.
    // at(0) throws when nothing was sent, which fails the test as well.
    EXPECT_EQ(mark.since().at(0), "GET " + projectsPath + "/proj-default") << ns;
  }
}

TEST_F(ProjectTest, TypedOperationsOfTheProjectClient) {
  auto projects = client().ProjectClient->DravixV1alpha1()->Projects();
  auto namespaced = project::NewNamespacedProjects(client().ProjectClient->DravixV1alpha1());

  // The customer "second" identifies the twin in twin-2, so a read that ignored the namespace and
  // returned another twin would be noticed.
  auto fetched = namespaced.GetNamespaced(client().Context, "twin", "twin-2", {});
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->Customer, "second");
  EXPECT_EQ(fetched->type.kind, "Project");

  auto all = projects->List(client().Context, {});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->type.kind, "ProjectList");
  // The count spans all namespaces and is fixed by the simulator's data; adding a project there
  // changes it.
  EXPECT_EQ(all->Items.size(), 9u);

  ListOptions limited;
  limited.labelSelector = controllerLabel() + "=failure";
  limited.timeoutSeconds = 10;
  RequestMark mark(sim());
  auto failures = projects->List(client().Context, limited);
  ASSERT_TRUE(failures) << failures.error().message();
  ASSERT_EQ(failures->Items.size(), 1u);
  EXPECT_EQ(failures->Items[0].metadata.name, "proj-failed");
  // The query holds the escaped selector first and the timeout after it. The comparison is on
  // text, so a different order of parameters would fail.
  EXPECT_EQ(mark.since(),
            Requests{"GET " + projectsPath + "?labelSelector=" + std::string(settings::PlatformLabelPrefix) +
                     "%2Fcontroller%3Dfailure&timeoutSeconds=10"});

  auto version = client().ProjectClient->Discovery()->ServerVersion();
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_FALSE(version->gitVersion.empty());
}

TEST_F(ProjectTest, WatchDeliversEventsUntilTheSinkHasEnough) {
  auto projects = client().ProjectClient->DravixV1alpha1()->Projects();
  ListOptions failures;
  failures.labelSelector = controllerLabel() + "=failure";
  std::vector<std::string> seen;
  RequestMark mark(sim());
  auto watched = projects->Watch(client().Context, failures, [&](const project::WatchEvent& event) {
    seen.push_back(event.type + " " + event.object.metadata.name);
    // Returning false tells Watch to stop. That is a normal end, so the call below must report
    // success.
    return false;
  });
  ASSERT_TRUE(watched) << watched.error().message();
  // The project existed before the watch began; it is delivered as an ADDED event because the
  // watch names no version to start from.
  EXPECT_EQ(seen, std::vector<std::string>{"ADDED proj-failed"});
  EXPECT_EQ(mark.since(),
            Requests{"GET " + projectsPath + "?labelSelector=" + std::string(settings::PlatformLabelPrefix) +
                     "%2Fcontroller%3Dfailure&watch=true"});
}

// A watch event whose fields have the wrong type, or that is no JSON object,
// ends the watch with an error; it must not escape from libcurl's callback.
TEST_F(ProjectTest, MalformedWatchEventsEndTheWatchWithAnError) {
  auto projects = client().ProjectClient->DravixV1alpha1()->Projects();
  struct Case {
    const char* event;
    const char* error;  // the start of the message
  };
  // The third case has a well-formed event around a malformed project, so it fails one step later
  // than the others and with a different message.
  const Case cases[] = {
      {R"({"type": 5, "object": {}})", "cannot decode a watch event: "},
      {R"({"type": "ERROR", "object": {"code": "forbidden"}})", "cannot decode a watch event: "},
      {R"({"type": "ADDED", "object": {"metadata": {"name": 7}}})", "cannot decode the server's answer"},
      {R"(["ADDED"])", "cannot decode a watch event: not an object"},
      {"{not json", "cannot decode a watch event: "},
  };
  for (const auto& c : cases) {
    // Status 200 makes the client treat the body as a stream of events, so the error can come only
    // from decoding. The newline ends the event, as a watch sends one JSON object per line.
    sim().injectFault({{"method", "GET"},
                       {"path", projectsPath},
                       {"status", 200},
                       {"contentType", "application/json"},
                       {"body", std::string(c.event) + "\n"}});
    int events = 0;
    auto watched = projects->Watch(client().Context, {}, [&](const project::WatchEvent&) {
      ++events;
      return true;
    });
    ASSERT_FALSE(watched) << c.event;
    EXPECT_TRUE(watched.error().message().starts_with(c.error))
        << c.event << ": " << watched.error().message();
    // The sink must not see an event that could not be decoded, not even a partly filled one.
    EXPECT_EQ(events, 0) << c.event;
  }
}

// timeoutSeconds of a List or DeleteCollection bounds the request itself,
// not only the server's work: a server that does not answer in time is left.
// A Client of its own: the shared one may hold a kept-alive connection from
// an earlier case, and a timeout on a reused connection is reported as one
// of the dial.
TEST_F(ProjectTest, TimeoutSecondsOfAListBecomesTheRequestTimeout) {
  const Client fresh = test::simClient(sim().kubeconfig());
  auto projects = fresh.ProjectClient->DravixV1alpha1()->Projects();
  ListOptions withinASecond;
  // The selector matches no project, so even a DeleteCollection that got through would remove
  // nothing.
  withinASecond.labelSelector = "no-such-label=x";
  withinASecond.timeoutSeconds = 1;
  // List and DeleteCollection return different types; reducing both to a Status lets one loop
  // check them.
  struct Case {
    const char* method;
    std::function<Status()> call;
  };
  const Case cases[] = {
      {"GET",
       [&]() -> Status {
         auto list = projects->List(fresh.Context, withinASecond);
         if (!list) return std::unexpected(list.error());
         return {};
       }},
      {"DELETE", [&] { return projects->DeleteCollection(fresh.Context, {}, withinASecond); }},
  };
  for (const auto& c : cases) {
    // The answer is held back for 3000 ms against a limit of 1 second, so a call that ignored the
    // limit would last at least three seconds.
    sim().injectFault({{"method", c.method}, {"path", projectsPath}, {"delayMs", 3000}});
    const auto start = std::chrono::steady_clock::now();
    const Status status = c.call();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(status) << c.method;
    EXPECT_EQ(status.error().kind(), Error::Kind::transport) << status.error().message();
    EXPECT_NE(status.error().message().find("deadline exceeded"), std::string::npos)
        << status.error().message();
    // The window of 900 to 2500 ms leaves some slack around the one second, yet excludes both an
    // immediate failure and waiting for the delayed answer.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900)) << c.method;
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500)) << c.method;
  }
}

// Every typed operation goes to the cluster-wide collection; what a server
// that serves projects per namespace answers does not matter here.
TEST_F(ProjectTest, TypedWritesUseTheClusterWidePaths) {
  auto projects = client().ProjectClient->DravixV1alpha1()->Projects();
  project::Project draft;
  // The draft has a name but no namespace, and a dry run keeps the create from storing it.
  draft.metadata.name = "draft";
  CreateOptions dryRun;
  dryRun.dryRun = {"All"};
  struct Case {
    std::function<void()> call;
    std::string request;
  };
  const Case cases[] = {
      {[&] { (void)projects->Create(client().Context, draft, dryRun); },
       "POST " + projectsPath + "?dryRun=All"},
      {[&] { (void)projects->Update(client().Context, draft, {}); }, "PUT " + projectsPath + "/draft"},
      {[&] { (void)projects->Delete(client().Context, "draft", {}); }, "DELETE " + projectsPath + "/draft"},
      {[&] {
         // The selector travels in the query, separate from the delete options passed before it.
         ListOptions selected;
         selected.labelSelector = "x=y";
         (void)projects->DeleteCollection(client().Context, {}, selected);
       },
       "DELETE " + projectsPath + "?labelSelector=x%3Dy"},
      {[&] {
         (void)projects->Patch(client().Context, "draft", project::PatchType::merge, R"({"customer": "x"})",
                               {}, {"status"});
       },
       "PATCH " + projectsPath + "/draft/status"},
  };
  for (const auto& c : cases) {
    RequestMark mark(sim());
    c.call();
    // The comparison covers method, path and query only; the results are discarded and the bodies
    // are not looked at.
    EXPECT_EQ(mark.since(), Requests{c.request});
  }
  RequestMark none(sim());
  // A ".." segment would change which resource the path addresses, and an update without a name
  // would address the whole collection. Both are refused before anything is sent.
  EXPECT_FALSE(projects->Patch(client().Context, "draft", project::PatchType::json, "[]", {}, {".."}));
  EXPECT_FALSE(projects->Update(client().Context, project::Project{}, {}));
  // A value that cannot be JSON text is refused, not thrown.
  project::Project notUtf8 = draft;
  // The byte 0xFF cannot occur in UTF-8, so the JSON library cannot write this string. The error
  // names the field and shows the byte escaped.
  notUtf8.Customer = "\xff";
  for (const auto& refused :
       {projects->Create(client().Context, notUtf8, {}), projects->Update(client().Context, notUtf8, {})}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), R"(the request body holds invalid UTF-8 at customer: "\xff")");
  }
  // Covers all four refused calls since the mark: none of them reached the server.
  EXPECT_TRUE(none.since().empty());
}

TEST_F(ProjectTest, ClientSetRefusesARateWithoutBurst) {
  auto config = loadKubeconfig(sim().kubeconfig().string());
  ASSERT_TRUE(config) << config.error().message();
  // A rate without a burst would never let a request through, so the client set is refused when it
  // is built, not at the first call.
  config->qps = 5;
  config->burst = 0;
  auto refused = project::Clientset::NewForConfig(*config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message(),
      "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");

  config->burst = 10;
  auto limited = project::Clientset::NewForConfig(*config);
  ASSERT_TRUE(limited) << limited.error().message();
  // NewForConfig fills in its defaults and limiter on a copy. The caller's apiPath stays empty,
  // although setConfigDefaults sets "/apis" on the configuration it is given.
  EXPECT_EQ(config->rateLimiter, nullptr) << "the caller's configuration is left as it was";
  EXPECT_EQ(config->apiPath, "");
  auto listed = (*limited)->DravixV1alpha1()->Projects()->List(client().Context, {});
  EXPECT_TRUE(listed) << listed.error().message();
}

TEST(SetConfigDefaultsTest, PointsTheConfigurationAtTheProjectGroup) {
  RestConfig config;
  ASSERT_TRUE(project::setConfigDefaults(config));
  EXPECT_EQ(config.groupVersion.group, settings::ProjectApiGroup);
  EXPECT_EQ(config.groupVersion.version, "v1alpha1");
  EXPECT_EQ(config.apiPath, "/apis");
  EXPECT_EQ(config.userAgent, defaultUserAgent());

  // The user agent is a default only: an empty one is filled in, as above, while one already set
  // is kept.
  RestConfig named;
  named.userAgent = "backup-job/2";
  ASSERT_TRUE(project::setConfigDefaults(named));
  EXPECT_EQ(named.userAgent, "backup-job/2");
}

}  // namespace
}  // namespace vrk::k8s
