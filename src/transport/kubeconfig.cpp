/*
 * Turns the YAML text of a kubeconfig file into a RestConfig, and writes renewed auth-provider
 * settings back into that file. loadKubeconfig runs the whole path: read the file, parse it into
 * plain records, pick the current context's user and cluster, check them and copy their settings
 * over. The record readers throw ShapeError, which parseKubeconfig turns into an error result, so
 * parsing ends at the first bad field, while the later checks gather their messages and report
 * them together. The persister made for a user with an auth provider shares no state with the
 * loaded records and reads the file afresh for each write.
 */
#include "transport/kubeconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "util/base64.h"
#include "util/errno_text.h"
#include "util/json_body.h"
#include "util/quote.h"
#include "util/read_file.h"
#include "util/replace_file.h"
#include "util/yaml_json.h"
#include "util/yaml_merge_keys.h"

namespace vrk::k8s {
namespace {

namespace fs = std::filesystem;

// The one entry of a cluster's extensions list that readCluster keeps; entries under other names
// are skipped.
constexpr std::string_view execExtensionName = "client.authentication.k8s.io/exec";

// ---- reading YAML nodes into records ----------------------------------------

// A field of the wrong shape; the text names the field.
struct ShapeError {
  // Becomes the text of parseKubeconfig's error as it is. Unlike a YAML syntax error it carries no
  // line number, so it has to name the field.
  std::string message;
};

// A missing key and an explicit null both give "", so the records cannot tell absent from empty
// and the later checks treat the two alike. Unquoted numbers are scalars too: token: 12345 is read
// as the text "12345".
std::string scalar(const YAML::Node& node, const std::string& field) {
  if (!node || node.IsNull()) return "";
  if (!node.IsScalar()) throw ShapeError{field + ": expected a string"};
  return node.Scalar();
}

// Absent or null means false. yaml-cpp's own conversion is used, which takes yes/no and on/off
// beside true/false; a word such as "maybe" is refused rather than read as false.
bool boolean(const YAML::Node& node, const std::string& field) {
  if (!node || node.IsNull()) return false;
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value))
    throw ShapeError{field + ": expected a boolean"};
  return value;
}

// Decoding at load time means the records hold the plain bytes, and that bad base64 fails the
// whole file even in an entry the current context does not use.
std::string base64Field(const YAML::Node& node, const std::string& field) {
  const std::string text = scalar(node, field);
  auto decoded = decodeBase64(text);
  if (!decoded) throw ShapeError{field + ": " + decoded.error().message()};
  return *decoded;
}

// A null item becomes an empty string and is not dropped, so positions are kept: [a, null, b]
// gives three items, the middle one empty.
std::vector<std::string> stringList(const YAML::Node& node, const std::string& field) {
  std::vector<std::string> out;
  if (!node || node.IsNull()) return out;
  if (!node.IsSequence()) throw ShapeError{field + ": expected a list"};
  for (const auto& item : node) out.push_back(scalar(item, field));
  return out;
}

// Missing and null nodes pass, so callers still handle those themselves. It runs before lookups by
// key because yaml-cpp throws its own exception when a scalar is indexed, and that text would not
// name the field.
void requireMap(const YAML::Node& node, const std::string& field) {
  if (node && !node.IsNull() && !node.IsMap()) throw ShapeError{field + ": expected a mapping"};
}

// Entries of a named list ({name, <key>: {...}}). A name given twice (a
// hand-merged file) is refused, as either entry may be the stale one; the
// text names it but shows neither entry, which may hold a secret.
template <class T, class ReadFn>
std::map<std::string, T> namedList(const YAML::Node& node, const std::string& field, const std::string& key,
                                   ReadFn read) {
  std::map<std::string, T> out;
  if (!node || node.IsNull()) return out;
  if (!node.IsSequence()) throw ShapeError{field + ": expected a list"};
  for (const auto& entry : node) {
    requireMap(entry, field);
    // An entry without a name is stored under the empty key, so two nameless entries count as
    // duplicates.
    const std::string name = scalar(entry["name"], field + ".name");
    requireMap(entry[key], field + "." + key);
    if (out.contains(name)) throw ShapeError{field + ": duplicate name " + quote(name) + " in list"};
    // The node handed to read may be missing or null. An entry that consists of a name alone thus
    // gives a default record, which is why the readers passed in start with a null test.
    out.emplace(name, read(entry[key]));
  }
  return out;
}

// Bounds the copy that resolving merge keys makes: a file without aliases
// never has more nodes than characters.
std::size_t maxYamlNodes(std::string_view text) {
  // The floor leaves room for small files whose aliases expand beyond their length: a text of
  // 50,000 characters may grow to 200,000 nodes, one of 1,000,000 characters to 1,000,000.
  return std::max<std::size_t>(200000, text.size());
}

// The empty path has to pass through unchanged; joined to base it would become the folder itself
// and make an unset field look set. With base "/etc/app", "../ca.crt" gives "/etc/ca.crt". Only
// the text is worked on, so symbolic links are not followed.
std::string resolvePath(const std::string& path, const fs::path& base) {
  if (path.empty() || fs::path(path).is_absolute()) return path;
  return (base / path).lexically_normal().string();
}

KubeconfigCluster readCluster(const YAML::Node& node, const fs::path& base) {
  KubeconfigCluster c;
  if (!node || node.IsNull()) return c;
  c.server = scalar(node["server"], "server");
  c.tlsServerName = scalar(node["tls-server-name"], "tls-server-name");
  c.insecureSkipTlsVerify = boolean(node["insecure-skip-tls-verify"], "insecure-skip-tls-verify");
  // The CA's path and its inline data are both kept at this stage; clusterErrors refuses a cluster
  // that gives both, and only if it is the selected one.
  c.certificateAuthority = resolvePath(scalar(node["certificate-authority"], "certificate-authority"), base);
  c.certificateAuthorityData = base64Field(node["certificate-authority-data"], "certificate-authority-data");
  c.proxyUrl = scalar(node["proxy-url"], "proxy-url");
  c.disableCompression = boolean(node["disable-compression"], "disable-compression");
  const YAML::Node extensions = node["extensions"];
  if (extensions && !extensions.IsNull()) {
    if (!extensions.IsSequence()) throw ShapeError{"extensions: expected a list"};
    for (const auto& entry : extensions) {
      if (scalar(entry["name"], "extensions.name") == execExtensionName && entry["extension"]) {
        // Kept as JSON text, which addUserCredentials later copies into the exec settings
        // unchanged.
        auto extension = jsonBody(yamlNodeToJson(entry["extension"]), "the exec extension");
        if (!extension) throw ShapeError{"extensions: " + extension.error().message()};
        // There is no duplicate check as in namedList: a later entry of this name replaces an
        // earlier one.
        c.execExtension = std::move(*extension);
      }
    }
  }
  return c;
}

// Expects a mapping, which readUser has made sure of, so there is no null test here.
KubeconfigExec readExec(const YAML::Node& node, const fs::path& base) {
  KubeconfigExec e;
  e.command = scalar(node["command"], "exec.command");
  // A bare command name is looked up in PATH; only a path is made absolute.
  if (e.command.find('/') != std::string::npos) e.command = resolvePath(e.command, base);
  // Arguments stay as written; a relative file name among them is not resolved against base.
  e.args = stringList(node["args"], "exec.args");
  const YAML::Node env = node["env"];
  if (env && !env.IsNull()) {
    if (!env.IsSequence()) throw ShapeError{"exec.env: expected a list"};
    for (const auto& item : env) {
      requireMap(item, "exec.env");
      // An empty variable name is accepted here and reported by userErrors, so it matters only for
      // the selected user.
      e.env.push_back({scalar(item["name"], "exec.env.name"), scalar(item["value"], "exec.env.value")});
    }
  }
  e.apiVersion = scalar(node["apiVersion"], "exec.apiVersion");
  e.installHint = scalar(node["installHint"], "exec.installHint");
  e.provideClusterInfo = boolean(node["provideClusterInfo"], "exec.provideClusterInfo");
  e.interactiveMode = scalar(node["interactiveMode"], "exec.interactiveMode");
  // Only v1beta1 may leave the mode out. For another version it stays empty, and userErrors then
  // asks for it.
  if (e.interactiveMode.empty() && e.apiVersion == "client.authentication.k8s.io/v1beta1") {
    e.interactiveMode = "IfAvailable";
  }
  return e;
}

// Reads settings without judging how they combine: a user with both a token and a password, or
// both exec and auth-provider, parses well and is refused only once a context selects it.
KubeconfigUser readUser(const YAML::Node& node, const fs::path& base) {
  KubeconfigUser u;
  if (!node || node.IsNull()) return u;
  u.clientCertificate = resolvePath(scalar(node["client-certificate"], "client-certificate"), base);
  u.clientCertificateData = base64Field(node["client-certificate-data"], "client-certificate-data");
  u.clientKey = resolvePath(scalar(node["client-key"], "client-key"), base);
  u.clientKeyData = base64Field(node["client-key-data"], "client-key-data");
  u.token = scalar(node["token"], "token");
  u.tokenFile = resolvePath(scalar(node["tokenFile"], "tokenFile"), base);
  u.username = scalar(node["username"], "username");
  u.password = scalar(node["password"], "password");
  u.as = scalar(node["as"], "as");
  u.asUid = scalar(node["as-uid"], "as-uid");
  u.asGroups = stringList(node["as-groups"], "as-groups");
  const YAML::Node extra = node["as-user-extra"];
  requireMap(extra, "as-user-extra");
  // Each value has to be a list, even for a single item: "scopes: [view]" is read, "scopes: view"
  // is a shape error.
  if (extra && extra.IsMap()) {
    for (const auto& entry : extra)
      u.asUserExtra[entry.first.Scalar()] = stringList(entry.second, "as-user-extra");
  }
  const YAML::Node provider = node["auth-provider"];
  requireMap(provider, "auth-provider");
  // A null auth-provider leaves the optional unset, but an empty mapping sets it with an empty
  // name, and it then counts as present when userErrors looks for a clash with exec.
  if (provider && provider.IsMap()) {
    AuthProviderConfig p;
    p.name = scalar(provider["name"], "auth-provider.name");
    const YAML::Node config = provider["config"];
    requireMap(config, "auth-provider.config");
    if (config && config.IsMap()) {
      for (const auto& entry : config)
        p.config[entry.first.Scalar()] = scalar(entry.second, "auth-provider.config");
    }
    u.authProvider = std::move(p);
  }
  const YAML::Node exec = node["exec"];
  requireMap(exec, "exec");
  if (exec && exec.IsMap()) u.exec = readExec(exec, base);
  return u;
}

// The names are not looked up here, so a context may point to entries the file lacks;
// restConfigFor deals with that.
KubeconfigContext readContext(const YAML::Node& node) {
  KubeconfigContext c;
  if (!node || node.IsNull()) return c;
  c.cluster = scalar(node["cluster"], "cluster");
  c.user = scalar(node["user"], "user");
  c.ns = scalar(node["namespace"], "namespace");
  return c;
}

// ---- checks of the selected cluster and user ----------------------------------

bool isEmpty(const KubeconfigCluster& c) {
  // Has to cover every field of KubeconfigCluster. If one were left out, a cluster that sets just
  // that field would be reported as if it were absent.
  return c.server.empty() && c.tlsServerName.empty() && !c.insecureSkipTlsVerify &&
         c.certificateAuthority.empty() && c.certificateAuthorityData.empty() && c.proxyUrl.empty() &&
         !c.disableCompression && c.execExtension.empty();
}

// restConfigFor compares against this text to see that a missing cluster is the sole problem, so
// clusterErrors has to return this very constant.
const std::string emptyClusterMessage = "cluster has no server defined";
// Replaces the message above when nothing else is wrong, as with an empty file, where neither a
// context nor a cluster exists.
const std::string emptyConfigMessage =
    "no configuration has been provided, try setting KUBERNETES_MASTER environment variable";

// A file the configuration names must be openable now, so that a typo shows
// up before the first request.
std::optional<std::string> openError(const std::string& path) {
  // Opening for reading tests existence and permission in one step; the content is not looked at.
  // O_CLOEXEC keeps the descriptor out of a child process that another thread might start
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + errnoText(errno);
  ::close(fd);
  return std::nullopt;
}

// The proxy URL without its password, for error texts.
std::string redactedUrl(const std::string& url) {
  const auto scheme = url.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto at = url.find('@', start);
  if (at == std::string::npos) return url;
  const auto colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
}

std::optional<std::string> proxyUrlError(const std::string& url) {
  const auto colon = url.find(':');
  std::string scheme;
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]))) {
    scheme = url.substr(0, colon);
    for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A character that no scheme may hold, as in "my_proxy:3128", means there is no scheme at all,
    // and the message then quotes an empty one.
    if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos)
      scheme.clear();
  }
  if (scheme == "http" || scheme == "https" || scheme == "socks5") return std::nullopt;
  return "unsupported scheme " + quote(scheme) + ", must be http, https, or socks5";
}

std::vector<std::string> clusterErrors(const std::string& name, const KubeconfigCluster& c) {
  // An unknown cluster name arrives here as an empty record too. It gives this one message and
  // nothing else, so that restConfigFor can recognise the case.
  if (isEmpty(c)) return {emptyClusterMessage};
  std::vector<std::string> errors;
  // Reached only when some other field is set, for example a cluster with just a proxy-url.
  if (c.server.empty()) {
    errors.push_back(name.empty() ? "default cluster has no server defined"
                                  : "no server found for cluster " + quote(name));
  }
  if (!c.proxyUrl.empty()) {
    if (auto error = proxyUrlError(c.proxyUrl)) {
      errors.push_back("invalid 'proxy-url' " + quote(redactedUrl(c.proxyUrl)) + " for cluster " +
                       quote(name) + ": " + *error);
    }
  }
  // Giving both is an error like the others, so no configuration is built and neither source takes
  // effect.
  if (!c.certificateAuthority.empty() && !c.certificateAuthorityData.empty()) {
    errors.push_back("certificate-authority-data and certificate-authority are both specified for " + name +
                     ". certificate-authority-data will override.");
  }
  if (!c.certificateAuthority.empty()) {
    if (auto error = openError(c.certificateAuthority)) {
      errors.push_back("unable to read certificate-authority " + c.certificateAuthority + " for " + name +
                       " due to " + *error);
    }
  }
  return errors;
}

// A default record gives no errors, so a context without credentials is valid and connects
// anonymously.
std::vector<std::string> userErrors(const std::string& name, const KubeconfigUser& u) {
  std::vector<std::string> errors;
  std::vector<std::string> methods;
  // Only an inline token and basic auth are rivals. A client certificate or a tokenFile may stand
  // beside either and is not listed as a method.
  if (!u.token.empty()) methods.push_back("token");
  if (!u.username.empty() || !u.password.empty()) methods.push_back("basicAuth");

  // A key without a certificate is ignored, here as in addUserCredentials; both start from the
  // certificate.
  if (!u.clientCertificate.empty() || !u.clientCertificateData.empty()) {
    if (!u.clientCertificate.empty() && !u.clientCertificateData.empty()) {
      errors.push_back("client-cert-data and client-cert are both specified for " + name +
                       ". client-cert-data will override.");
    }
    if (!u.clientKey.empty() && !u.clientKeyData.empty()) {
      errors.push_back("client-key-data and client-key are both specified for " + name +
                       "; client-key-data will override");
    }
    if (u.clientKey.empty() && u.clientKeyData.empty()) {
      errors.push_back("client-key-data or client-key must be specified for " + name +
                       " to use the clientCert authentication method.");
    }
    if (!u.clientCertificate.empty()) {
      if (auto error = openError(u.clientCertificate)) {
        errors.push_back("unable to read client-cert " + u.clientCertificate + " for " + name + " due to " +
                         *error);
      }
    }
    if (!u.clientKey.empty()) {
      if (auto error = openError(u.clientKey)) {
        errors.push_back("unable to read client-key " + u.clientKey + " for " + name + " due to " + *error);
      }
    }
  }

  if (u.exec) {
    if (u.authProvider) {
      errors.push_back("authProvider cannot be provided in combination with an exec plugin for " + name);
    }
    if (u.exec->command.empty()) {
      errors.push_back("command must be specified for " + name + " to use exec authentication plugin");
    }
    if (u.exec->apiVersion.empty()) {
      errors.push_back("apiVersion must be specified for " + name + " to use exec authentication plugin");
    }
    // Two nameless variables add the same message twice; invalidConfiguration folds them into one.
    for (const auto& var : u.exec->env) {
      if (var.name.empty()) {
        errors.push_back("env variable name must be specified for " + name +
                         " to use exec authentication plugin");
      }
    }
    const std::string& mode = u.exec->interactiveMode;
    // For v1beta1 readExec has already filled in a default. An exec entry without apiVersion gets
    // this message in addition to the one about the version.
    if (mode.empty()) {
      errors.push_back("interactiveMode must be specified for " + name +
                       " to use exec authentication plugin");
    } else if (mode != "Never" && mode != "IfAvailable" && mode != "Always") {
      errors.push_back("invalid interactiveMode for " + name + ": " + quote(mode));
    }
  }

  if (methods.size() > 1) {
    std::string list;
    for (const auto& m : methods) list += (list.empty() ? "" : " ") + m;
    errors.push_back("more than one authentication method found for " + name + "; found [" + list +
                     "], only one is allowed");
  }
  // These three only refine an impersonated user, so they mean nothing unless "as" names one.
  if ((!u.asUid.empty() || !u.asGroups.empty() || !u.asUserExtra.empty()) && u.as.empty()) {
    errors.push_back("requesting uid, groups or user-extra for " + name + " without impersonating a user");
  }
  return errors;
}

// "invalid configuration: <one>" or "invalid configuration: [<a>, <b>]", each
// distinct message once.
Error invalidConfiguration(const std::vector<std::string>& messages) {
  // The set finds repeats while the vector keeps the order of first appearance: messages a, b, a
  // give "[a, b]". Callers pass at least one message.
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const auto& m : messages) {
    if (seen.insert(m).second) distinct.push_back(m);
  }
  std::string text;
  if (distinct.size() == 1) {
    text = distinct.front();
  } else {
    for (std::size_t i = 0; i < distinct.size(); ++i) text += (i ? ", " : "") + distinct[i];
    text = "[" + text + "]";
  }
  return Error("invalid configuration: " + text);
}

// ---- building the configuration ----------------------------------------------

bool isHttps(const std::string& server) {
  if (server.size() < 8) return false;
  std::string scheme = server.substr(0, 8);
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return scheme == "https://";
}

std::string withoutQueryAndFragment(const std::string& server) {
  // Without a "?" or "#" the search gives npos and substr keeps the whole text.
  return server.substr(0, server.find_first_of("?#"));
}

// userErrors has already refused unknown words, so what falls through to the end is IfAvailable.
ExecInteractiveMode interactiveMode(const std::string& mode) {
  if (mode == "Never") return ExecInteractiveMode::never;
  if (mode == "Always") return ExecInteractiveMode::always;
  return ExecInteractiveMode::ifAvailable;
}

// Removes terminal escape sequences, so an install hint cannot drive the
// operator's terminal.
std::string withoutEscapeSequences(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) ++j;
      // Only a complete sequence is dropped: ESC, "[", digits or semicolons, then a letter.
      // ESC[31mrun becomes "run", while one cut off by the end of the text is kept.
      if (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) {
        // i stops on the final letter, and the loop's own step moves past it.
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Relies on userErrors having found nothing, and does not settle conflicts itself. Kinds of
// credentials that may be combined are all copied; the only failure is an unreadable tokenFile.
Status addUserCredentials(RestConfig& rest, const Kubeconfig& config, const std::string& userName,
                          const KubeconfigUser& u, const KubeconfigCluster& cluster) {
  if (!u.token.empty()) {
    rest.bearerToken = u.token;
    rest.bearerTokenFile = u.tokenFile;
  } else if (!u.tokenFile.empty()) {
    // userErrors does not try this file, so a wrong path first shows here, and its error goes out
    // without the "invalid configuration" prefix.
    auto token = readFile(u.tokenFile);
    if (!token) return std::unexpected(token.error());
    rest.bearerToken = *token;
    rest.bearerTokenFile = u.tokenFile;
  }
  if (!u.clientCertificate.empty() || !u.clientCertificateData.empty()) {
    // After the checks at most one of each file and data pair is set, but a certificate from a
    // file may go with a key given as data.
    rest.tls.certFile = u.clientCertificate;
    rest.tls.certData = u.clientCertificateData;
    rest.tls.keyFile = u.clientKey;
    rest.tls.keyData = u.clientKeyData;
  }
  if (!u.username.empty() || !u.password.empty()) {
    rest.username = u.username;
    rest.password = u.password;
  }
  if (u.authProvider) {
    rest.authProvider = u.authProvider;
    // userName is the entry's name in the users list, by which the persister finds it again, not
    // the basic auth username.
    rest.authConfigPersister = persisterForUser(config.path, userName);
  }
  if (u.exec) {
    ExecConfig exec;
    exec.command = u.exec->command;
    exec.args = u.exec->args;
    exec.env = u.exec->env;
    exec.apiVersion = u.exec->apiVersion;
    exec.installHint = withoutEscapeSequences(u.exec->installHint);
    exec.provideClusterInfo = u.exec->provideClusterInfo;
    exec.interactiveMode = interactiveMode(u.exec->interactiveMode);
    // Comes from the cluster, not the user, and is copied whether or not provideClusterInfo is
    // set.
    exec.clusterConfig = cluster.execExtension;
    rest.execProvider = std::move(exec);
  }
  return {};
}

// Fills the part of rest.tls that addUserCredentials leaves alone: how the server is verified, as
// opposed to how the client proves itself.
void addServerIdentity(RestConfig& rest, const KubeconfigCluster& c) {
  rest.tls.insecure = c.insecureSkipTlsVerify;
  rest.tls.serverName = c.tlsServerName;
  rest.tls.caFile = c.certificateAuthority;
  rest.tls.caData = c.certificateAuthorityData;
}

}  // namespace

// Uses path only for its folder and never opens it. Empty text gives a Kubeconfig with nothing but
// the path set, which restConfigFor then refuses.
Result<Kubeconfig> parseKubeconfig(std::string_view text, const std::string& path) {
  Kubeconfig config;
  config.path = path;
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent, so "." stands in. Making the folder absolute now keeps
  // resolved names valid if the working directory changes later: "conf/dev.yaml" loaded in /srv
  // gives /srv/conf.
  const fs::path base = fs::absolute(parent.empty() ? fs::path(".") : parent).lexically_normal();
  try {
    // Has to come before any lookup, because yaml-cpp treats "<<" as an ordinary key and merged
    // fields would seem to be missing.
    auto resolved = resolveMergeKeys(YAML::Load(std::string(text)), maxYamlNodes(text));
    if (!resolved) return std::unexpected(resolved.error());
    const YAML::Node root = *resolved;
    if (!root || root.IsNull()) return config;
    if (!root.IsMap()) return fail("expected a mapping at the top level");
    config.currentContext = scalar(root["current-context"], "current-context");
    config.clusters = namedList<KubeconfigCluster>(root["clusters"], "clusters", "cluster",
                                                   [&](const YAML::Node& n) { return readCluster(n, base); });
    config.users = namedList<KubeconfigUser>(root["users"], "users", "user",
                                             [&](const YAML::Node& n) { return readUser(n, base); });
    config.contexts = namedList<KubeconfigContext>(root["contexts"], "contexts", "context",
                                                   [](const YAML::Node& n) { return readContext(n); });
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines from zero.
    return fail("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  } catch (const ShapeError& e) {
    return fail(e.message);
  }
  return config;
}

Result<RestConfig> restConfigFor(const Kubeconfig& config) {
  const std::string& contextName = config.currentContext;
  std::vector<std::string> errors;
  KubeconfigContext context;
  if (!contextName.empty()) {
    if (auto found = config.contexts.find(contextName); found != config.contexts.end()) {
      context = found->second;
    } else {
      errors.push_back("context was not found for specified context: " + contextName);
    }
  }
  KubeconfigUser user;
  // A name without an entry leaves the default record in place: for the user that means no
  // credentials, for the cluster it leads to emptyClusterMessage.
  if (auto found = config.users.find(context.user); found != config.users.end()) user = found->second;
  KubeconfigCluster cluster;
  if (auto found = config.clusters.find(context.cluster); found != config.clusters.end())
    cluster = found->second;

  for (auto& e : userErrors(context.user, user)) errors.push_back(std::move(e));
  for (auto& e : clusterErrors(context.cluster, cluster)) errors.push_back(std::move(e));
  // An unknown context "dev" adds its own message first, so it does not end here but gives
  // "[context was not found for specified context: dev, cluster has no server defined]".
  if (errors.size() == 1 && errors.front() == emptyClusterMessage) {
    return std::unexpected(invalidConfiguration({emptyConfigMessage}));
  }
  if (!errors.empty()) return std::unexpected(invalidConfiguration(errors));

  RestConfig rest;
  rest.host = withoutQueryAndFragment(cluster.server);
  rest.proxyUrl = cluster.proxyUrl;
  rest.disableCompression = cluster.disableCompression;
  // Stands outside the TLS block below, so impersonation is set for a plain http server as well.
  if (!user.as.empty()) {
    rest.impersonate = {user.as, user.asUid, user.asGroups, user.asUserExtra};
  }
  // Credentials and the server's identity go only to a server reached over TLS.
  if (isHttps(rest.host)) {
    if (auto added = addUserCredentials(rest, config, context.user, user, cluster); !added) {
      return std::unexpected(added.error());
    }
    addServerIdentity(rest, cluster);
  }
  rest.credentialCache = newCredentialCache();
  return rest;
}

Result<RestConfig> loadKubeconfig(const std::string& path) {
  auto text = readFile(path);
  if (!text) return fail("error loading config file \"" + path + "\": " + text.error().message());
  auto config = parseKubeconfig(*text, path);
  if (!config) return fail("error loading config file \"" + path + "\": " + config.error().message());
  // Errors of the selection are passed on unwrapped and so begin with their own text, not with the
  // file's name.
  auto rest = restConfigFor(*config);
  if (rest) {
    rest->kubeconfigFile = path;
    rest->contextName = config->currentContext;
  }
  return rest;
}

// ---- writing refreshed auth-provider settings back -------------------------

namespace {

// Holds just the path and the user's name, so each write starts from the file's present content
// and keeps changes made to other entries since the load.
class KubeconfigPersister : public AuthProviderConfigPersister {
 public:
  KubeconfigPersister(std::string path, std::string userName)
      : path_(std::move(path)), userName_(std::move(userName)) {}

  Status persist(const std::map<std::string, std::string>& config) override {
    const std::string lockPath = path_ + ".lock";
    // With O_EXCL the file's existence is the lock: if another writer has created it, this open
    // fails and persist returns an error at once, without waiting. The descriptor itself is not
    // needed.
    const int lock = ::open(lockPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (lock < 0) return fail("open " + lockPath + ": " + errnoText(errno));
    ::close(lock);
    // The result is stored first so that the lock file is removed after a failed rewrite too.
    Status written = rewrite(config);
    ::unlink(lockPath.c_str());
    return written;
  }

 private:
  // Runs under persist's lock file. A file without a users list, without this user or without an
  // auth-provider mapping for it is left untouched, and that counts as success.
  Status rewrite(const std::map<std::string, std::string>& config) {
    auto text = readFile(path_);
    if (!text) return std::unexpected(text.error());
    YAML::Node root;
    try {
      // Written back as the loader read it, merge keys resolved, so that a
      // refreshed token never lands in an anchor that other users share.
      auto resolved = resolveMergeKeys(YAML::Load(*text), maxYamlNodes(*text));
      if (!resolved)
        return fail("error loading config file \"" + path_ + "\": " + resolved.error().message());
      root = *resolved;
    } catch (const YAML::Exception& e) {
      return fail("error loading config file \"" + path_ + "\": yaml: line " +
                  std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
    if (!root.IsMap() || !root["users"].IsSequence()) return {};
    for (YAML::Node entry : root["users"]) {
      // The mapping test comes before the lookups because yaml-cpp throws when a scalar is
      // indexed, and this loop is outside the try block.
      if (!entry.IsMap() || !entry["name"].IsScalar() || entry["name"].Scalar() != userName_) continue;
      // A YAML::Node is a handle to shared data, so setting a key on provider changes the tree
      // under root that is emitted below.
      YAML::Node provider = entry["user"]["auth-provider"];
      if (!provider.IsMap()) return {};
      YAML::Node map(YAML::NodeType::Map);
      for (const auto& [key, value] : config) map[key] = value;
      provider["config"] = map;
      // The whole document is emitted anew. yaml-cpp does not load comments, so those in the file
      // and its layout are lost.
      YAML::Emitter out;
      out << root;
      return replaceFile(path_, std::string(out.c_str()) + "\n");
    }
    return {};
  }

  // Kept as given, so a relative path is opened from the working directory at the time of the
  // write.
  std::string path_;
  std::string userName_;
};

}  // namespace

// Nothing is opened here; a missing or read-only file shows only when persist is called.
std::shared_ptr<AuthProviderConfigPersister> persisterForUser(const std::string& path,
                                                              const std::string& userName) {
  return std::make_shared<KubeconfigPersister>(path, userName);
}

}  // namespace vrk::k8s
