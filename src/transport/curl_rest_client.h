// The RestClient that talks to the API server over HTTP(S) with libcurl.
#pragma once

#include <memory>

#include "transport/rest_client.h"
#include "transport/rest_config.h"
#include "util/error.h"

namespace vrk::k8s {

// Builds a client for the configuration: reads the certificate and key files,
// checks the TLS and credential settings and prepares the credential
// plug-in or auth provider. Sends no request. Errors read as the standard
// client's (for example "specifying a root certificates file with the
// insecure flag is not allowed").
Result<std::shared_ptr<RestClient>> newRestClient(const RestConfig& config);

}  // namespace vrk::k8s
