/*
 * Pins down the error text for failed transfers: transferFailureReason picks a reason from a
 * TransferFailure, and transportError puts the method and URL in front of one. The cases start
 * from failure() and set the fields that decide the reason. Several are copies of an earlier case
 * with one more change, so the order of the setup lines matters.
 */
#include "transport/transport_error.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cerrno>

namespace vrk::k8s {
namespace {

// The address shows up in the dial messages, the host in lookup and certificate messages. Fields
// not set here keep the defaults of TransferFailure.
TransferFailure failure(CURLcode code) {
  TransferFailure f;
  f.curlCode = code;
  f.address = "127.0.0.1:6443";
  f.host = "127.0.0.1";
  return f;
}

TEST(TransportErrorTest, ReasonsReadAsTheStandardClientWritesThem) {
  struct Case {
    TransferFailure failure;
    std::string reason;
  };
  // curl reports both connection failures with the same code, so the text after "connect:" has to
  // come from osErrno.
  auto refused = failure(CURLE_COULDNT_CONNECT);
  refused.osErrno = ECONNREFUSED;
  auto unreachable = failure(CURLE_COULDNT_CONNECT);
  unreachable.osErrno = ENETUNREACH;
  unreachable.address = "[fd00::1]:443";
  // The four timeouts share one curl code and differ in how far the request got. No flag means
  // dialing, connected means the TLS handshake, tlsDone means waiting for headers, and answered
  // means reading the body; each copy adds one flag.
  auto dialTimeout = failure(CURLE_OPERATION_TIMEDOUT);
  auto handshakeTimeout = failure(CURLE_OPERATION_TIMEDOUT);
  handshakeTimeout.connected = true;
  auto headerTimeout = handshakeTimeout;
  headerTimeout.tlsDone = true;
  auto bodyTimeout = headerTimeout;
  bodyTimeout.answered = true;
  auto unknownCa = failure(CURLE_PEER_FAILED_VERIFICATION);
  unknownCa.verifyResult = X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
  auto expired = failure(CURLE_PEER_FAILED_VERIFICATION);
  expired.verifyResult = X509_V_ERR_CERT_HAS_EXPIRED;
  // verifyResult stays at its default here, so the reason comes from comparing the host with the
  // certificate's names.
  auto wrongName = failure(CURLE_PEER_FAILED_VERIFICATION);
  wrongName.host = "api.example";
  wrongName.certDnsNames = {"localhost", "kubernetes.default"};
  wrongName.certIpAddresses = {"127.0.0.1"};
  auto noNames = wrongName;
  noNames.certDnsNames.clear();
  // A host that is an IP address is held against certIpAddresses alone: the DNS names are still
  // set in this copy, yet the expected text lists just 127.0.0.1.
  auto wrongIp = wrongName;
  wrongIp.host = "10.0.0.9";
  auto noIps = wrongIp;
  noIps.certIpAddresses.clear();
  auto resolve = failure(CURLE_COULDNT_RESOLVE_HOST);
  resolve.host = "nowhere.invalid";
  // In TLS 1.3 the client can finish its handshake before the server rejects a missing
  // certificate, so the alert arrives as a receive error. Only curlMessage tells it from the reset
  // below, which has the same code.
  auto certRequired = failure(CURLE_RECV_ERROR);
  certRequired.curlMessage =
      "OpenSSL SSL_read: error:0A00045C:SSL routines::tlsv13 alert certificate required";
  auto plainServer = failure(CURLE_SSL_CONNECT_ERROR);
  // OpenSSL says this when the first bytes of the answer are not a TLS record, as with a plain
  // HTTP server.
  plainServer.curlMessage = "error:0A00010B:SSL routines::wrong version number";
  auto reset = failure(CURLE_RECV_ERROR);
  reset.osErrno = ECONNRESET;

  const Case cases[] = {
      {refused, "dial tcp 127.0.0.1:6443: connect: connection refused"},
      {unreachable, "dial tcp [fd00::1]:443: connect: network is unreachable"},
      {resolve, "dial tcp: lookup nowhere.invalid: no such host"},
      {dialTimeout, "dial tcp 127.0.0.1:6443: i/o timeout"},
      {handshakeTimeout, "net/http: TLS handshake timeout"},
      {headerTimeout, "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"},
      {bodyTimeout, "context deadline exceeded (Client.Timeout or context cancellation while reading body)"},
      {unknownCa, "tls: failed to verify certificate: x509: certificate signed by unknown authority"},
      {expired, "tls: failed to verify certificate: x509: certificate has expired or is not yet valid"},
      {wrongName,
       "tls: failed to verify certificate: x509: certificate is valid for localhost, kubernetes.default, not "
       "api.example"},
      {noNames,
       "tls: failed to verify certificate: x509: certificate is not valid for any names, but wanted to match "
       "api.example"},
      {wrongIp, "tls: failed to verify certificate: x509: certificate is valid for 127.0.0.1, not 10.0.0.9"},
      {noIps,
       "tls: failed to verify certificate: x509: cannot validate certificate for 10.0.0.9 because it doesn't "
       "contain any IP SANs"},
      {certRequired, "remote error: tls: certificate required"},
      {plainServer, "http: server gave HTTP response to HTTPS client"},
      {reset, "read: connection reset by peer"},
      {failure(CURLE_GOT_NOTHING), "EOF"},
      {failure(CURLE_PARTIAL_FILE), "unexpected EOF"},
  };
  for (const auto& c : cases) EXPECT_EQ(transferFailureReason(c.failure), c.reason) << c.failure.curlCode;
}

TEST(TransportErrorTest, NamesTheMethodAndUrl) {
  const Error error = transportError("GET", "https://127.0.0.1:6443/api/v1/namespaces/ns/pods/x",
                                     "dial tcp 127.0.0.1:6443: connect: connection refused");
  EXPECT_EQ(error.kind(), Error::Kind::transport);
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(error.message(),
            "Get \"https://127.0.0.1:6443/api/v1/namespaces/ns/pods/x\": dial tcp 127.0.0.1:6443: connect: "
            "connection refused");
  // Only the first letter of the method stays upper case, for longer methods too.
  EXPECT_TRUE(transportError("DELETE", "u", "r").message().starts_with("Delete \"u\": "));
}

}  // namespace
}  // namespace vrk::k8s
