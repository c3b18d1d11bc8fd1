/*
 * Issues and checks tokens of three dot-joined parts: header, claims and an HMAC-SHA256 over the
 * first two. Issuing and checking share the private signature step, so a token holds only under
 * the key that made it. A check goes from the outside in: authenticate calls verify, which settles
 * signature and expiry, and only then asks the store for the account. Nothing is remembered per
 * token; the claims carry all that is needed to find the account again.
 */
#include "kubesim/service_account_tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "util/base64.h"

namespace kubesim {

using nlohmann::json;

namespace {

// Encodes with the standard alphabet, then drops the padding and swaps the two characters that
// URLs reserve: the byte "f" goes from "Zg==" to "Zg". The result holds no dot, which leaves the
// dot free to separate the parts.
std::string rawUrlBase64(std::string_view bytes) {
  std::string text = vrk::encodeBase64(bytes);
  std::erase(text, '=');
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

// The third argument makes parse return a discarded value instead of throwing. Valid JSON that is
// no object, such as [1], is refused too, so the caller can look up keys at once.
std::optional<json> decodedPart(std::string_view part) {
  auto bytes = vrk::decodeBase64(part, vrk::Base64Alphabet::rawUrl);
  if (!bytes) return std::nullopt;
  json parsed = json::parse(*bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

// The 32-byte digest encodes to 43 characters once the padding is gone.
std::string ServiceAccountTokens::signature(const std::string& signedPart) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(), digest, &length);
  return rawUrlBase64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string ServiceAccountTokens::issue(const ServiceAccountRef& account, std::time_t issuedAt,
                                        std::time_t expires) const {
  json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  json claims = {
      {"aud", {"https://kubernetes.default.svc.cluster.local"}},
      {"iss", "https://kubernetes.default.svc.cluster.local"},
      {"sub", "system:serviceaccount:" + account.ns + ":" + account.name},
      {"iat", issuedAt},
      {"nbf", issuedAt},
      {"exp", expires},
      {"kubernetes.io",
       {{"namespace", account.ns}, {"serviceaccount", {{"name", account.name}, {"uid", account.uid}}}}}};
  std::string signedPart = rawUrlBase64(header.dump()) + "." + rawUrlBase64(claims.dump());
  return signedPart + "." + signature(signedPart);
}

std::optional<ServiceAccountRef> ServiceAccountTokens::verify(const std::string& token,
                                                              std::time_t now) const {
  // With fewer than two dots there is no separate claims part. The header is never decoded, so the
  // algorithm it names has no influence.
  size_t lastDot = token.rfind('.');
  size_t firstDot = token.find('.');
  if (firstDot == std::string::npos || firstDot == lastDot) return std::nullopt;
  std::string signedPart = token.substr(0, lastDot);
  std::string expected = signature(signedPart);
  std::string given = token.substr(lastDot + 1);
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first;
  // its running time does not tell where they differ.
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0)
    return std::nullopt;
  auto claims = decodedPart(std::string_view(token).substr(firstDot + 1, lastDot - firstDot - 1));
  if (!claims || !claims->contains("exp") || !(*claims)["exp"].is_number_integer()) return std::nullopt;
  // The expiry second itself is already too late: with exp 1000 the token passes at 999 and fails
  // at 1000.
  if ((*claims)["exp"].get<std::time_t>() <= now) return std::nullopt;
  const json account = claims->value("kubernetes.io", json::object());
  return ServiceAccountRef{account.value("namespace", ""),
                           account.value("/serviceaccount/name"_json_pointer, std::string()),
                           account.value("/serviceaccount/uid"_json_pointer, std::string())};
}

std::optional<User> ServiceAccountTokens::authenticate(const std::string& token, const Store& store,
                                                       std::time_t now) const {
  auto account = verify(token, now);
  if (!account) return std::nullopt;
  auto stored = store.get(types::serviceAccounts().storeKey(), account->ns, account->name);
  // The name alone is not enough, since a recreated account can bear the same one; the uid tells
  // them apart.
  if (!stored || (*stored)["metadata"].value("uid", "") != account->uid) return std::nullopt;
  return User{"system:serviceaccount:" + account->ns + ":" + account->name,
              "",
              Access::rbac,
              {"system:serviceaccounts", "system:serviceaccounts:" + account->ns}};
}

}  // namespace kubesim
