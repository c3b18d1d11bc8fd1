/*
 * Covers the parts of exec that need no connection or process: turning a request target into a
 * command and stream flags, picking a channel protocol from the client's offer, and writing the
 * final status as JSON text. Refusals are compared by their exact message.
 */
#include "kubesim/runtime/exec_request.h"

#include <gtest/gtest.h>

#include "kubesim/runtime/api_status.h"

namespace kubesim {
namespace {

TEST(ExecRequest, ReadsTheQueryKubectlSends) {
  const auto exec = parseExecRequest(
      "/api/v1/namespaces/team-a/pods/transfer/"
      "exec?command=tar&command=xf&command=-&command=-C&command=somedir"
      "&container=main&stderr=true&stdin=true&stdout=true");
  ASSERT_TRUE(exec) << exec.error().message();
  // Repeated command parameters become the argument list in query order, so sorting or merging
  // them would change what runs.
  EXPECT_EQ(exec->command, (std::vector<std::string>{"tar", "xf", "-", "-C", "somedir"}));
  EXPECT_EQ(exec->container, "main");
  EXPECT_TRUE(exec->stdinWanted);
  EXPECT_TRUE(exec->stdoutWanted);
  EXPECT_TRUE(exec->stderrWanted);
  EXPECT_FALSE(exec->tty);
}

TEST(ExecRequest, ArgumentsAreFormDecoded) {
  // kubectl's encoding of the argument 'a b&c=d/ü+%' and of an empty argument.
  const auto exec =
      parseExecRequest("/exec?command=sh&command=a+b%26c%3Dd%2F%C3%BC%2B%25&command=&stdout=1&command=%zz");
  ASSERT_TRUE(exec);
  // A plus sign becomes a space while %2B becomes a plus, and %C3%BC gives the two UTF-8 bytes of
  // one letter. The empty argument keeps its place, and %zz, not being valid hex, stays as
  // written.
  EXPECT_EQ(exec->command, (std::vector<std::string>{"sh", "a b&c=d/\xc3\xbc+%", "", "%zz"}));
  EXPECT_TRUE(exec->stdoutWanted);
}

TEST(ExecRequest, RequestsTheApiServerRefuses) {
  struct Case {
    std::string target;
    std::string message;
  };
  // A stream flag set to false counts as not requested, so the second target asks for no stream at
  // all; an unparsable flag is an error, not false.
  const std::vector<Case> cases = {
      {"/exec?container=main&stdout=true", "you must specify at least 1 command"},
      {"/exec?command=ls&stdout=false", "you must specify at least 1 of stdin, stdout, stderr"},
      {"/exec?command=ls&stdout=yes", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
  };
  for (const auto& c : cases) {
    const auto exec = parseExecRequest(c.target);
    ASSERT_FALSE(exec) << c.target;
    EXPECT_EQ(exec.error().message(), c.message);
  }
}

TEST(ExecRequest, ChannelProtocolPrefersV5AndKnowsNoOlderOnes) {
  struct Case {
    std::string offered;
    std::optional<ChannelProtocol> chosen;
  };
  // Offers are split at commas, trimmed and matched whole: v5 wins even when listed second, and a
  // longer name that merely starts with a known one selects nothing.
  const std::vector<Case> cases = {
      {"v5.channel.k8s.io", ChannelProtocol::v5},
      {"v4.channel.k8s.io,v5.channel.k8s.io", ChannelProtocol::v5},
      {" v4.channel.k8s.io ", ChannelProtocol::v4},
      {"v3.channel.k8s.io, channel.k8s.io", std::nullopt},
      {"", std::nullopt},
      {"v5.channel.k8s.io.evil", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseChannelProtocol(c.offered), c.chosen) << c.offered;
}

TEST(ExecStatus, ExitCodeStatusCarriesTheCodeWhereKubectlReadsIt) {
  const auto status = nlohmann::json::parse(execExitCodeStatus({"sh", "-c", "exit 42"}, 42));
  EXPECT_EQ(status["status"], "Failure");
  EXPECT_EQ(status["reason"], "NonZeroExitCode");
  EXPECT_EQ(
      status["message"],
      "command terminated with non-zero exit code: error executing command [sh -c exit 42], exit code 42");
  EXPECT_EQ(status["details"]["causes"][0]["reason"], "ExitCode");
  // The code is a JSON string here; the number 42 would not compare equal.
  EXPECT_EQ(status["details"]["causes"][0]["message"], "42");
  EXPECT_EQ(nlohmann::json::parse(execSuccessStatus())["status"], "Success");
}

}  // namespace
}  // namespace kubesim
