// Tests of issue and cancellation in the document core on a real database with a
// test kind whose steps note their runs: steps end where they are refused, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors/errors.h"
#include "directory/searchindex/searchindex.h"
#include "domains/documents/doccore/lifecycle.h"
#include "fixture.h"

namespace daze::doccore {
namespace {

// A kind whose steps note that they ran and refuse where a case asks. It
// draws its numbers from kRange; once the range has moved since the issue
// began, the next step to run (or the case's end) notes "number" first. It
// has an issue and a cancellation, no correction.
constexpr std::string_view kRange = "invoice";
const Date kIssueDay = Day(2025, 3, 14);

// The state of a step: the kind's record (none here).
struct noted {
  docbase::sql::Document Doc;
  const docbase::sql::Document& document() const { return Doc; }
};

// What the kind notes, and where it refuses.
struct notes {
  std::vector<std::string> Ran;
  std::string RefuseAt;
  std::string NextAtStart;  // the range's next number when the issue began; empty: not watched
};

class notingKind final : public issuingKind<noted>, public cancellingKind<noted> {
 public:
  explicit notingKind(notes& n) : n_(n) {}

  std::string NextNumber(const Context& ctx, const dbx::Handle& q) const {
    Result<std::string> n = SharedNumbering().PreviewNextNumber(ctx, q, kRange, SysTime(kIssueDay));
    return n.ok() ? *n : "(" + n.error().message() + ")";
  }
  void NoteNumber(const Context& ctx, const dbx::Handle& q) const {
    bool seen = std::find(n_.Ran.begin(), n_.Ran.end(), "number") != n_.Ran.end();
    if (!n_.NextAtStart.empty() && !seen && NextNumber(ctx, q) != n_.NextAtStart) n_.Ran.push_back("number");
  }
  Error Step(const Context& ctx, const dbx::Handle& q, const char* name) const {
    NoteNumber(ctx, q);
    n_.Ran.push_back(name);
    return n_.RefuseAt == name ? Error::New(std::string("refused at ") + name) : Error();
  }

  std::string_view LifeType() const override { return "lifetest.noted"; }
  Result<std::shared_ptr<noted>> IssueLoad(const Context& ctx, const dbx::Handle& q,
                                           const std::string&) const override {
    DAZE_RETURN_IF_ERROR(Step(ctx, q, "load"));
    return std::make_shared<noted>();
  }
  Result<issuePlan> IssueCheck(const Context& ctx, const dbx::Handle& q, noted&, SysTime) const override {
    DAZE_RETURN_IF_ERROR(Step(ctx, q, "check"));
    return issuePlan{.IssueDate = kIssueDay, .NumberRange = std::string(kRange)};
  }
  Error SnapshotBody(const Context& ctx, const dbx::Handle& q, const noted&, const issuePlan&,
                     const orgsettings::SettingsMap&, issuedSnapshot*) const override {
    return Step(ctx, q, "body");
  }
  Error MarkIssued(const Context& ctx, const dbx::Handle& q, noted&, const issuePlan&, std::string_view,
                   SysTime) const override {
    return Step(ctx, q, "mark");
  }
  Result<std::shared_ptr<noted>> CancelLoad(const Context& ctx, const dbx::Handle& q,
                                            const std::string&) const override {
    DAZE_RETURN_IF_ERROR(Step(ctx, q, "load"));
    return std::make_shared<noted>();
  }
  Error CancelCheck(const Context& ctx, const dbx::Handle& q, noted&) const override { return Step(ctx, q, "check"); }
  Error MarkCancelled(const Context& ctx, const dbx::Handle& q, noted&, SysTime) const override {
    return Step(ctx, q, "mark");
  }
  Error Reindex(const Context& ctx, const dbx::Handle& q, searchindex::Indexer&, noted&) const override {
    return Step(ctx, q, "index");
  }

 private:
  notes& n_;
};

// A kind has the lives it implements and no other: the core cannot be asked
// to correct a document of a kind without a correction.
static_assert(std::is_base_of_v<issuingKind<noted>, notingKind>);
static_assert(std::is_base_of_v<cancellingKind<noted>, notingKind>);
static_assert(!std::is_base_of_v<correctingKind<noted>, notingKind>);

class Lifecycle : public ServiceDB {
 protected:
  notes notes_;
  notingKind kind_{notes_};
};

// Every refusal ends the step where it is: the caller's admission before
// the kind's checks, the checks before the number is drawn, which comes
// before the snapshot.
TEST_F(Lifecycle, StepsEndWhereTheyAreRefused) {
  struct Case {
    const char* refuse;  // the step that refuses; "admit": the caller's admission
    const char* want;    // the outcome
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"load", "refused at load", {"load"}},
      {"admit", "refused at admit", {"load", "admit"}},
      {"check", "refused at check", {"load", "admit", "check"}},
      {"body", "refused at body", {"load", "admit", "check", "number", "body"}},
  };
  dbx::Handle h(q().db());
  searchindex::Indexer ix(q().db());
  for (const Case& c : cases) {
    notes_.Ran.clear();
    notes_.RefuseAt = c.refuse;
    notes_.NextAtStart = kind_.NextNumber(ctx_, h);
    Result<std::shared_ptr<noted>> got = IssueDocument(
        ctx_, h, ix, kind_,
        {.ID = "x", .Now = At(1), .Numbering = &SharedNumbering(),
         .Admit = [this](const dbx::Handle& q, const noted&) { return kind_.Step(ctx_, q, "admit"); }});
    kind_.NoteNumber(ctx_, h);
    EXPECT_EQ(Outcome(got), c.want) << c.refuse;
    EXPECT_EQ(notes_.Ran, c.ran) << c.refuse;
  }
}

TEST_F(Lifecycle, CancelRunsTheKindsStepsInOrder) {
  dbx::Handle h(q().db());
  searchindex::Indexer ix(q().db());
  Result<std::shared_ptr<noted>> got = CancelDocument(ctx_, h, ix, kind_, {.ID = "x", .Now = At(1)});
  EXPECT_EQ(Outcome(got), "ok");
  EXPECT_EQ(notes_.Ran, (std::vector<std::string>{"load", "check", "mark", "index"}));

  notes_.Ran.clear();
  notes_.RefuseAt = "check";
  got = CancelDocument(ctx_, h, ix, kind_, {.ID = "x", .Now = At(1)});
  EXPECT_EQ(Outcome(got), "refused at check");
  EXPECT_EQ(notes_.Ran, (std::vector<std::string>{"load", "check"}));
}

}  // namespace
}  // namespace daze::doccore
