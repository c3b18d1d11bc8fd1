/*
 * Decides where the connection configuration comes from and builds the default user agent. The
 * public getConfig passes the real environment and service account directory to detail::getConfig,
 * which settles on one kubeconfig path, tests it with stat, and hands over to either
 * loadKubeconfig or inClusterConfig.
 */
#include "transport/rest_config.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>

#include "transport/in_cluster.h"
#include "transport/kubeconfig.h"
#include "util/process_env.h"

#ifndef VRK_VERSION
#define VRK_VERSION "0.0.0"
#endif

namespace vrk::k8s {
namespace {

constexpr const char* architecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace

Result<RestConfig> getConfig(const logger::Logger& logger) {
  return detail::getConfig(logger, processEnv, serviceAccountDir);
}

namespace detail {

Result<RestConfig> getConfig(const logger::Logger& logger, const EnvLookup& env,
                             const std::string& serviceAccountDir) {
  logger->Infof("Generate k8s config");
  // KUBECONFIG names one file here; a colon-separated list is not split.
  std::string path = env("KUBECONFIG");
  if (!path.empty()) {
    logger->Infof("KUBECONFIG env var will be used");
  } else {
    logger->Infof("KUBECONFIG env var is empty. Try with config in home directory");
    const std::string home = env("HOME");
    // HOME matters only when KUBECONFIG is empty; without either, the function fails before the
    // in-cluster configuration is considered.
    if (home.empty()) return fail("$HOME is not defined");
    path = home + "/.kube/config";
  }
  struct stat info {};
  // Any stat failure selects the in-cluster configuration, also for a path named by KUBECONFIG. A
  // file that exists but cannot be loaded does not fall back.
  if (::stat(path.c_str(), &info) != 0) {
    logger->Infof("Generate k8s in cluster config");
    return inClusterConfig(env, serviceAccountDir);
  }
  logger->Infof("Generate k8s config from path %s", path);
  return loadKubeconfig(path);
}

}  // namespace detail

std::string defaultUserAgent() {
  std::string version = VRK_VERSION;
  // Drops everything from the first '-': "1.4.2-rc1" gives "v1.4.2".
  version = "v" + version.substr(0, version.find('-'));
  std::string program = program_invocation_short_name;
  if (program.empty()) program = "unknown";
  return program + "/" + version + " (linux/" + architecture() + ") kubernetes/unknown";
}

}  // namespace vrk::k8s
