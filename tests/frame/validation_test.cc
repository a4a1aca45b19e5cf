// Check lists: evaluation order, laziness of nested lists, the value rules
// and the reference checks against the seeded database.
#include <functional>

#include "data/dbx/handle.h"
#include "directory/partyrecords/rows.h"
#include "domains/projects/projectstore/sql/queries.h"
#include "fixture.h"
#include "logs.h"

namespace daze::frame::test {
namespace {

// A check that records its call and answers as told.
check Step(std::vector<std::string>& calls, std::string name, bool fails) {
  // The name is owned by the check, but `calls` is held by reference, so the vector must outlive
  // the check.
  return [&calls, name = std::move(name), fails](const Context&) {
    calls.push_back(name);
    return fails ? invalid(name + " failed") : passed();
  };
}

// A context whose lookups fail: it is cancelled before they run.
Context Cancelled() {
  // Only the context is returned; it stays cancelled, so a lookup given it fails with an internal
  // error and not with a validation message.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  return ctx;
}

// Verdict writes an outcome as "pass" or as status, code and detail, which lets one string
// comparison cover the whole answer.
TEST(CheckList, StopsAtTheFirstFailure) {
  std::vector<std::string> calls;
  // A list without checks passes.
  EXPECT_EQ(Verdict(run({}, Context::Background())), "pass");
  EXPECT_EQ(Verdict(run({Step(calls, "a", false), Step(calls, "b", true), Step(calls, "c", false)},
                       Context::Background())),
            "400 validation_failed b failed");
  // "c" is missing: the list ended at "b", so later checks, which may query the database, cost
  // nothing after a failure.
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));

  // Rules of one field run in order; the first failing one answers.
  EXPECT_EQ(Verdict(run({field(std::string(" "), "projectId", {validateRequiredString, validateUUID})},
                       Context::Background())),
            "400 validation_failed projectId is required");
  EXPECT_EQ(Verdict(run({field(std::string("x"), "projectId", {validateRequiredString, validateUUID})},
                       Context::Background())),
            "400 validation_failed projectId must be a valid UUID");
}

TEST(CheckList, NestedListsAreBuiltWhenTheyRun) {
  int built = 0;
  // Counts how often a nested list is built, which is how the test sees laziness: `sub` must keep
  // the builder and call it only when the check runs.
  auto builder = [&built](const std::string& s) {
    ++built;
    return checks{field(s, "sub.name", {validateRequiredString})};
  };
  check absent = sub(std::optional<std::string>(), builder);
  // An empty string is a present value, unlike nullopt: its list is built and its rule refuses it.
  check blank = sub(std::optional<std::string>(""), builder);
  EXPECT_EQ(built, 0);
  EXPECT_EQ(Verdict(absent(Context::Background())), "pass");
  // Running the check on an absent value passes without building the list at all.
  EXPECT_EQ(built, 0);
  EXPECT_EQ(Verdict(blank(Context::Background())), "400 validation_failed sub.name is required");
  EXPECT_EQ(built, 1);

  // Elements in order, each with its index; the first failing one ends the
  // walk before the next is built.
  std::vector<size_t> seen;
  // Elements 1 and 2 are both empty, but only index 1 is reported and `seen` ends at {0, 1}: the
  // third element's list is never built.
  check elements = each(std::vector<std::string>{"a", "", ""}, [&seen](size_t i, const std::string& s) {
    seen.push_back(i);
    return checks{field(s, "names[" + std::to_string(i) + "]", {validateRequiredString})};
  });
  EXPECT_EQ(Verdict(elements(Context::Background())), "400 validation_failed names[1] is required");
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1}));
  // The check in this builder would always fail, so passing shows that an empty vector runs none.
  EXPECT_EQ(Verdict(each(std::vector<int>{}, [](size_t, int) { return checks{custom([] { return invalid("x"); })}; })(
                Context::Background())),
            "pass");
}

// Each row is one rule with its value already bound; the loop supplies the path "v" and compares
// the wording.
TEST(ValueRules, Table) {
  using Rule = std::function<problem::Refusal(std::string_view)>;
  // `text` and `optional` differ only in the parameter type of the rules they take. Both copy the
  // value into the closure, because the table is run after its temporaries are gone.
  auto text = [](problem::Refusal (*rule)(const std::string&, std::string_view), std::string value) -> Rule {
    return [rule, value](std::string_view path) { return rule(value, path); };
  };
  auto optional = [](problem::Refusal (*rule)(const std::optional<std::string>&, std::string_view),
                     std::optional<std::string> value) -> Rule {
    return [rule, value](std::string_view path) { return rule(value, path); };
  };
  // The dashed form has 36 characters, the plain one 32. Cut and extended copies of them give the
  // wrong lengths in the table, and a trailing "g" gives a right length with a character that is
  // not hexadecimal.
  const std::string upper = "0190F3A2-7B4C-7D1E-8F20-123456789ABC";
  const std::string digits = "0190f3a27b4c7d1e8f20123456789abc";
  const std::string date = " must be a local date in YYYY-MM-DD form", uuid = " must be a valid UUID";
  // Dates must exist and be written in full: 2024-02-29 passes as a leap day, 2023-02-29 does not.
  // A UUID may be dashed, plain, in braces or behind a urn prefix, but the prefix with the plain
  // form is refused. Surrounding blanks are not trimmed from either, while the required-text rule
  // counts Unicode spaces as blank.
  struct Case {
    Rule rule;
    std::string want;  // "" passes, else the wording after the path "v"
  } cases[] = {
      {text(validateRequiredString, "   "), " is required"},
      {text(validateRequiredString, " a "), ""},
      {text(validateRequiredString, "\u00a0\u3000"), " is required"},
      {optional(validateOptionalRequiredString, std::nullopt), ""},
      {optional(validateOptionalRequiredString, " "), " is required"},
      {text(validateRequiredLocalDate, "2024-02-29"), ""},
      {text(validateRequiredLocalDate, "2023-02-29"), date},
      {text(validateRequiredLocalDate, "2024-2-03"), date},
      {text(validateRequiredLocalDate, "2024-02-03T00:00"), date},
      {text(validateRequiredLocalDate, " 2024-02-03"), date},
      {text(validateRequiredLocalDate, "2024-13-01"), date},
      {text(validateRequiredLocalDate, ""), date},
      {optional(validateOptionalLocalDate, std::nullopt), ""},
      {optional(validateOptionalLocalDate, ""), date},
      {text(validateUUID, upper), ""},
      {text(validateUUID, digits), ""},
      {text(validateUUID, "URN:UUID:" + upper), ""},
      {text(validateUUID, "{" + upper + "}"), ""},
      {text(validateUUID, upper + " "), uuid},
      {text(validateUUID, "\u00a0" + digits), uuid},
      {text(validateUUID, ""), uuid},
      {text(validateUUID, upper.substr(1)), uuid},
      {text(validateUUID, "urn:uuid:" + digits), uuid},
      {text(validateUUID, upper.substr(0, 35) + "g"), uuid},
      {text(validateUUID, digits + "0"), uuid},
      {optional(validateOptionalUUID, std::nullopt), ""},
      {optional(validateOptionalUUID, ""), uuid},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A want of " is required" becomes "400 validation_failed v is required".
    std::string want = cases[i].want.empty() ? "pass" : "400 validation_failed v" + cases[i].want;
    EXPECT_EQ(Verdict(cases[i].rule("v")), want) << "case " << i;
  }
  // A date is not a time of day, so parsing it as HH:MM yields nothing.
  EXPECT_FALSE(parseTimeString("2024-02-03", "HH:MM"));
}

using References = HandlersTest;

TEST_F(References, ExistenceAndOwnership) {
  const dbx::Handle& q = server().Q;
  // Two kinds of lookup feed the checks: this one only asks whether the id exists, while
  // `getContact` loads the row so that ownership can be tested on it.
  auto existsProject = std::bind_front(&projectstore::sql::Queries::ExistsProject, projectstore::sql::Queries(q.db()));
  auto getContact = dbx::Bind<partyrecords::GetContact>(*server().DB);
  // A contact without a company compares as an empty string and so belongs to no real company id.
  auto ofCompany = [](const std::string& company) {
    return [company](const partyrecords::sql::ContactView& c) { return c.CompanyID.value_or("") == company; };
  };
  const std::string unknown = ids::New();
  // The context is held by pointer, since rows share the two contexts declared below; both must
  // live until the loop is done.
  struct Case {
    check c;
    const Context* ctx;
    std::string want;
  };
  const Context bg = Context::Background(), cancelled = Cancelled();
  // An unknown contact is reported as missing even where the owner would not match either:
  // existence is settled before ownership. A failed lookup answers 500 and is never mistaken for a
  // missing reference.
  Case cases[] = {
      {refExists("projectId", seed().project, existsProject), &bg, "pass"},
      {refExists("projectId", unknown, existsProject), &bg,
       "400 validation_failed projectId reference does not exist"},
      {refExists("projectId", seed().project, existsProject), &cancelled, "500 internal_error"},
      // Absent references make no query: a cancelled context would fail one.
      {optRefExists("projectId", std::nullopt, existsProject), &cancelled, "pass"},
      {optRefExists("projectId", unknown, existsProject), &bg,
       "400 validation_failed projectId reference does not exist"},
      {optRefBelongsTo(std::optional<std::string>(), getContact, "contactId", ofCompany(unknown), "companyId"),
       &cancelled, "pass"},
      {optRefBelongsTo(std::optional(seed().person), getContact, "contactId", ofCompany(seed().company), "companyId"),
       &bg, "pass"},
      {optRefBelongsTo(std::optional(seed().person), getContact, "contactId", ofCompany(unknown), "companyId"), &bg,
       "400 validation_failed contactId reference does not belong to companyId"},
      {optRefBelongsTo(std::optional(unknown), getContact, "contactId", ofCompany(unknown), "companyId"), &bg,
       "400 validation_failed contactId reference does not exist"},
      {optRefBelongsTo(std::optional(seed().person), getContact, "contactId", ofCompany(seed().company), "companyId"),
       &cancelled, "500 internal_error"},
      {optRefRow(std::optional(seed().person), getContact, "contactId"), &bg, "pass"},
      {optRefRow(std::optional(unknown), getContact, "contactId"), &bg,
       "400 validation_failed contactId reference does not exist"},
  };
  LoggedLines logs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string got = Verdict(cases[i].c(*cases[i].ctx));
    // The internal problem's detail describes the error; its code decides.
    if (got.starts_with("500 internal_error")) got = "500 internal_error";
    EXPECT_EQ(got, cases[i].want) << "case " << i;
  }
}

}  // namespace
}  // namespace daze::frame::test
