/*
 * Words a failed transfer from what libcurl and OpenSSL reported about it. transferFailureReason
 * picks the text by curl code and hands certificate failures to verificationReason, which asks
 * hostnameMismatch when the chain is not what failed. For TLS, send and receive errors it also
 * searches libcurl's message, so those results depend on how the TLS library words its texts.
 * transportError then puts the method and URL in front of a reason. Nothing is kept between calls.
 */
#include "transport/transport_error.h"

#include <curl/curl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "util/errno_text.h"
#include "util/read_file.h"

namespace vrk::k8s {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A TLS alert the server sent, as the reason "remote error: tls: ...".
std::optional<std::string> remoteAlert(std::string_view message) {
  // The left side is matched case-sensitively anywhere in the message, the right side is what gets
  // printed: a message with "alert unknown ca" gives "remote error: tls: unknown certificate
  // authority".
  static constexpr std::pair<std::string_view, std::string_view> alerts[] = {
      {"alert certificate required", "certificate required"},
      {"alert bad certificate", "bad certificate"},
      {"alert unknown ca", "unknown certificate authority"},
      {"alert certificate expired", "expired certificate"},
      {"alert certificate revoked", "revoked certificate"},
      {"alert unsupported certificate", "unsupported certificate"},
      {"alert handshake failure", "handshake failure"},
      {"alert protocol version", "protocol version not supported"},
      {"alert access denied", "access denied"},
      {"alert internal error", "internal error"},
  };
  for (const auto& [needle, name] : alerts) {
    if (contains(message, needle)) return "remote error: tls: " + std::string(name);
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  // The separator is chosen while out still lacks the new name, so the first name gets none: {"a",
  // "b"} gives "a, b".
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

bool isIpAddress(const std::string& host) {
  return !host.empty() &&
         (host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos);
}

// The names the certificate is valid for, set against the one asked for.
std::string hostnameMismatch(const TransferFailure& f) {
  // An IP address is matched against the certificate's IP entries only, so the DNS names it may
  // hold are not listed here.
  if (isIpAddress(f.host)) {
    if (f.certIpAddresses.empty()) {
      return "x509: cannot validate certificate for " + f.host + " because it doesn't contain any IP SANs";
    }
    return "x509: certificate is valid for " + joined(f.certIpAddresses) + ", not " + f.host;
  }
  if (f.certDnsNames.empty()) {
    return "x509: certificate is not valid for any names, but wanted to match " + f.host;
  }
  return "x509: certificate is valid for " + joined(f.certDnsNames) + ", not " + f.host;
}

std::string verificationReason(const TransferFailure& f) {
  const std::string prefix = "tls: failed to verify certificate: x509: ";
  switch (f.verifyResult) {
    // Self-signed certificates and missing issuers share one text: in each case no chain to a
    // trusted root could be built.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return prefix + "certificate signed by unknown authority";
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return prefix + "certificate has expired or is not yet valid";
    // hostnameMismatch brings its own "x509: ", so using prefix here would print it twice.
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      // libcurl checks the name itself after the chain was accepted.
      return "tls: failed to verify certificate: " + hostnameMismatch(f);
    default:
      return prefix + X509_verify_cert_error_string(f.verifyResult);
  }
}

// An osErrno of 0 means no system error was recorded, so the caller's fallback text stands in.
std::string osReason(int osErrno, std::string_view fallback) {
  return osErrno != 0 ? errnoText(osErrno) : std::string(fallback);
}

}  // namespace

std::string transferFailureReason(const TransferFailure& f) {
  switch (f.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + f.host + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxyconnect tcp: dial tcp: lookup proxy: no such host";
    case CURLE_COULDNT_CONNECT:
      return "dial tcp " + f.address + ": connect: " + osReason(f.osErrno, "connection refused");
    case CURLE_OPERATION_TIMEDOUT:
      // The flags are tested in the order a transfer passes its phases, and the first unfinished
      // one names the timeout. With connected and tlsDone set but answered not, the text says
      // "while awaiting headers". A plain http transfer needs tlsDone set, or its timeout would be
      // blamed on the handshake.
      if (!f.connected) return "dial tcp " + f.address + ": i/o timeout";
      if (!f.tlsDone) return "net/http: TLS handshake timeout";
      if (!f.answered) return "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
      return "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
    case CURLE_PEER_FAILED_VERIFICATION:
      return verificationReason(f);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // The alert goes before the errno tests because it says why the server refused, which a
      // reset or broken pipe seen on the same connection does not.
      if (auto alert = remoteAlert(f.curlMessage)) return *alert;
      // The first bytes of a plain HTTP answer, read as a TLS record header, give a nonsensical
      // version or length.
      if (contains(f.curlMessage, "wrong version number") ||
          contains(f.curlMessage, "packet length too long")) {
        return "http: server gave HTTP response to HTTPS client";
      }
      // Either sign is enough. The text is built from ECONNRESET itself, since osErrno may be 0
      // when only the message matched.
      if (f.osErrno == ECONNRESET || contains(f.curlMessage, "reset by peer")) {
        return (f.curlCode == CURLE_SEND_ERROR ? "write: " : "read: ") + errnoText(ECONNRESET);
      }
      // EPIPE arises only from writing, so the prefix does not depend on the curl code.
      if (f.osErrno == EPIPE) return "write: " + errnoText(EPIPE);
      // Keepalive probes went unanswered: the server vanished.
      if (f.osErrno == ETIMEDOUT || contains(f.curlMessage, "timed out")) {
        return (f.curlCode == CURLE_SEND_ERROR ? "write: " : "read: ") + errnoText(ETIMEDOUT);
      }
      if (f.curlCode == CURLE_SSL_CONNECT_ERROR && !f.tlsDone)
        return "tls: handshake failed: " + f.curlMessage;
      // With an empty error buffer, curl's generic text for the code keeps the reason from being
      // blank.
      return f.curlMessage.empty() ? curl_easy_strerror(static_cast<CURLcode>(f.curlCode)) : f.curlMessage;
    case CURLE_GOT_NOTHING:
      return "EOF";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    default:
      return f.curlMessage.empty() ? curl_easy_strerror(static_cast<CURLcode>(f.curlCode)) : f.curlMessage;
  }
}

Error transportError(std::string_view method, std::string_view url, const std::string& reason) {
  std::string op(method);
  // Lowers the whole method first, then raises its first letter: "GET" becomes "Get". The unsigned
  // char parameter matters because tolower is undefined for negative values.
  std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!op.empty()) op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return Error(op + " \"" + std::string(url) + "\": " + reason, Error::Kind::transport);
}

}  // namespace vrk::k8s
