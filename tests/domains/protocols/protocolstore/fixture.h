// The core query fixture with helpers that stage projects, series, protocols,
// items, entries and responsibles for the protocol statements.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "domains/documents/doccore/sql/queries.h"
#include "domains/login/fixture.h"
#include "domains/projects/projectaudience/sql/queries.h"
#include "domains/protocols/protocoldoc/sql/queries.h"
#include "domains/protocols/protocolpeople/sql/queries.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocoltest {

using querytest::At;
using querytest::SqlState;

using querytest::Day;

// A day relative to the database's current date.
inline Date Today(int offset_days = 0) {
  // The clock is floored to whole days in UTC, so Today(-3) is the UTC calendar day three days
  // back, without a time of day. Two calls on either side of midnight UTC give different days.
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(offset_days);
}

// The helpers return ids, so a test chains them in the order the rows refer to each other:
// project, then series and items, then protocols, then entries, then responsibles. A failed
// statement is recorded with EXPECT and the test runs on, because gtest's ASSERT macros can't be
// used in a function that returns a value.
class ProtocolsTest : public querytest::QueriesTest {
 protected:
  // The statements of the document core and the protocol packages over the test's pool.
  doccore::sql::Queries dq() { return doccore::sql::Queries(q().db()); }
  protocolpeople::sql::Queries peopleQ() { return protocolpeople::sql::Queries(*pool_); }
  projectaudience::sql::Queries audienceQ() { return projectaudience::sql::Queries(*pool_); }
  protocolstore::sql::Queries protocolsQ() { return protocolstore::sql::Queries(*pool_); }
  protocoldoc::sql::Queries docQ() { return protocoldoc::sql::Queries(*pool_); }

  std::string NewProject() {
    // The id doubles as the project number, so several projects in one test don't share a number.
    std::string id = ids::New();
    Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + id + "', '" + id +
         "', 'Project', now(), now())");
    return id;
  }

  std::string NewDocument(int64_t revision = 0, const std::string& subject = "Subject") {
    std::string id = ids::New();
    // The revision is written as given; NewProtocol hands its own revision argument down to this
    // column.
    Exec("INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
         "updated_at) VALUES ('" +
         id + "', 'protocol', '" + subject + "', false, 'de', " + std::to_string(revision) + ", now(), now())");
    return id;
  }

  std::string NewSeries(const std::string& project, const std::string& title = "Baubesprechung") {
    // The id is taken from the row the upsert returns; after a failure the caller gets an empty
    // string, not the generated id.
    auto s = protocolsQ().UpsertProtocolSeries(
        ctx_, {.ID = ids::New(), .ProjectID = project, .Title = title, .CreatedAt = At(0), .UpdatedAt = At(0)});
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? s->ID : "";
  }

  // An open protocol of the series with its own document; returns its id.
  std::string NewProtocol(const std::string& series, int64_t seq, std::optional<Date> issue_date = std::nullopt,
                          int64_t revision = 0, SysTime created = At(0)) {
    std::string id = ids::New();
    // NewDocument runs while the argument is built, so the document row exists before the protocol
    // that points to it. The insert reports an Error that is true on failure, hence EXPECT_FALSE,
    // and the generated id is returned either way.
    Error err = protocolsQ().InsertProtocol(ctx_, {.ID = id,
                                          .DocumentID = NewDocument(revision),
                                          .SeriesID = series,
                                          .SequenceNo = seq,
                                          .IssueDate = issue_date,
                                          .CreatedAt = created});
    EXPECT_FALSE(err) << err.message();
    return id;
  }

  std::string DocumentOf(const std::string& protocol) {
    // NewProtocol creates the document itself and returns just the protocol id, so a test that
    // needs the document reads its id back here.
    return Scalar("SELECT document_id FROM protocol WHERE id = '" + protocol + "'");
  }

  std::string NewItem(const std::string& project, std::optional<std::string> rank = std::nullopt,
                      const std::string& status = "open", std::optional<std::string> audience = std::nullopt) {
    // ItemNo is left unset, so items staged here have no number; rank and audience stay null
    // unless the caller names them.
    auto it = protocolsQ().UpsertProtocolItem(ctx_, {.ID = ids::New(),
                                                     .ProjectID = project,
                                                     .Rank = std::move(rank),
                                                     .Title = "Item",
                                                     .AudienceID = std::move(audience),
                                                     .Status = status,
                                                     .CreatedAt = At(0)});
    EXPECT_TRUE(it.ok()) << it.error().message();
    return it.ok() ? it->ID : "";
  }

  std::string AddEntry(const std::string& item, const std::string& protocol) {
    // Entries staged here share one creation time and have no audience of their own, so what sets
    // an item's entries apart is the protocol they belong to.
    auto e = protocolsQ().InsertProtocolEntry(ctx_, {.ID = ids::New(), .ItemID = item, .ProtocolID = protocol, .CreatedAt = At(0)});
    EXPECT_TRUE(e.ok()) << e.error().message();
    return e.ok() ? e->ID : "";
  }

  void AddResponsible(const std::string& entry, int64_t sort, std::optional<Date> due,
                      const std::string& name = "Someone") {
    auto r = protocolsQ().InsertProtocolEntryResponsible(
        ctx_, {.ID = ids::New(), .EntryID = entry, .SortOrder = sort, .Mode = "action", .DueDate = due, .Name = name});
    EXPECT_TRUE(r.ok()) << r.error().message();
  }

  projectaudience::sql::ProtocolAudience NewAudience(const std::string& project, const std::string& kind,
                                                    const std::string& code, int64_t sort) {
    // The code serves as the name too. The whole row is returned because tests need its generated
    // ID for items and viewers; a failure gives a default-built row.
    auto a = audienceQ().UpsertProtocolAudience(ctx_, {.ID = ids::New(),
                                                     .ProjectID = project,
                                                     .Kind = kind,
                                                     .Code = code,
                                                     .Name = code,
                                                     .SortOrder = sort,
                                                     .CreatedAt = At(0),
                                                     .UpdatedAt = At(0)});
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.ok() ? *a : projectaudience::sql::ProtocolAudience{};
  }
};

}  // namespace daze::protocoltest
