// The schema rules of mail, collaboration, voice and import, tested against
// a migrated database.

#include <gtest/gtest.h>

#include <string>

#include "schema_b_fixture.h"

namespace daze::schematest {
namespace {

// The attempts build on one another: an accepted row stays and becomes the row that a later insert
// collides with. Refused attempts reuse an id such as 02, so a refusal has to leave no row behind,
// or the next attempt would fail on the primary key and not on the constraint it names.
TEST_F(SchemaB, MailCollaborationVoiceAndImportRules) {
  Exec(kParties);
  Exec(kProtocol);
  // Mail identities: sealed credentials, one shared identity per kind, one
  // personal mailbox per employee, the employee set exactly for individuals.
  auto identity = [](const std::string& id, const std::string& kind, const std::string& employee,
                     const std::string& extra_cols = "", const std::string& extra_vals = "") {
    // employee goes in without quotes, so it must be the word NULL or a literal that carries its
    // own quotes. The extra columns and values each start with a comma and must match in number,
    // as in ", smtp_port" with ", 0".
    return "INSERT INTO mail_identity (id, kind, employee_id, provider, created_at, updated_at" + extra_cols +
           ") VALUES ('3a000000-0000-7000-8000-0000000000" + id + "', '" + kind + "', " + employee +
           ", 'smtp', now(), now()" + extra_vals + ")";
  };
  EXPECT_ACCEPTED(identity("01", "company", "NULL"));
  EXPECT_REFUSED_BY(identity("02", "company", "NULL"), "mail_identity_kind_uq");
  EXPECT_REFUSED_BY(identity("02", "individual", "NULL"), "mail_identity_employee_ck");
  EXPECT_REFUSED_BY(identity("02", "mailing-list", kEmployee), "mail_identity_employee_ck");
  EXPECT_REFUSED_BY(identity("02", "mailing-list", "NULL", ", smtp_password_ct", ", 'plain'"),
                    "mail_identity_password_sealed");
  EXPECT_REFUSED_BY(identity("02", "mailing-list", "NULL", ", oauth_refresh_token_ct", ", 'plain'"),
                    "mail_identity_refresh_token_sealed");
  EXPECT_REFUSED_BY(identity("02", "mailing-list", "NULL", ", smtp_port", ", 0"), "mail_identity_smtp_port_check");
  EXPECT_REFUSED_BY(identity("02", "mailing-list", "NULL", ", imap_security", ", 'none'"),
                    "mail_identity_imap_security_check");
  EXPECT_ACCEPTED(identity("02", "individual", kEmployee));
  // The clash is on the employee and not on the kind: 02 already gives this employee an individual
  // mailbox, and 03 differs from it in the id alone.
  EXPECT_REFUSED_BY(identity("03", "individual", kEmployee), "mail_identity_employee_uq");

  // The outbox: one open dispatch per document, purpose and variant.
  Exec("INSERT INTO mail_send_group (id, subject_kind, subject_id, created_at) VALUES "
       "('3c000000-0000-7000-8000-000000000001', 'document', 'd0000000-0000-7000-8000-000000000001', now())");
  // Without a WHERE clause this marks each document in the database as sent and ties it to the
  // group. That makes the delete below fail: the foreign key refuses it instead of clearing the
  // reference.
  Exec("UPDATE document SET sent_at = now(), sent_channel = 'mail', "
       "sent_group_id = '3c000000-0000-7000-8000-000000000001'");
  EXPECT_REFUSED_BY("DELETE FROM mail_send_group", "document_sent_group_id_fkey");
  auto dispatch = [](const std::string& id, const std::string& state, const std::string& purpose = "protokoll") {
    // variant_key is left out, so each dispatch gets the column's default. With group, subject and
    // variant equal, state and purpose decide whether two dispatches collide.
    return "INSERT INTO mail_dispatch (id, send_group_id, subject_kind, subject_id, purpose, state, identity_kind, "
           "provider, from_email, subject_line, body_text, message_id, created_at, updated_at) VALUES "
           "('3d000000-0000-7000-8000-0000000000" + id + "', '3c000000-0000-7000-8000-000000000001', 'document', "
           "'d0000000-0000-7000-8000-000000000001', '" + purpose + "', '" + state +
           "', 'company', 'smtp', 'a@b.at', 'S', 'B', '<m" + id + ">', now(), now())";
  };
  EXPECT_ACCEPTED(dispatch("01", "sent"));
  EXPECT_ACCEPTED(dispatch("02", "queued"));
  // A sent dispatch does not count as open, so 02 could join 01. A blocked one does: 03 collides
  // with the queued 02.
  EXPECT_REFUSED_BY(dispatch("03", "blocked"), "mail_dispatch_open_uq");
  EXPECT_REFUSED_BY(dispatch("03", "queued", "angebot"), "mail_dispatch_purpose_check");

  // Collaboration sessions name exactly one room.
  auto session = [](const std::string& hash, const std::string& block, const std::string& document) {
    return "INSERT INTO document_collaboration_session (token_hash, block_id, document_id, display_name, "
           "expires_at, created_at) VALUES ('" + hash + "', " + block + ", " + document + ", 'X', now(), now())";
  };
  const std::string block = "'b1000000-0000-7000-8000-000000000001'";
  const std::string doc = "'d0000000-0000-7000-8000-000000000001'";
  EXPECT_ACCEPTED(session("h1", block, "NULL"));
  EXPECT_ACCEPTED(session("h2", "NULL", doc));
  EXPECT_REFUSED_BY(session("h3", block, doc), "document_collaboration_session_one_room");
  EXPECT_REFUSED_BY(session("h3", "NULL", "NULL"), "document_collaboration_session_one_room");

  // Voice sessions: known scopes and statuses, unique token hashes.
  auto voice = [](const std::string& id, const std::string& scope, const std::string& hash) {
    return "INSERT INTO voice_session (id, scope, status, token_hash, token_expires_at, audio_sample_rate, "
           "transcribe_model, agent_model, started_at, created_at) VALUES ('3b000000-0000-7000-8000-0000000000" +
           id + "', '" + scope + "', 'recording', '" + hash + "', now(), 16000, 't', 'a', now(), now())";
  };
  EXPECT_ACCEPTED(voice("01", "time", "t1"));
  EXPECT_REFUSED_BY(voice("02", "time", "t1"), "voice_session_token_hash_uq");
  // The fresh hash t2 keeps the unique index out of play, so the scope week is what gets refused.
  EXPECT_REFUSED_BY(voice("02", "week", "t2"), "voice_session_scope_check");

  // Import plans and calls are JSON arrays.
  EXPECT_REFUSED_BY("INSERT INTO import_session (id, title, goal, plan, created_at, updated_at) VALUES "
                    "('3e000000-0000-7000-8000-000000000001', 'T', 'G', '{}', now(), now())",
                    "import_session_plan_check");
  // The insert leaves out state, plan and summary to read back their defaults. In the result the
  // first [] is the plan as JSON text and the second is the literal brackets around an empty
  // summary; a null in one of the three would make the whole concatenation null.
  EXPECT_EQ(Value("INSERT INTO import_session (id, title, goal, created_at, updated_at) VALUES "
                  "('3e000000-0000-7000-8000-000000000001', 'T', 'G', now(), now()) "
                  "RETURNING state || ' ' || plan::text || ' [' || summary || ']'"),
            "draft [] []");
}

}  // namespace
}  // namespace daze::schematest
