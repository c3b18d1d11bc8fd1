// kubesim: a local Kubernetes API server for tests and demos.
//   kubesim --state-dir DIR --scenario FILE [--port N] [--termination-delay-ms N]
// Serves until SIGINT or SIGTERM; prints "kubesim ready at https://127.0.0.1:PORT"
// once it accepts connections and DIR/kubeconfig* are written.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "kubesim/api_server.h"
#include "kubesim/certs.h"
#include "kubesim/cluster.h"
#include "kubesim/controllers.h"
#include "kubesim/faults.h"
#include "kubesim/http_server.h"
#include "kubesim/kubeconfig.h"
#include "kubesim/request_log.h"
#include "kubesim/runtime/runtime.h"
#include "kubesim/scenario.h"
#include "kubesim/service_account_tokens.h"
#include "kubesim/users.h"

namespace fs = std::filesystem;
using namespace kubesim;

namespace {

constexpr const char* adminUser = "admin";
constexpr const char* usage =
    "usage: kubesim --state-dir DIR --scenario FILE [--port N] [--termination-delay-ms N]\n";

// Port 0 lets the listener choose a free port. An unset termination delay keeps the one from the
// scenario, which is why it is optional and not 0.
struct Options {
  fs::path stateDir;
  fs::path scenario;
  unsigned short port = 0;
  std::optional<long> terminationDelayMs;
};

// Each option takes a value, so arguments are read in pairs and a flag at the end of the line is
// an error. When an option is repeated, the last value wins.
vrk::Result<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return vrk::fail("missing value after " + flag);
    std::string value = argv[++i];
    try {
      if (flag == "--state-dir") {
        options.stateDir = value;
      } else if (flag == "--scenario") {
        options.scenario = value;
      } else if (flag == "--port") {
        unsigned long port = std::stoul(value);
        // Checked before the cast, which would wrap 65536 to 0 and so silently mean "any free
        // port".
        if (port > 65535) return vrk::fail("--port must be at most 65535");
        options.port = static_cast<unsigned short>(port);
      } else if (flag == "--termination-delay-ms") {
        options.terminationDelayMs = std::stol(value);
      } else {
        return vrk::fail("unknown option " + flag);
      }
    } catch (const std::exception&) {
      return vrk::fail("bad number for " + flag + ": " + value);
    }
  }
  if (options.stateDir.empty() || options.scenario.empty())
    return vrk::fail("--state-dir and --scenario are required");
  return options;
}

// The admin token and the key that signs service accounts' tokens survive
// restarts, so kubeconfigs copied elsewhere and issued tokens keep working.
std::string persistentSecret(const fs::path& file) {
  std::ifstream in(file);
  std::string token;
  // Extraction fails for a missing file as well as an empty one, and both lead to a new secret
  // being written.
  if (in >> token && !token.empty()) return token;
  token = randomHex(24);
  std::ofstream(file) << token << "\n";
  std::error_code ignored;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ignored);
  return token;
}

// The admin gets two files, one with the token and one with the client certificate; the other
// users get one each, named after them. The admin must already be in users, because the result of
// find() is used without a check. The first file that cannot be written ends the work.
vrk::Status writeKubeconfigs(const fs::path& stateDir, const std::string& server, const Pki& pki,
                             const Users& users) {
  const User* admin = users.find(adminUser);
  if (auto written =
          writeKubeconfig(stateDir / "kubeconfig", server, pki.caPem, {admin->name, admin->token, "", ""});
      !written)
    return written;
  if (auto written = writeKubeconfig(stateDir / "kubeconfig-cert", server, pki.caPem,
                                     {adminUser, "", pki.clientCertPem, pki.clientKeyPem});
      !written)
    return written;
  for (const User& user : users.all()) {
    if (user.name == adminUser) continue;
    if (auto written = writeKubeconfig(stateDir / ("kubeconfig-" + user.name), server, pki.caPem,
                                       {user.name, user.token, "", ""});
        !written)
      return written;
  }
  return {};
}

int fail(const std::string& message) {
  std::cerr << "kubesim: " << message << "\n";
  return 1;
}

// Sets up the simulator in order of dependence, waits for a stop signal and takes it down again.
// Returns 0 after a signal and 1 when a step of the start-up fails.
int serve(const Options& options) {
  auto scenario = loadScenario(options.scenario);
  if (!scenario) return fail(scenario.error().message());
  if (options.terminationDelayMs)
    scenario->settings.terminationDelay = std::chrono::milliseconds(*options.terminationDelayMs);

  std::error_code error;
  // Creating the subfolder creates the state directory too. Folders that exist already are no
  // error.
  fs::create_directories(options.stateDir / "volumes", error);
  if (error) return fail("cannot create " + options.stateDir.string() + ": " + error.message());
  fs::path stateDir = fs::absolute(options.stateDir);
  auto pki = loadOrCreatePki(stateDir / "pki", adminUser);
  if (!pki) return fail(pki.error().message());

  Users users;
  users.add({adminUser, persistentSecret(pki->dir / "admin-token"), Access::full, {"system:masters"}});
  for (User user : scenario->users) {
    // Users without a token in the scenario get a new one in each run, unlike the admin, whose
    // token is kept in a file.
    if (user.token.empty()) user.token = randomHex(24);
    users.add(user);
  }
  Faults faults;
  for (const ApiFault& fault : scenario->faults) faults.add(fault);
  RequestLog requestLog;
  if (auto opened = requestLog.open(stateDir / "requests.jsonl"); !opened)
    return fail(opened.error().message());

  Cluster cluster(stateDir, scenario->settings);
  std::unique_ptr<Runtime> runtime =
      Runtime::create(cluster, stateDir, scenario->root, fs::absolute(options.scenario).parent_path());
  cluster.attachRuntime(runtime.get());
  if (auto seeded = seedCluster(cluster, *scenario); !seeded) return fail(seeded.error().message());
  Controllers controllers(cluster);
  controllers.createDeploymentPods();  // listed from the first request on; they start in the background

  ServiceAccountTokens tokens(persistentSecret(pki->dir / "service-account-key"));
  ApiServer api(cluster, users, tokens, faults, requestLog);
  HttpServer server(*pki, [&](TlsStream& stream, HttpRequest& request, const std::string& certificateUser) {
    return api.handle(stream, request, certificateUser);
  });
  // Binding comes before the address is built: with port 0 the number is known only afterwards,
  // and both the API server and the kubeconfig files need it.
  auto port = server.listen(options.port);
  if (!port) return fail(port.error().message());
  std::string address = "127.0.0.1:" + std::to_string(*port);
  api.setAddress(address);
  if (auto written = writeKubeconfigs(stateDir, "https://" + address, *pki, users); !written)
    return fail(written.error().message());

  // Accepting runs on its own thread, since this one is about to block in sigwait.
  std::thread acceptor([&] { server.run(); });
  std::cout << "kubesim ready at https://" << address << std::endl;
  // Started only now: forking the pods' processes would stall the start-up.
  controllers.start();

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  int received = 0;
  // Works because main() blocked these signals before any thread was started; otherwise their
  // default action would end the process without the shutdown below.
  sigwait(&stopSignals, &received);

  // Users stop before what they use: first the requests, then the controllers, then the runtime.
  // The cluster's pointer is cleared before the runtime is destroyed, so it never refers to a dead
  // object.
  api.stop();
  server.stop();
  acceptor.join();
  controllers.stop();
  cluster.attachRuntime(nullptr);
  runtime.reset();
  return 0;
}

}  // namespace

// Exits with 2 for a bad command line, which also prints the usage, and otherwise with the result
// of serve().
int main(int argc, char** argv) {
  // Signals are taken by sigwait on the main thread; every thread started
  // later inherits this mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection that the client has closed then returns an error instead of killing
  // the process.
  signal(SIGPIPE, SIG_IGN);

  auto options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << "kubesim: " << options.error().message() << "\n" << usage;
    return 2;
  }
  return serve(*options);
}
