// Recipients, preflight, freezing and sending of documents on PostgreSQL
// with a real blob store: issued invoices and protocols whose archived
// renderings hold a stored PDF; the tests read the outbox and job rows.
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "domains/mailing/mailstore/outbox.h"
#include "mail_fixture.h"

namespace daze::mailstore {
namespace {

using commtest::Doc;
using commtest::Lit;

class MailSendTest : public MailOutboxTest {
 protected:
  void SetUp() override {
    MailOutboxTest::SetUp();
    if (HasFatalFailure()) return;
    svc_ = OutboxService({.Sink = true});
    Route("company");
    auto saved = svc_->SaveMailIdentity(ctx_, "", Company("smtp.kern.example", 587, "pw"));
    ASSERT_TRUE(saved.ok()) << saved.error().message();
  }

  void MailingList() {
    MailIdentityInput list = Company("smtp.kern.example", 587, "pw");
    list.Kind = "mailing-list";
    list.ListAddress = "team@kern.example";
    ASSERT_TRUE(svc_->SaveMailIdentity(ctx_, "", list).ok());
    Route("mailing-list");
  }

  // An issued protocol of revision 1 whose distributors (name, address,
  // frozen variant) are listed in order; every variant is archived.
  struct Distributor {
    std::string name, email, variant;
  };
  Doc Protocol(const std::vector<Distributor>& people, const std::string& status = "issued") {
    Doc d = NewProtocol(status);
    Exec("UPDATE document SET revision = 1 WHERE id = '" + d.document_id + "'");
    std::set<std::string> variants;
    for (size_t i = 0; i < people.size(); ++i) {
      const std::string id = ids::New();
      Exec("INSERT INTO protocol_recipient (id, protocol_id, sort_order, name, email, is_distributor) VALUES ('" +
           id + "', '" + d.owner_id + "', " + std::to_string(i) + ", " + Lit(people[i].name) + ", " +
           Lit(people[i].email) + ", true)");
      recipient_ids_.push_back(id);
      if (people[i].variant.empty()) continue;
      Exec("INSERT INTO protocol_variant_recipient (id, document_id, revision, recipient_id, variant_key, frozen_at) "
           "VALUES ('" + ids::New() + "', '" + d.document_id + "', 1, '" + id + "', " + Lit(people[i].variant) +
           ", now())");
      variants.insert(people[i].variant);
    }
    for (const std::string& v : variants) Archive(d.document_id, v, "%PDF variant " + v + " " + d.document_id);
    return d;
  }

  Result<SendResult> Send(const std::string& doc, std::vector<mail::Recipient> to = {}, std::string subject = "",
                          std::string body = "") {
    return svc_->SendDocument(ctx_, {.DocumentID = doc, .ActorID = "", .Subject = std::move(subject),
                                     .Body = std::move(body), .Recipients = std::move(to)});
  }

  // "variant:state:recipient|recipient" per dispatch of the document, by variant.
  std::string Outbox(const std::string& doc) {
    return Scalar(
        "SELECT coalesce(string_agg(d.variant_key || ':' || d.state || ':' || (SELECT string_agg(recipient_email, "
        "'|' ORDER BY sort_order) FROM mail_delivery WHERE dispatch_id = d.id), ',' ORDER BY d.variant_key, "
        "d.created_at), '') FROM mail_dispatch d WHERE d.subject_id = '" + doc + "'");
  }
  std::string Jobs() {
    return Scalar("SELECT count(*) FROM river_job WHERE kind = 'mail_dispatch' AND state = 'available'");
  }
  std::string Groups(const std::string& doc) {
    return Scalar("SELECT count(*) FROM mail_send_group WHERE subject_id = '" + doc + "'");
  }

  static std::vector<std::string> Codes(const PreflightReport& r) {
    std::vector<std::string> out;
    for (const mail::ConfigIssue& b : r.Blockers) out.push_back(b.Code);
    return out;
  }

  std::vector<std::string> recipient_ids_;
};

mail::Recipient To(std::string email, std::string name = "") {
  return {.Address = {.Name = std::move(name), .Email = std::move(email)}, .SourceID = ""};
}

TEST_F(MailSendTest, InvoiceRecipientsAndPreflight) {
  const std::string company = NewCompany("Nordbau GmbH", " Office@Nordbau.AT ");
  const std::string contact = NewContact("Karin", "Berger", "K.Berger@Nordbau.AT", company);

  // No snapshot: the contact, live.
  const Doc issued = Invoice("issued", company, contact);
  auto report = svc_->PreflightDocument(ctx_, issued.document_id, "");
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_FALSE(report->Frozen);
  ASSERT_EQ(report->Sendable.size(), 1u);
  EXPECT_EQ(report->Sendable[0], (mail::Recipient{{"Karin Berger", "k.berger@nordbau.at"}, contact}));
  EXPECT_EQ(report->From.Email, "office@kern.example");
  EXPECT_EQ(report->Kind, "company");
  EXPECT_TRUE(report->Blockers.empty());
  EXPECT_EQ(report->Subject, "Rechnung");
  EXPECT_EQ(report->AttachmentFilename, "Rechnung.pdf");

  // Frozen at issue, then the contact's address changes: the snapshot counts.
  ASSERT_FALSE(svc_->FreezeIssuedRecipients(ctx_, issued.document_id));
  EXPECT_EQ(Scalar("SELECT source_kind FROM issued_document_recipient WHERE document_id = '" + issued.document_id +
                   "'"),
            "contact");
  Exec("UPDATE contact_details SET email = 'neu@nordbau.at' WHERE id = (SELECT contact_details_id FROM contact "
       "WHERE id = '" + contact + "')");
  report = svc_->PreflightDocument(ctx_, issued.document_id, "");
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->Frozen);
  EXPECT_EQ(report->Sendable[0].Address.Email, "k.berger@nordbau.at");

  // The company itself when no contact is set; frozen as "company".
  const Doc to_company = Invoice("paid", company);
  report = svc_->PreflightDocument(ctx_, to_company.document_id, "");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->Sendable, (std::vector<mail::Recipient>{{{"Nordbau GmbH", "office@nordbau.at"}, company}}));
  EXPECT_TRUE(report->Blockers.empty()) << "paid is sendable";
  ASSERT_FALSE(svc_->FreezeIssuedRecipients(ctx_, to_company.document_id));
  EXPECT_EQ(Scalar("SELECT sort_order || ':' || source_kind || ':' || source_id FROM issued_document_recipient "
                   "WHERE document_id = '" + to_company.document_id + "'"),
            "0:company:" + company);

  // A party without any address, on an open invoice, with no routing.
  const std::string silent = NewCompany("Stille KG", std::nullopt);
  const Doc open = Invoice("open", silent);
  ASSERT_FALSE(svc_->SaveRouting(ctx_, mail::Routing{}));
  report = svc_->PreflightDocument(ctx_, open.document_id, "");
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_EQ(Codes(*report), (std::vector<std::string>{"no_identity", "no_recipients", "not_issued"}));
  EXPECT_EQ(report->From, mail::Address{});
  EXPECT_TRUE(report->Sendable.empty());
  ASSERT_EQ(report->Unsendable.size(), 1u);
  EXPECT_EQ(report->Unsendable[0].Code, "blank");
  EXPECT_EQ(report->Unsendable[0].Detail.rfind("Stille KG", 0), 0u) << report->Unsendable[0].Detail;
  EXPECT_EQ(report->Body.rfind("Sehr geehrte", 0), 0u);
  for (const mail::ConfigIssue& b : report->Blockers) {
    EXPECT_EQ(b.Purpose, "rechnung");
    EXPECT_EQ(b.Severity, "blocker");
  }
  const Doc canceled = Invoice("canceled", company);
  report = svc_->PreflightDocument(ctx_, canceled.document_id, "");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(Codes(*report), (std::vector<std::string>{"no_identity", "not_issued"}));
}

TEST_F(MailSendTest, ProtocolPreflightAndFreeze) {
  const Doc doc = Protocol({{"Anna", "Anna@Bau.at", "ka"}, {"Bert", "bert@bau.at", "ka"}, {"", "", "ka"}});
  ASSERT_FALSE(svc_->FreezeIssuedRecipients(ctx_, doc.document_id));
  EXPECT_EQ(Scalar("SELECT string_agg(sort_order || ':' || source_kind || ':' || email || ':' || "
                   "(source_id = ANY(ARRAY['" + recipient_ids_[0] + "','" + recipient_ids_[1] + "','" +
                   recipient_ids_[2] + "']::uuid[]))::text, ',' ORDER BY sort_order) FROM "
                   "issued_document_recipient WHERE document_id = '" + doc.document_id + "'"),
            "0:protocol_recipient:anna@bau.at:true,1:protocol_recipient:bert@bau.at:true,"
            "2:protocol_recipient::true");
  Exec("UPDATE protocol_recipient SET email = 'anna@neu.at' WHERE id = '" + recipient_ids_[0] + "'");

  auto report = svc_->PreflightDocument(ctx_, doc.document_id, "");
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_TRUE(report->Frozen);
  ASSERT_EQ(report->Sendable.size(), 2u);
  EXPECT_EQ(report->Sendable[0].Address.Email, "anna@bau.at");
  ASSERT_EQ(report->Unsendable.size(), 1u);
  EXPECT_EQ(report->Unsendable[0].Detail.find("A recipient with no name or address"), 0u);
  EXPECT_TRUE(report->Blockers.empty());
  EXPECT_EQ(report->Subject, "Protokoll · Jour fixe Nr. 1");

  // Every live variant (all distributors see the same here) has an open
  // dispatch: already queued; an open dispatch of another variant is not.
  auto plans = PlanProtocolRecipients(ctx_, q(), doc.document_id);
  ASSERT_TRUE(plans.ok()) << plans.error().message();
  ASSERT_EQ(plans->size(), 3u);
  EXPECT_EQ((*plans)[0].VariantKey, (*plans)[2].VariantKey);
  auto open_dispatch = [&](const std::string& key) {
    const std::string group = ids::New();
    Exec("INSERT INTO mail_send_group (id, subject_kind, subject_id, created_at) VALUES ('" + group +
         "', 'document', '" + doc.document_id + "', now())");
    Exec("INSERT INTO mail_dispatch (id, send_group_id, subject_kind, subject_id, purpose, variant_key, state, "
         "identity_kind, provider, from_email, subject_line, body_text, message_id, created_at, updated_at) VALUES "
         "('" + ids::New() + "', '" + group + "', 'document', '" + doc.document_id + "', 'protokoll', " + Lit(key) +
         ", 'partial', 'company', 'smtp', 'a@b.at', 's', 'b', '<x@mail.invalid>', now(), now())");
  };
  open_dispatch("other");
  report = svc_->PreflightDocument(ctx_, doc.document_id, "");
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->Blockers.empty());
  open_dispatch((*plans)[0].VariantKey);
  report = svc_->PreflightDocument(ctx_, doc.document_id, "");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(Codes(*report), (std::vector<std::string>{"already_queued"}));

  // Through a mailing list with one variant: the list address alone, no
  // multi-variant blocker.
  MailingList();
  Exec("DELETE FROM mail_dispatch");
  report = svc_->PreflightDocument(ctx_, doc.document_id, "");
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_EQ(report->CollapseTo, "team@kern.example");
  ASSERT_EQ(report->Sendable.size(), 1u);
  EXPECT_EQ(report->Sendable[0].Address.Email, "team@kern.example");
  EXPECT_EQ(report->Sendable[0].SourceID, "");
  EXPECT_TRUE(report->Blockers.empty());
}

TEST_F(MailSendTest, SendingAnInvoice) {
  const std::string company = NewCompany("Nordbau GmbH", "office@nordbau.at");
  for (const std::string status : {"open", "canceled"}) {
    const Doc d = Invoice(status, company);
    auto r = Send(d.document_id);
    ASSERT_FALSE(r.ok()) << status;
    EXPECT_TRUE(Is(r.error(), ErrMailNotIssued)) << r.error().message();
  }
  const std::string silent = NewCompany("Stille KG", "kein-at");
  const Doc unusable = Invoice("issued", silent);
  auto refused = Send(unusable.document_id);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(ValidationDetail(refused.error()), "no recipient has a usable email address");
  EXPECT_EQ(Groups(unusable.document_id), "0");

  // The caller's list replaces the party, cleaned of blank, invalid and
  // repeated addresses.
  const Doc paid = Invoice("paid", company);
  auto sent = Send(paid.document_id,
                   {To(" A@X.at ", "Anna"), To("  "), To("kaputt"), To("a@x.AT", "Again"), To("b@x.at")}, "  ",
                   " \t ");
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_EQ(sent->Dispatches.size(), 1u);
  const mailstore::sql::MailDispatch& d = sent->Dispatches[0];
  EXPECT_EQ(Outbox(paid.document_id), ":queued:a@x.at|b@x.at");
  EXPECT_EQ(Scalar("SELECT recipient_name FROM mail_delivery WHERE sort_order = 0 AND dispatch_id = '" + d.ID + "'"),
            "Anna");
  EXPECT_EQ(d.SendGroupID, sent->SendGroupID);
  EXPECT_EQ(d.Purpose, "rechnung");
  EXPECT_EQ(d.VariantKey, "");
  EXPECT_EQ(d.FromEmail, "office@kern.example");
  EXPECT_EQ(d.FromName, "Bau Kern");
  EXPECT_EQ(d.IdentityKind, "company");
  EXPECT_EQ(d.Provider, "smtp");
  EXPECT_EQ(d.SubjectLine, "Rechnung");
  EXPECT_EQ(d.BodyText.rfind("Sehr geehrte Damen und Herren,", 0), 0u);
  EXPECT_EQ(d.AttachmentFilename, "Rechnung.pdf");
  EXPECT_EQ(d.MessageID, "<" + d.ID + "@mail.invalid>");
  EXPECT_EQ(d.CreatedAt, now_);
  ASSERT_TRUE(d.AttachmentSha256);
  auto stored = blob::Store(dir_).Open(ctx_, *d.AttachmentSha256);
  ASSERT_TRUE(stored.ok());
  auto bytes = stored->ReadAll();
  stored->Close();
  EXPECT_EQ(*bytes, "%PDF invoice " + paid.document_id);
  EXPECT_EQ(d.AttachmentBytes, static_cast<int64_t>(bytes->size()));
  EXPECT_EQ(Scalar("SELECT args::text || ' ' || max_attempts FROM river_job WHERE kind = 'mail_dispatch'"),
            R"({"dispatch_id": ")" + d.ID + R"("} 6)");

  // The open dispatch stops a second send; a caller's texts are kept.
  auto again = Send(paid.document_id, {}, " Hallo ", " Hello ");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrMailAlreadyQueued)) << again.error().message();
  Exec("UPDATE mail_dispatch SET state = 'sent'");
  again = Send(paid.document_id, {}, " Hallo ", " Hello ");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->Dispatches[0].SubjectLine, "Hallo");
  EXPECT_EQ(again->Dispatches[0].BodyText, " Hello ");
  EXPECT_EQ(Outbox(paid.document_id), ":sent:a@x.at|b@x.at,:queued:office@nordbau.at");
}

TEST_F(MailSendTest, SendingAProtocolPerVariant) {
  const Doc doc = Protocol({{"Anna", "anna@bau.at", "kb"}, {"Bert", "bert@bau.at", "ka"},
                            {"Cora", "cora@bau.at", "kb"}});
  auto sent = Send(doc.document_id);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_EQ(sent->Dispatches.size(), 2u);
  EXPECT_EQ(sent->Dispatches[0].VariantKey, "ka");
  EXPECT_EQ(sent->Dispatches[1].VariantKey, "kb");
  EXPECT_EQ(Outbox(doc.document_id), "ka:queued:bert@bau.at,kb:queued:anna@bau.at|cora@bau.at");
  EXPECT_EQ(Jobs(), "2");
  for (const mailstore::sql::MailDispatch& d : sent->Dispatches) {
    auto file = blob::Store(dir_).Open(ctx_, d.AttachmentSha256.value_or(""));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(*file->ReadAll(), "%PDF variant " + d.VariantKey + " " + doc.document_id);
    file->Close();
    EXPECT_EQ(d.Purpose, "protokoll");
    EXPECT_EQ(d.AttachmentFilename, "Jour_fixe_Nr__1_Protokoll.pdf");  // no number: the meeting title
  }

  // Nothing is closed: already queued. Once "ka" is sent, only "ka" goes again.
  auto again = Send(doc.document_id);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrMailAlreadyQueued));
  Exec("UPDATE mail_dispatch SET state = 'sent' WHERE variant_key = 'ka'");
  Exec("UPDATE mail_dispatch SET state = 'partial' WHERE variant_key = 'kb'");
  again = Send(doc.document_id);
  ASSERT_TRUE(again.ok()) << again.error().message();
  ASSERT_EQ(again->Dispatches.size(), 1u);
  EXPECT_EQ(again->Dispatches[0].VariantKey, "ka");
  Exec("UPDATE mail_dispatch SET state = 'failed'");

  // Overrides: one address of a variant, or an outside address that no
  // variant holds.
  auto one = Send(doc.document_id, {To("CORA@bau.at")});
  ASSERT_TRUE(one.ok()) << one.error().message();
  ASSERT_EQ(one->Dispatches.size(), 1u);
  EXPECT_EQ(one->Dispatches[0].VariantKey, "kb");
  Exec("UPDATE mail_dispatch SET state = 'failed'");
  for (const std::string outside : {"zoe@x.at", " "}) {
    auto refused = Send(doc.document_id, {To("anna@bau.at"), To(outside)});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(Is(refused.error(), ErrMailOutsideRecipient)) << refused.error().message();
  }

  // A single variant takes the outside address after its own.
  const Doc single = Protocol({{"Anna", "anna@bau.at", "kc"}, {"Bert", "bert@bau.at", "kc"}});
  auto extra = Send(single.document_id, {To("zoe@x.at"), To("bert@bau.at"), To("")});
  ASSERT_TRUE(extra.ok()) << extra.error().message();
  EXPECT_EQ(Outbox(single.document_id), "kc:queued:bert@bau.at|zoe@x.at");

  // Open protocols, addressees without a frozen variant, and a mailing list
  // with two variants are refused.
  const Doc open = Protocol({{"Anna", "anna@bau.at", "kd"}}, "open");
  EXPECT_TRUE(Is(Send(open.document_id).error(), ErrMailNotIssued));
  const Doc unfrozen = Protocol({{"Anna", "anna@bau.at", "ke"}, {"Bert", "bert@bau.at", ""}});
  EXPECT_TRUE(Is(Send(unfrozen.document_id).error(), ErrMailNoFrozenVariant));
  MailingList();
  const Doc multi = Protocol({{"Anna", "anna@bau.at", "kf"}, {"Bert", "bert@bau.at", "kg"}});
  EXPECT_TRUE(Is(Send(multi.document_id).error(), ErrMailListMultiVariant));
  const Doc listed = Protocol({{"Anna", "anna@bau.at", "kh"}, {"Bert", "bert@bau.at", "kh"}});
  auto to_list = Send(listed.document_id);
  ASSERT_TRUE(to_list.ok()) << to_list.error().message();
  EXPECT_EQ(Outbox(listed.document_id), "kh:queued:team@kern.example");
}

TEST_F(MailSendTest, AFailingVariantQueuesNothing) {
  const Doc doc = Protocol({{"Anna", "anna@bau.at", "ka"}, {"Bert", "bert@bau.at", "kb"}});
  Exec("DELETE FROM rendered_document WHERE document_id = '" + doc.document_id + "' AND variant_key = 'kb'");
  auto r = Send(doc.document_id);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find(R"(render the archived pdf for variant "kb")"), std::string::npos)
      << r.error().message();
  EXPECT_EQ(Outbox(doc.document_id), "");
  EXPECT_EQ(Groups(doc.document_id), "0");
  EXPECT_EQ(Jobs(), "0");
}

TEST_F(MailSendTest, TwoSendsAtOnceQueueOnce) {
  const std::string company = NewCompany("Nordbau GmbH", "office@nordbau.at");
  const Doc doc = Invoice("issued", company);
  Result<SendResult> results[2] = {Error::New("unset"), Error::New("unset")};
  {
    std::thread a([&] { results[0] = Send(doc.document_id); });
    std::thread b([&] { results[1] = Send(doc.document_id); });
    a.join();
    b.join();
  }
  const int ok = results[0].ok() + results[1].ok();
  EXPECT_EQ(ok, 1);
  for (const auto& r : results) {
    if (!r.ok()) {
      EXPECT_TRUE(Is(r.error(), ErrMailAlreadyQueued)) << r.error().message();
    }
  }
  EXPECT_EQ(Outbox(doc.document_id), ":queued:office@nordbau.at");
  EXPECT_EQ(Jobs(), "1");
}

TEST_F(MailSendTest, Retry) {
  const std::string company = NewCompany("Nordbau GmbH", "office@nordbau.at");
  const Doc doc = Invoice("issued", company);
  auto sent = Send(doc.document_id, {To("a@x.at"), To("b@x.at"), To("c@x.at")});
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  const std::string id = sent->Dispatches[0].ID;

  for (const std::string state : {"queued", "sent"}) {
    Exec("UPDATE mail_dispatch SET state = '" + state + "'");
    auto r = svc_->RetryDispatch(ctx_, id);
    ASSERT_FALSE(r.ok()) << state;
    EXPECT_TRUE(Is(r.error(), ErrMailNotRetryable)) << r.error().message();
  }
  EXPECT_TRUE(Is(svc_->RetryDispatch(ctx_, ids::New()).error(), ErrNoRows));

  // Partly sent: the job has run; a accepted, b failed, c retrying.
  Exec("DELETE FROM river_job");
  Exec("UPDATE mail_dispatch SET state = 'partial', settled_at = now()");
  Exec("UPDATE mail_delivery SET state = CASE recipient_email WHEN 'a@x.at' THEN 'accepted' WHEN 'b@x.at' THEN "
       "'failed' ELSE 'retrying' END, attempt = 3, accepted_at = CASE recipient_email WHEN 'a@x.at' THEN now() END");
  now_ = MailAt(5000);
  auto r = svc_->RetryDispatch(ctx_, id);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->State, "queued");
  EXPECT_EQ(r->SettledAt, std::nullopt);
  EXPECT_EQ(Scalar("SELECT string_agg(recipient_email || ':' || state || ':' || attempt, ',' ORDER BY sort_order) "
                   "FROM mail_delivery"),
            "a@x.at:accepted:3,b@x.at:queued:0,c@x.at:queued:0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_delivery WHERE state = 'queued' AND next_attempt_at = '2026-01-01 "
                   "01:23:20+00'"),
            "2");
  EXPECT_EQ(Jobs(), "1");
}

}  // namespace
}  // namespace daze::mailstore
