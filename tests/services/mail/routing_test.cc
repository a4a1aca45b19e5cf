// Tests of the mail routing setting: accepted and refused values, what is written and
// read back, and the entry for a purpose.
#include "services/mail/routing.h"

#include <gtest/gtest.h>

namespace daze::mail {
namespace {

// The one message for every fault of structure, whether the JSON is broken, the top level or an
// entry is not an object, or a member has the wrong type. Faults of content name the mail type
// instead.
constexpr const char* kShape = "mail.routing must be an object mapping mail types to sender identities";

// Blank text and null mean an empty routing. A missing, empty or null onUnavailable is read as
// "fail", so the parsed entries hold an explicit policy. For repeated names the last value decides
// before kinds are checked, which is why an earlier "x" does no harm.
TEST(Routing, AcceptedValues) {
  using E = RoutingEntry;
  struct Case {
    std::string raw;
    std::map<std::string, RoutingEntry> want;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"null", {}},
      {"{}", {}},
      {R"({"protokoll":{"kind":"individual"}})", {{"protokoll", E{"individual", "fail"}}}},
      {R"({"protokoll":{"kind":"individual","onUnavailable":""}})", {{"protokoll", E{"individual", "fail"}}}},
      {R"({"rechnung":{"kind":"mailing-list","onUnavailable":"company"},"protokoll":{"kind":"company"}})",
       {{"protokoll", E{"company", "fail"}}, {"rechnung", E{"mailing-list", "company"}}}},
      // Member names of an entry ignore letter case, other members are ignored,
      // and of repeated names the last one counts.
      {R"({"protokoll":{"KIND":"company","OnUnavailable":"fail","extra":[1,{"x":2}]}})",
       {{"protokoll", E{"company", "fail"}}}},
      {R"({"protokoll":{"kind":"x","kind":"individual"}})", {{"protokoll", E{"individual", "fail"}}}},
      {R"({"protokoll":{"kind":"x"},"protokoll":{"kind":"company"}})", {{"protokoll", E{"company", "fail"}}}},
      {R"({"protokoll":{"kind":"individual","onUnavailable":null}})", {{"protokoll", E{"individual", "fail"}}}},
  };
  for (const auto& c : cases) {
    auto r = ParseRouting(c.raw);
    ASSERT_TRUE(r.ok()) << c.raw << ": " << r.error().message();
    EXPECT_EQ(r->Entries, c.want) << c.raw;
    // The validator must agree with the parser on every row; an empty Error means the value may be
    // stored.
    EXPECT_FALSE(ValidateRoutingJSON(c.raw)) << c.raw;
  }
}

// Structure is checked over the whole value first, then the mail types one by one. So a numeric
// kind under "rechnung" is reported ahead of the unknown type "abc", even though "abc" sorts
// first. Names and kinds must match exactly, with no folding of case or trimming of blanks.
TEST(Routing, RefusedValues) {
  struct Case {
    std::string raw;
    std::string detail;
  } cases[] = {
      {"[]", kShape},
      {"42", kShape},
      {"\"protokoll\"", kShape},
      {"{", kShape},
      {R"({"protokoll":{"kind":"company"}} x)", kShape},
      {R"({"protokoll":"company"})", kShape},
      {R"({"protokoll":["company"]})", kShape},
      {R"({"protokoll":{"kind":5}})", kShape},
      {R"({"protokoll":{"onunavailable":true,"kind":"company"}})", kShape},
      // A fault of shape anywhere wins over an earlier type fault.
      {R"({"abc":{"kind":"company"},"rechnung":{"kind":1}})", kShape},
      {R"({"Protokoll":{"kind":"company"}})", R"(mail.routing has no mail type "Protokoll")"},
      {R"({"a\"b\\c\n":{"kind":"company"}})", R"(mail.routing has no mail type "a\"b\\c\n")"},
      // Types are checked in byte order: the first fault ends the parse.
      {R"({"zzz":{"kind":"company"},"rechnung":{"kind":"x"}})",
       "mail.routing.rechnung.kind must be one of individual, company, mailing-list"},
      {R"({"protokoll":{"kind":"x"},"abc":{"kind":"company"}})", R"(mail.routing has no mail type "abc")"},
      {R"({"protokoll":null})", "mail.routing.protokoll.kind must be one of individual, company, mailing-list"},
      {R"({"protokoll":{"kind":"Company"}})",
       "mail.routing.protokoll.kind must be one of individual, company, mailing-list"},
      {R"({"protokoll":{"kind":" company"}})",
       "mail.routing.protokoll.kind must be one of individual, company, mailing-list"},
      {R"({"rechnung":{"kind":"company","onUnavailable":"individual"}})",
       "mail.routing.rechnung.onUnavailable must be fail or company"},
      {R"({"rechnung":{"kind":"company","onUnavailable":"company"}})",
       "mail.routing.rechnung already sends from the company address; onUnavailable must be fail"},
  };
  for (const auto& c : cases) {
    auto r = ParseRouting(c.raw);
    ASSERT_FALSE(r.ok()) << c.raw;
    // The cast gives null for an error of another type, so it is asserted before Detail is read.
    const RoutingError* re = As<RoutingError>(r.error());
    ASSERT_NE(re, nullptr) << c.raw;
    EXPECT_EQ(re->Detail, c.detail) << c.raw;
    // The message is the bare detail without a prefix, unlike the transport errors, which start
    // with "mail:".
    EXPECT_EQ(r.error().message(), c.detail) << c.raw;
    Error v = ValidateRoutingJSON(c.raw);
    ASSERT_NE(As<RoutingError>(v), nullptr) << c.raw;
    EXPECT_EQ(As<RoutingError>(v)->Detail, c.detail) << c.raw;
  }
}

// Keys come out in a fixed order and an empty policy is written as "fail". Encoding does not check
// the kind, so the output of the last row would be refused by ParseRouting; checking is left to
// the parser.
TEST(Routing, Encode) {
  using E = RoutingEntry;
  struct Case {
    std::map<std::string, RoutingEntry> entries;
    std::string want;
  } cases[] = {
      {{}, "{}"},
      {{{"rechnung", E{"company", "fail"}}, {"protokoll", E{"individual", "company"}}},
       R"({"protokoll":{"kind":"individual","onUnavailable":"company"},"rechnung":{"kind":"company","onUnavailable":"fail"}})"},
      {{{"protokoll", E{"individual", ""}}}, R"({"protokoll":{"kind":"individual","onUnavailable":"fail"}})"},
      // Other keys are left out; the kind is written as it is.
      {{{"zzz", E{"company", "fail"}}, {"rechnung", E{"x\"y", "fail"}}},
       R"({"rechnung":{"kind":"x\"y","onUnavailable":"fail"}})"},
  };
  for (const auto& c : cases) {
    auto out = EncodeRouting(Routing{c.entries});
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out, c.want);
  }
  // What it writes parses back to the same routing.
  Routing r{{{"protokoll", E{"mailing-list", "company"}}, {"rechnung", E{"company", "fail"}}}};
  auto back = ParseRouting(EncodeRouting(r).value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, r);
}

// Entry applies the "fail" default itself, so a routing built in code behaves like a parsed one.
// It gives nothing for an unknown kind, but does not check the purpose: "x" is returned although
// ParseRouting would refuse it as a mail type. The lookup respects letter case.
TEST(Routing, Entry) {
  using E = RoutingEntry;
  Routing r{{{"protokoll", E{"individual", ""}}, {"rechnung", E{"bogus", "fail"}}, {"x", E{"company", "fail"}}}};
  EXPECT_EQ(r.Entry("protokoll"), (E{"individual", "fail"}));
  EXPECT_EQ(r.Entry("rechnung"), std::nullopt);  // not one of the identity kinds
  EXPECT_EQ(r.Entry("x"), (E{"company", "fail"}));
  EXPECT_EQ(Routing{}.Entry("protokoll"), std::nullopt);
  EXPECT_EQ(r.Entry("Protokoll"), std::nullopt);
}

}  // namespace
}  // namespace daze::mail
