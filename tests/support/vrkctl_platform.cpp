#include "support/vrkctl_platform.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <tuple>

namespace vrk::test {

namespace fs = std::filesystem;

bool Claim::operator<(const Claim& other) const {
  return std::tie(ns, name) < std::tie(other.ns, other.name);
}

Platform::Platform() : sim_(KubesimProcess::start(samplePlatform())) {
  fs::create_directories(root_.path() / "home");
}

std::vector<std::string> Platform::vrkctlArgv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{VRKCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::map<std::string, std::string> Platform::vrkctlEnvironment() const {
  return {{"KUBECONFIG", sim_.kubeconfig().string()}, {"HOME", (root_.path() / "home").string()}};
}

RunResult Platform::vrkctl(const std::vector<std::string>& args) const {
  auto result = runCommand(vrkctlArgv(args), "", vrkctlEnvironment());
  return {result.exitCode, result.out, result.err};
}

volume::TreeListing Platform::listing(const Claim& claim) const {
  auto listed = volume::listLocalTree(sim_.stateDir() / "volumes" / claim.ns, {claim.name});
  EXPECT_TRUE(listed) << claim.ns << "/" << claim.name << ": " << (listed ? "" : listed.error().message());
  return listed ? *listed : volume::TreeListing{};
}

std::map<Claim, volume::TreeListing> Platform::listings(const std::vector<Claim>& claims) const {
  std::map<Claim, volume::TreeListing> all;
  for (const Claim& claim : claims) all[claim] = listing(claim);
  return all;
}

std::string Platform::kubectl(const std::vector<std::string>& args) const {
  auto result = sim_.kubectl(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

int Platform::mongoReplicas() const {
  const std::string replicas = kubectl({"get", "deployment", "-n", commonNamespace, "dravix-common-mongodb",
                                        "-o", "jsonpath={.spec.replicas}"});
  int count = -1;
  std::from_chars(replicas.data(), replicas.data() + replicas.size(), count);
  return count;
}

std::string Platform::mongoPods() const {
  return kubectl({"get", "pods", "-n", commonNamespace, "-l", "app=mongodb", "-o", "name"});
}

bool Platform::podExists(const std::string& ns, const std::string& name) const {
  return sim_.request("GET", "/api/v1/namespaces/" + ns + "/pods/" + name).status == 200;
}

bool Platform::claimExists(const std::string& ns, const std::string& name) const {
  return sim_.request("GET", "/api/v1/namespaces/" + ns + "/persistentvolumeclaims/" + name).status == 200;
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<LogLine> logLines(const std::string& out, bool withWorker) {
  std::vector<LogLine> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      const std::size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (fields.size() != 3) continue;
    if (fields[1] != "DEBUG" && fields[1] != "INFO" && fields[1] != "WARN" && fields[1] != "ERROR") continue;
    if (!withWorker && fields[2] == "vrk-worker") continue;
    lines.push_back({fields[1], fields[2], line.substr(start)});
  }
  return lines;
}

std::optional<std::string> firstMissingInOrder(const std::vector<LogLine>& lines,
                                               const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const std::string& message : expected) {
    while (at < lines.size() && lines[at].message != message) ++at;
    if (at == lines.size()) return message;
    ++at;
  }
  return std::nullopt;
}

}  // namespace vrk::test
