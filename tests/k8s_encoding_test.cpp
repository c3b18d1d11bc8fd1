// Encodings of the connection layer: base64 of kubeconfig data and tokens,
// URL escaping, and quoting inside error texts.
#include <gtest/gtest.h>

#include "util/base64.h"
#include "util/url_escape.h"

namespace vrk::k8s {
namespace {

TEST(Base64Test, DecodesStandardWithPaddingAndLineBreaks) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJj\nZA==\n", "abcd"},
      {"+/8=", "\xfb\xff"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeBase64(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
    EXPECT_EQ(decodeBase64(encodeBase64(c.bytes)).value(), c.bytes);
  }
}

TEST(Base64Test, RejectsBadInputNamingThePosition) {
  struct Case {
    std::string text;
    Base64Alphabet alphabet;
    std::string message;
  };
  const Case cases[] = {
      {"YW*j", Base64Alphabet::standard, "illegal base64 data at input byte 2"},
      {"YQ", Base64Alphabet::standard, "illegal base64 data at input byte 0"},
      {"YWJjYQ", Base64Alphabet::standard, "illegal base64 data at input byte 4"},
      {"YQ=", Base64Alphabet::standard, "illegal base64 data at input byte 3"},
      {"YWJj=", Base64Alphabet::standard, "illegal base64 data at input byte 4"},
      {"YQ==YQ==", Base64Alphabet::standard, "illegal base64 data at input byte 4"},
      {"Y", Base64Alphabet::standard, "illegal base64 data at input byte 0"},
      {"YQ==", Base64Alphabet::rawUrl, "illegal base64 data at input byte 2"},
      {"a+b", Base64Alphabet::rawUrl, "illegal base64 data at input byte 1"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeBase64(c.text, c.alphabet);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().message(), c.message) << c.text;
  }
  EXPECT_EQ(decodeBase64("eyJleHAiOjF9", Base64Alphabet::rawUrl).value(), R"({"exp":1})");
  EXPECT_EQ(decodeBase64("-_8", Base64Alphabet::rawUrl).value(), "\xfb\xff");
}

TEST(UrlEscapeTest, QueryPathAndForm) {
  EXPECT_EQ(queryEscape("app=db,tier in (a b)"), "app%3Ddb%2Ctier+in+%28a+b%29");
  EXPECT_EQ(queryEscape("a-_.~Z9"), "a-_.~Z9");
  EXPECT_EQ(pathEscape("/api/v1/namespaces/ns/pods/a b?c#d%"), "/api/v1/namespaces/ns/pods/a%20b%3Fc%23d%25");
  EXPECT_EQ(pathEscape("/x/$&+,:;=@"), "/x/$&+,:;=@");
  EXPECT_EQ(encodeQuery({{"follow", "true"}, {"labelSelector", "a=b"}}), "follow=true&labelSelector=a%3Db");
  EXPECT_EQ(encodeQuery({}), "");
}

}  // namespace
}  // namespace vrk::k8s
