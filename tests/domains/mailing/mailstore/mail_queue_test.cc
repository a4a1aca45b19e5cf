// Tests of the mail queue on a real database: claims and attempts, requeues, one
// open dispatch per document, metrics, the sent mark, recipients and their fallbacks.
#include "data/dbx/migrate.h"
#include "data/migrations/migrations.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/docservices/sql/queries.h"
#include "domains/mailing/mailstore/issued_recipients.h"
#include "domains/protocols/protocolpeople/viewer.h"
#include "fixture.h"

namespace daze::commtest {
namespace {

class MailQueueTest : public CommTest {
 protected:
  std::string Group(const std::string& subject) {
    auto g = mail().CreateMailSendGroup(
        ctx_, {.ID = ids::New(), .SubjectKind = "document", .SubjectID = subject, .Now = At(0)});
    EXPECT_TRUE(g.ok()) << g.error().message();
    return g.ok() ? g->ID : "";
  }

  mailstore::sql::CreateMailDispatchParams Dispatch(const std::string& subject, SysTime now,
                                                  std::optional<std::string> id = std::nullopt) {
    return {.ID = id ? *id : ids::New(),
            .SendGroupID = Group(subject),
            .SubjectKind = "document",
            .SubjectID = subject,
            .Purpose = "rechnung",
            .VariantKey = "",
            .State = "queued",
            .IdentityKind = "company",
            .Provider = "smtp",
            .FromEmail = "office@kern.example",
            .SubjectLine = "Rechnung",
            .BodyText = "Anbei",
            .MessageID = "<" + ids::New() + "@kern.example>",
            .Now = now};
  }

  std::string NewDispatch(const std::string& subject, SysTime now = At(0)) {
    auto d = mail().CreateMailDispatch(ctx_, Dispatch(subject, now));
    EXPECT_TRUE(d.ok()) << d.error().message();
    return d.ok() ? d->ID : "";
  }

  // A delivery in `state`, numbered by `order`.
  std::string Delivery(const std::string& dispatch, int order, const std::string& state) {
    auto d = mail().CreateMailDelivery(ctx_, {.ID = ids::New(),
                                              .DispatchID = dispatch,
                                              .SortOrder = order,
                                              .RecipientName = "R" + std::to_string(order),
                                              .RecipientEmail = "r" + std::to_string(order) + "@x.example",
                                              .State = "queued",
                                              .NextAttemptAt = At(0),
                                              .Now = At(0)});
    EXPECT_TRUE(d.ok()) << d.error().message();
    if (!d.ok()) return "";
    if (state != "queued") Exec("UPDATE mail_delivery SET state = '" + state + "' WHERE id = '" + d->ID + "'");
    return d->ID;
  }

  std::string StateOf(const std::string& delivery) {
    return Scalar("SELECT state || '/' || attempt FROM mail_delivery WHERE id = '" + delivery + "'");
  }
};

TEST_F(MailQueueTest, ClaimTakesQueuedRetryingAndSendingAndCountsAttempts) {
  std::string d = NewDispatch(ids::New());
  std::string queued = Delivery(d, 0, "queued");
  std::string retrying = Delivery(d, 1, "retrying");
  std::string sending = Delivery(d, 2, "sending");
  std::string accepted = Delivery(d, 3, "accepted");
  std::string failed = Delivery(d, 4, "failed");
  std::string blocked = Delivery(d, 5, "blocked");
  std::string elsewhere = Delivery(NewDispatch(ids::New()), 0, "queued");

  auto first = mail().ClaimMailDeliveries(ctx_, {.Now = At(50), .DispatchID = d});
  ASSERT_TRUE(first.ok()) << first.error().message();
  std::set<std::string> claimed;
  for (const auto& c : *first) {
    claimed.insert(c.ID);
    EXPECT_EQ(c.State, "sending");
    EXPECT_EQ(c.Attempt, 1);
    EXPECT_EQ(c.SendingAt, At(50));
    EXPECT_EQ(c.UpdatedAt, At(50));
  }
  EXPECT_EQ(claimed, (std::set<std::string>{queued, retrying, sending}));

  // An interrupted run: the next claim takes the same deliveries again.
  auto second = mail().ClaimMailDeliveries(ctx_, {.Now = At(60), .DispatchID = d});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->size(), 3u);
  for (const auto& id : {queued, retrying, sending}) EXPECT_EQ(StateOf(id), "sending/2");
  for (const auto& [id, want] : {std::pair{accepted, "accepted/0"}, {failed, "failed/0"}, {blocked, "blocked/0"},
                                 {elsewhere, "queued/0"}})
    EXPECT_EQ(StateOf(id), want);

  // Settling: each outcome only from the states it allows.
  ASSERT_FALSE(mail().MarkMailDeliveryAccepted(ctx_, {.Now = At(70), .ProviderID = "p-1", .ID = queued}));
  ASSERT_FALSE(mail().MarkMailDeliveryRetrying(ctx_, {.NextAttemptAt = At(130), .LastError = "421 busy",
                                                      .LastErrorCode = "transient", .Now = At(70), .ID = retrying}));
  ASSERT_FALSE(mail().MarkMailDeliveryFailed(ctx_, {.State = "failed", .LastError = "550 no such user",
                                                    .LastErrorCode = "permanent", .Now = At(70), .ID = sending}));
  ASSERT_FALSE(mail().MarkMailDeliveryFailed(ctx_, {.State = "blocked", .LastError = "x", .Now = At(71), .ID = queued}));
  ASSERT_FALSE(mail().MarkMailDeliveryAccepted(ctx_, {.Now = At(72), .ProviderID = "p-2", .ID = retrying}));
  EXPECT_EQ(StateOf(queued), "accepted/2");
  EXPECT_EQ(Scalar("SELECT provider_id FROM mail_delivery WHERE id = '" + queued + "'"), "p-1");
  EXPECT_EQ(StateOf(retrying), "retrying/2");
  EXPECT_EQ(StateOf(sending), "failed/2");

  auto empty = mail().ClaimMailDeliveries(ctx_, {.Now = At(80), .DispatchID = NewDispatch(ids::New())});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(MailQueueTest, AcceptanceClearsTheLastErrorAndRequeueResetsAttempts) {
  std::string d = NewDispatch(ids::New());
  std::string a = Delivery(d, 0, "queued");
  std::string b = Delivery(d, 1, "queued");
  ASSERT_TRUE(mail().ClaimMailDeliveries(ctx_, {.Now = At(1), .DispatchID = d}).ok());
  ASSERT_FALSE(mail().MarkMailDeliveryRetrying(ctx_, {.NextAttemptAt = At(61), .LastError = "421", .LastErrorCode = "t",
                                                      .Now = At(1), .ID = a}));
  ASSERT_FALSE(mail().MarkMailDeliveryRetrying(ctx_, {.NextAttemptAt = At(61), .LastError = "421", .LastErrorCode = "t",
                                                      .Now = At(1), .ID = b}));
  ASSERT_TRUE(mail().ClaimMailDeliveries(ctx_, {.Now = At(61), .DispatchID = d}).ok());
  ASSERT_FALSE(mail().MarkMailDeliveryAccepted(ctx_, {.Now = At(62), .ProviderID = std::nullopt, .ID = a}));
  ASSERT_FALSE(mail().MarkMailDeliveryFailed(ctx_, {.State = "failed", .LastError = "gave up", .Now = At(62), .ID = b}));
  auto list = mail().ListMailDeliveries(ctx_, d);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].State, "accepted");
  EXPECT_EQ((*list)[0].AcceptedAt, At(62));
  EXPECT_EQ((*list)[0].LastError, std::nullopt);
  EXPECT_EQ((*list)[0].LastErrorCode, std::nullopt);

  // Requeue: failed, blocked and retrying go back to queued; the rest stays.
  std::string blocked = Delivery(d, 2, "blocked");
  std::string retrying = Delivery(d, 3, "retrying");
  std::string queued = Delivery(d, 4, "queued");
  std::string sending = Delivery(d, 5, "sending");
  Exec("UPDATE mail_delivery SET attempt = 3 WHERE dispatch_id = '" + d + "'");
  ASSERT_FALSE(mail().RequeueMailDeliveries(ctx_, {.Now = At(100), .DispatchID = d}));
  for (const auto& [id, want] : {std::pair{a, "accepted/3"}, {b, "queued/0"}, {blocked, "queued/0"},
                                 {retrying, "queued/0"}, {queued, "queued/3"}, {sending, "sending/3"}})
    EXPECT_EQ(StateOf(id), want);
  EXPECT_EQ(Scalar("SELECT last_error FROM mail_delivery WHERE id = '" + b + "'"), "gave up");
  auto after = mail().ListMailDeliveries(ctx_, d);
  ASSERT_TRUE(after.ok());
  for (const auto& row : *after) {
    if (row.ID == b) {
      EXPECT_EQ(row.NextAttemptAt, At(100));
    }
  }
}

TEST_F(MailQueueTest, OnlyOneOpenDispatchPerDocumentPurposeAndVariant) {
  std::string doc = ids::New();
  auto first = mail().CreateMailDispatch(ctx_, Dispatch(doc, At(0)));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->SettledAt, std::nullopt);
  EXPECT_EQ(first->CreatedAt, At(0));
  auto open = mail().GetOpenMailDispatch(
      ctx_, {.SubjectKind = "document", .SubjectID = doc, .Purpose = "rechnung", .VariantKey = ""});
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->ID, first->ID);

  auto p = Dispatch(doc, At(1));
  p.VariantKey = "extern";
  ASSERT_TRUE(mail().CreateMailDispatch(ctx_, p).ok());  // another variant
  auto variants = mail().ListOpenMailDispatchVariants(ctx_, {.SubjectKind = "document", .SubjectID = doc});
  ASSERT_TRUE(variants.ok());
  EXPECT_EQ(std::set<std::string>(variants->begin(), variants->end()), (std::set<std::string>{"", "extern"}));

  // Open states block a second dispatch; "sent" and "failed" close it.
  for (const char* state : {"sending", "partial", "blocked", "sent", "failed"}) {
    auto set = mail().SetMailDispatchState(
        ctx_, {.State = state, .SettledAt = At(5), .Now = At(5), .ID = first->ID});
    ASSERT_TRUE(set.ok()) << set.error().message();
    auto again = mail().CreateMailDispatch(ctx_, Dispatch(doc, At(6)));
    bool closed = std::string(state) == "sent" || std::string(state) == "failed";
    if (closed) {
      EXPECT_TRUE(again.ok()) << state;
      if (again.ok()) Exec("DELETE FROM mail_dispatch WHERE id = '" + again->ID + "'");
      auto none = mail().GetOpenMailDispatch(
          ctx_, {.SubjectKind = "document", .SubjectID = doc, .Purpose = "rechnung", .VariantKey = ""});
      EXPECT_EQ(none.ok() ? Error() : none.error(), ErrNoRows) << state;
    } else {
      ASSERT_FALSE(again.ok()) << state;
      auto pg = As<PgError>(again.error());
      ASSERT_NE(pg, nullptr);
      EXPECT_EQ(pg->sqlstate, "23505");
      EXPECT_EQ(pg->constraint, "mail_dispatch_open_uq");
    }
  }
}

// A dispatch whose every delivery was accepted or refused for good is
// finished once its state is written: it no longer holds the document, an
// open state or not. A give-up after temporary failures, a blocked or a
// waiting delivery keeps it open; a requeue opens it again.
TEST_F(MailQueueTest, AFinishedDispatchNoLongerHoldsItsDocument) {
  struct Case {
    std::string name;
    std::vector<std::string> outcomes;  // "accepted", "refused", "given up", "blocked", "retrying"
    std::string state;
    bool finished;
  } cases[] = {
      {"accepted and refused", {"accepted", "refused", "refused"}, "partial", true},
      {"refused only", {"refused"}, "failed", true},
      {"accepted, refused and given up", {"accepted", "refused", "given up"}, "partial", false},
      {"accepted and blocked", {"accepted", "blocked"}, "partial", false},
      {"accepted and one to retry", {"accepted", "retrying"}, "queued", false},
      {"no delivery", {}, "partial", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = ids::New();
    const std::string d = NewDispatch(doc);
    for (size_t i = 0; i < c.outcomes.size(); ++i) {
      const std::string& o = c.outcomes[i];
      const std::string del = Delivery(d, static_cast<int>(i), o == "accepted" || o == "retrying" ? o : "sending");
      if (o == "refused") {
        ASSERT_FALSE(mail().MarkMailDeliveryRefused(
            ctx_, {.LastError = "no such user", .LastErrorCode = "5.1.1", .Now = At(3), .ID = del}));
      } else if (o == "given up" || o == "blocked") {
        ASSERT_FALSE(mail().MarkMailDeliveryFailed(
            ctx_, {.State = o == "blocked" ? "blocked" : "failed", .LastError = "x", .Now = At(3), .ID = del}));
      }
    }
    auto set = mail().SetMailDispatchState(ctx_, {.State = c.state, .SettledAt = At(4), .Now = At(4), .ID = d});
    ASSERT_TRUE(set.ok()) << set.error().message();
    EXPECT_EQ(set->Finished, c.finished);
    auto open = mail().GetOpenMailDispatch(
        ctx_, {.SubjectKind = "document", .SubjectID = doc, .Purpose = "rechnung", .VariantKey = ""});
    EXPECT_EQ(open.ok(), !c.finished && c.state != "failed");
    auto variants = mail().ListOpenMailDispatchVariants(ctx_, {.SubjectKind = "document", .SubjectID = doc});
    ASSERT_TRUE(variants.ok());
    EXPECT_EQ(variants->size(), open.ok() ? 1u : 0u);
    auto again = mail().CreateMailDispatch(ctx_, Dispatch(doc, At(5)));
    EXPECT_EQ(again.ok(), !open.ok()) << (again.ok() ? "" : again.error().message());
    if (!again.ok() || c.state == "failed") continue;

    // Requeued beside the new dispatch, the old one would be a second open
    // one: the database refuses it.
    ASSERT_FALSE(mail().RequeueMailDeliveries(ctx_, {.Now = At(6), .DispatchID = d}));
    EXPECT_EQ(Scalar("SELECT count(*) FROM mail_delivery WHERE dispatch_id = '" + d + "' AND refused"), "0");
    auto requeued = mail().RequeueMailDispatch(ctx_, {.State = "queued", .SettledAt = std::nullopt, .Now = At(6), .ID = d});
    ASSERT_FALSE(requeued.ok());
    EXPECT_EQ(SqlState(requeued.error()), "23505");
    Exec("DELETE FROM mail_dispatch WHERE id = '" + again->ID + "'");
    requeued = mail().RequeueMailDispatch(ctx_, {.State = "queued", .SettledAt = std::nullopt, .Now = At(6), .ID = d});
    ASSERT_TRUE(requeued.ok()) << requeued.error().message();
    EXPECT_FALSE(requeued->Finished);
  }
}

// Dispatches written before deliveries knew refusals: once upgraded, a
// failed delivery whose error is no give-up counts as refused, and a partial
// dispatch with nothing else left frees its document.
TEST(MailQueueUpgrade, DispatchesFromBeforeAreFinishedByTheirDeliveries) {
  auto db = pgtest::Fresh();
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto pool = dbtest::OpenPool(**db);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  const Context ctx = Context::Background();
  std::vector<dbx::MigrationFile> before;
  for (const dbx::MigrationFile& f : migrations::Files()) {
    if (f.name == "0050_mail_dispatch_finished.sql") break;
    before.push_back(f);
  }
  ASSERT_FALSE(dbx::Migrate(ctx, **pool, {before, "mail_dispatch"}));
  auto exec = [&](const std::string& sql) {
    auto n = (*pool)->Exec(ctx, sql);
    ASSERT_TRUE(n.ok()) << n.error().message() << "\n" << sql;
  };
  exec("INSERT INTO mail_send_group (id, subject_kind, subject_id, created_at) VALUES "
       "('3c000000-0000-7000-8000-000000000001', 'document', 'd0000000-0000-7000-8000-000000000001', now())");
  // Per dispatch its state and its deliveries' state and last error.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> dispatches = {
      {"partial", {{"accepted", ""}, {"failed", "no such user"}}},
      {"partial", {{"accepted", ""}, {"failed", "gave up after 6 attempts: mailbox over quota"}}},
      {"partial", {{"accepted", ""}, {"blocked", "not yours"}}},
  };
  for (size_t i = 0; i < dispatches.size(); ++i) {
    const std::string id = fmt::format("3d000000-0000-7000-8000-0000000000{:02}", i);
    exec("INSERT INTO mail_dispatch (id, send_group_id, subject_kind, subject_id, purpose, variant_key, state, "
         "identity_kind, provider, from_email, subject_line, body_text, message_id, created_at, updated_at) VALUES ('" +
         id + "', '3c000000-0000-7000-8000-000000000001', 'document', 'd0000000-0000-7000-8000-000000000001', "
         "'rechnung', 'v" + std::to_string(i) + "', '" + dispatches[i].first +
         "', 'company', 'smtp', 'a@b.at', 'S', 'B', '<m" + std::to_string(i) + ">', now(), now())");
    const auto& dels = dispatches[i].second;
    for (size_t j = 0; j < dels.size(); ++j) {
      exec(fmt::format("INSERT INTO mail_delivery (id, dispatch_id, sort_order, recipient_email, state, attempt, "
                       "next_attempt_at, last_error, created_at, updated_at) VALUES ('{}', '{}', {}, 'r{}@x.at', "
                       "'{}', 1, now(), {}, now(), now())",
                       ids::New(), id, j, j, dels[j].first,
                       dels[j].second.empty() ? "NULL" : "'" + dels[j].second + "'"));
    }
  }
  ASSERT_FALSE(dbx::Migrate(ctx, **pool, migrations::Schema()));
  auto value = [&](const std::string& sql) {
    auto v = pgtest::QueryValue((*db)->Dsn(), sql);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? *v : "";
  };
  EXPECT_EQ(value("SELECT string_agg(variant_key || ':' || finished, ',' ORDER BY variant_key) FROM mail_dispatch"),
            "v0:true,v1:false,v2:false");
  EXPECT_EQ(value("SELECT string_agg(last_error, ',' ORDER BY last_error) FROM mail_delivery WHERE refused"),
            "no such user");
}

TEST_F(MailQueueTest, RequeueOnlyFromPartialFailedOrBlocked) {
  std::string d = NewDispatch(ids::New());
  for (const char* state : {"queued", "sending", "sent"}) {
    Exec(std::string("UPDATE mail_dispatch SET state = '") + state + "'");
    auto r = mail().RequeueMailDispatch(ctx_, {.State = "queued", .SettledAt = std::nullopt, .Now = At(9), .ID = d});
    EXPECT_EQ(r.ok() ? Error() : r.error(), ErrNoRows) << state;
  }
  for (const char* state : {"partial", "failed", "blocked"}) {
    Exec(std::string("UPDATE mail_dispatch SET state = '") + state + "', settled_at = now()");
    auto r = mail().RequeueMailDispatch(ctx_, {.State = "queued", .SettledAt = std::nullopt, .Now = At(9), .ID = d});
    ASSERT_TRUE(r.ok()) << state << ": " << r.error().message();
    EXPECT_EQ(r->State, "queued");
    EXPECT_EQ(r->SettledAt, std::nullopt);
    EXPECT_EQ(r->UpdatedAt, At(9));
  }
  EXPECT_EQ(mail().GetMailDispatch(ctx_, ids::New()).error(), ErrNoRows);
  EXPECT_EQ(mail().SetMailDispatchState(ctx_, {.State = "sent", .Now = At(1), .ID = ids::New()}).error(), ErrNoRows);
}

TEST_F(MailQueueTest, LatestDispatchPerDocumentWithItsFigures) {
  std::string doc_a = ids::New(), doc_b = ids::New(), never = ids::New();
  // Two dispatches of A at one instant: the greater id wins, whatever the
  // insertion order.
  std::string low = "00000000-0000-7000-8000-000000000001";
  std::string high = "00000000-0000-7000-8000-000000000002";
  auto hp = Dispatch(doc_a, At(10), high);
  hp.State = "sent";
  ASSERT_TRUE(mail().CreateMailDispatch(ctx_, hp).ok());
  auto lp = Dispatch(doc_a, At(10), low);
  lp.State = "failed";
  ASSERT_TRUE(mail().CreateMailDispatch(ctx_, lp).ok());
  NewDispatch(doc_a, At(5));  // older
  std::string b_old = NewDispatch(doc_b, At(1));
  Exec("UPDATE mail_dispatch SET state = 'failed' WHERE id = '" + b_old + "'");
  std::string b_new = NewDispatch(doc_b, At(2));

  Delivery(high, 0, "accepted");
  std::string d1 = Delivery(high, 1, "failed");
  std::string d2 = Delivery(high, 2, "failed");
  Delivery(high, 3, "accepted");
  Exec("UPDATE mail_delivery SET last_error = 'second' WHERE id = '" + d2 + "'");
  Exec("UPDATE mail_delivery SET last_error = 'first' WHERE id = '" + d1 + "'");
  Delivery(low, 0, "accepted");

  auto rows = docservices::sql::Queries(*pool_).ListLatestMailDispatchForDocuments(ctx_, {doc_b, never, doc_a});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  const auto& a = doc_a < doc_b ? (*rows)[0] : (*rows)[1];
  const auto& b = doc_a < doc_b ? (*rows)[1] : (*rows)[0];
  EXPECT_LT((*rows)[0].SubjectID, (*rows)[1].SubjectID);
  EXPECT_EQ(a.SubjectID, doc_a);
  EXPECT_EQ(a.ID, high);
  EXPECT_EQ(a.State, "sent");
  EXPECT_EQ(a.RecipientCount, 4);
  EXPECT_EQ(a.AcceptedCount, 2);
  EXPECT_EQ(a.FirstError, "first");
  EXPECT_EQ(b.ID, b_new);
  EXPECT_EQ(b.RecipientCount, 0);
  EXPECT_EQ(b.AcceptedCount, 0);
  EXPECT_EQ(b.FirstError, std::nullopt);

  EXPECT_TRUE(docservices::sql::Queries(*pool_).ListLatestMailDispatchForDocuments(ctx_, {never})->empty());
  EXPECT_TRUE(docservices::sql::Queries(*pool_).ListLatestMailDispatchForDocuments(ctx_, {})->empty());

  auto all = mail().ListMailDispatchesForSubject(ctx_, {.SubjectKind = "document", .SubjectID = doc_b});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].ID, b_new);
}

TEST_F(MailQueueTest, GroupListsItsDispatchesByVariant) {
  std::string doc = ids::New();
  std::string group = Group(doc);
  std::vector<std::string> made;
  for (const char* variant : {"owner", "", "client"}) {
    auto p = Dispatch(doc, At(static_cast<int64_t>(made.size())));
    p.SendGroupID = group;
    p.VariantKey = variant;
    auto d = mail().CreateMailDispatch(ctx_, p);
    ASSERT_TRUE(d.ok()) << d.error().message();
    made.push_back(d->ID);
  }
  auto elsewhere = Dispatch(doc, At(9));  // the same document's dispatch in another group
  elsewhere.VariantKey = "another";
  ASSERT_TRUE(mail().CreateMailDispatch(ctx_, elsewhere).ok());

  auto rows = mail().ListMailDispatchesForGroup(ctx_, group);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r.VariantKey + "=" + r.ID);
  EXPECT_EQ(got, (std::vector<std::string>{"=" + made[1], "client=" + made[2], "owner=" + made[0]}));
  auto none = mail().ListMailDispatchesForGroup(ctx_, ids::New());
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST_F(MailQueueTest, MetricsCountPerStateWithTheOldestDueAge) {
  auto deliveries = mail().MetricsMailDeliveries(ctx_);
  auto dispatches = mail().MetricsMailDispatches(ctx_);
  ASSERT_TRUE(deliveries.ok() && dispatches.ok());
  EXPECT_TRUE(deliveries->empty());
  EXPECT_TRUE(dispatches->empty());

  std::string d = NewDispatch(ids::New());
  std::string old = Delivery(d, 0, "queued");
  Delivery(d, 1, "queued");
  std::string planned = Delivery(d, 2, "retrying");
  Exec("UPDATE mail_delivery SET next_attempt_at = now() - interval '1 hour' WHERE id = '" + old + "'");
  Exec("UPDATE mail_delivery SET next_attempt_at = now() + interval '1 hour' WHERE id = '" + planned + "'");
  Exec("UPDATE mail_delivery SET next_attempt_at = now() WHERE id NOT IN ('" + old + "', '" + planned + "')");
  deliveries = mail().MetricsMailDeliveries(ctx_);
  ASSERT_TRUE(deliveries.ok()) << deliveries.error().message();
  std::map<std::string, mailstore::sql::MetricsMailDeliveriesRow> by_state;
  for (const auto& r : *deliveries) by_state[r.State] = r;
  ASSERT_EQ(by_state.size(), 2u);
  EXPECT_EQ(by_state["queued"].Deliveries, 2);
  EXPECT_GE(by_state["queued"].OldestDueAgeSeconds, 3599.0);
  EXPECT_LT(by_state["queued"].OldestDueAgeSeconds, 3700.0);
  EXPECT_EQ(by_state["retrying"].Deliveries, 1);
  EXPECT_LT(by_state["retrying"].OldestDueAgeSeconds, -3500.0);

  NewDispatch(ids::New());
  dispatches = mail().MetricsMailDispatches(ctx_);
  ASSERT_TRUE(dispatches.ok());
  ASSERT_EQ(dispatches->size(), 1u);
  EXPECT_EQ((*dispatches)[0].State, "queued");
  EXPECT_EQ((*dispatches)[0].Dispatches, 2);
}

TEST_F(MailQueueTest, DocumentSentMarkFollowsTheDocumentsRules) {
  Doc doc = NewInvoice();
  std::string group = Group(doc.document_id);
  std::string emp = NewEmployee("Eva", "Berg");
  ASSERT_FALSE(doccore::setDocumentSent(ctx_, *pool_, {.SentAt = At(5), .SentByID = emp, .SentGroupID = group,
                                             .SentChannel = "mail", .Now = At(5), .ID = doc.document_id}));
  EXPECT_EQ(Scalar("SELECT sent_channel || '/' || (sent_group_id = '" + group + "') FROM document WHERE id = '" +
                   doc.document_id + "'"),
            "mail/true");
  // The channel goes with the instant.
  EXPECT_EQ(SqlState(doccore::setDocumentSent(ctx_, *pool_, {.SentAt = At(6), .Now = At(6), .ID = doc.document_id})), "23514");
  ASSERT_FALSE(doccore::setDocumentSent(ctx_, *pool_, {.Now = At(7), .ID = doc.document_id}));
  EXPECT_EQ(Scalar("SELECT sent_at FROM document WHERE id = '" + doc.document_id + "'"), "<null>");
}

TEST_F(MailQueueTest, FrozenRecipientsAreReplacedWhole) {
  Doc doc = NewProtocol();
  std::vector<mailstore::FrozenRecipient> first = {
      {.Name = "Anna", .Email = "anna@x.example", .SourceKind = "protocol_recipient", .SourceID = ids::New()},
      {.Name = "Bau GmbH", .Email = "", .SourceKind = "company", .SourceID = std::nullopt},
  };
  ASSERT_FALSE(mailstore::ReplaceIssuedDocumentRecipients(ctx_, *pool_, doc.document_id, At(1), first));
  auto list = mail().ListIssuedDocumentRecipients(ctx_, doc.document_id);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].SortOrder, 0);
  EXPECT_EQ((*list)[0].Name, "Anna");
  EXPECT_EQ((*list)[0].SourceID, first[0].SourceID);
  EXPECT_EQ((*list)[1].SortOrder, 1);
  EXPECT_EQ((*list)[1].SourceKind, "company");
  EXPECT_EQ((*list)[1].FrozenAt, At(1));

  // An insert that fails midway leaves the old list whole.
  Exec(R"(CREATE FUNCTION refuse_boom() RETURNS trigger LANGUAGE plpgsql AS $$
          BEGIN IF NEW.name = 'boom' THEN RAISE EXCEPTION 'boom'; END IF; RETURN NEW; END $$)");
  Exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON issued_document_recipient "
       "FOR EACH ROW EXECUTE FUNCTION refuse_boom()");
  std::vector<mailstore::FrozenRecipient> broken = {{.Name = "Carl", .SourceKind = "contact"},
                                                  {.Name = "boom", .SourceKind = "contact"}};
  EXPECT_TRUE(mailstore::ReplaceIssuedDocumentRecipients(ctx_, *pool_, doc.document_id, At(2), broken));
  list = mail().ListIssuedDocumentRecipients(ctx_, doc.document_id);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "Anna");
  EXPECT_EQ((*list)[1].Name, "Bau GmbH");

  // Inside the caller's transaction, and to a shorter list.
  {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(mailstore::ReplaceIssuedDocumentRecipients(ctx_, mail().WithTx(**tx), doc.document_id, At(3),
                                                          {{.Name = "Dora", .SourceKind = "contact"}}));
    EXPECT_EQ(mail().ListIssuedDocumentRecipients(ctx_, doc.document_id)->size(), 2u);  // not yet visible
    ASSERT_FALSE((*tx)->Commit(ctx_));
  }
  list = mail().ListIssuedDocumentRecipients(ctx_, doc.document_id);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "Dora");

  ASSERT_FALSE(mailstore::ReplaceIssuedDocumentRecipients(ctx_, *pool_, doc.document_id, At(4), {}));
  EXPECT_TRUE(mail().ListIssuedDocumentRecipients(ctx_, doc.document_id)->empty());

  EXPECT_EQ(SqlState(mail().CreateIssuedDocumentRecipient(ctx_, {.DocumentID = doc.document_id, .SortOrder = 0,
                                                                 .SourceKind = "contact", .FrozenAt = At(5)})),
            "");
  EXPECT_EQ(SqlState(mail().CreateIssuedDocumentRecipient(ctx_, {.DocumentID = doc.document_id, .SortOrder = 0,
                                                                 .SourceKind = "contact", .FrozenAt = At(5)})),
            "23505");
}

TEST_F(MailQueueTest, InvoiceRecipientFallsBackFromPartyToContactToCompany) {
  std::string company = NewCompany("  Bau GmbH ", "office@bau.example");
  std::string no_mail_company = NewCompany("Leer AG", std::nullopt);
  std::string contact = NewContact("Anna", "Zeller", " anna@bau.example ", company);
  std::string silent = NewContact("Ben", "Stumm", std::nullopt, no_mail_company);

  struct Case {
    const char* what;
    std::string party_name;
    std::optional<std::string> company, contact;
    const char* name;
    const char* email;
  } cases[] = {
      {"party name", "Kunde", company, contact, "Kunde", "anna@bau.example"},
      {"contact name", " ", company, contact, "Anna Zeller", "anna@bau.example"},
      {"company name", "", company, std::nullopt, "Bau GmbH", "office@bau.example"},
      {"contact without mail", "", company, silent, "Ben Stumm", "office@bau.example"},
      {"nothing", "", no_mail_company, silent, "Ben Stumm", ""},
  };
  for (const auto& c : cases) {
    Doc inv = NewInvoice();
    Exec("INSERT INTO invoice_party (invoice_id, company_id, contact_id, name, created_at, updated_at) VALUES ('" +
         inv.owner_id + "', " + Lit(c.company) + ", " + Lit(c.contact) + ", " + Lit(c.party_name) +
         ", now(), now())");
    auto got = mail().ResolveDocumentMailRecipient(ctx_, inv.document_id);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message();
    EXPECT_EQ(got->DisplayName, c.name) << c.what;
    EXPECT_EQ(got->Email, c.email) << c.what;
    EXPECT_EQ(got->CompanyID, c.company) << c.what;
    EXPECT_EQ(got->ContactID, c.contact) << c.what;
  }
  EXPECT_EQ(mail().ResolveDocumentMailRecipient(ctx_, NewInvoice().document_id).error(), ErrNoRows);
  EXPECT_EQ(mail().ResolveDocumentMailRecipient(ctx_, NewProtocol().document_id).error(), ErrNoRows);
  EXPECT_EQ(mail().ResolveDocumentMailRecipient(ctx_, std::nullopt).error(), ErrNoRows);
}

TEST_F(MailQueueTest, ProtocolDistributorsOnly) {
  Doc doc = NewProtocol();
  Doc other = NewProtocol();
  auto recipient = [&](const Doc& d, int order, const char* name, std::optional<std::string> email, bool dist) {
    std::string id = ids::New();
    Exec("INSERT INTO protocol_recipient (id, protocol_id, sort_order, name, email, is_distributor) VALUES ('" + id +
         "', '" + d.owner_id + "', " + std::to_string(order) + ", '" + name + "', " + Lit(email) + ", " +
         (dist ? "true" : "false") + ")");
    return id;
  };
  std::string c = recipient(doc, 2, "C", std::nullopt, true);
  recipient(doc, 1, "B", "b@x.example", false);
  std::string a = recipient(doc, 0, "A", "a@x.example", true);
  recipient(other, 0, "X", "x@x.example", true);
  auto got = protocolpeople::ListProtocolDistributors(ctx_, q().db(), doc.document_id);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].ID, a);
  EXPECT_EQ((*got)[0].Email, "a@x.example");
  EXPECT_EQ((*got)[1].ID, c);
  EXPECT_EQ((*got)[1].SortOrder, 2);
  EXPECT_EQ((*got)[1].Email, "");
}

}  // namespace
}  // namespace daze::commtest
