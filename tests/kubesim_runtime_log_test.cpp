// Pod logs through the real kubectl against kubesim: the whole log, a log
// followed while the container writes it and ended with the container, the
// errors of containers that have not started, and injected cuts.
#include <gtest/gtest.h>

#include "support/kubesim_process.h"
#include "support/kubesim_runtime_support.h"
#include "support/kubesim_suite.h"

namespace vrk::test {
namespace {

using nlohmann::json;

// Passes the script through command rather than args, so the image's entry point plays no part.
// With restartPolicy Never the pod comes to a final phase, which the tests wait for before they
// read a finished log.
json shellPod(const std::string& name, const std::string& image, const std::string& script) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "team-a"}}},
          {"spec",
           {{"restartPolicy", "Never"},
            {"containers", {{{"name", "main"}, {"image", image}, {"command", {"/bin/sh", "-c", script}}}}}}}};
}

class LogsThroughKubectl : public KubesimSuite<writeRuntimeScenario> {
 protected:
  // A static function can use sim_ only because it belongs to the class and not to one test
  // object, so each test gives its pod a name of its own in team-a.
  static CommandResult run(const std::string& line) { return shell(*sim_, scratch().path() / "home", line); }
};

TEST_F(LogsThroughKubectl, FinishedContainerGivesItsWholeLogWithBothStreams) {
  // The doubled backslashes leave the escapes for the shell's printf. Octal 377 is the byte 0xff,
  // which is not valid UTF-8, so the log has to pass through as raw bytes. Nothing ends the line
  // after two, hence "two\xff" in the expected text.
  createPod(*sim_,
            shellPod("done", "busybox:latest", "printf 'one\\n'; printf 'two' >&2; printf '\\377\\n'"));
  waitForPhase(*sim_, "team-a", "done", "Succeeded");
  // The container has already ended, so -f must return by itself instead of waiting for more.
  for (const std::string follow : {"", " -f"}) {
    const auto result = run("kubectl logs -n team-a done" + follow);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "one\ntwo\xff\n") << "follow:" << follow;
  }
}

TEST_F(LogsThroughKubectl, FollowedLogGrowsWithTheContainerAndEndsWithIt) {
  // The container waits for a file the test writes once kubectl follows.
  createPod(
      *sim_,
      shellPod("writer", "busybox:latest",
               "echo first; while [ ! -e go ]; do sleep 0.05; done; echo second; sleep 0.2; echo last"));
  const json running = waitForPhase(*sim_, "team-a", "writer", "Running");
  ASSERT_TRUE(running.is_object());
  // The script tests for go by a relative name and runs in the pod's root folder, so this is the
  // same file seen from outside. The pod's uid is part of the path, which is why the status is
  // fetched first.
  const auto go = sim_->stateDir() / "pods" / "team-a" / "writer" /
                  running["metadata"]["uid"].get<std::string>() / "root" / "go";
  // The file is touched only after the line first has come out of kubectl, and the container
  // writes second only after that. A log handed over only at the container's end would therefore
  // never get past this point.
  const auto result =
      run("kubectl logs -f -n team-a writer | while IFS= read -r line; do echo \"$line\";"
          " if [ \"$line\" = first ]; then touch " +
          go.string() + "; fi; done");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "first\nsecond\nlast\n");
  EXPECT_EQ(phaseOf(waitForPhase(*sim_, "team-a", "writer", "Succeeded")), "Succeeded");
}

TEST_F(LogsThroughKubectl, ContainersThatHaveNotStartedAnswerWithTheKubeletsText) {
  createPod(*sim_, shellPod("no-image", "not-declared:1.0", "true"));
  waitForPod(*sim_, "team-a", "no-image", [](const json& pod) {
    // The contains check has to come first: indexing a const json with a key it lacks is undefined
    // behaviour.
    return pod["status"].contains("containerStatuses") &&
           pod["status"]["containerStatuses"][0]["state"].contains("waiting");
  });
  const auto result = run("kubectl logs -n team-a no-image");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "Error from server (BadRequest): container \"main\" in pod \"no-image\" is waiting to start: "
            "image can't be pulled\n");
}

TEST_F(LogsThroughKubectl, PodWithSeveralContainersNeedsAContainerName) {
  json pod = shellPod("pair", "busybox:latest", "echo main");
  pod["spec"]["containers"].push_back({{"name", "side"}, {"image", "busybox:latest"}, {"args", {"true"}}});
  pod["spec"]["initContainers"] = {{{"name", "prepare"}, {"image", "busybox:latest"}, {"args", {"true"}}}};
  createPod(*sim_, pod);
  waitForPhase(*sim_, "team-a", "pair", "Succeeded");
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"", 400,
       "a container name must be specified for pod pair, choose one of: [main side] or one of the init "
       "containers: [prepare]"},
      {"?container=nope", 400, "container nope is not valid for pod pair"},
      {"?container=main", 200, "main\n"},
      {"?container=prepare", 200, ""},
  };
  for (const auto& c : cases) {
    // Asks the API directly, so the status and text are the server's own and not kubectl's
    // rendering of them.
    const auto answer = sim_->request("GET", "/api/v1/namespaces/team-a/pods/pair/log" + c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    // A good answer is the raw log, an error is a JSON object with the text in its message field.
    const std::string text = c.status == 200 ? answer.body : answer.bodyJson().value("message", "");
    EXPECT_EQ(text, c.body) << c.query;
  }
}

TEST_F(LogsThroughKubectl, CutLogsEndAsTheFaultSays) {
  // The output is 108894 bytes long, far beyond the cut at 1000. The whole log is read before a
  // fault is injected, so it can serve as the reference.
  createPod(*sim_, shellPod("long", "busybox:latest", "seq 1 20000"));
  waitForPhase(*sim_, "team-a", "long", "Succeeded");
  const auto whole = run("kubectl logs -n team-a long");
  ASSERT_EQ(whole.exitCode, 0);

  // With times 1 this fault is used up by the next log request and cannot touch the one after it.
  sim_->injectFault(
      {{"kind", "logCut"}, {"pod", "long"}, {"afterBytes", 1000}, {"close", "clean"}, {"times", 1}});
  const auto clean = run("kubectl logs -n team-a long");
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(clean.out, whole.out.substr(0, 1000));

  sim_->injectFault({{"kind", "logCut"}, {"pod", "long"}, {"afterBytes", 1000}, {"times", 1}});
  const auto abrupt = run("kubectl logs -f -n team-a long");
  EXPECT_NE(abrupt.exitCode, 0) << "a dropped connection passed as a complete log";
  // Only an upper bound: bytes still on their way may be lost when the connection drops.
  EXPECT_LE(abrupt.out.size(), 1000u);
}

}  // namespace
}  // namespace vrk::test
