// Tests of issue and cancellation in the document core on a real database with a
// test kind whose hooks note their runs: steps end where they are refused, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "directory/searchindex/searchindex.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/lifecycle.h"
#include "fixture.h"

namespace daze::doccore {
namespace {

// A kind whose hooks note that they ran and refuse where a case asks. It
// draws its numbers from kRange; once the range has moved since the issue
// began, the next hook to run (or the case's end) notes "number" first.
constexpr std::string_view kRange = "invoice";
const Date kIssueDay = Day(2025, 3, 14);
std::vector<std::string>& ran() {
  static std::vector<std::string> steps;
  return steps;
}
std::string& refuseAt() {
  static std::string step;
  return step;
}
// The range's next number when the issue began; empty: not watched.
std::string& nextAtStart() {
  static std::string next;
  return next;
}
std::string nextNumber(const Context& ctx, const dbx::Handle& q) {
  Result<std::string> n = SharedNumbering().PreviewNextNumber(ctx, q, kRange, SysTime(kIssueDay));
  return n.ok() ? *n : "(" + n.error().message() + ")";
}
void noteNumber(const Context& ctx, const dbx::Handle& q) {
  bool noted = std::find(ran().begin(), ran().end(), "number") != ran().end();
  if (!nextAtStart().empty() && !noted && nextNumber(ctx, q) != nextAtStart()) ran().push_back("number");
}
Error step(const Context& ctx, const dbx::Handle& q, const char* name) {
  noteNumber(ctx, q);
  ran().push_back(name);
  return refuseAt() == name ? Error::New(std::string("refused at ") + name) : Error();
}

class noted final : public lifeState {
 public:
  const docbase::sql::Document& document() const override { return doc_; }

 private:
  docbase::sql::Document doc_;
};

lifeHooks notingHooks() {
  return lifeHooks{
      .IssueLoad = [](const Context& ctx, const dbx::Handle& q, const std::string&) -> Result<lifeStatePtr> {
        DAZE_RETURN_IF_ERROR(step(ctx, q, "load"));
        return lifeStatePtr(std::make_shared<noted>());
      },
      .IssueCheck = [](const Context& ctx, const dbx::Handle& q, lifeState&, SysTime) -> Result<issuePlan> {
        DAZE_RETURN_IF_ERROR(step(ctx, q, "check"));
        return issuePlan{.IssueDate = kIssueDay, .NumberRange = std::string(kRange)};
      },
      .SnapshotBody = [](const Context& ctx, const dbx::Handle& q, const lifeState&, const issuePlan&,
                         const orgsettings::SettingsMap&, issuedSnapshot*) { return step(ctx, q, "body"); },
      .MarkIssued = [](const Context& ctx, const dbx::Handle& q, lifeState&, const issuePlan&, std::string_view,
                       SysTime) { return step(ctx, q, "mark"); },
      .CancelLoad = [](const Context& ctx, const dbx::Handle& q, const std::string&) -> Result<lifeStatePtr> {
        DAZE_RETURN_IF_ERROR(step(ctx, q, "load"));
        return lifeStatePtr(std::make_shared<noted>());
      },
      .CancelCheck = [](const Context& ctx, const dbx::Handle& q, lifeState&) { return step(ctx, q, "check"); },
      .MarkCancelled = [](const Context& ctx, const dbx::Handle& q, lifeState&, SysTime) {
        return step(ctx, q, "mark");
      },
      .Reindex = [](const Context& ctx, const dbx::Handle& q, searchindex::Indexer&, lifeState&) {
        return step(ctx, q, "index");
      },
  };
}

class Lifecycle : public ServiceDB {
 protected:
  Lifecycle() {
    registerDocumentKind({.Type = "lifetest.noted", .Life = notingHooks()});
    registerDocumentKind({.Type = "lifetest.still"});
    ran().clear();
    refuseAt().clear();
    nextAtStart().clear();
  }
};

// The core asks a kind only for the steps it has, and every refusal ends the
// step where it is: the caller's admission before the kind's checks, the
// checks before the number is drawn, which comes before the snapshot.
TEST_F(Lifecycle, StepsEndWhereTheyAreRefused) {
  struct Case {
    const char* type;
    const char* refuse;  // the hook that refuses; "admit": the caller's admission
    const char* want;    // the outcome
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"lifetest.none", "", "document type \"lifetest.none\" has no registered kind", {}},
      {"lifetest.still", "", "immutable document", {}},
      {"lifetest.noted", "load", "refused at load", {"load"}},
      {"lifetest.noted", "admit", "refused at admit", {"load", "admit"}},
      {"lifetest.noted", "check", "refused at check", {"load", "admit", "check"}},
      {"lifetest.noted", "body", "refused at body", {"load", "admit", "check", "number", "body"}},
  };
  dbx::Handle h(q().db());
  searchindex::Indexer ix(q().db());
  for (const Case& c : cases) {
    ran().clear();
    refuseAt() = c.refuse;
    nextAtStart() = nextNumber(ctx_, h);
    Result<lifeStatePtr> got = IssueDocument(
        ctx_, h, ix,
        {.Type = c.type, .ID = "x", .Now = At(1), .Numbering = &SharedNumbering(),
         .Admit = [this](const dbx::Handle& q, const lifeState&) { return step(ctx_, q, "admit"); }});
    noteNumber(ctx_, h);
    EXPECT_EQ(Outcome(got), c.want) << c.type << " " << c.refuse;
    EXPECT_EQ(ran(), c.ran) << c.type << " " << c.refuse;
  }
}

TEST_F(Lifecycle, CancelRunsTheKindsStepsInOrder) {
  dbx::Handle h(q().db());
  searchindex::Indexer ix(q().db());
  Result<lifeStatePtr> got = CancelDocument(ctx_, h, ix, {.Type = "lifetest.noted", .ID = "x", .Now = At(1)});
  EXPECT_EQ(Outcome(got), "ok");
  EXPECT_EQ(ran(), (std::vector<std::string>{"load", "check", "mark", "index"}));

  ran().clear();
  refuseAt() = "check";
  got = CancelDocument(ctx_, h, ix, {.Type = "lifetest.noted", .ID = "x", .Now = At(1)});
  EXPECT_EQ(Outcome(got), "refused at check");
  EXPECT_EQ(ran(), (std::vector<std::string>{"load", "check"}));

  EXPECT_EQ(Outcome(CorrectDocument(ctx_, h, ix, {.Type = "lifetest.noted", .ID = "x", .Reason = "r", .Now = At(1)})),
            "immutable document");
}

}  // namespace
}  // namespace daze::doccore
