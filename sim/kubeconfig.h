// The kubeconfig files the simulator leaves in its state directory, so that
// kubectl and vrkctl reach it without further setup.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace kubesim {

struct KubeconfigUser {
  std::string name;
  std::string token;    // a bearer-token user when set
  std::string certPem;  // else a client-certificate user
  std::string keyPem;
};

vrk::Status writeKubeconfig(const std::filesystem::path& path, const std::string& server,
                            const std::string& caPem, const KubeconfigUser& user);

}  // namespace kubesim
