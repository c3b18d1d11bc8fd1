// The simulator's PKI: a CA, the server certificate for 127.0.0.1 and a
// client certificate, made once in the state directory and reused on later
// starts (EC P-256 keys, so that making them takes milliseconds).
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace kubesim {

struct Pki {
  std::filesystem::path dir;
  std::string caPem;
  std::string clientCertPem;
  std::string clientKeyPem;

  std::filesystem::path caFile() const { return dir / "ca.crt"; }
  std::filesystem::path serverCertFile() const { return dir / "server.crt"; }
  std::filesystem::path serverKeyFile() const { return dir / "server.key"; }
};

// Loads the PKI from dir, or makes it when any part is missing. The client
// certificate's common name is clientUser.
vrk::Result<Pki> loadOrCreatePki(const std::filesystem::path& dir, const std::string& clientUser);

// The common name of a certificate in PEM form, empty when it cannot be read.
std::string commonNameOf(const std::string& certPem);

// count random bytes from the OpenSSL generator, as lowercase hex.
std::string randomHex(int count);

}  // namespace kubesim
