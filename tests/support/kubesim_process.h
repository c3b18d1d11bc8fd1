// A kubesim server for tests: started on a scenario in a temporary state
// directory, stopped and cleaned up when the object goes away. With helpers to
// run the real kubectl against it and to send it raw HTTPS requests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vrk::test {

struct CommandResult {
  int exitCode = -1;  // the exit code, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct HttpResult {
  long status = 0;  // 0 when no answer came
  std::string body;
  std::string contentType;
  std::string error;  // the transport error, when no answer came

  nlohmann::json bodyJson() const;  // the body parsed, null when it is not JSON
};

// argv (argv[0] looked up on PATH) started with extra environment
// variables and input on its standard input; killed if it is still running
// when the object goes away.
class StartedCommand {
 public:
  StartedCommand(const std::vector<std::string>& argv, const std::string& input = "",
                 const std::map<std::string, std::string>& environment = {});
  ~StartedCommand();
  StartedCommand(const StartedCommand&) = delete;
  StartedCommand& operator=(const StartedCommand&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end (killing it after 300 s) and collects its output.
  CommandResult wait();

 private:
  TempDir scratch_;
  std::string program_;
  pid_t pid_ = -1;
};

// Runs argv to its end and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::map<std::string, std::string>& environment = {});

// The scenarios under sim/scenarios of the source tree.
std::filesystem::path scenarioPath(const std::string& fileName);
std::filesystem::path samplePlatform();

// A scenario written to a temporary file for one test; removed with the object.
class ScenarioFile {
 public:
  explicit ScenarioFile(const std::string& yaml);
  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

class KubesimProcess {
 public:
  // Starts kubesim on scenario in a fresh state directory and waits for its
  // ready line. Throws std::runtime_error when it does not come up.
  static KubesimProcess start(const std::filesystem::path& scenario, std::vector<std::string> extraArgs = {});
  // Starts again on the state directory of a stopped server (restarts).
  static KubesimProcess restart(KubesimProcess&& stopped, const std::filesystem::path& scenario,
                                std::vector<std::string> extraArgs = {});

  KubesimProcess(KubesimProcess&& other) noexcept;
  KubesimProcess& operator=(KubesimProcess&& other) noexcept;
  KubesimProcess(const KubesimProcess&) = delete;
  KubesimProcess& operator=(const KubesimProcess&) = delete;
  // Stops the server and removes its folder with the state directory.
  ~KubesimProcess();

  std::string server() const;  // https://127.0.0.1:PORT
  std::filesystem::path stateDir() const { return stateDir_; }
  std::filesystem::path kubeconfig() const { return stateDir_ / "kubeconfig"; }
  std::filesystem::path kubeconfigCert() const { return stateDir_ / "kubeconfig-cert"; }
  // The kubeconfig of a user the scenario lists.
  std::filesystem::path kubeconfigFor(const std::string& user) const {
    return stateDir_ / ("kubeconfig-" + user);
  }
  std::filesystem::path volume(const std::string& ns, const std::string& claim) const {
    return stateDir_ / "volumes" / ns / claim;
  }
  std::filesystem::path requestLog() const { return stateDir_ / "requests.jsonl"; }
  std::filesystem::path caFile() const { return stateDir_ / "pki" / "ca.crt"; }
  std::string token() const;  // the admin user's bearer token
  // A token of the service account from the real `kubectl create token`
  // (as admin; duration like "20m", the server's default when empty).
  // Throws when kubectl fails.
  std::string createToken(const std::string& ns, const std::string& serviceAccount,
                          const std::string& duration = "") const;
  // A kubeconfig in the state directory, kubeconfig-NAME, that sends token.
  std::filesystem::path kubeconfigWithToken(const std::string& name, const std::string& token) const;
  // Both: the kubeconfig kubeconfig-sa-NS-NAME of a fresh token of the account.
  std::filesystem::path serviceAccountKubeconfig(const std::string& ns,
                                                 const std::string& serviceAccount) const;
  std::vector<nlohmann::json> requests() const;

  // Adds a fault through the admin endpoint; throws when it is refused.
  void injectFault(const nlohmann::json& fault) const;
  // One HTTPS request with a bearer token (none when empty). The body goes as
  // application/json unless headers (full lines, "Accept: ...") say otherwise.
  HttpResult request(const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& bearerToken = "<admin>",
                     const std::vector<std::string>& headers = {}) const;
  // The real kubectl with this server's kubeconfig (or another one) and an
  // isolated HOME, so that its discovery cache does not leak between servers.
  CommandResult kubectl(const std::vector<std::string>& args, const std::string& input = "") const;
  CommandResult kubectlWith(const std::filesystem::path& kubeconfig, const std::vector<std::string>& args,
                            const std::string& input = "") const;

  // SIGTERM and wait; the state directory stays until destruction.
  void stop();
  // SIGKILL and wait, as a crash would end the server: its connections close
  // without a word. The state directory stays until destruction.
  void kill();
  bool running() const { return pid_ > 0; }
  std::string serverStderr() const;

 private:
  KubesimProcess() = default;
  void launch(const std::filesystem::path& scenario, const std::vector<std::string>& extraArgs);

  TempDir root_;  // its working directory: state dir, HOME, logs (and a core dump, if any)
  std::filesystem::path stateDir_;
  pid_t pid_ = -1;
  std::string server_;
};

}  // namespace vrk::test
