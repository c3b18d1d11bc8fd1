/*
 * Runs a server process and shorter commands for tests, and talks to the server through kubectl
 * and libcurl. Both kinds of process go through one spawn function that connects them to files
 * instead of pipes, so they never block on output nobody reads. A launch polls the server's output
 * file for its ready line and takes the address from it; requests and kubeconfigs then build on
 * that address and on files in the state directory. A positive pid_ marks a child that still has
 * to be reaped, and it becomes -1 once that is done, which makes stopping repeatable and moves
 * safe.
 */
#include "support/kubesim_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/eventually.h"

extern char** environ;

namespace vrk::test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Generous: sanitizer builds start slowly. Only a guard against a hung start.
constexpr auto readyLimit = std::chrono::seconds(60);
// How long SIGTERM may take before stop() resorts to SIGKILL.
constexpr auto stopLimit = std::chrono::seconds(20);
// A command of a test (kubectl, a copy line) that runs longer has hung.
constexpr auto commandLimit = std::chrono::seconds(300);

// A file that cannot be opened reads as an empty string, so launch() can poll for output that does
// not exist yet.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The result points into strings, which must outlive it and stay unchanged. The null at the end is
// the terminator posix_spawnp needs for both argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& text : strings) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Inherited variables that are overridden are dropped first, so that no name appears twice. An
// override with an empty value leaves the variable set but empty; it does not remove it.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (!overrides.contains(name)) entries.push_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// Spawns argv with stdin, stdout and stderr redirected to files, in the
// folder of its output file as working directory, so that whatever it leaves
// behind (a core dump included) stays in the test's temporary folder.
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& environment,
            const fs::path& input, const fs::path& output, const fs::path& errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they were added, so a relative path in the
  // opens below would count from the output folder.
  posix_spawn_file_actions_addchdir_np(&actions, output.parent_path().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env = environmentWith(environment);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  // Released before the check, so that the throwing path frees it too. posix_spawnp returns its
  // error number instead of setting errno.
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// libcurl's write callback, which may run several times for one body, hence the append. Returning
// anything but the full byte count would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

// Parses with exceptions turned off, so an empty or malformed body gives null, the same as a body
// that is literally null.
json HttpResult::bodyJson() const {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

StartedCommand::StartedCommand(const std::vector<std::string>& argv, const std::string& input,
                               const std::map<std::string, std::string>& environment)
    : program_(argv.at(0)) {
  // The unnamed stream is closed at the end of this statement, so the input is completely on disk
  // before the child opens it.
  std::ofstream(scratch_ / "in", std::ios::binary) << input;
  pid_ = spawn(argv, environment, scratch_ / "in", scratch_ / "out", scratch_ / "err");
}

StartedCommand::~StartedCommand() {
  // After wait() there is nothing left to end. The guard also matters because kill() with 0 or -1
  // addresses a whole group of processes, not one child.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

CommandResult StartedCommand::wait() {
  int status = 0;
  // With WNOHANG, waitpid returns 0 as long as the child runs.
  const bool ended = pollUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, commandLimit,
                               std::chrono::milliseconds(2));
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // The child is reaped and the system may reuse its number, so the destructor must not signal it.
  pid_ = -1;
  CommandResult result;
  result.exitCode = decodeStatus(status);
  result.out = readFile(scratch_ / "out");
  result.err = readFile(scratch_ / "err");
  // The note tells a timeout from a command that was killed by someone else, as both can end with
  // 137.
  if (!ended) {
    result.err +=
        "\n[killed by the test after " + std::to_string(commandLimit.count()) + " s: " + program_ + "]\n";
  }
  return result;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& environment) {
  // The temporary lives until the full expression ends, so its scratch folder is still there while
  // wait() reads the output.
  return StartedCommand(argv, input, environment).wait();
}

fs::path scenarioPath(const std::string& fileName) {
  return fs::path(VRK_SOURCE_DIR) / "sim" / "scenarios" / fileName;
}

fs::path samplePlatform() {
  return scenarioPath("sample-platform.yaml");
}

ScenarioFile::ScenarioFile(const std::string& yaml) : path_(dir_.path() / "scenario.yaml") {
  std::ofstream(path_) << yaml;
}

KubesimProcess KubesimProcess::start(const fs::path& scenario, std::vector<std::string> extraArgs) {
  KubesimProcess process;
  process.stateDir_ = process.root_.path() / "state";
  fs::create_directories(process.root_.path() / "home");
  process.launch(scenario, extraArgs);
  return process;
}

KubesimProcess KubesimProcess::restart(KubesimProcess&& stopped, const fs::path& scenario,
                                       std::vector<std::string> extraArgs) {
  // Takes over the folder along with the process, so the state directory carries over. If launch()
  // throws, the folder goes with this local object.
  KubesimProcess process(std::move(stopped));
  process.stop();
  process.launch(scenario, extraArgs);
  return process;
}

void KubesimProcess::launch(const fs::path& scenario, const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = {KUBESIM_PATH, "--state-dir", stateDir_.string(), "--scenario",
                                   scenario.string()};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  const fs::path root = root_.path();
  const fs::path output = root / "kubesim.out";
  // After a restart the previous run's ready line would still be here, and the poll could take it
  // for the new one.
  fs::remove(output);
  { std::ofstream(root / "null"); }
  pid_ = spawn(argv, {}, root / "null", output, root / "kubesim.err");
  const std::string marker = "kubesim ready at ";
  std::optional<int> exited;
  const bool ready = pollUntil(
      [&] {
        const std::string text = readFile(output);
        const size_t at = text.find(marker);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
          server_ = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
          return true;
        }
        // An early exit ends the poll at once instead of using up the whole limit.
        if (int status = 0; waitpid(pid_, &status, WNOHANG) == pid_) exited = decodeStatus(status);
        return exited.has_value();
      },
      readyLimit, std::chrono::milliseconds(5));
  // Checked before ready, because the poll also returns true for an exit. The child is already
  // reaped here, so pid_ is cleared before the throw runs the destructor.
  if (exited) {
    pid_ = -1;
    throw std::runtime_error("kubesim exited with " + std::to_string(*exited) + ": " + serverStderr());
  }
  if (!ready) {
    // Stopping first lets the message include what the server wrote while it was ending.
    stop();
    throw std::runtime_error("kubesim did not report ready within " + std::to_string(readyLimit.count()) +
                             " s: " + serverStderr());
  }
}

KubesimProcess::KubesimProcess(KubesimProcess&& other) noexcept
    : root_(std::move(other.root_)),
      stateDir_(std::move(other.stateDir_)),
      pid_(std::exchange(other.pid_, -1)),
      server_(std::move(other.server_)) {}

KubesimProcess& KubesimProcess::operator=(KubesimProcess&& other) noexcept {
  if (this == &other) return *this;
  // Must come before the members are replaced: stop() needs the old pid_, and reads the old folder
  // if that server had died.
  stop();
  root_ = std::move(other.root_);
  stateDir_ = std::move(other.stateDir_);
  pid_ = std::exchange(other.pid_, -1);
  server_ = std::move(other.server_);
  return *this;
}

KubesimProcess::~KubesimProcess() {
  stop();
}

void KubesimProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Repeats when a signal interrupts the wait, so that the server is really gone on return.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void KubesimProcess::stop() {
  if (pid_ <= 0) return;
  // A simulator that died under a test explains that test's failures.
  if (int status = 0; waitpid(pid_, &status, WNOHANG) == pid_) {
    std::cerr << "kubesim had already exited with " << decodeStatus(status) << "\n" << serverStderr();
    pid_ = -1;
    return;
  }
  ::kill(pid_, SIGTERM);
  int status = 0;
  const bool ended = pollUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, stopLimit,
                               std::chrono::milliseconds(5));
  if (!ended) {
    std::cerr << "kubesim ignored SIGTERM for " << stopLimit.count() << " s; killed\n";
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string KubesimProcess::server() const {
  return server_;
}

std::string KubesimProcess::serverStderr() const {
  return readFile(root_.path() / "kubesim.err");
}

std::string KubesimProcess::token() const {
  // Trailing newlines and spaces are cut off because the token goes into a header line and is
  // searched for in the kubeconfig.
  std::string token = readFile(stateDir_ / "pki" / "admin-token");
  while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
  return token;
}

std::string KubesimProcess::createToken(const std::string& ns, const std::string& serviceAccount,
                                        const std::string& duration) const {
  std::vector<std::string> args = {"create", "token", serviceAccount, "-n", ns};
  if (!duration.empty()) args.push_back("--duration=" + duration);
  CommandResult created = kubectl(args);
  if (created.exitCode != 0 || created.out.empty())
    throw std::runtime_error("kubectl create token " + serviceAccount + " -n " + ns +
                             " failed: " + created.err);
  return created.out;
}

// Edits a copy of the admin kubeconfig as text: the first occurrence of the admin token is
// replaced, then the user's name.
fs::path KubesimProcess::kubeconfigWithToken(const std::string& name, const std::string& token) const {
  std::string text = readFile(kubeconfig());
  const std::string admin = this->token();
  size_t at = text.find(admin);
  if (at == std::string::npos) throw std::runtime_error("the admin kubeconfig holds no token");
  text.replace(at, admin.size(), token);
  // Both lines must match exactly, indentation included; one that is not found stays as it is. For
  // the name bob, "  - name: admin" is cut at position 10 and becomes "  - name: bob".
  for (const std::string line : {"  - name: admin\n", "      user: admin\n"}) {
    size_t user = text.find(line);
    if (user != std::string::npos)
      text.replace(user, line.size(), line.substr(0, line.find("admin")) + name + "\n");
  }
  fs::path path = stateDir_ / ("kubeconfig-" + name);
  std::ofstream(path) << text;
  return path;
}

fs::path KubesimProcess::serviceAccountKubeconfig(const std::string& ns,
                                                  const std::string& serviceAccount) const {
  return kubeconfigWithToken("sa-" + ns + "-" + serviceAccount, createToken(ns, serviceAccount));
}

// Reads the whole log anew on each call, in file order. A line that is not JSON makes json::parse
// throw.
std::vector<json> KubesimProcess::requests() const {
  std::vector<json> lines;
  std::istringstream text(readFile(requestLog()));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) lines.push_back(json::parse(line));
  }
  return lines;
}

HttpResult KubesimProcess::request(const std::string& method, const std::string& path,
                                   const std::string& body, const std::string& bearerToken,
                                   const std::vector<std::string>& headers) const {
  HttpResult result;
  CURL* curl = curl_easy_init();
  std::string url = server_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Replaces only the method word, so a body can go out with PATCH or DELETE although POSTFIELDS
  // by itself implies POST.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile().c_str());
  // Turns off the default certificate directory, leaving the server's own CA file to decide.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!body.empty()) {
    // libcurl does not copy this data; body outlives the transfer. The explicit size lets it
    // contain null bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_slist* lines = nullptr;
  std::string bearer = bearerToken == "<admin>" ? token() : bearerToken;
  if (!bearer.empty()) lines = curl_slist_append(lines, ("Authorization: Bearer " + bearer).c_str());
  bool typed = false;
  for (const std::string& header : headers) {
    typed = typed || header.starts_with("Content-Type:");
    lines = curl_slist_append(lines, header.c_str());
  }
  // Without this, libcurl would label a body as form data.
  if (!typed) lines = curl_slist_append(lines, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
  CURLcode code = curl_easy_perform(curl);
  // An HTTP error such as 404 still arrives here with its status and body; only transport failures
  // take the other branch.
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    // The string belongs to the handle, so it is copied before the cleanup. It is null when the
    // answer had no such header.
    if (type) result.contentType = type;
  } else {
    result.error = curl_easy_strerror(code);
  }
  curl_slist_free_all(lines);
  curl_easy_cleanup(curl);
  return result;
}

void KubesimProcess::injectFault(const json& fault) const {
  HttpResult answer = request("POST", "/admin/faults", fault.dump());
  // When no answer came, status is 0 and body is empty, so the transport error is added to the
  // message.
  if (answer.status != 201) throw std::runtime_error("fault refused: " + answer.body + answer.error);
}

CommandResult KubesimProcess::kubectl(const std::vector<std::string>& args, const std::string& input) const {
  return kubectlWith(kubeconfig(), args, input);
}

CommandResult KubesimProcess::kubectlWith(const fs::path& kubeconfig, const std::vector<std::string>& args,
                                          const std::string& input) const {
  const char* kubectl = std::getenv("KUBECTL");
  // KUBECTL can name another binary; an empty value counts as unset.
  std::vector<std::string> argv = {kubectl && *kubectl ? kubectl : "kubectl", "--kubeconfig",
                                   kubeconfig.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, input, {{"HOME", (root_.path() / "home").string()}, {"KUBECONFIG", ""}});
}

}  // namespace vrk::test
