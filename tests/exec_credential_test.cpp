/*
 * Runs ExecAuthenticator against real scripts acting as credential plug-ins and checks the
 * credentials, the error texts and the files the scripts leave behind. The fixture holds a
 * temporary folder, a configuration, limits and a hand-moved clock; a test changes these, builds
 * an authenticator from them and asks it for credentials, which starts the script. Test and script
 * talk through the folder: the test writes the answer and the exit code, the script writes its run
 * count, arguments, HOME and exec info. Configuration and limits must be set before the
 * authenticator is built, while the clock and the answer may change later. The last two tests need
 * no script and call the factory and the time parser directly.
 */
#include "transport/exec_credential.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/connection_support.h"
#include "support/env_guard.h"
#include "support/run_program.h"

namespace vrk::k8s {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::processGone;
using test::readText;
using test::TempDir;
using test::writeFile;

// Serves both as the version the fixture's configuration asks for and as the default version of
// the answers, so the two disagree only where a test names another one.
constexpr const char* v1 = "client.authentication.k8s.io/v1";

// The plug-in: counts its runs, records its arguments, KUBERNETES_EXEC_INFO
// and HOME, prints the file "output" with RUN replaced by the run number and
// exits with the code in the file "exit".
const std::string pluginScript = R"sh(#!/bin/sh
n=$(cat "$PLUGIN_DIR/count" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > "$PLUGIN_DIR/count"
printf '%s\n' "$@" > "$PLUGIN_DIR/args"
printf '%s' "$KUBERNETES_EXEC_INFO" > "$PLUGIN_DIR/info"
printf '%s' "$HOME" > "$PLUGIN_DIR/home"
sed "s/RUN/$n/g" "$PLUGIN_DIR/output"
exit "$(cat "$PLUGIN_DIR/exit" 2>/dev/null || echo 0)"
)sh";

// Pastes status in unescaped, so it must already be JSON text; that also lets a case pass
// something other than an object. With {"token":"t"} the result is
// {"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","status":{"token":"t"}}.
std::string credential(const std::string& status, const std::string& apiVersion = v1) {
  return R"({"kind":"ExecCredential","apiVersion":")" + apiVersion + R"(","status":)" + status + "}";
}

// googletest builds a new fixture for each test, so the run count starts afresh and the first run
// of the script is number 1.
class ExecCredentialTest : public testing::Test {
 protected:
  // Writes no "output" file: a test that wants an answer from the script calls output() first.
  // Tests may also overwrite the script itself, as the signal and limit tests do.
  ExecCredentialTest() {
    writeFile(dir_ / "plugin", pluginScript, 0755);
    config_.command = dir_ / "plugin";
    config_.apiVersion = v1;
    // Keeps the results the same whether or not the tests are started from a terminal, and
    // accounts for the "interactive":false in the expected exec info.
    config_.interactiveMode = ExecInteractiveMode::never;
    // The script finds its files through this variable alone, so it fails to work if a test
    // replaces the list instead of appending to it.
    config_.env = {{"PLUGIN_DIR", dir_.path()}};
  }

  // Each call makes a separate authenticator with nothing cached, so a test that calls it twice
  // gets two plug-in runs. To observe caching, a test keeps one result and asks it repeatedly.
  std::shared_ptr<ExecAuthenticator> authenticator(std::optional<ExecClusterInfo> cluster = std::nullopt) {
    // The clock reads now_ through the fixture at each call, so moving now_ later affects
    // authenticators already made. They must not be used after the fixture is gone.
    auto made = ExecAuthenticator::create(
        config_, std::move(cluster), [this] { return now_; }, limits_);
    EXPECT_TRUE(made) << made.error().message();
    return *made;
  }

  // The script reads this file on each run, so a new text takes effect at the next run, even for
  // an existing authenticator.
  void output(const std::string& text) { writeFile(dir_ / "output", text); }
  // Tells a cached answer from a fresh run. It is meaningful only with the standard script, since
  // the replacement scripts keep no count; atoi stops at the line feed that echo adds.
  int runs() const { return std::atoi(readText(dir_ / "count").c_str()); }

  TempDir dir_;
  ExecConfig config_;
  PluginLimits limits_;
  // A fixed start lets the answers carry constant expiry times: "2030-01-01T00:10:00Z" is ten
  // minutes ahead. It comes from the parser that ParseRfc3339Test checks, so a broken parser
  // upsets the whole fixture.
  std::chrono::system_clock::time_point now_ = *detail::parseRfc3339("2030-01-01T00:00:00Z");
};

TEST_F(ExecCredentialTest, RunsThePluginWithItsArgumentsEnvironmentAndExecInfo) {
  output(credential(R"({"token":"token-RUN"})"));
  config_.args = {"get-token", "--cluster=a b"};
  config_.env.push_back({"HOME", "/plugin-home"});  // replaces the inherited value
  auto credentials = authenticator()->credentials();
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ((*credentials)->token, "token-1");
  EXPECT_FALSE((*credentials)->expiry);
  // The script prints one argument per line, so "--cluster=a b" on a single line shows that the
  // space did not split it.
  EXPECT_EQ(readText(dir_ / "args"), "get-token\n--cluster=a b\n");
  EXPECT_EQ(readText(dir_ / "home"), "/plugin-home");
  EXPECT_EQ(
      readText(dir_ / "info"),
      R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","spec":{"interactive":false}})");
}

TEST_F(ExecCredentialTest, ClusterInformationOnlyWhenAskedFor) {
  output(credential(R"({"token":"t"})", "client.authentication.k8s.io/v1beta1"));
  config_.apiVersion = "client.authentication.k8s.io/v1beta1";
  ExecClusterInfo cluster{"https://api:6443",   "api.internal", false, "PEM", "http://proxy:3128", true,
                          R"({"audience":"x"})"};
  // provideClusterInfo is still at its default, so the cluster passed in must leave no trace in
  // the exec info.
  ASSERT_TRUE(authenticator(cluster)->credentials());
  EXPECT_EQ(
      readText(dir_ / "info"),
      R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1","spec":{"interactive":false}})");

  // The certificate data now appears in base64, the three bytes "PEM" becoming "UEVN", and the
  // extension config is embedded as a JSON object rather than as a quoted string.
  config_.provideClusterInfo = true;
  ASSERT_TRUE(authenticator(cluster)->credentials());
  EXPECT_EQ(
      readText(dir_ / "info"),
      R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1","spec":{"cluster":)"
      R"({"server":"https://api:6443","tls-server-name":"api.internal","certificate-authority-data":"UEVN",)"
      R"("proxy-url":"http://proxy:3128","disable-compression":true,"config":{"audience":"x"}},)"
      R"("interactive":false}})");

  // A server address that cannot be JSON text fails the run, not the process.
  cluster.server = "https://\xff";
  auto refused = authenticator(cluster)->credentials();
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message(),
      R"(exec plugin: KUBERNETES_EXEC_INFO holds invalid UTF-8 at spec.cluster.server: "https://\xff")");
  // The two successful calls account for both runs: the address is refused before the plug-in is
  // started.
  EXPECT_EQ(runs(), 2);
}

// The plug-in starts as from a shell although vrkctl ignores SIGPIPE: a
// pipeline inside it must end when its reader goes away.
TEST_F(ExecCredentialTest, PluginStartsWithDefaultSignalDispositionsAndNoMask) {
  // awk, unlike a shell, keeps the signal mask it was started with.
  writeFile(dir_ / "plugin", R"(#!/usr/bin/awk -f
BEGIN {
  dir = ENVIRON["PLUGIN_DIR"]
  while ((getline line < "/proc/self/status") > 0) if (line ~ /^Sig(Ign|Blk):/) print line > (dir "/signals")
  while ((getline line < (dir "/output")) > 0) print line
}
)",
            0755);
  output(credential(R"({"token":"t"})"));
  // Ignored signals and the blocked mask both survive an exec. The test therefore sets one of each
  // in its own process, so that a plug-in started without a reset would show them.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &mask), 0);
  auto credentials = authenticator()->credentials();
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(SIGPIPE, &before, nullptr);
  // Checked only after the mask and the SIGPIPE handling are restored: a failed ASSERT leaves the
  // test at once and would pass the changed state on to later tests.
  ASSERT_TRUE(credentials) << credentials.error().message();

  // Bit n-1 of each hexadecimal set stands for signal n.
  const std::string signals = readText(dir_ / "signals");
  // Returns the set of the named line, skipping the colon, while stoull skips the tab. A missing
  // line yields all bits set, so both checks below fail instead of passing on an absent value.
  const auto set = [&](const std::string& name) {
    const auto at = signals.find(name + ":");
    return at == std::string::npos ? ~0ull : std::stoull(signals.substr(at + name.size() + 1), nullptr, 16);
  };
  // SIGPIPE is 13 on Linux, so the bit tested is 12, or 0x1000. Other ignored signals are left out
  // of the check, as the test process may have inherited them itself.
  EXPECT_EQ(set("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << signals;
  EXPECT_EQ(set("SigBlk"), 0u) << signals;
}

TEST_F(ExecCredentialTest, CredentialsAreKeptUntilTheyExpire) {
  output(credential(R"({"token":"token-RUN","expirationTimestamp":"2030-01-01T00:10:00Z"})"));
  auto plugin = authenticator();
  for (int i = 0; i < 3; ++i) ASSERT_EQ((*plugin->credentials())->token, "token-1");
  EXPECT_EQ(runs(), 1);

  now_ += 10min;  // exactly at the expiry: still valid
  EXPECT_EQ((*plugin->credentials())->token, "token-1");
  // The script still prints the old expiry, so token-2 is already a second past its time when it
  // arrives, and is handed out nonetheless.
  now_ += 1s;
  EXPECT_EQ((*plugin->credentials())->token, "token-2");
  EXPECT_EQ(runs(), 2);
}

TEST_F(ExecCredentialTest, CredentialsWithoutExpiryAreKeptForGoodAndExpiredOnesAreUsedOnce) {
  output(credential(R"({"token":"token-RUN"})"));
  auto forGood = authenticator();
  for (int i = 0; i < 3; ++i) ASSERT_EQ((*forGood->credentials())->token, "token-1");

  // The expiry lies an hour before now_. Numbering continues from the first authenticator's single
  // run, so this one starts at token-2; as an expired answer is not kept, the next call runs the
  // plug-in again.
  output(credential(R"({"token":"token-RUN","expirationTimestamp":"2029-12-31T23:00:00Z"})"));
  auto expired = authenticator();
  EXPECT_EQ((*expired->credentials())->token, "token-2");
  EXPECT_EQ((*expired->credentials())->token, "token-3");
}

TEST_F(ExecCredentialTest, UnauthorizedRunsThePluginAgainUnlessAlreadyReplaced) {
  output(credential(R"({"token":"token-RUN"})"));
  auto plugin = authenticator();
  auto first = *plugin->credentials();
  // The caller names the credentials that were refused, and they are dropped only if they are
  // still the current ones. That is why the test holds on to first and passes it again below.
  plugin->unauthorized(first);
  auto second = *plugin->credentials();
  EXPECT_EQ(second->token, "token-2");
  // A late 401 for the first credentials must not throw away the second.
  plugin->unauthorized(first);
  EXPECT_EQ((*plugin->credentials())->token, "token-2");
  EXPECT_EQ(runs(), 2);
}

TEST_F(ExecCredentialTest, ClientCertificateAndKey) {
  const auto& pair = test::selfSignedPair("exec-client");
  // A JSON string may not hold a raw line feed, so each one becomes a backslash and an n. The
  // search resumes at at + 2, just past the two characters inserted.
  const auto escape = [](std::string pem) {
    for (auto at = pem.find('\n'); at != std::string::npos; at = pem.find('\n', at + 2))
      pem.replace(at, 1, "\\n");
    return pem;
  };
  output(credential(R"({"clientCertificateData":")" + escape(pair.certPem) + R"(","clientKeyData":")" +
                    escape(pair.keyPem) + R"("})"));
  auto credentials = authenticator()->credentials();
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ((*credentials)->certData, pair.certPem);
  EXPECT_EQ((*credentials)->keyData, pair.keyPem);
  // A certificate and key are enough by themselves; the token stays empty rather than causing an
  // error.
  EXPECT_EQ((*credentials)->token, "");

  // Certificate and key are each well-formed here but come from different pairs, so the failure
  // comes from comparing them and not from parsing. A new authenticator is needed below, because
  // the first pair has no expiry and would be served from the cache.
  const auto& other = test::selfSignedPair("someone-else");
  output(credential(R"({"clientCertificateData":")" + escape(pair.certPem) + R"(","clientKeyData":")" +
                    escape(other.keyPem) + R"("})"));
  credentials = authenticator()->credentials();
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().message(),
            "failed parsing client key/certificate: tls: private key does not match public key");
}

// The name becomes part of the test's name, so googletest requires it to be unique and free of
// spaces and punctuation. The message is the whole expected error text, not a fragment.
struct BadOutputCase {
  std::string name;
  std::string output;
  std::string message;
};

class ExecCredentialBadOutputTest : public ExecCredentialTest,
                                    public testing::WithParamInterface<BadOutputCase> {};

// Every output carries the secret "s3cr3t"; no error text may show it.
TEST_P(ExecCredentialBadOutputTest, FailsWithoutShowingTheOutput) {
  output(GetParam().output);
  auto credentials = authenticator()->credentials();
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().message(), GetParam().message);
  // Not implied by a correct table: it also fails if someone enters an expected message that
  // itself quotes the marker.
  EXPECT_EQ(credentials.error().message().find("s3cr3t"), std::string::npos);
}

// The cases go from text that is not JSON, through a wrong envelope, to a wrong status.
// BinaryGarbage gives its length explicitly because a C string would end at its first zero byte,
// and splits the literal after \x7f because the E that follows would be read as another
// hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecCredentialBadOutputTest,
    testing::Values(
        BadOutputCase{"NotJson", R"({"status":{"token":"s3cr3t")",
                      "decoding stdout: the plugin's output is not valid JSON"},
        BadOutputCase{"NotAnObject", R"(["s3cr3t"])",
                      "decoding stdout: the plugin's output is not a JSON object"},
        BadOutputCase{"NoKind",
                      R"({"apiVersion":"client.authentication.k8s.io/v1","status":{"token":"s3cr3t"}})",
                      "decoding stdout: Object 'Kind' is missing"},
        BadOutputCase{"OtherKind",
                      R"({"kind":"s3cr3t","apiVersion":"client.authentication.k8s.io/v1","status":{}})",
                      "decoding stdout: the plugin's output is not an ExecCredential"},
        BadOutputCase{"OtherVersion",
                      credential(R"({"token":"s3cr3t"})", "client.authentication.k8s.io/v1beta1"),
                      "exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin "
                      "returned version client.authentication.k8s.io/v1beta1"},
        BadOutputCase{
            "NoStatus",
            R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","x":"s3cr3t"})",
            "exec plugin didn't return a status field"},
        BadOutputCase{"NothingUsable",
                      credential(R"({"expirationTimestamp":"2030-01-01T00:00:00Z","s":"s3cr3t"})"),
                      "exec plugin didn't return a token or cert/key pair"},
        BadOutputCase{"OnlyKey", credential(R"({"clientKeyData":"s3cr3t"})"),
                      "exec plugin returned only certificate or key, not both"},
        BadOutputCase{"TokenNotAString", credential(R"({"token":["s3cr3t"]})"),
                      "decoding stdout: status.token must be a string"},
        BadOutputCase{"BadExpiry", credential(R"({"token":"s3cr3t","expirationTimestamp":"tomorrow"})"),
                      "decoding stdout: status.expirationTimestamp is not an RFC 3339 time"},
        BadOutputCase{"Nothing", "", "decoding stdout: the plugin's output is not valid JSON"},
        BadOutputCase{"BinaryGarbage",
                      std::string("\x7f"
                                  "ELF\x02\x01\x00\xff\xfe s3cr3t\x00\x80",
                                  17),
                      "decoding stdout: the plugin's output is not valid JSON"},
        BadOutputCase{"TokenNotUtf8", credential("{\"token\":\"s3cr3t\xff\"}"),
                      "decoding stdout: the plugin's output is not valid JSON"},
        BadOutputCase{"StatusNotAnObject", credential(R"("s3cr3t")"),
                      "decoding stdout: status must be an object"},
        BadOutputCase{"ExpiryNotAString",
                      credential(R"({"token":"s3cr3t","expirationTimestamp":1893456000})"),
                      "decoding stdout: status.expirationTimestamp must be a string"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExecCredentialTest, FailingPluginReportsItsExitCode) {
  // The answer is a valid credential on purpose: a non-zero exit code must outweigh it.
  output(credential(R"({"token":"s3cr3t"})"));
  writeFile(dir_ / "exit", "3");
  auto credentials = authenticator()->credentials();
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().message(),
            "exec: executable " + (dir_ / "plugin") + " failed with exit code 3");
}

// A plug-in that never ends is killed at the time limit, together with the
// process it started, and the run fails instead of waiting for good.
TEST_F(ExecCredentialTest, AHungPluginIsKilledWithItsChildrenAtTheTimeLimit) {
  // The shell starts sleep in the background, records its process number and waits, so two
  // processes exist when the limit strikes. Killing the shell alone would leave the sleep running
  // for ten minutes.
  writeFile(dir_ / "plugin", "#!/bin/sh\nsleep 600 &\necho $! > \"$PLUGIN_DIR/child\"\nwait\n", 0755);
  limits_.runTime = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto credentials = authenticator()->credentials();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().message(),
            "exec: executable " + (dir_ / "plugin") + " did not finish within 300ms; it was stopped");
  // Far above the 300 ms limit to tolerate a slow machine, yet far below the 600 seconds that
  // waiting for the script would take.
  EXPECT_LT(took, 30s);
  const std::string child = readText(dir_ / "child");
  ASSERT_FALSE(child.empty());
  bool ended = false;
  // The child may take a moment to disappear after the kill, so this polls up to 100 times at 50
  // ms, about five seconds in total, and stops as soon as it is gone.
  for (int i = 0; i < 100 && !(ended = processGone(std::stoi(child))); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended) << "the plug-in's child " << child << " outlived it";
}

// A plug-in that prints without end is stopped once it passed the output
// limit; the error does not quote what it printed.
TEST_F(ExecCredentialTest, APluginThatFloodsItsOutputIsStoppedAtTheOutputLimit) {
  // exec puts yes in the shell's place, so the endless printer is the plug-in process itself and
  // would never stop by itself.
  writeFile(dir_ / "plugin", "#!/bin/sh\nexec yes s3cr3t\n", 0755);
  limits_.outputBytes = 65536;
  auto credentials = authenticator()->credentials();
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().message(),
            "exec: executable " + (dir_ / "plugin") + " printed more than 65536 bytes; it was stopped");
}

TEST_F(ExecCredentialTest, MissingPluginNamesTheCommandAndItsInstallHint) {
  const std::string help =
      "\n\nIt looks like you are trying to use a client-go credential plugin that is not installed.\n\n"
      "To learn more about this feature, consult the documentation available at:\n"
      "      "
      "https://kubernetes.io/docs/reference/access-authn-authz/authentication/#client-go-credential-plugins";
  config_.command = "vrk-no-such-plugin";
  auto credentials = authenticator()->credentials();
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().message(), "exec: executable vrk-no-such-plugin not found" + help);

  // A command with a slash is reported like a bare name that is not found; the configured hint
  // follows the general help text.
  config_.command = dir_ / "missing/plugin";
  config_.installHint = "Install it with: apt-get install vrk-plugin";
  credentials = authenticator()->credentials();
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().message(), "exec: executable " + config_.command + " not found" + help +
                                               "\n\nInstall it with: apt-get install vrk-plugin");

  // A file that cannot be executed counts as missing.
  writeFile(dir_ / "not-executable", pluginScript, 0644);
  config_.command = dir_ / "not-executable";
  credentials = authenticator()->credentials();
  ASSERT_FALSE(credentials);
  // Only the start is compared, because the help text and the hint set above still follow it.
  EXPECT_TRUE(
      credentials.error().message().starts_with("exec: executable " + config_.command + " not found"));
}

// An empty or relative PATH element used to stand for the working directory,
// so a kubeconfig's bare command ran whatever file of that name lay there.
TEST_F(ExecCredentialTest, BareCommandIsFoundOnlyInAbsolutePathFolders) {
  output(credential(R"({"token":"from-path"})"));
  writeFile(dir_ / "bin/vrk-test-plugin", pluginScript, 0755);
  // Answers successfully but with a different token, so a lookup that reaches the working
  // directory shows up as a wrong result rather than as a mere failure.
  const std::string decoy = "#!/bin/sh\necho '" + credential(R"({"token":"decoy"})") + "'\n";
  writeFile(dir_ / "work/vrk-test-plugin", decoy, 0755);
  writeFile(dir_ / "work/rel/vrk-test-plugin", decoy, 0755);
  const std::string withPlugin = dir_ / "bin:/usr/bin:/bin";  // the plug-in needs cat and sed
  struct Case {
    std::string path;
    std::string token;  // empty: not found
  };
  // The first three rows reach the real plug-in although a relative or empty element may come
  // first. The others leave out its folder, so nothing but a decoy could answer; they cover an
  // empty element at the start, at the end and in the middle.
  const Case cases[] = {
      {withPlugin, "from-path"},
      {"rel:" + withPlugin, "from-path"},
      {":" + withPlugin, "from-path"},
      {"", ""},
      {":/usr/bin", ""},
      {"/usr/bin:", ""},
      {"/usr/bin::/bin", ""},
      {".", ""},
      {"rel", ""},
      {"./rel", ""},
  };
  const fs::path oldDir = fs::current_path();
  // From here an empty element or "." would lead to the first decoy, and "rel" or "./rel" to the
  // second.
  fs::current_path(dir_ / "work");
  config_.command = "vrk-test-plugin";
  for (const auto& c : cases) {
    const test::EnvGuard path("PATH", c.path);
    auto credentials = authenticator()->credentials();
    // EXPECT rather than ASSERT lets the remaining rows run and guarantees that the old working
    // directory is restored after the loop. The token in the message is read only if the
    // expectation fails, when credentials does hold a value.
    if (c.token.empty()) {
      EXPECT_FALSE(credentials) << c.path << ": ran " << (*credentials)->token;
    } else {
      EXPECT_TRUE(credentials && (*credentials)->token == c.token)
          << c.path << ": " << (credentials ? (*credentials)->token : credentials.error().message());
    }
  }
  fs::current_path(oldDir);
}

TEST_F(ExecCredentialTest, AlwaysInteractiveNeedsATerminal) {
  // With a terminal on standard input the requirement would be met and the expected error would
  // not occur.
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  output(credential(R"({"token":"t"})"));
  config_.interactiveMode = ExecInteractiveMode::always;
  auto credentials = authenticator()->credentials();
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().message(),
            "exec plugin cannot support interactive mode: standard input is not a terminal");
}

// The version is judged when the authenticator is created, before a plug-in is started, so the
// command need not exist.
TEST(ExecAuthenticatorCreateTest, OnlyKnownApiVersions) {
  ExecConfig config;
  config.command = "p";
  for (const char* version : {"client.authentication.k8s.io/v1", "client.authentication.k8s.io/v1beta1"}) {
    config.apiVersion = version;
    EXPECT_TRUE(ExecAuthenticator::create(config, std::nullopt)) << version;
  }
  config.apiVersion = "client.authentication.k8s.io/v1alpha1";
  auto made = ExecAuthenticator::create(config, std::nullopt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "exec plugin: invalid apiVersion \"client.authentication.k8s.io/v1alpha1\"");
}

TEST(ParseRfc3339Test, Forms) {
  using std::chrono::system_clock;
  const auto at = [](std::time_t seconds) { return system_clock::from_time_t(seconds); };
  struct Case {
    std::string text;
    std::optional<system_clock::time_point> expected;
  };
  // An offset is subtracted to reach UTC: 02:30 at +02:30 is midnight, and 19:00 at -05:00 is
  // midnight of the next day. The rejected forms have a space for the T, no zone, a month 13, a
  // dot without digits, trailing text, or nothing at all.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", at(0)},
      {"2030-01-01T00:00:00Z", at(1893456000)},
      {"2030-01-01T02:30:00+02:30", at(1893456000)},
      {"2029-12-31T19:00:00-05:00", at(1893456000)},
      {"2030-01-01T00:00:00.250Z", at(1893456000) + std::chrono::milliseconds(250)},
      // Beyond the clock's range: a far-future expiry must not wrap into the past.
      {"2999-01-01T00:00:00Z", system_clock::time_point::max()},
      {"1000-01-01T00:00:00Z", system_clock::time_point::min()},
      {"2030-01-01 00:00:00Z", std::nullopt},
      {"2030-01-01T00:00:00", std::nullopt},
      {"2030-13-01T00:00:00Z", std::nullopt},
      {"2030-01-01T00:00:00.Z", std::nullopt},
      {"2030-01-01T00:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::parseRfc3339(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vrk::k8s
