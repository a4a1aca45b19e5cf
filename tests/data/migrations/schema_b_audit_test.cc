// The audit log: the changes written with their actor, protocol records
// audited once issued, and secrets never recorded, tested against a migrated
// database.

#include <gtest/gtest.h>

#include <string>

#include "schema_b_fixture.h"

namespace daze::schematest {
namespace {

// Follows one company row through insert, no-op updates and a real update, then compares deletes
// with and without an actor. The log grows from step to step, so the order matters: the count of 1
// holds before the real update, and that update is then read as the newest entry.
TEST_F(SchemaB, AuditWritesChangesWithActor) {
  // The new company refers to an addressee and an employee inserted here. Its own id, ending in 3,
  // keeps its log entries apart from those of the two companies in kParties when filtering by
  // row_id.
  Exec(kParties);
  const std::string company = "'c0000000-0000-7000-8000-000000000003'";
  Exec("INSERT INTO company (id, addressee_id, contact_note, created_at, updated_at, updated_by_id) VALUES (" +
       company + ", 'ad000000-0000-7000-8000-000000000001', 'Notiz', now(), now(), " + kEmployee + ")");
  // An insert records every column but the ignored ones, each with a null
  // old value, and names the row's author.
  EXPECT_EQ(Value("SELECT string_agg(k, ' ' ORDER BY k) FROM audit_log, jsonb_object_keys(changes) k "
                  "WHERE table_name = 'company' AND row_id = " + company),
            Value("SELECT string_agg(column_name, ' ' ORDER BY column_name) FROM information_schema.columns "
                  "WHERE table_schema = 'public' AND table_name = 'company' "
                  "AND column_name NOT IN ('updated_at', 'updated_by_id')"));
  // Each change is a pair of old and new value. The insert gave no profession, yet the entry holds
  // it as [null, null], so unset columns are listed too and not left out.
  EXPECT_EQ(Value("SELECT op || ' ' || actor_id || ' ' || (changes -> 'contact_note')::text || ' ' || "
                  "(changes -> 'profession')::text FROM audit_log "
                  "WHERE table_name = 'company' AND row_id = " + company),
            "insert e0000000-0000-7000-8000-000000000001 [null, \"Notiz\"] [null, null]");

  // An update that changes nothing but stamps writes nothing.
  Exec("UPDATE company SET updated_at = now() + interval '1 day', updated_by_id = NULL WHERE id = " + company);
  // Assigning a column to itself still runs an update on the row, but no value differs. The
  // statement before it also cleared updated_by_id, which the actor check below depends on.
  Exec("UPDATE company SET contact_note = contact_note WHERE id = " + company);
  // The one entry is that of the insert; both updates above left no trace.
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE table_name = 'company' AND row_id = " + company), "1");
  // A real change records just that column; without updated_by_id on the
  // row the transaction's actor is taken.
  Exec(std::string("BEGIN; SELECT set_config('nuv.actor_id', ") + kEmployee +
       ", true); UPDATE company SET contact_note = 'Neu' WHERE id = " + company + "; COMMIT;");
  // The highest seq picks the latest entry. Comparing the whole changes text, rather than one key
  // of it, also proves that no other column was recorded with contact_note.
  EXPECT_EQ(Value("SELECT op || ' ' || actor_id || ' ' || changes::text FROM audit_log "
                  "WHERE table_name = 'company' AND row_id = " + company + " ORDER BY seq DESC LIMIT 1"),
            "update e0000000-0000-7000-8000-000000000001 {\"contact_note\": [\"Notiz\", \"Neu\"]}");

  // A table without updated_by_id: a delete in a stamped transaction records
  // the actor; the same delete outside one records none.
  Exec("INSERT INTO invoice (id, project_id, created_at, updated_at) VALUES "
       "('10000000-0000-7000-8000-000000000001', " + std::string(kProject) + ", now(), now())");
  // Two lines with different sort_order and body, so that each delete below hits exactly one of
  // them and its entry can be recognised by its old value.
  Exec("INSERT INTO invoice_line (id, invoice_id, sort_order, body) VALUES "
       "('11000000-0000-7000-8000-000000000001', '10000000-0000-7000-8000-000000000001', 1, 'Dach'), "
       "('11000000-0000-7000-8000-000000000002', '10000000-0000-7000-8000-000000000001', 2, 'Fenster')");
  // The third argument true of set_config limits the setting to the current transaction. That is
  // why BEGIN, the setting, the delete and COMMIT go out as one text, and why the actor is gone
  // again for the next statement.
  Exec(std::string("BEGIN; SELECT set_config('nuv.actor_id', ") + kEmployee +
       ", true); DELETE FROM invoice_line WHERE sort_order = 1; COMMIT;");
  // Runs on the same connection after the COMMIT, so it also shows that the earlier actor does not
  // leak into later statements.
  Exec("DELETE FROM invoice_line WHERE sort_order = 2");
  // A delete mirrors an insert: the old value comes first and null second. The coalesce is needed
  // because joining a null actor_id with || would turn the whole string into null.
  EXPECT_EQ(Values("SELECT row_id || '=' || coalesce(actor_id::text, 'none') || ':' || (changes -> 'body')::text "
                   "FROM audit_log WHERE table_name = 'invoice_line' AND op = 'delete' ORDER BY seq"),
            "11000000-0000-7000-8000-000000000001=e0000000-0000-7000-8000-000000000001:[\"Dach\", null] "
            "11000000-0000-7000-8000-000000000002=none:[\"Fenster\", null]");
  // Keyed tables log under their key column.
  Exec("INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) VALUES "
       "('10000000-0000-7000-8000-000000000001', 'Bau GmbH', now(), now())");
  EXPECT_EQ(Value("SELECT row_id FROM audit_log WHERE table_name = 'invoice_party'"),
            "10000000-0000-7000-8000-000000000001");
}

// Changes the protocol's rows before and after its document goes from revision 0 to 1 and compares
// what was logged. The log is cumulative, so the check for zero entries has to come before the
// issue.
TEST_F(SchemaB, ProtocolRecordsAuditedOnceIssued) {
  Exec(kParties);
  Exec(kProtocol);
  // A ready-made IN list shared by the queries below. It leaves out document, so the update that
  // issues the protocol cannot affect the counts, and protocol_series, which is checked on its
  // own.
  const std::string tables =
      "('protocol', 'protocol_item', 'protocol_entry', 'protocol_entry_responsible', 'protocol_recipient', "
      "'document_block')";
  const std::string count = "SELECT count(*) FROM audit_log WHERE table_name IN " + tables;
  // Before the first issue nothing is logged.
  Exec("UPDATE protocol SET notes = 'Notiz'; UPDATE protocol_item SET title = 'Dach neu'; "
       "UPDATE protocol_entry_responsible SET name = 'Maier'; UPDATE protocol_recipient SET is_attendee = true; "
       "UPDATE document_block SET block = '{\"a\": 1}'");
  // Zero covers the inserts of kProtocol as well as the updates just made.
  EXPECT_EQ(Value(count), "0");
  // The series is audited from the start.
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE table_name = 'protocol_series'"), "1");

  // Touches the document row alone. The entries expected next therefore come from the updates that
  // follow, not from the issue itself.
  Exec("UPDATE document SET revision = 1, issued_at = now() WHERE id = 'd0000000-0000-7000-8000-000000000001'");
  // The values differ from the first round, so each table sees a real change; is_attendee, for
  // example, goes from true back to false. The entry was inserted without audience_id, so setting
  // it to NULL may change nothing, and moving created_at by a second ensures a difference.
  Exec("UPDATE protocol SET notes = 'Notiz 2'; UPDATE protocol_item SET title = 'Dach 2'; "
       "UPDATE protocol_entry_responsible SET name = 'Huber'; UPDATE protocol_recipient SET is_attendee = false; "
       "UPDATE document_block SET block = '{\"a\": 2}'; UPDATE protocol_entry SET audience_id = NULL, "
       "created_at = created_at + interval '1 second'");
  // One entry for each of the six tables. A row logged twice, or an earlier change added at issue,
  // would show up as an extra item.
  EXPECT_EQ(Values("SELECT table_name || '=' || row_id FROM audit_log WHERE table_name IN " + tables +
                   " ORDER BY table_name"),
            "document_block=b1000000-0000-7000-8000-000000000001 "
            "protocol=a0000000-0000-7000-8000-000000000001 "
            "protocol_entry=e1000000-0000-7000-8000-000000000001 "
            "protocol_entry_responsible=e2000000-0000-7000-8000-000000000001 "
            "protocol_item=1e000000-0000-7000-8000-000000000001 "
            "protocol_recipient=e3000000-0000-7000-8000-000000000001");
  // Stamps and the collaboration state alone are not logged, even after
  // issue.
  Exec(std::string("UPDATE protocol_item SET updated_at = now() + interval '1 day', updated_by_id = ") + kEmployee +
       "; UPDATE document_block SET yjs_state = '\\x01'");
  // Still the six entries listed above.
  EXPECT_EQ(Value(count), "6");

  // An item is audited once any of its entries lies on an issued protocol:
  // a new item on the issued protocol is logged from its entry on.
  Exec("INSERT INTO protocol_item (id, project_id, title, created_at, updated_at) VALUES "
       "('1e000000-0000-7000-8000-000000000002', 'b0000000-0000-7000-8000-000000000001', 'Fenster', now(), now())");
  // The new item has no entry yet, so nothing ties it to the issued protocol and its insert is not
  // logged.
  EXPECT_EQ(Value(count), "6");
  // The order counts: the entry first links the item to the issued protocol, and the status update
  // after it is then logged.
  Exec("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) VALUES "
       "('e1000000-0000-7000-8000-000000000002', '1e000000-0000-7000-8000-000000000002', "
       "'a0000000-0000-7000-8000-000000000001', now()); "
       "UPDATE protocol_item SET status = 'done' WHERE id = '1e000000-0000-7000-8000-000000000002'");
  // Newest first, so the item's update stands before the entry's insert that made it subject to
  // auditing.
  EXPECT_EQ(Values("SELECT table_name || ':' || op FROM audit_log WHERE table_name IN " + tables +
                   " ORDER BY seq DESC LIMIT 2"),
            "protocol_item:update protocol_entry:insert");
}

// Fills columns that hold secrets, then searches the log for their names as keys. Each search for
// zero hits is paired with a check that entries were written, since an empty log would pass it
// too.
TEST_F(SchemaB, AuditNeverRecordsSecrets) {
  Exec(kParties);
  Exec(kProtocol);
  Exec(std::string("INSERT INTO mail_identity (id, kind, employee_id, provider, smtp_password_ct, "
                   "oauth_refresh_token_ct, created_at, updated_at) VALUES "
                   "('3a000000-0000-7000-8000-000000000001', 'individual', ") +
       kEmployee + ", 'google', 'v1.pw', 'v1.token', now(), now())");
  // Changes nothing but columns kept out of the log, so no difference remains to record and no
  // entry may appear.
  Exec("UPDATE mail_identity SET smtp_password_ct = 'v1.pw2', oauth_refresh_token_ct = 'v1.token2'");
  Exec("INSERT INTO document_block_share (id, block_id, secret_hash, secret, recipient_type, "
       "display_name_fallback, created_at) VALUES ('5a000000-0000-7000-8000-000000000001', "
       "'b1000000-0000-7000-8000-000000000001', 'hash', 'secret', 'custom', 'Gast', now())");
  // The same for a column that is no secret: activity alone is not logged either.
  Exec("UPDATE document_block_share SET last_activity_at = now()");
  Exec("INSERT INTO voice_session (id, status, token_hash, token_expires_at, audio_sample_rate, "
       "transcribe_model, agent_model, started_at, created_at) VALUES "
       "('3b000000-0000-7000-8000-000000000001', 'recording', 'tokenhash', now(), 16000, 't', 'a', now(), now())");
  Exec("INSERT INTO setting (id, auth_broker_access_signing_key) VALUES (1, 'key')");
  // The inserts were logged, the credential-only updates were not.
  EXPECT_EQ(Values("SELECT table_name || ':' || op FROM audit_log WHERE table_name IN "
                   "('mail_identity', 'document_block_share', 'voice_session', 'setting') ORDER BY seq"),
            "mail_identity:insert document_block_share:insert voice_session:insert setting:insert");
  // The operator ?| is true when any of the listed names is a top-level key. The query has no
  // table filter, so it also covers the rows of kParties and kProtocol. As inserts list null
  // columns too, an excluded column would be found even where no value was given.
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE changes ?| ARRAY['secret', 'secret_hash', 'token_hash', "
                  "'code_hash', 'smtp_password_ct', 'oauth_refresh_token_ct', 'auth_broker_access_signing_key', "
                  "'last_activity_at', 'last_used_at', 'yjs_state', 'updated_at', 'updated_by_id']"),
            "0");
  // Deletes strip them too.
  Exec("DELETE FROM mail_identity; DELETE FROM document_block_share");
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE op = 'delete' AND changes ?| ARRAY['secret', "
                  "'secret_hash', 'smtp_password_ct', 'oauth_refresh_token_ct', 'last_activity_at']"),
            "0");
  // One identity and one share were deleted. Without this count, the zero above would also hold if
  // deletes were not logged at all.
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE op = 'delete'"), "2");
}

}  // namespace
}  // namespace daze::schematest
