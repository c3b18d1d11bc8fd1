// Label and field selectors of list requests: what they parse, what they
// refuse, and which objects they select.
#include <gtest/gtest.h>

#include "kubesim/selectors.h"

namespace kubesim {
namespace {

using nlohmann::json;

// The key "empty" is present with an empty value, which tells "empty=" apart from a test for
// existence. The key with a dot and a slash shows that both characters belong to the key and do
// not end it.
const json labels = {{"app", "mongodb"}, {"tier", "db"}, {"dravix.io/type", "app"}, {"empty", ""}};

struct LabelCase {
  const char* selector;
  bool selected;
};

TEST(KubesimLabelSelector, SelectsByEqualityInequalityAndExistence) {
  const LabelCase cases[] = {
      {"", true},
      {"app=mongodb", true},
      {"app==mongodb", true},
      {"app=postgres", false},
      {"app!=postgres", true},
      {"app!=mongodb", false},
      {"missing!=x", true},  // an absent label differs from any value
      {"missing=x", false},
      {"app=mongodb,tier=db", true},
      {"app=mongodb,tier=web", false},
      {"app = mongodb , tier = db", true},
      {"dravix.io/type=app", true},
      {"dravix.io/type=App", false},  // values compare case included
      {"empty=", true},
      {"app", true},
      {"missing", false},
      {"!missing", true},
      {"!app", false},
  };
  for (const LabelCase& c : cases) {
    auto selector = LabelSelector::parse(c.selector);
    // An ASSERT, since the next line dereferences the result; one selector that does not parse
    // ends the whole table.
    ASSERT_TRUE(selector) << c.selector << ": " << selector.error();
    EXPECT_EQ(selector->matches(labels), c.selected) << c.selector;
  }
}

TEST(KubesimLabelSelector, RefusesMalformedSelectors) {
  // In turn: no key, an empty term between commas, two operators in one term (twice), nothing but
  // empty terms, and the set form. A wholly empty text is no such error: it parses and selects
  // everything.
  for (const char* text : {"=x", "a=b,,c=d", "a=b=c", "a!=b!=c", ",", "a in (b)"}) {
    auto selector = LabelSelector::parse(text);
    ASSERT_FALSE(selector) << text;
    EXPECT_TRUE(selector.error().starts_with("unable to parse requirement")) << selector.error();
  }
}

TEST(KubesimLabelSelector, ObjectsWithoutLabelsMatchOnlyNegativeTerms) {
  EXPECT_TRUE(LabelSelector::parse("app!=x")->matches(json::object()));
  EXPECT_FALSE(LabelSelector::parse("app=x")->matches(json::object()));
  // json() is null, not an empty object, so matches must accept labels that are missing
  // altogether.
  EXPECT_TRUE(LabelSelector::parse("app!=x")->matches(json()));
}

TEST(KubesimLabelSelector, MatchLabelsRenderAsTheScaleSelectorText) {
  LabelSelector selector = LabelSelector::fromMatchLabels({{"app", "mongodb"}, {"tier", "db"}});
  EXPECT_EQ(selector.text(), "app=mongodb,tier=db");
  EXPECT_TRUE(selector.matches(labels));
  // Terms are joined by AND: app matches here, but tier is absent, so the object is not selected.
  EXPECT_FALSE(selector.matches({{"app", "mongodb"}}));
}

TEST(KubesimFieldSelector, SelectsOnNameNamespaceAndPhase) {
  // Field selectors get the whole object and look the path up in it, where label selectors get
  // just the map of labels.
  const json pod = {{"metadata", {{"name", "transfer"}, {"namespace", "team-a"}}},
                    {"status", {{"phase", "Running"}}}};
  const LabelCase cases[] = {
      {"metadata.name=transfer", true},
      {"metadata.name==transfer", true},
      {"metadata.name=other", false},
      {"metadata.name!=transfer", false},
      {"metadata.namespace=team-a,metadata.name=transfer", true},
      {"status.phase=Running", true},
      {"status.phase=Pending", false},
  };
  for (const LabelCase& c : cases) {
    auto selector = FieldSelector::parse(c.selector);
    ASSERT_TRUE(selector) << c.selector << ": " << selector.error();
    EXPECT_EQ(selector->matches(pod), c.selected) << c.selector;
  }
}

TEST(KubesimFieldSelector, RefusesFieldsTheServerDoesNotIndex) {
  auto selector = FieldSelector::parse("spec.nodeName=node-1");
  ASSERT_FALSE(selector);
  EXPECT_EQ(selector.error(), "field label not supported: spec.nodeName");
  // The same field parses with an operator above, so what is refused here is the bare form.
  EXPECT_FALSE(FieldSelector::parse("metadata.name"));  // fields have no existence form
}

}  // namespace
}  // namespace kubesim
