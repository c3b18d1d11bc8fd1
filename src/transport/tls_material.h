// Checks of the PEM material a configuration carries, done when a client is
// built so that a broken certificate or key is reported before any request.
#pragma once

#include <string>

#include "util/error.h"

namespace vrk::k8s {

// Succeeds when pem holds at least one certificate; otherwise
// "unable to load root certificates: unable to parse bytes as PEM block".
Status checkCertificates(const std::string& pem);

// Succeeds when certPem holds a certificate and keyPem the private key that
// belongs to it. The texts never quote the key.
Status checkKeyPair(const std::string& certPem, const std::string& keyPem);

}  // namespace vrk::k8s
