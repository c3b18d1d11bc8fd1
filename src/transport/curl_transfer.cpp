/*
 * Performs one HTTP request on a given libcurl easy handle and describes how it ended.
 * performTransfer() resets the handle, sets its options from the given TransferOptions and runs
 * the transfer, during which onBody() either passes pieces to the sink or gathers the body. A
 * request that got a response becomes a TransferResult, with brokenBody filled if the body broke
 * off; one that failed before an answer becomes a transport error built from describeFailure().
 * The handle keeps its connections between calls but none of the options, and must not be used by
 * two transfers at once.
 */
#include "transport/curl_transfer.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "transport/response_error.h"
#include "transport/transport_error.h"
#include "util/process_env.h"

namespace vrk::k8s {
namespace {

// libcurl's global set-up, done once before the first handle.
void initCurlOnce() {
  // The initialiser of a local static runs once, even when several threads ask for their first
  // handle together.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // IPv6 in brackets
  std::string port;  // explicit port, empty when the URL has none
  std::string effectivePort;
};

// A URL that libcurl cannot parse gives empty parts, not an error. Without a port in the URL, port
// stays empty while effectivePort is the scheme's default, such as 443 for https.
UrlParts urlParts(const std::string& url) {
  UrlParts parts;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    const auto get = [&](CURLUPart part, unsigned flags) {
      char* value = nullptr;
      std::string out;
      if (curl_url_get(u, part, &value, flags) == CURLUE_OK && value) out = value;
      curl_free(value);
      return out;
    };
    parts.scheme = get(CURLUPART_SCHEME, 0);
    parts.host = get(CURLUPART_HOST, 0);
    parts.port = get(CURLUPART_PORT, 0);
    parts.effectivePort = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  }
  curl_url_cleanup(u);
  return parts;
}

// url with its host replaced.
std::string withHost(const std::string& url, const std::string& host) {
  CURLU* u = curl_url();
  std::string out = url;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_HOST, host.c_str(), 0) == CURLUE_OK) {
    char* value = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
  }
  curl_url_cleanup(u);
  return out;
}

bool isLoopback(const std::string& host) {
  std::string h = host;
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  return h == "localhost" || h.starts_with("127.") || h == "[::1]" || h == "::1";
}

// libcurl resolves a socks5 proxy's names locally; the standard client lets the
// proxy resolve them.
std::string curlProxy(const std::string& proxy) {
  if (proxy.starts_with("socks5://")) return "socks5h://" + proxy.substr(9);
  return proxy;
}

std::string firstSet(const std::string& upper, const std::string& lower) {
  std::string value = processEnv(upper);
  return value.empty() ? processEnv(lower) : value;
}

// What onBody() needs during one transfer. It lives on performTransfer()'s stack and points to the
// caller's sink and to the result being filled, so it is valid until that call returns.
struct TransferState {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  std::size_t maxPiece = 0;
  TransferResult* result = nullptr;
  bool headed = false;
  bool success = false;
};

// Hands a piece to the sink. An exception must not unwind through libcurl:
// it ends the transfer as a broken body instead.
bool deliver(const BodySink& sink, std::string_view piece, TransferResult& result) {
  try {
    return sink(piece);
  } catch (const std::exception& error) {
    result.brokenBody = std::string("the receiver of the body failed: ") + error.what();
  } catch (...) {
    result.brokenBody = "the receiver of the body failed";
  }
  // Also reached after an exception: the caller sees a stop either way, and a filled brokenBody
  // tells the two apart.
  return false;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t length = size * count;
  if (!state->headed) {
    // The status is final when the first body bytes arrive, so it is read once and kept.
    long code = 0;
    curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &code);
    state->headed = true;
    state->success = isSuccess(static_cast<int>(code));
  }
  // Only a successful answer goes to the sink. An error answer is gathered instead, so that the
  // caller can build its message from the body.
  if (state->sink && *state->sink && state->success) {
    // With maxPiece 1000, a block of 2500 bytes is delivered as 1000, 1000 and 500.
    for (std::size_t offset = 0; offset < length; offset += state->maxPiece) {
      const std::size_t piece = std::min(state->maxPiece, length - offset);
      if (!deliver(*state->sink, std::string_view(data + offset, piece), *state->result)) {
        // The returned 0 shows up as CURLE_WRITE_ERROR, and this flag is what marks it as a stop
        // by the sink.
        state->result->stopped = true;
        return 0;  // ends the transfer
      }
    }
    return length;
  }
  state->result->body.append(data, length);
  return length;
}

void setTls(CURL* h, const TransferOptions& o) {
  if (o.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  }
  if (!o.caPem.empty()) {
    // CURL_BLOB_COPY makes libcurl keep its own copy, so these local blobs may end with the
    // function.
    curl_blob ca{const_cast<char*>(o.caPem.data()), o.caPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    // Without these libcurl would also trust the system's certificate folder.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  }
  if (!o.certPem.empty() && !o.keyPem.empty()) {
    curl_blob cert{const_cast<char*>(o.certPem.data()), o.certPem.size(), CURL_BLOB_COPY};
    curl_blob key{const_cast<char*>(o.keyPem.data()), o.keyPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
}

void setProxy(CURL* h, const TransferOptions& o) {
  if (o.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, curlProxy(*o.proxy).c_str());
    // An empty list sends all hosts through the configured proxy and keeps libcurl from reading
    // NO_PROXY itself.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    return;
  }
  // An empty proxy turns off libcurl's own reading of the environment, which
  // differs from the standard client's (it ignores HTTP_PROXY, proxies loopback).
  curl_easy_setopt(h, CURLOPT_PROXY, curlProxy(detail::proxyFromEnvironment(o.url, processEnv)).c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, firstSet("NO_PROXY", "no_proxy").c_str());
}

// Chooses options by method and body. GET with a body and DELETE go through CUSTOMREQUEST, which
// changes the verb text alone; HEAD needs NOBODY, or libcurl would wait for a body that never
// comes.
void setMethod(CURL* h, const TransferOptions& o) {
  if (o.method == "GET" && !o.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (o.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  if (o.body) {
    // The explicit size lets the body contain zero bytes. POSTFIELDS stores the pointer without
    // copying, so o.body must outlive the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, o.body->data());
  }
}

// libcurl before 8.9 has no option for the number of keepalive probes.
int setKeepAliveProbes(void* probes, curl_socket_t socket, curlsocktype purpose) {
  const int count = *static_cast<const int*>(probes);
  if (purpose == CURLSOCKTYPE_IPCXN && count > 0) {
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  }
  return CURL_SOCKOPT_OK;
}

void setLiveness(CURL* h, const ConnectionLiveness& l) {
  // This option takes milliseconds; the two keepalive times below take seconds.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(l.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(l.keepAliveIdle.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(l.keepAliveInterval.count()));
  if (l.keepAliveProbes > 0) {
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &setKeepAliveProbes);
    // The pointer refers to the caller's options, which must stay in place while the handle
    // connects.
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, const_cast<int*>(&l.keepAliveProbes));
  }
}

// The DNS names and IP addresses of the server certificate's subject
// alternative names, from libcurl's "X509v3 Subject Alternative Name:" line.
void addCertificateNames(CURL* h, TransferFailure& f) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1) return;
  static constexpr std::string_view key = "X509v3 Subject Alternative Name:";
  // Entry 0 is the server's own certificate; the others belong to its chain.
  for (curl_slist* field = info->certinfo[0]; field; field = field->next) {
    const std::string_view line = field->data;
    if (!line.starts_with(key)) continue;
    std::string_view rest = line.substr(key.size());
    // "DNS:a, DNS:b" is cut at the comma, loses the leading space and gives the names a and b;
    // other kinds of entry are skipped.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view entry = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (entry.starts_with(' ')) entry.remove_prefix(1);
      if (entry.starts_with("DNS:")) f.certDnsNames.emplace_back(entry.substr(4));
      if (entry.starts_with("IP Address:")) f.certIpAddresses.emplace_back(entry.substr(11));
    }
  }
}

// Collects the facts behind a failed transfer. It must run before the handle is reset, since the
// times, the address and the verify result are read from it.
TransferFailure describeFailure(CURL* h, CURLcode code, const char* errorBuffer, const UrlParts& url,
                                const std::string& checkedName, bool answered) {
  TransferFailure f;
  f.curlCode = code;
  f.curlMessage = errorBuffer;
  long osErrno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  f.osErrno = static_cast<int>(osErrno);
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &f.verifyResult);
  curl_off_t connectTime = 0;
  curl_off_t appConnectTime = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime);
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &appConnectTime);
  f.connected = connectTime > 0;
  f.tlsDone = appConnectTime > 0 || url.scheme != "https";
  f.answered = answered;
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
  if (ip && *ip) {
    const std::string address = ip;
    f.address = (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                std::to_string(port != 0 ? port : std::atol(url.effectivePort.c_str()));
  } else {
    f.address = url.host + ":" + url.effectivePort;
  }
  // The name the certificate is compared with: serverName when one was given, else the URL's host,
  // without IPv6 brackets.
  f.host = checkedName.empty() ? url.host : checkedName;
  if (f.host.size() > 2 && f.host.front() == '[') f.host = f.host.substr(1, f.host.size() - 2);
  if (code == CURLE_PEER_FAILED_VERIFICATION) addCertificateNames(h, f);
  return f;
}

// The name of the first header whose value could end the header early (a
// token with a line break would otherwise add headers of its own).
std::optional<std::string> invalidHeader(const std::vector<std::string>& headers) {
  for (const auto& header : headers) {
    // The length 3 makes the zero byte part of the set. Only the name is returned, so a token in
    // the value stays out of the error text.
    if (header.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return header.substr(0, header.find(':'));
    }
  }
  return std::nullopt;
}

}  // namespace

void CurlFree::operator()(CURL* handle) const {
  curl_easy_cleanup(handle);
}

CurlHandle newCurlHandle() {
  initCurlOnce();
  return CurlHandle(curl_easy_init());
}

Result<TransferResult> performTransfer(CURL* h, const TransferOptions& o, const BodySink& sink,
                                       std::size_t maxPiece) {
  if (auto name = invalidHeader(o.headers)) {
    return std::unexpected(
        transportError(o.method, o.url, "net/http: invalid header field value for \"" + *name + "\""));
  }
  // A reset clears the previous request's settings but keeps its connections.
  curl_easy_reset(h);
  // The settings below point into this call's lists, buffers and state; the
  // handle must not keep them once it goes back to its pool.
  const std::unique_ptr<CURL, decltype(&curl_easy_reset)> resetOnReturn(h, &curl_easy_reset);
  const UrlParts url = urlParts(o.url);

  // Declared outside the branch, because libcurl keeps the list by pointer and needs it until the
  // transfer ends.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connectList(nullptr, &curl_slist_free_all);
  curl_slist* headers = nullptr;
  for (const auto& header : o.headers) headers = curl_slist_append(headers, header.c_str());
  // An empty value removes the "Expect: 100-continue" header that libcurl adds to larger uploads,
  // and with it the wait for the interim answer.
  headers = curl_slist_append(headers, "Expect:");
  if (!o.serverName.empty() && url.scheme == "https") {
    // Connect to the URL's host but present and check serverName in TLS; the
    // Host header still names the URL's host.
    const std::string connectTo =
        o.serverName + ":" + url.effectivePort + ":" + url.host + ":" + url.effectivePort;
    // For host api, port 6443 and serverName kube this reads "kube:6443:api:6443": the URL names
    // kube, the connection goes to api.
    connectList.reset(curl_slist_append(nullptr, connectTo.c_str()));
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectList.get());
    headers =
        curl_slist_append(headers, ("Host: " + url.host + (url.port.empty() ? "" : ":" + url.port)).c_str());
    curl_easy_setopt(h, CURLOPT_URL, withHost(o.url, o.serverName).c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_URL, o.url.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  setMethod(h, o);
  setTls(h, o);
  setProxy(h, o);

  char errorBuffer[CURL_ERROR_SIZE] = {0};
  TransferResult result;
  TransferState state{h, &sink, std::max<std::size_t>(maxPiece, 1), &result};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  // The buffer bounds how much arrives at once; a maxPiece of 100 still asks for 1024, and
  // onBody() cuts that into pieces of 100.
  if (sink && maxPiece > 0) {
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp<std::size_t>(maxPiece, 1024, 512 * 1024)));
  }
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // No TLS session resumption, as with the standard client, which keeps no
  // session cache: every new connection makes a full handshake.
  curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // Keeps the server certificate's names at hand for a name mismatch.
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  setLiveness(h, o.liveness);
  // libcurl also unpacks the answer, so onBody() sees the decoded bytes.
  if (o.acceptGzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Limits the whole transfer including the body, so a long stream needs 0, which sets no limit.
  if (o.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  result.code = static_cast<int>(status);
  char* contentType = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
  // The text belongs to the handle, so it is copied before the reset on return.
  if (contentType) result.contentType = contentType;

  // A stop by the sink is a normal end, not a failed transfer; if an exception caused it,
  // brokenBody is already filled.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && result.stopped)) return result;
  const TransferFailure failure = describeFailure(
      h, code, errorBuffer, url, url.scheme == "https" ? o.serverName : "", state.headed || status != 0);
  // Once an answer has begun, its status is still of use, so the result is returned with the
  // reason in brokenBody; the caller must check that field.
  if (failure.answered) {
    result.brokenBody = transferFailureReason(failure);
    return result;
  }
  return std::unexpected(transportError(o.method, o.url, transferFailureReason(failure)));
}

namespace detail {

std::string proxyFromEnvironment(const std::string& url,
                                 const std::function<std::string(const std::string&)>& env) {
  const UrlParts parts = urlParts(url);
  // An empty string means a direct connection; setProxy() passes it on to libcurl as such.
  if (isLoopback(parts.host)) return "";
  const auto either = [&](const char* upper, const char* lower) {
    std::string value = env(upper);
    return value.empty() ? env(lower) : value;
  };
  if (parts.scheme == "https") return either("HTTPS_PROXY", "https_proxy");
  if (parts.scheme == "http") return either("HTTP_PROXY", "http_proxy");
  return "";
}

}  // namespace detail
}  // namespace vrk::k8s
