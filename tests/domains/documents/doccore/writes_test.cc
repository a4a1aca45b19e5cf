// Tests of the document frame: dates in the firm's zone, and on a real database
// the actor and author it writes, failing work leaving nothing, no rows as not found.
#include <gtest/gtest.h>

#include <chrono>

#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/numbering/numbers/numbers.h"
#include "fixture.h"

namespace daze::doccore {
namespace {

using namespace std::chrono_literals;

TEST(Frame, Dates) {
  // 00:30 on the first of March in a zone one hour east of UTC is still
  // the last day of February in UTC.
  const SysTime march_first_local = *ParseRFC3339("2025-03-01T00:30:00+01:00");
  EXPECT_EQ(docbase::FormatLocalDate(march_first_local), "2025-02-28");
  EXPECT_EQ(docbase::FormatLocalDate(*ParseRFC3339("2024-12-31T23:59:59.999999999Z")), "2024-12-31");

  // Days are day counts over the whole calendar; a text that is no day is
  // refused naming the field, never read as another day.
  for (std::string_view day : {"2025-02-28", "0001-01-01", "9999-12-31"}) {
    auto d = docbase::LocalDay(day, "issueDate");
    ASSERT_TRUE(d.ok()) << day;
    EXPECT_EQ(FormatDate(*d), day);
  }
  for (const char* bad : {"2025-02-30", "", "2025-2-28", "2025-02-28T00:00:00Z"}) {
    auto d = docbase::LocalDay(bad, "issueDate");
    ASSERT_FALSE(d.ok()) << bad;
    EXPECT_TRUE(Is(d.error(), errors::ErrValidation));
    EXPECT_EQ(d.error().message(), "validation failed: issueDate must be a local date in YYYY-MM-DD form");
  }
  EXPECT_FALSE(*docbase::NullLocalDay(std::nullopt, "dueDate"));
  EXPECT_FALSE(*docbase::NullLocalDay(std::string(), "dueDate"));
  EXPECT_FALSE(docbase::NullLocalDay(std::string("2025-13-01"), "dueDate").ok());
  EXPECT_EQ(FormatDate(**docbase::NullLocalDay(std::string("9999-12-31"), "dueDate")), "9999-12-31");
}

class FrameDB : public ServiceDB {};

TEST_F(FrameDB, ActorFromContextAndTheAuthorItWrites) {
  const std::string employee = NewEmployee("Huber");
  std::string upper = employee;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::optional<Context> ctx;  // nothing: no principal at all
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no principal", std::nullopt, std::nullopt},
      {"all-zero UUID", WithEmployee("00000000-0000-0000-0000-000000000000"), std::nullopt},
      {"all-zero UUID without hyphens", WithEmployee("00000000000000000000000000000000"), std::nullopt},
      {"empty", WithEmployee(""), std::nullopt},
      {"no UUID", WithEmployee("abc"), std::nullopt},
      {"employee", WithEmployee(employee), employee},
      {"upper case comes back unchanged", WithEmployee(upper), upper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Context& ctx = c.ctx ? *c.ctx : ctx_;
    EXPECT_EQ(docbase::ActorFromContext(ctx), c.want);
    const std::string id = ids::New();
    Error err = dbx::InTx(ctx, *pool_, {.name = "test"}, [&](const dbx::Handle& q) -> Error {
      return insertDocument(ctx, q, id, "invoice", "de", std::nullopt, std::string(), false, At(5));
    });
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(Scalar("SELECT coalesce(updated_by_id::text, '<none>') FROM document WHERE id = '" + id + "'"),
              c.want ? ToLowerFull(*c.want) : "<none>");
    // An absent subject is null, an empty second line the empty text.
    EXPECT_EQ(Scalar("SELECT (subject IS NULL)::text || '/' || subject_extra FROM document WHERE id = '" + id + "'"),
              "true/");
  }
}

TEST_F(FrameDB, AFailingWorkFunctionLeavesNothingBehind) {
  numbers::Numbering numbering = numbers::Numbering::New();
  const std::string project = NewProject();
  const std::string doc = ids::New();
  // A document row, its search entry and an invoice number.
  auto work = [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<std::string> {
    DAZE_RETURN_IF_ERROR(insertDocument(ctx_, q, doc, "invoice", "de", "Rechnung", std::nullopt, false, At(1)));
    DAZE_RETURN_IF_ERROR(ix.Upsert(ctx_, searchindex::Item{.EntityType = "document",
                                                      .EntityID = doc,
                                                      .ProjectID = project,
                                                      .Text = "Rechnung Dachstuhl",
                                                      .UpdatedAt = At(1)}));
    return numbering.AllocateDocumentNumber(ctx_, q, "invoice", std::chrono::floor<std::chrono::days>(At(1)));
  };
  struct Case {
    const char* name;
    Error fail_with;
  };
  const Case cases[] = {
      {"immutable document", errors::ErrImmutableDocument},
      {"billing-chain conflict", errors::ErrLaterInvoiceIssued},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = dbx::InTx(
        ctx_, *pool_, {.name = "test"}, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<std::string> {
          auto number = work(q, ix);
          if (!number.ok()) return number.error();
          EXPECT_FALSE(number->empty());
          return c.fail_with;
        });
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.fail_with);
    EXPECT_TRUE(Is(got.error(), c.fail_with == errors::ErrImmutableDocument ? errors::ErrImmutableDocument
                                                                             : errors::ErrConflict));
    EXPECT_EQ(Scalar("SELECT count(*) FROM document WHERE id = '" + doc + "'"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM search_document WHERE entity_id = '" + doc + "'"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM number_range_state"), "0");
  }

  // The same work committed keeps all three, and the result comes back.
  Result<std::string> ok = dbx::InTx(ctx_, *pool_, {.name = "test"}, work);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_FALSE(ok->empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM document WHERE id = '" + doc + "'"), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM search_document WHERE entity_id = '" + doc + "'"), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range_state"), "1");
}

TEST_F(FrameDB, NoRowsBecomeNotFound) {
  Error missing = docbase::wrapNotFound(dq().GetDocument(ctx_, ids::New()).error());
  EXPECT_EQ(missing, errors::ErrNotFound);
  Error other = Error::New("boom");
  EXPECT_EQ(docbase::wrapNotFound(other), other);

  auto got = NewDocumentService(*pool_).GetDocument(ctx_, ids::New());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), errors::ErrNotFound);
}

}  // namespace
}  // namespace daze::doccore
