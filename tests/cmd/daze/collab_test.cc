// The editing socket of the real executable: mounted unless read-only,
// providers (tests/js/collabclient.mjs) editing through it, and their edits
// stored by the ordered shutdown and read back after a restart.
#include <signal.h>

#include "daemon.h"
#include "testlib/collabclient.h"

namespace daze {
namespace {

// Drives the collaboration socket of a running daze process against a migrated test database.
// Block seeds the rows a session needs straight into the database, Node hands a scenario to the
// external client, and the tests compare what the client reports before and after a restart. The
// restart works because both runs share one configuration, so the port and database stay the same
// and only stored state can carry the edits over.
class CollabDaemonTest : public DaemonTest {
 protected:
  // An open protocol item's body block and a session for it; the token.
  std::string Block(const std::string& block) {
    const std::string token = "t" + ids::New();
    const std::string project = ids::New(), item = ids::New();
    // Each insert selects from the RETURNING rows of the one before, so a final count of 1 proves
    // the whole chain was stored. The session row holds the hex SHA-256 of the token, while the
    // caller keeps the plain one. Its ten minutes must outlast both daemon runs.
    EXPECT_EQ(Scalar("WITH p AS (INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project +
                     "', 'P-" + project.substr(30) + "', 'Site', now(), now()) RETURNING id), "
                     "i AS (INSERT INTO protocol_item (id, project_id, status, created_at, updated_at) "
                     "SELECT '" + item + "', id, 'open', now(), now() FROM p RETURNING id), "
                     "b AS (INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) "
                     "SELECT '" + block + "', id, 0, '{}', now(), now() FROM i RETURNING id), "
                     "s AS (INSERT INTO document_collaboration_session (token_hash, block_id, display_name, "
                     "expires_at, created_at) SELECT encode(sha256('" + token + "'::bytea), 'hex'), id, 'Eva', "
                     "now() + interval '10 minutes', now() FROM b RETURNING 1) SELECT count(*) FROM s"),
              "1");
    return token;
  }

  json::Value Node(const std::string& scenario, const json::Value& args) {
    return collabtest::RunClient(port_, scenario, args);
  }
};

using collabtest::Str;

TEST_F(CollabDaemonTest, EditsSurviveARestart) {
  const std::string block = ids::New();
  const std::string a = Block(block);
  const auto args = Config();
  json::Value edited;
  {
    Daemon d(args, Env());
    ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
    EXPECT_EQ(Get(port_, "/collab/" + block), "HTTP/1.1 401 Unauthorized|unauthorized\n");
    EXPECT_EQ(Get(port_, "/collab/?token=" + a), "HTTP/1.1 401 Unauthorized|unauthorized\n");
    edited = Node("edit", json::Object{{"room", block},
                                       {"tokens", json::Array{a, a}},
                                       {"texts", json::Array{"Estrich", "Dämmung"}}});
    // Wait reports 128 plus the signal number for a killed process, 143 for SIGTERM, so 0 means
    // the daemon handled the signal and exited by itself.
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0) << d.Log();
    EXPECT_EQ(d.Log().find("collaboration shutdown failed"), std::string::npos) << d.Log();
  }
  // Without this check two empty contents would compare equal below and the restart would prove
  // nothing.
  ASSERT_NE(Str(edited.Get("content")).find("Dämmung"), std::string::npos);
  Daemon d(args, Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  json::Value read = Node("read", json::Object{{"room", block}, {"token", a}});
  EXPECT_EQ(Str(read.Get("content")), Str(edited.Get("content")));
  EXPECT_EQ(Str(read.Get("sv")), Str(edited.Get("sv")));
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

TEST_F(CollabDaemonTest, ReadOnlyInstanceMountsNoSocket) {
  const std::string block = ids::New();
  const std::string token = Block(block);
  Daemon d(Config("", "read_only = true\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // The token is valid, so a mounted socket would have no reason to answer 401.
  const std::string answer = Get(port_, "/collab/" + block + "?token=" + token);
  EXPECT_EQ(answer.find("HTTP/1.1 401"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("HTTP/1.1 101"), std::string::npos) << answer;
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
