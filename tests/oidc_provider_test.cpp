/*
 * These tests drive an OidcProvider against a local HTTP server that plays the issuer. The fixture
 * writes a kubeconfig with an expired ID token; token() then has to find the token endpoint by
 * discovery, send the refresh token there, return the new ID token and store it through the
 * persister. The clock is a fixed instant, so each expiry is an exact distance from it. The
 * remaining tests cover the validity rule by itself, settings that are missing or unreadable, and
 * the messages for provider names that are not supported.
 */
#include "transport/oidc_provider.h"

#include <gtest/gtest.h>

#include "support/connection_support.h"
#include "support/local_http_server.h"
#include "transport/auth_provider.h"
#include "transport/kubeconfig.h"
#include "util/base64.h"

namespace vrk::k8s {
namespace {

using namespace std::chrono_literals;
using test::HttpExchange;
using test::HttpReply;
using test::LocalHttpServer;
using test::TempDir;

const auto now = std::chrono::system_clock::from_time_t(1'900'000'000);

// Turns ordinary Base64 into the variant JSON web tokens use: - and _ replace + and /, and the
// padding is dropped.
std::string base64Url(std::string_view bytes) {
  std::string text = encodeBase64(bytes);
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (text.ends_with('=')) text.pop_back();
  return text;
}

// A JSON web token (unsigned: the provider only reads its expiry).
std::string jwt(const std::string& claims) {
  return base64Url(R"({"alg":"none"})") + "." + base64Url(claims) + ".sig";
}

// The subject makes tokens with the same expiry differ as text, so a refreshed token can be told
// from one that was already in the file.
std::string expiringAt(std::chrono::system_clock::time_point when, const std::string& subject = "me") {
  return jwt(R"({"sub":")" + subject + R"(","exp":)" +
             std::to_string(std::chrono::system_clock::to_time_t(when)) + "}");
}

// The margin is strict: a token expiring in 11 seconds is valid, one expiring in exactly 10 is
// not. A token without an expiry counts as expired, which leads to a refresh, while text that
// cannot be read as a token is an error.
TEST(IdTokenTest, ValidUntilTenSecondsBeforeItsExpiry) {
  struct Case {
    std::string token;
    std::optional<bool> valid;  // none: an error
  };
  const Case cases[] = {
      {expiringAt(now + 1h), true},
      {expiringAt(now + 11s), true},
      {expiringAt(now + 10s), false},
      {expiringAt(now - 1h), false},
      {jwt(R"({"sub":"me"})"), false},         // no expiry at all
      {jwt(R"({"exp":1900003600.9})"), true},  // fractional seconds
      // Beyond 2262 the clock's nanoseconds overflowed and such a token
      // counted as long expired.
      {jwt(R"({"exp":10000000000})"), true},
      {jwt(R"({"exp":18446744073709551615})"), true},
      {jwt(R"({"exp":1e300})"), true},
      {jwt(R"({"exp":-10000000000})"), false},
      {jwt(R"({"exp":-1e300})"), false},
      {"not-a-jwt", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"a.%%%.c", std::nullopt},
      {"a." + base64Url("[1]") + ".c", std::nullopt},
      {"a." + base64Url(R"({"exp":"soon"})") + ".c", std::nullopt},
  };
  for (const auto& c : cases) {
    auto valid = detail::idTokenValid(c.token, now);
    if (c.valid) {
      ASSERT_TRUE(valid) << c.token << ": " << valid.error().message();
      EXPECT_EQ(*valid, *c.valid) << c.token;
    } else {
      EXPECT_FALSE(valid) << c.token;
    }
  }
  EXPECT_EQ(detail::idTokenValid("not-a-jwt", now).error().message(), "ID Token is not a valid JWT");
}

// An issuer whose token endpoint hands out newToken for refresh token "r1".
class OidcRefreshTest : public testing::Test {
 protected:
  // The handler reads members declared after issuer_, so no request may arrive before the fixture
  // is complete. The kubeconfig is written in the body because it needs the server's address.
  OidcRefreshTest() : issuer_([this](const HttpExchange& request) { return answer(request); }) {
    writeKubeconfig(expiringAt(now - 1h));
  }

  // The issuer address ends in a slash, yet answer() knows the discovery path with a single one,
  // so the provider has to join the two without doubling it. The client secret holds an @ and a
  // space, characters that form encoding changes.
  void writeKubeconfig(const std::string& idToken) {
    test::writeFile(kubeconfig_,
                    "current-context: ctx\n"
                    "contexts: [{name: ctx, context: {cluster: c, user: me}}]\n"
                    "clusters: [{name: c, cluster: {server: 'https://api'}}]\n"
                    "users:\n- name: me\n  user:\n    auth-provider:\n      name: oidc\n      config:\n"
                    "        idp-issuer-url: " +
                        issuer_.url() +
                        "/realm/\n"
                        "        client-id: vrk\n        client-secret: 'p@ss w'\n"
                        "        id-token: " +
                        idToken + "\n        refresh-token: r1\n",
                    0600);
  }

  // The token endpoint lies outside /realm, so it can be reached only by following the discovery
  // document.
  HttpReply answer(const HttpExchange& request) {
    if (request.target == "/realm/.well-known/openid-configuration") {
      return {200, "application/json", R"({"issuer":"x","token_endpoint":")" + issuer_.url() + R"(/token"})"};
    }
    if (request.target == "/token") return tokenReply(request);
    return {404, "text/plain", "nope"};
  }

  // The refusal of header credentials is checked first. After that a non-empty tokenBody_ replaces
  // the good answer; tokenStatus_ has an effect only together with it.
  HttpReply tokenReply(const HttpExchange& request) {
    if (refusesHeaderAuth_ && request.headers.contains("authorization")) {
      return {401, "application/json", R"({"error":"invalid_client"})"};
    }
    if (!tokenBody_.empty()) return {tokenStatus_, "application/json", tokenBody_};
    return {200, "application/json",
            R"({"access_token":"a","token_type":"Bearer","id_token":")" + newToken_ +
                R"(","refresh_token":"r2","expires_in":3600})"};
  }

  // Loads the file anew on each call, so a test that rewrites the kubeconfig must do so before
  // calling this.
  Result<std::shared_ptr<OidcProvider>> provider() {
    auto config = loadKubeconfig(kubeconfig_);
    EXPECT_TRUE(config) << config.error().message();
    return OidcProvider::create(config->authProvider->config, config->authConfigPersister,
                                [] { return now; });
  }

  TempDir dir_;
  LocalHttpServer issuer_;
  // Has to stay below dir_, since members are initialised in the order of declaration and this
  // path is built from it.
  std::string kubeconfig_ = dir_ / "config";
  std::string newToken_ = expiringAt(now + 1h, "refreshed");
  bool refusesHeaderAuth_ = false;
  int tokenStatus_ = 200;
  std::string tokenBody_;
};

TEST_F(OidcRefreshTest, ExpiredTokenIsRefreshedOnceAndWrittenBack) {
  auto oidc = provider();
  ASSERT_TRUE(oidc) << oidc.error().message();
  for (int i = 0; i < 2; ++i) {
    auto token = (*oidc)->token();
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(*token, newToken_);
  }
  const auto requests = issuer_.requests();
  // One discovery request and one refresh for two calls of token(): the second call is served from
  // the token already fetched.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  // The client id and secret are form-encoded before they are joined and put into Base64: @
  // becomes %40 and the space becomes +.
  EXPECT_EQ(requests[1].headers.at("authorization"), "Basic " + encodeBase64("vrk:p%40ss+w"));
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].body, "grant_type=refresh_token&refresh_token=r1");

  auto reread = loadKubeconfig(kubeconfig_);
  ASSERT_TRUE(reread) << reread.error().message();
  EXPECT_EQ(reread->authProvider->config.at("id-token"), newToken_);
  EXPECT_EQ(reread->authProvider->config.at("refresh-token"), "r2");
  // Writing the tokens back must keep the other settings, or the next refresh could not log in.
  EXPECT_EQ(reread->authProvider->config.at("client-secret"), "p@ss w");
}

TEST_F(OidcRefreshTest, ClientCredentialsMoveToTheFormWhenTheHeaderIsRefused) {
  refusesHeaderAuth_ = true;
  auto token = (*provider())->token();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, newToken_);
  const auto requests = issuer_.requests();
  // Discovery, the attempt refused with 401, and the second attempt with the credentials in the
  // body. Discovery is not repeated for the retry.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[2].headers.contains("authorization"));
  EXPECT_EQ(requests[2].body,
            "grant_type=refresh_token&refresh_token=r1&client_id=vrk&client_secret=p%40ss+w");
}

TEST_F(OidcRefreshTest, ValidTokenIsSentWithoutAskingTheIssuer) {
  writeKubeconfig(expiringAt(now + 1h));
  auto token = (*provider())->token();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, expiringAt(now + 1h));
  // Not even the discovery document is fetched, so a valid token works while the issuer is down.
  EXPECT_TRUE(issuer_.requests().empty());
}

TEST_F(OidcRefreshTest, UnwritableKubeconfigDoesNotStopTheRefresh) {
  // With a lock file already beside the kubeconfig, the new token must still be returned: storing
  // it is a convenience for the next run, not a condition for this one.
  test::writeFile(kubeconfig_ + ".lock", "");
  auto token = (*provider())->token();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, newToken_);
}

TEST_F(OidcRefreshTest, RefusedRefreshesNeverShowTheRefreshToken) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The messages are compared whole, so a refresh token slipping into one would be noticed. The
  // 500 answer has r1 in its body, and its message gives just the status. The last two are answers
  // with status 200 that lack a needed token, which must fail all the same.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Token is not active"})",
       "failed to refresh token: oauth2: \"invalid_grant\" \"Token is not active\""},
      {500, "r1 crashed", "failed to refresh token: oauth2: cannot fetch token: 500"},
      {200, R"({"id_token":"x"})", "failed to refresh token: oauth2: server response missing access_token"},
      {200, R"({"access_token":"a","refresh_token":"r1"})",
       "token response did not contain an id_token, either the scope \"openid\" wasn't requested upon login, "
       "or "
       "the provider doesn't support id_tokens as part of the refresh response"},
  };
  for (const auto& c : cases) {
    tokenStatus_ = c.status;
    tokenBody_ = c.body;
    auto token = (*provider())->token();
    ASSERT_FALSE(token) << c.body;
    EXPECT_EQ(token.error().message(), c.message);
  }
}

TEST_F(OidcRefreshTest, IssuerWithoutDiscovery) {
  // There is no id-token, so token() has to go to the issuer at once, and /other is a path the
  // server answers with 404. Both the status and the body are quoted in the message.
  auto oidc = OidcProvider::create(
      {{"idp-issuer-url", issuer_.url() + "/other"}, {"client-id", "vrk"}, {"refresh-token", "r1"}}, nullptr,
      [] { return now; });
  auto token = (*oidc)->token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "oidc: failed to query metadata endpoint 404: \"nope\"");
}

TEST(OidcProviderTest, MissingSettings) {
  struct Case {
    std::map<std::string, std::string> config;
    std::string message;
  };
  const Case cases[] = {
      {{{"client-id", "vrk"}}, "Must provide idp-issuer-url"},
      {{{"idp-issuer-url", "https://issuer"}}, "Must provide client-id"},
      {{{"idp-issuer-url", "https://issuer"}, {"client-id", "vrk"}, {"idp-certificate-authority-data", "%"}},
       "illegal base64 data at input byte 0"},
      {{{"idp-issuer-url", "https://issuer"},
        {"client-id", "vrk"},
        {"idp-certificate-authority", "/nonexistent"}},
       "open /nonexistent: no such file or directory"},
  };
  // These settings are checked by create() itself, so a bad configuration is reported before a
  // token is asked for.
  for (const auto& c : cases) {
    auto oidc = OidcProvider::create(c.config, nullptr);
    ASSERT_FALSE(oidc);
    EXPECT_EQ(oidc.error().message(), c.message);
  }
  // A missing refresh token is no error for create(), because a valid ID token can do without it.
  // It is reported by token(), once the stored token turns out to be expired.
  auto noRefresh = OidcProvider::create(
      {{"idp-issuer-url", "https://issuer"}, {"client-id", "vrk"}, {"id-token", expiringAt(now - 1h)}},
      nullptr, [] { return now; });
  ASSERT_TRUE(noRefresh);
  EXPECT_EQ((*noRefresh)->token().error().message(),
            "No valid id-token, and cannot refresh without refresh-token");
}

TEST(AuthProviderTest, RemovedAndUnknownProviders) {
  struct Case {
    std::string name;
    std::string message;
  };
  // Two removed providers get advice on what to use instead; any other unknown name, such as
  // openstack, gets a general message that quotes it.
  const Case cases[] = {
      {"gcp",
       "The gcp auth plugin has been removed.\n"
       "Please use the \"gke-gcloud-auth-plugin\" kubectl/client-go credential plugin instead.\n"
       "See https://cloud.google.com/blog/products/containers-kubernetes/kubectl-auth-changes-in-gke for "
       "further "
       "details"},
      {"azure",
       "The azure auth plugin has been removed.\n"
       "Please use the https://github.com/Azure/kubelogin kubectl/client-go credential plugin instead.\n"
       "See "
       "https://kubernetes.io/docs/reference/access-authn-authz/authentication/#client-go-credential-plugins "
       "for "
       "further details"},
      {"openstack", "no Auth Provider found for name \"openstack\""},
  };
  for (const auto& c : cases) {
    auto provider = newAuthProvider({c.name, {}}, nullptr);
    ASSERT_FALSE(provider) << c.name;
    EXPECT_EQ(provider.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vrk::k8s
