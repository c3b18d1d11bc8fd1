/*
 * Turns a RestConfig into a client that sends API requests through pooled libcurl handles.
 * newRestClient() resolves the host, TLS, credentials and headers into one Settings value, failing
 * early on bad input; the client then reads those settings without changing them. call() and
 * stream() both go through send(), which passes the rate limiter, picks the credentials, lays the
 * request over a copy of the settings, runs the transfer and turns bad answers into errors. Shared
 * state is the handle pool, guarded by its mutex, and the credential cache, which several clients
 * may hold in common.
 */
#include "transport/curl_rest_client.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "transport/auth_provider.h"
#include "transport/curl_transfer.h"
#include "transport/exec_credential.h"
#include "transport/response_error.h"
#include "transport/tls_material.h"
#include "transport/token_file.h"
#include "transport/transport_error.h"
#include "util/base64.h"
#include "util/read_file.h"
#include "util/url_escape.h"

namespace vrk::k8s {

// Holds the credential plug-in and the auth provider for the clients built with the same cache, so
// they share one instance. The mutex covers both pointers and stays locked during creation, so two
// clients built at once cannot create two.
struct CredentialCache {
  std::mutex mutex;
  std::shared_ptr<ExecAuthenticator> exec;
  std::shared_ptr<AuthProvider> authProvider;
};

std::shared_ptr<CredentialCache> newCredentialCache() {
  return std::make_shared<CredentialCache>();
}

namespace {

// Credentials fixed for the life of the client, checked when it is built.
struct Settings {
  std::string baseUrl;               // scheme://host[:port][/prefix], without a final "/"
  TransferOptions transport;         // TLS, proxy, timeout; method, URL and headers are per request
  std::vector<std::string> headers;  // User-Agent, Accept, impersonation
  std::string basicAuth;             // the Authorization header value, or empty
  std::shared_ptr<TokenFile> tokenFile;
  std::string bearerToken;
  std::shared_ptr<ExecAuthenticator> exec;
  std::shared_ptr<AuthProvider> authProvider;
  std::shared_ptr<RateLimiter> rateLimiter;
};

bool hasCa(const TlsClientConfig& tls) {
  return !tls.caFile.empty() || !tls.caData.empty();
}
// Needs both halves: a certificate without a key, or a key without a certificate, counts as no
// client certificate.
bool hasCertAuth(const TlsClientConfig& tls) {
  return (!tls.certFile.empty() || !tls.certData.empty()) && (!tls.keyFile.empty() || !tls.keyData.empty());
}

// Inline data wins over the file; with neither set the result is an empty string, not an error.
Result<std::string> dataOrFile(const std::string& data, const std::string& file) {
  if (!data.empty() || file.empty()) return data;
  return readFile(file);
}

// The base URL of the API server: a host without a scheme is reached over
// TLS when TLS settings are present, otherwise over plain HTTP.
Result<std::string> baseUrl(const RestConfig& config) {
  if (config.host.empty()) return fail("host must be a URL or a host:port pair");
  std::string url = config.host;
  // "api:6443/" with caData set gains the https scheme and loses its final slash; a host that
  // brings its own scheme keeps it whatever the TLS settings say.
  if (url.find("://") == std::string::npos) {
    const bool tls = hasCa(config.tls) || hasCertAuth(config.tls) || config.tls.insecure;
    url = (tls ? "https://" : "http://") + url;
  }
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// Header names may only hold token characters; others, and "%", are %XX.
std::string headerKeyEscape(const std::string& key) {
  static constexpr std::string_view tokenChars = "!#$&'*+-.^_`|~";
  std::string out;
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || tokenChars.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      // The high half comes first: "/" is 0x2F, so "a/b" becomes "a%2Fb".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The user name is the gate: without it the list is empty. Groups and extra values repeat their
// header once per value, so two groups give two Impersonate-Group lines.
std::vector<std::string> impersonationHeaders(const ImpersonationConfig& as) {
  std::vector<std::string> headers;
  if (as.userName.empty()) return headers;
  headers.push_back("Impersonate-User: " + as.userName);
  if (!as.uid.empty()) headers.push_back("Impersonate-Uid: " + as.uid);
  for (const auto& group : as.groups) headers.push_back("Impersonate-Group: " + group);
  for (const auto& [key, values] : as.extra) {
    for (const auto& v : values) headers.push_back("Impersonate-Extra-" + headerKeyEscape(key) + ": " + v);
  }
  return headers;
}

// Returns the cached plug-in or creates it under the lock. A filled cache answers without looking
// at config, so one cache must serve configurations that name the same plug-in. A failure leaves
// the cache empty, and the next client tries again.
Result<std::shared_ptr<ExecAuthenticator>> sharedExec(const RestConfig& config, CredentialCache& cache) {
  std::lock_guard lock(cache.mutex);
  if (cache.exec) return cache.exec;
  std::optional<ExecClusterInfo> cluster;
  if (config.execProvider->provideClusterInfo) {
    auto info = execClusterInfo(config);
    if (!info) return std::unexpected(info.error());
    cluster = std::move(*info);
  }
  auto exec = ExecAuthenticator::create(*config.execProvider, std::move(cluster));
  if (!exec) return std::unexpected(exec.error());
  cache.exec = *exec;
  return cache.exec;
}

Result<std::shared_ptr<AuthProvider>> sharedAuthProvider(const RestConfig& config, CredentialCache& cache) {
  std::lock_guard lock(cache.mutex);
  if (cache.authProvider) return cache.authProvider;
  auto provider = newAuthProvider(*config.authProvider, config.authConfigPersister);
  if (!provider) return std::unexpected(provider.error());
  cache.authProvider = *provider;
  return cache.authProvider;
}

// Reads the PEM material once into the settings, so later changes to the files do not reach this
// client. Checking it here makes a bad certificate or key fail the construction instead of the
// first request.
Status addTls(const RestConfig& config, Settings& s) {
  const TlsClientConfig& tls = config.tls;
  if (tls.insecure && hasCa(tls))
    return fail("specifying a root certificates file with the insecure flag is not allowed");
  s.transport.insecure = tls.insecure;
  s.transport.serverName = tls.serverName;
  if (hasCa(tls)) {
    auto ca = dataOrFile(tls.caData, tls.caFile);
    if (!ca) return std::unexpected(ca.error());
    if (auto checked = checkCertificates(*ca); !checked) return checked;
    s.transport.caPem = std::move(*ca);
  }
  if (hasCertAuth(tls)) {
    auto cert = dataOrFile(tls.certData, tls.certFile);
    if (!cert) return std::unexpected(cert.error());
    auto key = dataOrFile(tls.keyData, tls.keyFile);
    if (!key) return std::unexpected(key.error());
    if (auto checked = checkKeyPair(*cert, *key); !checked) return checked;
    s.transport.certPem = std::move(*cert);
    s.transport.keyPem = std::move(*key);
  }
  return {};
}

Status addCredentials(const RestConfig& config, Settings& s) {
  const bool tokenAuth = !config.bearerToken.empty() || !config.bearerTokenFile.empty();
  const bool basicAuth = !config.username.empty();
  if (tokenAuth && basicAuth) return fail("username/password or bearer token may be set, but not both");
  if (!config.bearerTokenFile.empty()) {
    s.tokenFile = std::make_shared<TokenFile>(config.bearerTokenFile, config.bearerToken);
    // A token given beside the file is handed to TokenFile, so no first read is required here;
    // without one, an unreadable file fails the construction.
    if (config.bearerToken.empty()) {
      auto first = s.tokenFile->read();
      if (!first) return std::unexpected(first.error());
    }
  } else {
    s.bearerToken = config.bearerToken;
  }
  if (basicAuth) s.basicAuth = "Basic " + encodeBase64(config.username + ":" + config.password);
  return {};
}

Status addPlugins(const RestConfig& config, Settings& s) {
  if (config.execProvider && config.authProvider) {
    return fail("execProvider and authProvider cannot be used in combination");
  }
  // Without a cache from the configuration this client gets one of its own, so nothing is shared.
  const auto cache = config.credentialCache ? config.credentialCache : newCredentialCache();
  // Credentials given outright win over a plug-in, which then never runs.
  const bool explicitCredentials = !config.bearerToken.empty() || !config.bearerTokenFile.empty() ||
                                   !config.username.empty() || hasCertAuth(config.tls);
  if (config.execProvider && !explicitCredentials) {
    auto exec = sharedExec(config, *cache);
    if (!exec) return std::unexpected(exec.error());
    s.exec = *exec;
  }
  // Not subject to explicitCredentials: a provider is built even beside a token, and authorize()
  // then prefers it.
  if (config.authProvider) {
    auto provider = sharedAuthProvider(config, *cache);
    if (!provider) return std::unexpected(provider.error());
    s.authProvider = *provider;
  }
  return {};
}

class CurlRestClient : public RestClient {
 public:
  explicit CurlRestClient(Settings settings) : settings_(std::move(settings)) {}

  Result<std::string> call(const Request& request) override {
    auto answer = send(request, {}, 0);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->body);
  }

  Status stream(const Request& request, const ChunkSink& sink, std::size_t maxChunk) override {
    // At least 1, since the body is handed out in steps of this size and a step of 0 would not
    // advance.
    auto answer = send(request, sink, std::max<std::size_t>(maxChunk, 1));
    if (!answer) return std::unexpected(answer.error());
    return {};
  }

 private:
  // The credentials one request goes out with.
  struct Authorization {
    std::string header;  // "Authorization: ...", or empty
    // Kept for the whole request, so that a 401 can be reported against the very credentials it
    // was sent with.
    std::shared_ptr<const ExecCredentials> fromPlugin;
  };

  std::string urlFor(const Request& request) const {
    std::string url = settings_.baseUrl + pathEscape(request.path);
    if (!request.query.empty()) url += "?" + encodeQuery(request.query);
    return url;
  }

  // The auth provider or the plug-in take precedence over a token or a
  // password, as their wrappers sit outside those of the standard client.
  Result<Authorization> authorize(const Request& request, const std::string& url) const {
    Authorization auth;
    if (settings_.authProvider) {
      auto token = settings_.authProvider->token();
      if (!token) return std::unexpected(transportError(request.method, url, token.error().message()));
      auth.header = "Authorization: Bearer " + *token;
    } else if (settings_.exec) {
      auto credentials = settings_.exec->credentials();
      if (!credentials) {
        return std::unexpected(
            transportError(request.method, url, "getting credentials: " + credentials.error().message()));
      }
      auth.fromPlugin = *credentials;
      // A plug-in may supply a certificate alone; the header then stays empty and send() puts the
      // certificate in place.
      if (!auth.fromPlugin->token.empty()) auth.header = "Authorization: Bearer " + auth.fromPlugin->token;
    } else if (settings_.tokenFile) {
      auth.header = "Authorization: Bearer " + settings_.tokenFile->token();
    } else if (!settings_.bearerToken.empty()) {
      auth.header = "Authorization: Bearer " + settings_.bearerToken;
    } else if (!settings_.basicAuth.empty()) {
      auth.header = "Authorization: " + settings_.basicAuth;
    }
    return auth;
  }

  Result<TransferResult> send(const Request& request, const ChunkSink& sink, std::size_t maxChunk) {
    // The credentials are fetched after accept() returns, so time spent there does not age them.
    if (settings_.rateLimiter) settings_.rateLimiter->accept();
    const std::string url = urlFor(request);
    auto auth = authorize(request, url);
    if (!auth) return std::unexpected(auth.error());

    // A copy, so that the URL, headers, timeout and plug-in certificate of one request do not leak
    // into the next.
    TransferOptions options = settings_.transport;
    // The shorter limit wins and 0 means none: client 30 s and request 5 s give 5 s, client 0 and
    // request 5 s also give 5 s, client 5 s and request 30 s stay at 5 s.
    if (request.timeout.count() > 0 && (options.timeout.count() <= 0 || request.timeout < options.timeout)) {
      options.timeout = request.timeout;
    }
    options.method = request.method;
    options.url = url;
    options.headers = settings_.headers;
    if (request.body) {
      options.body = request.body;
      options.headers.push_back("Content-Type: " + request.contentType);
    }
    if (!auth->header.empty()) options.headers.push_back(auth->header);
    if (auth->fromPlugin && !auth->fromPlugin->certData.empty()) {
      options.certPem = auth->fromPlugin->certData;
      options.keyPem = auth->fromPlugin->keyData;
    }

    auto handle = acquire();
    // The pool's lock is not held here, so requests from several threads can run side by side,
    // each on a handle of its own.
    auto result = performTransfer(handle.get(), options, sink, maxChunk);
    release(std::move(handle));
    if (!result) return std::unexpected(result.error());
    // Comes before the body checks, so refused credentials are reported even if the answer broke
    // off. The request is not sent again; this call still fails.
    if (result->code == 401 && auth->fromPlugin) settings_.exec->unauthorized(auth->fromPlugin);
    if (!result->brokenBody.empty()) {
      // A followed stream reports the broken read as it stands; a body read
      // whole says that it could not be read.
      if (sink && isSuccess(result->code))
        return std::unexpected(Error(result->brokenBody, Error::Kind::transport));
      return std::unexpected(Error(
          "unexpected error when reading response body. Please retry. Original error: " + result->brokenBody,
          Error::Kind::transport));
    }
    // An error answer's body is in the result even for a stream, as it is kept from the sink.
    if (!isSuccess(result->code)) {
      return std::unexpected(
          errorFromAnswer({result->code, result->contentType, result->body}, request.method, request.path));
    }
    return result;
  }

  // Takes the handle returned last, or makes a new one; the pool thus grows to the largest number
  // of requests run at once and is not trimmed.
  CurlHandle acquire() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return newCurlHandle();
    CurlHandle handle = std::move(idle_.back());
    idle_.pop_back();
    return handle;
  }

  void release(CurlHandle handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(handle));
  }

  Settings settings_;
  std::mutex mutex_;
  // Handles whose connections stay open for the next request; normally one.
  std::vector<CurlHandle> idle_;
};

}  // namespace

// The order of the steps decides which error is reported when a configuration has several faults.
Result<std::shared_ptr<RestClient>> newRestClient(const RestConfig& config) {
  Settings s;
  auto base = baseUrl(config);
  if (!base) return std::unexpected(base.error());
  s.baseUrl = std::move(*base);
  if (auto plugins = addPlugins(config, s); !plugins) return std::unexpected(plugins.error());
  if (auto tls = addTls(config, s); !tls) return std::unexpected(tls.error());
  if (auto credentials = addCredentials(config, s); !credentials) return std::unexpected(credentials.error());
  // Left unset otherwise, which makes each transfer look for a proxy in the environment.
  if (!config.proxyUrl.empty()) s.transport.proxy = config.proxyUrl;
  s.transport.acceptGzip = !config.disableCompression;
  s.transport.timeout = config.timeout;
  s.headers.push_back("Accept: application/json, */*");
  s.headers.push_back("User-Agent: " + (config.userAgent.empty() ? defaultUserAgent() : config.userAgent));
  for (auto& header : impersonationHeaders(config.impersonate)) s.headers.push_back(std::move(header));
  s.rateLimiter = config.rateLimiter;
  return std::shared_ptr<RestClient>(std::make_shared<CurlRestClient>(std::move(s)));
}

}  // namespace vrk::k8s
