/*
 * Builds a kubeconfig with one cluster, one user and one context joining them, then writes it to a
 * temporary file and renames that over the target. Readers therefore find either the old file or
 * the complete new one. Keys and certificates are embedded as base64, so the result depends on no
 * other file.
 */
#include "kubesim/kubeconfig.h"

#include <yaml-cpp/yaml.h>

#include <fstream>

#include "util/base64.h"

namespace kubesim {

vrk::Status writeKubeconfig(const std::filesystem::path& path, const std::string& server,
                            const std::string& caPem, const KubeconfigUser& user) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "apiVersion" << YAML::Value << "v1";
  out << YAML::Key << "kind" << YAML::Value << "Config";
  out << YAML::Key << "clusters" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
  out << YAML::Key << "name" << YAML::Value << "kubesim";
  out << YAML::Key << "cluster" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "server" << YAML::Value << server;
  out << YAML::Key << "certificate-authority-data" << YAML::Value << vrk::encodeBase64(caPem);
  out << YAML::EndMap << YAML::EndMap << YAML::EndSeq;
  out << YAML::Key << "users" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
  out << YAML::Key << "name" << YAML::Value << user.name;
  out << YAML::Key << "user" << YAML::Value << YAML::BeginMap;
  // A token takes precedence: when one is set, the certificate fields are ignored.
  if (!user.token.empty()) {
    out << YAML::Key << "token" << YAML::Value << user.token;
  } else {
    out << YAML::Key << "client-certificate-data" << YAML::Value << vrk::encodeBase64(user.certPem);
    out << YAML::Key << "client-key-data" << YAML::Value << vrk::encodeBase64(user.keyPem);
  }
  out << YAML::EndMap << YAML::EndMap << YAML::EndSeq;
  out << YAML::Key << "contexts" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
  out << YAML::Key << "name" << YAML::Value << "kubesim";
  out << YAML::Key << "context" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "cluster" << YAML::Value << "kubesim";
  // Contexts refer to users by name, so this must equal the name in the users list above.
  out << YAML::Key << "user" << YAML::Value << user.name;
  out << YAML::EndMap << YAML::EndMap << YAML::EndSeq;
  out << YAML::Key << "current-context" << YAML::Value << "kubesim";
  out << YAML::EndMap;

  // Appending to the name keeps the temporary file in the target's directory, which a rename needs
  // to stay within one file system: kubeconfig becomes kubeconfig.tmp.
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << out.c_str() << "\n";
    // Flushing here brings out a full disk before the rename can replace a good file.
    if (!file.flush()) return vrk::fail("cannot write " + temporary.string());
  }
  std::error_code error;
  std::filesystem::permissions(
      temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
  std::filesystem::rename(temporary, path, error);
  if (error) return vrk::fail("cannot write " + path.string() + ": " + error.message());
  return {};
}

}  // namespace kubesim
