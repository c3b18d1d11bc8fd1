/*
 * Supplies an OpenID Connect ID token from a map of auth-provider settings and renews it at the
 * issuer when it has run out. token() returns the stored id-token while it is good; otherwise it
 * finds the issuer's token endpoint by discovery, posts the refresh token there, hands the new
 * settings to the persister and keeps them in config_. config_ is thus both input and cache, and
 * token() holds mutex_ throughout, network calls included, so concurrent callers wait for one
 * renewal and then find its result. tokenEndpoint and refresh take no lock themselves and rely on
 * the caller's.
 */
#include "transport/oidc_provider.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "transport/curl_transfer.h"
#include "transport/response_error.h"
#include "util/base64.h"
#include "util/quote.h"
#include "util/read_file.h"
#include "util/url_escape.h"

namespace vrk::k8s {
namespace {

// A token this close to its expiry counts as expired, so that it does not lapse on its way to the
// server.
constexpr auto expiryMargin = std::chrono::seconds(10);

std::string value(const std::map<std::string, std::string>& config, const std::string& key) {
  const auto found = config.find(key);
  return found == config.end() ? "" : found->second;
}

// A string member of a JSON object, empty when absent or of another type.
std::string member(const nlohmann::json& object, const char* key) {
  // A failed parse gives a discarded value, which is no object either, so callers may pass a parse
  // result in unchecked.
  if (!object.is_object()) return "";
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// The exp claim in whole seconds, a value beyond the 64-bit range clamped
// to it.
std::int64_t expSeconds(const nlohmann::json& exp) {
  using Limits = std::numeric_limits<std::int64_t>;
  // The unsigned test comes first because is_number_integer is true for unsigned values as well.
  // The minimum is taken before the cast, so 2^63 becomes 2^63 - 1 and not a negative number.
  if (exp.is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(exp.get<std::uint64_t>(), Limits::max()));
  if (exp.is_number_integer()) return exp.get<std::int64_t>();
  // Converting a double outside the integer's range is undefined, hence the two bounds. Between
  // them the fraction is cut: 1700000000.9 gives 1700000000.
  const double value = exp.get<double>();
  // 2^63 is the first double beyond the range; -2^63 is in it.
  if (value >= 0x1p63) return Limits::max();
  if (value < -0x1p63) return Limits::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

namespace detail {

// Looks at the expiry alone; the signature is not checked here. False means expired, while an
// error means the token cannot be read, and token() then fails instead of trying a refresh.
Result<bool> idTokenValid(const std::string& idToken, std::chrono::system_clock::time_point now) {
  const auto first = idToken.find('.');
  // A JWT has exactly two dots. For "a.b.c" they are at 1 and 3, and the payload is the single
  // character between them. Without a first dot the second search is skipped, as npos + 1 would
  // start it at zero.
  const auto second = first == std::string::npos ? first : idToken.find('.', first + 1);
  if (second == std::string::npos || idToken.find('.', second + 1) != std::string::npos) {
    return fail("ID Token is not a valid JWT");
  }
  auto payload =
      decodeBase64(std::string_view(idToken).substr(first + 1, second - first - 1), Base64Alphabet::rawUrl);
  if (!payload) return std::unexpected(payload.error());
  const auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return fail("parsing claims: the token's payload is not a JSON object");
  // A missing or null exp stays at zero, which lies in 1970, so such a token counts as expired and
  // is refreshed.
  std::int64_t exp = 0;
  if (const auto found = claims.find("exp"); found != claims.end() && !found->is_null()) {
    if (!found->is_number()) return fail("parsing claims: exp is not a number");
    exp = expSeconds(*found);
  }
  // Compared in seconds: the clock's nanoseconds end in 2262, and an issuer
  // may well write an expiry beyond that.
  const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  // With now at 1000, an exp of 1010 is already too late and 1011 is still good. The margin is
  // added to now because subtracting it from an exp clamped to the lowest value would overflow.
  return nowSeconds + expiryMargin < std::chrono::seconds(exp);
}

}  // namespace detail

// Checks nothing; create() does the steps that can fail and passes the CA as loaded text.
OidcProvider::OidcProvider(std::map<std::string, std::string> config,
                           std::shared_ptr<AuthProviderConfigPersister> persister, std::string issuerCa,
                           Clock clock)
    : config_(std::move(config)),
      persister_(std::move(persister)),
      issuerCa_(std::move(issuerCa)),
      clock_(std::move(clock)) {}

// Makes no network call, so a wrong issuer shows only at the first renewal. Only the issuer and
// the client id are required; a missing refresh token is reported by token() when it is needed.
Result<std::shared_ptr<OidcProvider>> OidcProvider::create(
    std::map<std::string, std::string> config, std::shared_ptr<AuthProviderConfigPersister> persister,
    Clock clock) {
  if (value(config, "idp-issuer-url").empty()) return fail("Must provide idp-issuer-url");
  if (value(config, "client-id").empty()) return fail("Must provide client-id");
  std::string ca;
  // Inline data wins, and the file is then not even opened. With neither, the CA text stays empty.
  if (const std::string data = value(config, "idp-certificate-authority-data"); !data.empty()) {
    auto decoded = decodeBase64(data);
    if (!decoded) return std::unexpected(decoded.error());
    ca = std::move(*decoded);
  } else if (const std::string file = value(config, "idp-certificate-authority"); !file.empty()) {
    auto content = readFile(file);
    if (!content) return std::unexpected(content.error());
    ca = std::move(*content);
  }
  return std::shared_ptr<OidcProvider>(
      new OidcProvider(std::move(config), std::move(persister), std::move(ca), std::move(clock)));
}

Result<std::string> OidcProvider::token() {
  std::lock_guard lock(mutex_);
  if (const std::string idToken = value(config_, "id-token"); !idToken.empty()) {
    auto valid = detail::idTokenValid(idToken, clock_());
    if (!valid) return std::unexpected(valid.error());
    if (*valid) return idToken;
  }
  const std::string refreshToken = value(config_, "refresh-token");
  if (refreshToken.empty()) return fail("No valid id-token, and cannot refresh without refresh-token");
  return refresh(refreshToken);
}

// Asked anew for each renewal; the endpoint is not cached.
Result<std::string> OidcProvider::tokenEndpoint() {
  // Trailing slashes are dropped, as the discovery path below brings its own and would otherwise
  // follow a double slash.
  std::string issuer = value(config_, "idp-issuer-url");
  while (issuer.ends_with('/')) issuer.pop_back();
  TransferOptions request;
  request.url = issuer + "/.well-known/openid-configuration";
  request.caPem = issuerCa_;
  const CurlHandle handle = newCurlHandle();
  auto answer = performTransfer(handle.get(), request);
  if (!answer) return std::unexpected(answer.error());
  // A non-empty brokenBody is itself the error text and takes precedence over the status code.
  if (!answer->brokenBody.empty()) return fail(answer->brokenBody);
  if (answer->code != 200) {
    // Keeps a long error page out of the message: a body of 200 characters shows its first 80 and
    // "...", one of 80 is shown whole.
    std::string body = answer->body.size() > 80 ? answer->body.substr(0, 80) + "..." : answer->body;
    return fail("oidc: failed to query metadata endpoint " + std::to_string(answer->code) + ": " +
                quote(body));
  }
  const auto metadata = nlohmann::json::parse(answer->body, nullptr, false);
  if (!metadata.is_object())
    return fail("oidc: failed to decode provider discovery object: not a JSON object");
  std::string endpoint = member(metadata, "token_endpoint");
  if (endpoint.empty()) return fail("oidc: discovery object doesn't contain a token_endpoint");
  return endpoint;
}

// config_ changes only at the very end, so a renewal that fails on the way leaves the old tokens
// in place.
Result<std::string> OidcProvider::refresh(const std::string& refreshToken) {
  auto endpoint = tokenEndpoint();
  if (!endpoint) return std::unexpected(endpoint.error());

  // The client's credentials go in a Basic header first and, should the
  // issuer refuse that, in the form, as OAuth2 clients try them.
  const std::string clientId = value(config_, "client-id");
  const std::string clientSecret = value(config_, "client-secret");
  const std::vector<std::pair<std::string, std::string>> grant = {{"grant_type", "refresh_token"},
                                                                  {"refresh_token", refreshToken}};
  // A placeholder that the loop's first pass always replaces.
  Result<TransferResult> answer = fail("");
  // The second pass follows any unsuccessful status, not just 401, whereas a transfer error ends
  // the renewal at once. If both are refused, the answer to the form attempt is the one reported.
  for (const bool inHeader : {true, false}) {
    TransferOptions request;
    request.method = "POST";
    request.url = *endpoint;
    request.caPem = issuerCa_;
    request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    auto fields = grant;
    if (inHeader) {
      // OAuth2 wants both parts escaped before they are joined, so a colon in the client id is not
      // taken for the separator: "a:b" is sent as "a%3Ab".
      request.headers.push_back("Authorization: Basic " +
                                encodeBase64(queryEscape(clientId) + ":" + queryEscape(clientSecret)));
    } else {
      fields.emplace_back("client_id", clientId);
      // A public client has no secret, and the field is then left out rather than sent empty.
      if (!clientSecret.empty()) fields.emplace_back("client_secret", clientSecret);
    }
    request.body = encodeQuery(fields);
    const CurlHandle handle = newCurlHandle();
    answer = performTransfer(handle.get(), request);
    if (!answer) return std::unexpected(answer.error());
    if (!answer->brokenBody.empty()) return fail("failed to refresh token: " + answer->brokenBody);
    if (isSuccess(answer->code)) break;
  }
  // Parsed before the status is judged because OAuth2 errors come as JSON too. Any other body
  // gives no "error" member, and the message then shows just the status code.
  const auto response = nlohmann::json::parse(answer->body, nullptr, false);
  if (!isSuccess(answer->code)) {
    const std::string code = member(response, "error");
    if (code.empty()) {
      return fail("failed to refresh token: oauth2: cannot fetch token: " + std::to_string(answer->code));
    }
    std::string message = "failed to refresh token: oauth2: " + quote(code);
    if (const std::string description = member(response, "error_description"); !description.empty()) {
      message += " " + quote(description);
    }
    return fail(message);
  }
  // OAuth2 requires an access token in the reply, so its presence is tested, but only the ID token
  // is used.
  if (member(response, "access_token").empty()) {
    return fail("failed to refresh token: oauth2: server response missing access_token");
  }
  const std::string idToken = member(response, "id_token");
  if (idToken.empty()) {
    return fail(
        "token response did not contain an id_token, either the scope \"openid\" wasn't requested upon "
        "login, or "
        "the provider doesn't support id_tokens as part of the refresh response");
  }
  // Starts from a full copy because the kubeconfig persister replaces the whole config map;
  // passing only the new tokens would drop the issuer and client settings from the file.
  auto updated = config_;
  updated["id-token"] = idToken;
  // An issuer that rotates refresh tokens sends a new one here. Without one the old token is kept
  // for the next renewal.
  if (const std::string newRefresh = member(response, "refresh_token"); !newRefresh.empty()) {
    updated["refresh-token"] = newRefresh;
  }
  // A kubeconfig that cannot be written (read-only mount) does not stop the
  // run: the new tokens serve from memory.
  if (persister_) (void)persister_->persist(updated);
  config_ = std::move(updated);
  return idToken;
}

}  // namespace vrk::k8s
