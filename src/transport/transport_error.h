// Texts for requests that got no HTTP answer, worded as the standard client
// words them: `Get "https://10.0.0.1:6443/api/v1/...": dial tcp 10.0.0.1:6443:
// connect: connection refused`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vrk::k8s {

// What libcurl reported about a failed transfer.
struct TransferFailure {
  int curlCode = 0;         // CURLcode
  std::string curlMessage;  // libcurl's error buffer
  int osErrno = 0;          // CURLINFO_OS_ERRNO
  long verifyResult = 0;    // CURLINFO_SSL_VERIFYRESULT, an X509_V_ERR_* value
  bool connected = false;   // the TCP connection was established
  bool tlsDone = false;     // the TLS handshake completed (or the URL is not https)
  bool answered = false;    // response headers had arrived
  std::string address;      // ip:port (IPv6 in brackets) or host:port
  std::string host;         // the name the server certificate was checked against
  // The server certificate's subject alternative names, when it was seen.
  std::vector<std::string> certDnsNames;
  std::vector<std::string> certIpAddresses;
};

// The reason part of the text: "dial tcp 127.0.0.1:6443: connect: connection refused".
std::string transferFailureReason(const TransferFailure& failure);

// An Error of kind transport: `<Method> "<url>": <reason>`.
Error transportError(std::string_view method, std::string_view url, const std::string& reason);

}  // namespace vrk::k8s
