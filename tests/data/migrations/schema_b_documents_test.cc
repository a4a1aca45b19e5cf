// The schema rules of documents: the issued snapshot, revisions, blocks and
// their shares, template assignments and invoice numbers, tested against a
// migrated database.

#include <gtest/gtest.h>

#include <string>

#include "schema_b_fixture.h"

namespace daze::schematest {
namespace {

// Starts from a row whose JSON and columns agree and lets each case alter one side. The closing
// insert with '{}' matters because comparing a missing member yields null, and SQL counts a CHECK
// that yields null as satisfied; the constraint must refuse it nonetheless.
TEST_F(SchemaB, IssuedSnapshotAgreesWithItsColumns) {
  Exec(kParties);
  Exec("INSERT INTO document (id, doc_type, revision, created_at, updated_at) "
       "VALUES ('d0000000-0000-7000-8000-000000000001', 'invoice', 1, now(), now())");
  // Carries its own quotes, so it can be spliced in both as a column value and as a JSON member.
  const std::string doc = "'d0000000-0000-7000-8000-000000000001'";
  // The snapshot of an invoice without project, predecessor and bill-to
  // contact, to which each case adds its JSON members and columns.
  auto insert = [&](const std::string& document_members, const std::string& bill_to, const std::string& columns,
                    const std::string& values) {
    // The pieces are appended to lists that already have members, so each non-empty piece must
    // begin with a comma, and columns and values must add the same number of items. For a project
    // these are ", project_id" and a comma followed by the quoted id.
    return "INSERT INTO issued_document_snapshot (document_id, revision, doc_type, doc_no, issue_date, "
           "billing_kind, recipient_company_id, snapshot_json, created_at, updated_at" +
           columns + ") VALUES (" + doc + ", 1, 'invoice', 'RE-2024-0007', '2024-03-05', 'standalone', " +
           kCompany1 +
           ", jsonb_build_object('document', jsonb_build_object('id', " + doc +
           ", 'type', 'invoice', 'number', 'RE-2024-0007', 'issueDate', '2024-03-05', "
           "'billingKind', 'standalone'" +
           document_members + "), 'billTo', jsonb_build_object('companyId', " + kCompany1 + bill_to +
           ")), now(), now()" + values + ")";
  };
  // document_members extends the document object and bill_to the billTo object, while columns and
  // values extend the row. what labels the case in failure messages.
  struct Case {
    const char* what;
    std::string document_members, bill_to, columns, values;
    bool ok;
  };
  const std::string proj = kProject;
  // An explicit JSON null agrees with an unset column just as a missing member does. A value
  // present on one side alone is refused, whichever side it is. The date case names the same day,
  // 5 March 2024, but is refused because it is not written as 2024-03-05.
  const std::vector<Case> cases = {
      {"agreeing", "", "", "", "", true},
      {"explicit null project", ", 'projectId', null", "", "", "", true},
      {"explicit null contact", "", ", 'contactId', null", "", "", true},
      {"project in column and JSON", ", 'projectId', " + proj, "", ", project_id", ", " + proj, true},
      {"project only in JSON", ", 'projectId', " + proj, "", "", "", false},
      {"project only in column", "", "", ", project_id", ", " + proj, false},
      {"other number", ", 'number', 'RE-2024-0008'", "", "", "", false},
      {"other type", ", 'type', 'protocol'", "", "", "", false},
      {"other date form", ", 'issueDate', '05.03.2024'", "", "", "", false},
      {"other billing kind", ", 'billingKind', 'final'", "", "", "", false},
      {"contact only in column", "", "", ", recipient_contact_id", std::string(", ") + kContact1, false},
      {"other predecessor", ", 'predecessorDocumentId', " + doc, "", "", "", false},
  };
  for (const Case& c : cases) {
    // Later members of jsonb_build_object win, so a case may replace one.
    std::string sql = insert(c.document_members, c.bill_to, c.columns, c.values);
    // The rollback removes an accepted row, so every case starts without a snapshot although all
    // use the same document and revision. Run reports the first failure, so a refused insert shows
    // in the outcome.
    Outcome o = Try("BEGIN; " + sql + "; ROLLBACK;");
    // After an error the server skips the rest of the text, including its ROLLBACK, and the
    // connection stays in a failed transaction. Without this extra ROLLBACK the next statements
    // would be refused for that reason instead of their own.
    if (!o.ok) Try("ROLLBACK");
    if (c.ok) {
      EXPECT_TRUE(o.ok) << c.what << ": " << o.message;
    } else {
      EXPECT_FALSE(o.ok) << c.what;
      // Checking the name tells the intended refusal from any other error, such as a mistake in
      // the assembled SQL, which would also make ok false.
      EXPECT_EQ(o.constraint, "issued_document_snapshot_scalars_ck") << c.what << ": " << o.message;
    }
  }
  // A snapshot without its document object at all.
  EXPECT_REFUSED_BY("INSERT INTO issued_document_snapshot (document_id, revision, doc_type, doc_no, issue_date, "
                    "billing_kind, snapshot_json, created_at, updated_at) VALUES (" +
                        doc + ", 1, 'invoice', 'RE-1', '2024-03-05', 'standalone', '{}', now(), now())",
                    "issued_document_snapshot_scalars_ck");
}

// The refused inserts leave no row, so the same document id can be used until one is accepted.
// That document then carries the revisions, blocks and renderings checked further down.
TEST_F(SchemaB, DocumentRules) {
  Exec(kParties);
  const std::string doc = "'d0000000-0000-7000-8000-000000000009'";
  // No revision is given, so the document is not yet issued. The same correction columns are
  // accepted below with revision 1, which shows that the revision decides.
  EXPECT_REFUSED_BY("INSERT INTO document (id, doc_type, correction_reason, correction_started_at, created_at, "
                    "updated_at) VALUES (" + doc + ", 'invoice', 'Tippfehler', now(), now(), now())",
                    "document_correction_ck");
  // A sending time without the channel it was sent by is refused.
  EXPECT_REFUSED_BY("INSERT INTO document (id, doc_type, sent_at, created_at, updated_at) "
                    "VALUES (" + doc + ", 'invoice', now(), now(), now())",
                    "document_sent_channel_present");
  Exec("INSERT INTO document (id, doc_type, revision, correction_reason, correction_started_at, created_at, "
       "updated_at) VALUES (" + doc + ", 'invoice', 1, 'Tippfehler', now(), now(), now())");
  // Blanks do not count as a reason, even on a row that was valid before the update.
  EXPECT_REFUSED_BY("UPDATE document SET correction_reason = '  ' WHERE id = " + doc, "document_correction_ck");

  // The reason is spliced in as SQL: "NULL" gives a null, while a text must bring its own quotes.
  auto revision = [&](int n, const std::string& reason) {
    return "INSERT INTO document_revision (document_id, revision, issued_at, reason) VALUES (" + doc + ", " +
           std::to_string(n) + ", now(), " + reason + ")";
  };
  // The first issue needs no reason; from revision 2 on the checks below demand one.
  EXPECT_ACCEPTED(revision(1, "NULL"));
  EXPECT_REFUSED_BY(revision(2, "NULL"), "document_revision_reason_ck");
  EXPECT_REFUSED_BY(revision(2, "'   '"), "document_revision_reason_ck");
  // Number 2 is still free because both attempts above were refused, so the reason is the sole
  // difference between them and this one.
  EXPECT_ACCEPTED(revision(2, "'Adresse korrigiert'"));

  // Block owners: a document at an anchor, or an item.
  Exec(kProtocol);
  // Document, anchor and item are SQL fragments, whereas the id is quoted here. sort_order is
  // fixed at 0, which the check for duplicate positions relies on.
  auto block = [&](const std::string& id, const std::string& document, const std::string& anchor,
                   const std::string& item) {
    return "INSERT INTO document_block (id, document_id, anchor, item_id, sort_order, block, created_at, "
           "updated_at) VALUES ('" + id + "', " + document + ", " + anchor + ", " + item + ", 0, '{}', now(), now())";
  };
  const std::string item = "'1e000000-0000-7000-8000-000000000001'";
  // Both kinds of owner at once.
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a1", doc, "'content'", item), "document_block_one_owner");
  // A document without an anchor and without an item is no complete owner.
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a1", doc, "NULL", "NULL"), "document_block_one_owner");
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a1", doc, "''", "NULL"), "document_block_anchor_check");
  // The item already has its body block from kProtocol, so a second one is refused.
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a1", "NULL", "NULL", item), "document_block_item_uq");
  // The id ending in a1 is free again, since the four attempts with it failed.
  EXPECT_ACCEPTED(block("b1000000-0000-7000-8000-0000000000a1", doc, "'content'", "NULL"));
  // Same document, anchor and sort_order as the block just accepted. The new id makes sure that
  // the position collides and not the primary key.
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a2", doc, "'content'", "NULL"), "document_block_order_uq");

  // Two renderings of the same document, revision and variant are kept.
  for (const char* id : {"'f0000000-0000-7000-8000-000000000001'", "'f0000000-0000-7000-8000-000000000002'"}) {
    EXPECT_ACCEPTED(std::string("INSERT INTO rendered_document (id, document_id, revision, variant_key, "
                                "renderer_version, created_at, updated_at) VALUES (") +
                    id + ", " + doc + ", 1, '', 'typst-0.14.2/layout-3', now(), now())");
  }
  // The inserts left these three columns out, so this reads their defaults: two empty JSON arrays
  // and epoch 0, joined to "[][]0". Both rows have the same defaults, so it does not matter which
  // one LIMIT 1 returns.
  EXPECT_EQ(Value("SELECT asset_shas::text || font_shas::text || epoch FROM rendered_document LIMIT 1"), "[][]0");
}

// A contact share must name a contact alone, a company share a company alone, and a custom share
// neither. The accepted rows stay in place for the checks after the loop.
TEST_F(SchemaB, BlockShareRecipients) {
  Exec(kParties);
  Exec(kProtocol);
  struct Case {
    const char* type;
    const char* contact;
    const char* company;
    bool ok;
  };
  int n = 0;
  // Where both are given, the contact does belong to that company, so the refusal is due to naming
  // two recipients and not to a mismatch between them.
  for (const Case& c : {
           Case{"contact", kContact1, "NULL", true},
           Case{"contact", "NULL", "NULL", false},
           Case{"contact", kContact1, kCompany1, false},
           Case{"company", "NULL", kCompany2, true},
           Case{"company", kContact1, kCompany1, false},
           Case{"company", "NULL", "NULL", false},
           Case{"custom", "NULL", "NULL", true},
           Case{"custom", "NULL", kCompany1, false},
           Case{"custom", kContact1, "NULL", false},
       }) {
    // Refused cases count as well, so the number equals the position in the list: the accepted
    // custom share is the seventh and gets 'hash7', which is used again below. The number fills
    // the last digit of the id, so a tenth case would make the UUID too long.
    ++n;
    std::string sql = "INSERT INTO document_block_share (id, block_id, secret_hash, recipient_type, contact_id, "
                      "company_id, display_name_fallback, created_at) VALUES ('5a000000-0000-7000-8000-00000000000" +
                      std::to_string(n) + "', 'b1000000-0000-7000-8000-000000000001', 'hash" + std::to_string(n) +
                      "', '" + c.type + "', " + c.contact + ", " + c.company + ", 'Gast', now())";
    if (c.ok) {
      EXPECT_ACCEPTED(sql);
    } else {
      EXPECT_REFUSED_BY(sql, "document_block_share_recipient_ck");
    }
  }
  // Deleting a company a share names fails: the set-null action would break
  // the recipient rule.
  EXPECT_REFUSED_BY("DELETE FROM company WHERE id = " + std::string(kCompany2), "document_block_share_recipient_ck");
  // A revoked link keeps no secret.
  EXPECT_REFUSED_BY("UPDATE document_block_share SET secret = 'abc', revoked_at = now() "
                    "WHERE recipient_type = 'custom'",
                    "document_block_share_check");
  // The id is new, but 'hash7' belongs to the accepted custom share, so the hash is what collides.
  EXPECT_REFUSED_BY("INSERT INTO document_block_share (id, block_id, secret_hash, recipient_type, "
                    "display_name_fallback, created_at) VALUES ('5a000000-0000-7000-8000-0000000000ff', "
                    "'b1000000-0000-7000-8000-000000000001', 'hash7', 'custom', 'Gast', now())",
                    "document_block_share_secret_hash_uq");
}

// Covers four scopes: the default of a document type, a company, a project and a category. Each is
// assigned once and then again under a new id, so the repeat fails on the index of its scope and
// not on the primary key.
TEST_F(SchemaB, TemplateAssignments) {
  Exec(kParties);
  Exec("INSERT INTO document_template (id, doc_type, name, template, created_at, updated_at) VALUES "
       "('70000000-0000-7000-8000-000000000001', 'invoice', 'Rechnung', '{}', now(), now()), "
       "('70000000-0000-7000-8000-000000000002', 'protocol', 'Protokoll', '{}', now(), now())");
  int n = 0;
  // The three scopes are SQL fragments, with NULL for those not used. The kind also selects the
  // template of the matching type.
  auto assign = [&](const std::string& kind, const std::string& company, const std::string& project,
                    const std::string& category) {
    // Every call takes a new number. It is padded to two digits because the test makes more than
    // nine calls: 1 gives "01" and 11 stays "11", which keeps the UUID at its length.
    ++n;
    return "INSERT INTO template_assignment (id, doc_type, company_id, project_id, category_id, template_id, "
           "created_at, updated_at) VALUES ('7a000000-0000-7000-8000-0000000000" +
           std::string(n < 10 ? "0" : "") + std::to_string(n) + "', '" + kind + "', " + company + ", " + project +
           ", " + category + ", '70000000-0000-7000-8000-00000000000" + (kind == "invoice" ? "1" : "2") +
           "', now(), now())";
  };
  const std::string category = "'protocol_category:baustelle'";
  EXPECT_ACCEPTED(assign("invoice", "NULL", "NULL", "NULL"));
  // Unique indexes treat nulls as distinct by default, so a second row with three null scopes is
  // refused only because the default has a rule of its own.
  EXPECT_REFUSED_BY(assign("invoice", "NULL", "NULL", "NULL"), "template_assignment_default_uq");
  EXPECT_ACCEPTED(assign("protocol", "NULL", "NULL", "NULL"));
  EXPECT_ACCEPTED(assign("protocol", kCompany2, "NULL", "NULL"));
  EXPECT_REFUSED_BY(assign("protocol", kCompany2, "NULL", "NULL"), "template_assignment_company_uq");
  // The same company may have one assignment for each document type.
  EXPECT_ACCEPTED(assign("invoice", kCompany2, "NULL", "NULL"));
  EXPECT_ACCEPTED(assign("protocol", "NULL", kProject, "NULL"));
  EXPECT_REFUSED_BY(assign("protocol", "NULL", kProject, "NULL"), "template_assignment_project_uq");
  EXPECT_ACCEPTED(assign("protocol", "NULL", "NULL", category));
  EXPECT_REFUSED_BY(assign("protocol", "NULL", "NULL", category), "template_assignment_category_uq");
  // Neither this company nor this project has an invoice assignment yet, so no unique index can be
  // the cause; naming two scopes is.
  EXPECT_REFUSED_BY(assign("invoice", kCompany1, kProject, "NULL"), "template_assignment_single_scope");
  // Hard deletion of a scope removes its assignments.
  EXPECT_ACCEPTED("DELETE FROM company WHERE id = " + std::string(kCompany2));
  // Both company assignments accepted above belonged to the deleted company, so none may remain.
  EXPECT_EQ(Value("SELECT count(*) FROM template_assignment WHERE company_id IS NOT NULL"), "0");
}

// The invoices build up over the test, and each check depends on which numbers are held by rows
// not yet deleted.
TEST_F(SchemaB, InvoiceNumbersUniquePerDirection) {
  Exec(kParties);
  int n = 0;
  // Number, contractor and deletion time are SQL fragments, so texts bring their own quotes. The
  // default "NULL" makes an invoice that is not deleted.
  auto invoice = [&](const std::string& direction, const std::string& number, const std::string& contractor,
                     const std::string& deleted_at = "NULL") {
    ++n;
    return "INSERT INTO invoice (id, number, direction, project_id, contractor_id, created_at, updated_at, "
           "deleted_at) VALUES ('10000000-0000-7000-8000-0000000000" +
           std::string(n < 10 ? "0" : "") + std::to_string(n) + "', " + number + ", '" + direction + "', " +
           kProject + ", " + contractor + ", now(), now(), " + deleted_at + ")";
  };
  EXPECT_ACCEPTED(invoice("outgoing", "'2024-0001'", "NULL"));
  EXPECT_REFUSED_BY(invoice("outgoing", "'2024-0001'", "NULL"), "invoice_number_outgoing_uq");
  // Outgoing invoices without number do not collide.
  EXPECT_ACCEPTED(invoice("outgoing", "NULL", "NULL"));
  EXPECT_ACCEPTED(invoice("outgoing", "NULL", "NULL"));
  // A deleted invoice frees its number.
  EXPECT_ACCEPTED(invoice("outgoing", "'2024-0002'", "NULL", "now()"));
  // Leaves one live invoice with this number beside the deleted one. The service period updates at
  // the end pick it out by deleted_at IS NULL.
  EXPECT_ACCEPTED(invoice("outgoing", "'2024-0002'", "NULL"));
  // Here the number is freed by deleting an existing invoice later, where the case above inserted
  // one already deleted.
  EXPECT_ACCEPTED("UPDATE invoice SET deleted_at = now() WHERE number = '2024-0001'");
  EXPECT_ACCEPTED(invoice("outgoing", "'2024-0001'", "NULL"));
  // Incoming: unique per contractor; without contractor outside the rule; an
  // incoming invoice may bear an outgoing number.
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", kContractor1));
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", kContractor2));
  // The first contractor already holds this number, while the second could take it just before.
  EXPECT_REFUSED_BY(invoice("incoming", "'2024-0001'", kContractor1), "invoice_number_incoming_uq");
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", "NULL"));
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", "NULL"));
  // The first contractor has a live invoice with this number, so this passes because deleted rows
  // are outside the incoming rule too.
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", kContractor1, "now()"));

  // The service period: both dates or none, the end not before the start.
  EXPECT_REFUSED_BY("UPDATE invoice SET service_starts_on = '2024-03-01' WHERE number = '2024-0002' "
                    "AND deleted_at IS NULL",
                    "invoice_service_period_ck");
  // 2024 is a leap year, so 29 February is a valid date one day before the start, and the order
  // alone causes the refusal.
  EXPECT_REFUSED_BY("UPDATE invoice SET service_starts_on = '2024-03-01', service_ends_on = '2024-02-29' "
                    "WHERE number = '2024-0002' AND deleted_at IS NULL",
                    "invoice_service_period_ck");
  // Equal dates are the limit case: a service period of a single day is allowed.
  EXPECT_ACCEPTED("UPDATE invoice SET service_starts_on = '2024-03-01', service_ends_on = '2024-03-01' "
                  "WHERE number = '2024-0002' AND deleted_at IS NULL");
}

}  // namespace
}  // namespace daze::schematest
