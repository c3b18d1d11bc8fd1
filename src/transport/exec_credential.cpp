/*
 * Obtains Kubernetes client credentials by running an external program and reading the JSON it
 * prints. A request for credentials takes the mutex and returns the cached object unless it is
 * missing or expired. Otherwise the program is looked up, started with a merged environment that
 * describes the cluster, read through a pipe under time and size limits, and reaped, and its
 * output is validated before it replaces the cache. Callers share the cached object by pointer and
 * hand the same pointer back after a 401, which is how a refusal is matched to the credentials it
 * concerns.
 */
#include "transport/exec_credential.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "transport/tls_material.h"
#include "util/base64.h"
#include "util/child_signals.h"
#include "util/errno_text.h"
#include "util/json_body.h"
#include "util/read_file.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace vrk::k8s {
namespace {

// Prefix of the two apiVersion values that create accepts, "/v1" and "/v1beta1".
constexpr std::string_view group = "client.authentication.k8s.io";
constexpr std::string_view installHelp =
    "\n\nIt looks like you are trying to use a client-go credential plugin that is not installed.\n\n"
    "To learn more about this feature, consult the documentation available at:\n"
    "      "
    "https://kubernetes.io/docs/reference/access-authn-authz/authentication/#client-go-credential-plugins";

// The regular-file test matters because a directory also passes X_OK, where the bit means that it
// may be searched. stat follows symbolic links, so a link to an executable counts.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to start: a name with a "/" as it is, any other name looked up
// in PATH. Empty when there is no such executable. Empty and relative PATH
// elements are skipped, as they would start whatever the working directory
// holds under that name.
std::string lookPath(const std::string& command) {
  // A name with a slash bypasses PATH, so a relative one such as "bin/login" is resolved against
  // the working directory.
  if (command.find('/') != std::string::npos) return isExecutableFile(command) ? command : "";
  const char* pathVar = std::getenv("PATH");
  const std::string path = pathVar ? pathVar : "";
  std::size_t start = 0;
  // With "/usr/bin::/opt/bin" the pieces are "/usr/bin", "" and "/opt/bin", and the middle one is
  // skipped. An unset PATH gives a single empty piece and so no match. The end is clamped to the
  // size, which makes the last piece push start past it and finish the loop.
  while (start <= path.size()) {
    const auto end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (!dir.starts_with('/')) continue;
    const std::string candidate = dir + "/" + command;
    if (isExecutableFile(candidate)) return candidate;
  }
  return "";
}

// The process environment followed by the additions; a later entry of a
// name replaces an earlier one.
std::vector<std::string> mergedEnvironment(const std::vector<ExecEnvVar>& additions) {
  std::vector<std::string> entries;
  // Index of each name in entries, so that a replacement overwrites the earlier slot. Two entries
  // of one name would leave it to the plug-in's runtime which of them counts.
  std::map<std::string, std::size_t> position;
  const auto add = [&](const std::string& name, const std::string& entry) {
    if (auto found = position.find(name); found != position.end()) {
      entries[found->second] = entry;
    } else {
      position[name] = entries.size();
      entries.push_back(entry);
    }
  };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // An entry without "=" is filed under its whole text, since substr accepts npos as a length.
    add(entry.substr(0, entry.find('=')), entry);
  }
  for (const auto& var : additions) add(var.name, var.name + "=" + var.value);
  return entries;
}

// What a run that stayed within its limits produced; exitCode is -1 when a signal ended the
// process.
struct RunOutcome {
  std::string output;
  int exitCode = 0;
};

// "120s", or "300ms" below a second.
std::string durationText(std::chrono::milliseconds d) {
  // Any remainder keeps the value in milliseconds, so 120000 gives "120s" but 1500 gives "1500ms"
  // and loses nothing.
  if (d.count() % 1000 != 0) return std::to_string(d.count()) + "ms";
  return std::to_string(d.count() / 1000) + "s";
}

// Ends a plug-in that outran its limits. One that does not share the
// terminal leads a process group of its own, which goes with it, so that a
// script's children do not outlive it.
void killPlugin(pid_t pid, bool interactive) {
  ::kill(interactive ? pid : -pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait is for collecting the exit status; without it the
  // process would stay behind as a zombie. A signal to this process only restarts the wait.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the plug-in's standard output until it closes, within the limits.
// An empty reason means the output is whole.
std::string readOutput(int fd, const PluginLimits& limits, std::string& output) {
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole run, on the steady clock: neither output arriving in small pieces
  // nor a change of the system time extends it.
  const auto deadline = Clock::now() + limits.runTime;
  char buffer[4096];
  for (;;) {
    // Rounded up, so that a remaining 0.4 ms becomes a poll of 1 ms; rounded down it would be 0
    // and count as expired too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return "did not finish within " + durationText(limits.runTime);
    pollfd ready{fd, POLLIN, 0};
    // The cap keeps the value within poll's int argument. A longer limit just takes several
    // rounds: the default of two minutes needs at least two when the plug-in stays silent.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    if (polled < 0 && errno != EINTR) return "poll: " + errnoText(errno);
    // A timeout of this round or an interrupting signal; the top of the loop decides whether time
    // is left.
    if (polled <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of file comes once every copy of the pipe's write end is closed, including those
    // inherited by the plug-in's own children.
    if (n == 0) return "";
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return "read: " + errnoText(errno);
    }
    output.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so the string can pass the limit by at most one buffer of 4096
    // bytes before the run is given up. Output of exactly the limit is accepted.
    if (output.size() > limits.outputBytes) {
      return "printed more than " + std::to_string(limits.outputBytes) + " bytes";
    }
  }
}

// Runs program with args and env, standard output captured, standard error
// passed on, standard input passed on only when interactive, and the
// default disposition of the signals the tool ignores.
Result<RunOutcome> run(const std::string& command, const std::string& program,
                       const std::vector<std::string>& args, const std::vector<std::string>& env,
                       bool interactive, const PluginLimits& limits) {
  int pipeFds[2];
  // Close-on-exec keeps both ends out of a program that another thread starts at the same moment;
  // an inherited write end would hold back the end of file that readOutput waits for.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail("exec: pipe: " + errnoText(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added. The pipe has to become standard
  // output before the descriptors above standard error are closed, as the pipe's own numbers are
  // normally among those. The duplicate does not carry the close-on-exec flag.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (!interactive) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The plug-in gets no other descriptor of ours (open connections, files).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The arrays borrow the characters of program, args and env, which must stay unchanged until
  // posix_spawn returns. Its signature wants char*, hence the casts.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  ChildSignals signals;
  // A plug-in that may read the terminal stays in the foreground group.
  if (!interactive) signals.inNewProcessGroup();
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, signals.get(), argv.data(), envp.data());
  // The parent's write end is closed next, before reading: while it stayed open, readOutput would
  // see no end of file and would run into the time limit.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    return fail("exec: fork/exec " + program + ": " + errnoText(spawned));
  }

  RunOutcome outcome;
  // Reading comes before waiting, because a plug-in that prints more than the pipe holds blocks
  // until someone reads, and would not exit while being waited for.
  const std::string cut = readOutput(pipeFds[0], limits, outcome.output);
  ::close(pipeFds[0]);
  if (!cut.empty()) {
    // The process group targeted by killPlugin exists only for a plug-in that is not interactive,
    // so the flag must be the one used for the spawn.
    killPlugin(pid, interactive);
    return fail("exec: executable " + command + " " + cut + "; it was stopped");
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A plug-in ended by a signal has no exit status; -1 makes runPlugin treat it as failed.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

bool stdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

// Field of the plug-in's output; a present field of another type is an error
// that names the field, never its value.
Result<std::string> stringField(const nlohmann::json& object, const char* key, const std::string& where) {
  // A missing field, a null and an empty string all come back as "", so callers need only one test
  // for absence.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return fail("decoding stdout: " + where + key + " must be a string");
  return found->get<std::string>();
}

}  // namespace

namespace detail {

// Reads the fixed 19-character date and time, then an optional fraction, then a mandatory zone,
// and rejects anything left over. For "2024-05-01T12:00:00.5+02:00" the fraction is 500000000 ns
// and the offset 7200 s, which gives 10:00:00.5 UTC.
std::optional<std::chrono::system_clock::time_point> parseRfc3339(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  // %n stores the number of characters read and is not part of the returned count. Requiring 19
  // rejects shortened fields: "2024-5-1T10:00:00" yields six numbers but only 17 characters.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    std::size_t digits = 0;
    long long value = 0;
    for (++pos; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos, ++digits) {
      // Digits past the ninth are consumed but dropped, being finer than a nanosecond; adding them
      // up could also overflow value.
      if (digits < 9) value = value * 10 + (text[pos] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Scales to nanoseconds: ".25" gives 25 after two digits, and seven more factors of ten make
    // it 250000000.
    for (std::size_t d = digits; d < 9; ++d) value *= 10;
    fraction = std::chrono::nanoseconds(value);
  }
  long offsetSeconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') && text[pos + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offsetSeconds = (text[pos] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the local zone is. The offset is subtracted because a
  // zone ahead of UTC shows a later time: 12:00 at +02:00 is 10:00 UTC.
  const std::time_t utc = ::timegm(&tm) - offsetSeconds;
  // The clock counts nanoseconds and ends in 2262; a plug-in may well
  // promise a token for longer.
  using std::chrono::system_clock;
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count();
  // Equality is clamped as well, since the last whole second plus a fraction could still overflow
  // the clock. The maximum works as an expiry that is practically never reached.
  if (utc >= limit) return system_clock::time_point::max();
  if (utc <= -limit) return system_clock::time_point::min();
  return std::chrono::system_clock::from_time_t(utc) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction);
}

}  // namespace detail

Result<ExecClusterInfo> execClusterInfo(const RestConfig& config) {
  ExecClusterInfo info;
  info.server = config.host;
  info.tlsServerName = config.tls.serverName;
  info.insecureSkipTlsVerify = config.tls.insecure;
  info.caData = config.tls.caData;
  // Inline CA data wins and the file is then not read. A file that is needed but cannot be read
  // fails the whole call.
  if (info.caData.empty() && !config.tls.caFile.empty()) {
    auto ca = readFile(config.tls.caFile);
    if (!ca) return std::unexpected(ca.error());
    info.caData = *ca;
  }
  info.proxyUrl = config.proxyUrl;
  info.disableCompression = config.disableCompression;
  if (config.execProvider) info.config = config.execProvider->clusterConfig;
  return info;
}

ExecAuthenticator::ExecAuthenticator(ExecConfig config, std::optional<ExecClusterInfo> cluster, Clock clock,
                                     PluginLimits limits)
    : config_(std::move(config)), cluster_(std::move(cluster)), clock_(std::move(clock)), limits_(limits) {}

Result<std::shared_ptr<ExecAuthenticator>> ExecAuthenticator::create(const ExecConfig& config,
                                                                     std::optional<ExecClusterInfo> cluster,
                                                                     Clock clock, PluginLimits limits) {
  const std::string& v = config.apiVersion;
  // Checked once here; parseOutput later demands that the plug-in answers with exactly this
  // version, so a v1 configuration refuses a v1beta1 answer.
  if (v != std::string(group) + "/v1" && v != std::string(group) + "/v1beta1") {
    return fail("exec plugin: invalid apiVersion " + std::string("\"") + v + "\"");
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<ExecAuthenticator>(
      new ExecAuthenticator(config, std::move(cluster), std::move(clock), limits));
}

bool ExecAuthenticator::expired(const ExecCredentials& credentials) const {
  // Credentials without an expiry do not expire by time, and at the exact instant of expiry they
  // still count as valid.
  return credentials.expiry && clock_() > *credentials.expiry;
}

Result<std::shared_ptr<const ExecCredentials>> ExecAuthenticator::credentials() {
  // The lock is held during the plug-in run, so requests arriving together wait for one run and
  // share its result instead of each starting a login. A failed run leaves the cache untouched,
  // and the next call tries again.
  std::lock_guard lock(mutex_);
  if (cached_ && !expired(*cached_)) return cached_;
  auto fresh = runPlugin();
  if (!fresh) return std::unexpected(fresh.error());
  cached_ = *fresh;
  return cached_;
}

void ExecAuthenticator::unauthorized(const std::shared_ptr<const ExecCredentials>& used) {
  std::lock_guard lock(mutex_);
  // Compares identity, not content. If two requests are refused with the same credentials and the
  // first refusal has already led to a new run, the second still carries the old pointer and
  // leaves the new credentials in place.
  if (cached_ == used) cached_.reset();
}

Result<std::string> ExecAuthenticator::execInfo(bool interactive) const {
  nlohmann::ordered_json info;
  info["kind"] = "ExecCredential";
  info["apiVersion"] = config_.apiVersion;
  nlohmann::ordered_json spec = nlohmann::ordered_json::object();
  // Optional cluster fields are left out when empty or false, while "interactive" below is written
  // in either case.
  if (config_.provideClusterInfo && cluster_) {
    nlohmann::ordered_json cluster;
    cluster["server"] = cluster_->server;
    if (!cluster_->tlsServerName.empty()) cluster["tls-server-name"] = cluster_->tlsServerName;
    if (cluster_->insecureSkipTlsVerify) cluster["insecure-skip-tls-verify"] = true;
    if (!cluster_->caData.empty()) cluster["certificate-authority-data"] = encodeBase64(cluster_->caData);
    if (!cluster_->proxyUrl.empty()) cluster["proxy-url"] = cluster_->proxyUrl;
    if (cluster_->disableCompression) cluster["disable-compression"] = true;
    if (!cluster_->config.empty()) {
      cluster["config"] = nlohmann::ordered_json::parse(cluster_->config, nullptr, false);
    }
    spec["cluster"] = std::move(cluster);
  }
  spec["interactive"] = interactive;
  info["spec"] = std::move(spec);
  return jsonBody(info, "KUBERNETES_EXEC_INFO");
}

Result<std::shared_ptr<const ExecCredentials>> ExecAuthenticator::runPlugin() const {
  bool interactive = false;
  switch (config_.interactiveMode) {
    case ExecInteractiveMode::never:
      break;
    case ExecInteractiveMode::ifAvailable:
      interactive = stdinIsTerminal();
      break;
    case ExecInteractiveMode::always:
      // Fails before anything is started, whereas ifAvailable falls back to a run without standard
      // input.
      if (!stdinIsTerminal())
        return fail("exec plugin cannot support interactive mode: standard input is not a terminal");
      interactive = true;
      break;
  }

  const std::string program = lookPath(config_.command);
  if (program.empty()) {
    std::string message = "exec: executable " + config_.command + " not found" + std::string(installHelp);
    if (!config_.installHint.empty()) message += "\n\n" + config_.installHint;
    return fail(message);
  }
  auto info = execInfo(interactive);
  if (!info) return fail("exec plugin: " + info.error().message());
  std::vector<ExecEnvVar> additions = config_.env;
  // Added last, so it overrides a variable of the same name from the configuration or from the
  // inherited environment.
  additions.push_back({"KUBERNETES_EXEC_INFO", std::move(*info)});
  auto outcome =
      run(config_.command, program, config_.args, mergedEnvironment(additions), interactive, limits_);
  if (!outcome) return std::unexpected(outcome.error());
  // Tested before the output is parsed: what a failed plug-in printed is ignored, even if it is a
  // valid credential.
  if (outcome->exitCode != 0) {
    return fail("exec: executable " + config_.command + " failed with exit code " +
                std::to_string(outcome->exitCode));
  }
  auto credentials = parseOutput(outcome->output);
  if (!credentials) return std::unexpected(credentials.error());
  return std::make_shared<const ExecCredentials>(std::move(*credentials));
}

Result<ExecCredentials> ExecAuthenticator::parseOutput(const std::string& output) const {
  // The output holds the secret: no text below may quote it, so the JSON
  // parser's own messages (which show what they read) are not used.
  const auto cred = nlohmann::json::parse(output, nullptr, false);
  if (cred.is_discarded()) return fail("decoding stdout: the plugin's output is not valid JSON");
  if (!cred.is_object()) return fail("decoding stdout: the plugin's output is not a JSON object");
  auto kind = stringField(cred, "kind", "");
  if (!kind) return std::unexpected(kind.error());
  auto apiVersion = stringField(cred, "apiVersion", "");
  if (!apiVersion) return std::unexpected(apiVersion.error());
  if (kind->empty()) return fail("decoding stdout: Object 'Kind' is missing");
  if (apiVersion->empty()) return fail("decoding stdout: Object 'apiVersion' is missing");
  if (*apiVersion != config_.apiVersion) {
    return fail("exec plugin is configured to use API version " + config_.apiVersion +
                ", plugin returned version " + *apiVersion);
  }
  if (*kind != "ExecCredential") return fail("decoding stdout: the plugin's output is not an ExecCredential");
  const auto status = cred.find("status");
  if (status == cred.end() || status->is_null()) return fail("exec plugin didn't return a status field");
  if (!status->is_object()) return fail("decoding stdout: status must be an object");

  ExecCredentials out;
  // Pairs each key with the member it fills, so all three get the same type check and an error
  // names the field, such as "status.token".
  for (auto [key, field] : {std::pair{"token", &out.token}, std::pair{"clientCertificateData", &out.certData},
                            std::pair{"clientKeyData", &out.keyData}}) {
    auto value = stringField(*status, key, "status.");
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  if (out.token.empty() && out.certData.empty() && out.keyData.empty()) {
    return fail("exec plugin didn't return a token or cert/key pair");
  }
  // True when exactly one of the two is missing. A token alone, a pair alone, or a token with a
  // pair all pass.
  if (out.certData.empty() != out.keyData.empty()) {
    return fail("exec plugin returned only certificate or key, not both");
  }
  auto expiry = stringField(*status, "expirationTimestamp", "status.");
  if (!expiry) return std::unexpected(expiry.error());
  // Without a timestamp expiry stays unset, and the credentials are kept until unauthorized drops
  // them.
  if (!expiry->empty()) {
    out.expiry = detail::parseRfc3339(*expiry);
    if (!out.expiry) return fail("decoding stdout: status.expirationTimestamp is not an RFC 3339 time");
  }
  if (!out.certData.empty()) {
    // Checking the pair here makes a bad one an error of this run, before it can enter the cache.
    if (auto pair = checkKeyPair(out.certData, out.keyData); !pair) {
      return fail("failed parsing client key/certificate: " + pair.error().message());
    }
  }
  return out;
}

}  // namespace vrk::k8s
