// Taking an import over and throwing it away, over the whole API chain and
// PostgreSQL, with a runner whose control plane each test lets agree or
// refuse.
#include "runs.h"

namespace daze::imports {
namespace {

using test::Answer;

// Puts imports straight into the state a test needs, by SQL and without a run, so that accepting
// and discarding can be tried from each state on its own.
class Settle : public test::Runs {
 protected:
  // An import in the state with a trial copy that expires in `hours` (none
  // when 0).
  std::string Session(const std::string& state, int hours = 2) {
    const std::string id = Create();
    // A negative number of hours gives a trial copy that has already expired: -1 puts
    // trial_expires_at one hour into the past. With 0 the three trial columns are left as Create
    // made them.
    Exec("UPDATE import_session SET state = '" + state + "'" +
         (hours == 0 ? std::string()
                     : ", trial_tenant_id = '" + ids::New() +
                           "', trial_url = 'https://trial.example.test', trial_expires_at = now() + interval '" +
                           std::to_string(hours) + " hours'") +
         " WHERE id = '" + id + "'");
    return id;
  }
  Answer Accept(const std::string& id) { return Call("POST", "/v1/imports/" + id + "/accept"); }
  Answer Discard(const std::string& id) { return Call("POST", "/v1/imports/" + id + "/discard"); }
  // Gives "-" when no trial address is stored, so a cleared address can be told from one that is
  // still there.
  std::string Trial(const std::string& id) {
    return Scalar("SELECT coalesce(trial_url, '-') FROM import_session WHERE id = '" + id + "'");
  }
  void Rebuild(const processconfig::Config& cfg) {
    Build(cfg);
    // SetUp gave the runner to the server it found; the one that Build sets up needs it again.
    UseRunner(*server_, runner_);
  }
};

TEST_F(Settle, AcceptTakesAReadyImportWithALiveTrial) {
  const std::string employee = NewEmployee("Huber");
  // The calls from here on are made as this employee, whose id the accept must leave in
  // updated_by_id.
  actor = employee;
  const std::string id = Session("ready");
  Answer a = Accept(id);
  ASSERT_EQ(a.status, 202) << a.detail();
  EXPECT_EQ(a.body.Get("state").string_or(""), "accepted");
  // Once taken over, the import no longer offers a trial copy.
  EXPECT_TRUE(a.body.Get("trial").kind() == json::Kind::kNull);
  EXPECT_EQ(State(id), "accepted");
  EXPECT_EQ(Scalar("SELECT updated_by_id FROM import_session WHERE id = '" + id + "'"), employee);
  EXPECT_EQ(runner_->Promoted(), 1);
  EXPECT_EQ(Accept(id).brief(), "409 only an import the office has checked can be taken over");
}

// The accepted, discarded and failed cases carry a live trial copy, so their state alone is what
// refuses them. The two "ready" cases have the right state and fail on the trial copy, one expired
// an hour ago and one never there.
TEST_F(Settle, AcceptRefusals) {
  struct Case {
    std::string name, state;
    int hours;
    std::string answer;
  } cases[] = {
      {"expired trial", "ready", -1, "409 this import has no live trial copy to take over from"},
      {"no trial", "ready", 0, "409 this import has no live trial copy to take over from"},
      {"accepted", "accepted", 2, "409 only an import the office has checked can be taken over"},
      {"discarded", "discarded", 2, "409 only an import the office has checked can be taken over"},
      {"failed", "failed", 2, "409 only an import the office has checked can be taken over"},
      {"draft", "draft", 0, "409 only an import the office has checked can be taken over"},
  };
  for (const Case& c : cases) {
    const std::string id = Session(c.state, c.hours);
    EXPECT_EQ(Accept(id).brief(), c.answer) << c.name;
    EXPECT_EQ(State(id), c.state) << c.name;
  }
  // The refusals above come before the control plane is asked; nothing was promoted on the way.
  EXPECT_EQ(runner_->Promoted(), 0);
  EXPECT_EQ(Accept(ids::New()).brief(), "404 import not found");

  // A run still going keeps the import as it is.
  const std::string busy = Session("ready");
  // One minute old, so the run is within its time and no recovery clears it out of the way.
  StaleRun(busy, 1, 1);
  EXPECT_EQ(Accept(busy).brief(), "409 a run of this import is still going");
  EXPECT_EQ(State(busy), "ready");

  const std::string id = Session("ready");
  UseRunner(*server_, nullptr);
  Answer none = Accept(id);
  EXPECT_EQ(none.brief(), "501 this deployment runs no importer");
  EXPECT_EQ(State(id), "ready");
}

// The control plane's refusal is passed on word for word as a 502. The import is "ready" again
// afterwards and keeps its trial address, so nothing of the attempted takeover remains in either.
TEST_F(Settle, ARefusedPromotePutsTheStateBack) {
  const std::string gone = "the trial copy of this import is gone; run the import again before taking it over";
  runner_->Refuse(gone, "");
  const std::string id = Session("ready");
  Answer a = Accept(id);
  EXPECT_EQ(a.brief(), "502 " + gone);
  EXPECT_EQ(a.code(), "import_trial_unavailable");
  EXPECT_EQ(State(id), "ready");
  EXPECT_EQ(Trial(id), "https://trial.example.test");
}

TEST_F(Settle, DiscardTakesAnImportThatHasRun) {
  struct Case {
    std::string state, answer, after;
  } cases[] = {{"ready", "204", "discarded"},
               {"failed", "204", "discarded"},
               {"draft", "409 only an import that has run takes this", "draft"},
               {"accepted", "409 only an import that has run takes this", "accepted"},
               {"discarded", "409 only an import that has run takes this", "discarded"}};
  for (const Case& c : cases) {
    const std::string id = Session(c.state);
    EXPECT_EQ(Discard(id).brief(), c.answer) << c.state;
    EXPECT_EQ(State(id), c.after) << c.state;
  }
  // Two of the five cases, "ready" and "failed", were allowed; the three refused ones did not
  // reach the runner.
  EXPECT_EQ(runner_->Discarded(), 2);

  // "preparing" while a planner of this process works on it.
  const std::string planned = Session("preparing");
  // The claim marks the import as being planned by this process. Without it the discard would
  // treat the import as left behind and go through, as it does for the next one.
  ASSERT_TRUE(Importer().claimImportPlan(planned));
  EXPECT_EQ(Discard(planned).brief(), "409 only an import that has run takes this");
  Importer().releaseImportPlan(planned);
  EXPECT_EQ(State(planned), "preparing");

  // Left "preparing" by a planner no longer at work: failed by the recovery,
  // then discarded in the same request; an accept is refused and undone.
  const std::string left = Session("preparing");
  // The accept comes first because the discard after it settles the import for good. Its recovery
  // turns "preparing" into "failed", which an accept does not take, so the refusal also takes the
  // recovery back.
  EXPECT_EQ(Accept(left).brief(), "409 only an import the office has checked can be taken over");
  EXPECT_EQ(State(left), "preparing");
  EXPECT_EQ(Discard(left).brief(), "204");
  EXPECT_EQ(State(left), "discarded");
}

TEST_F(Settle, DiscardWithoutRunnerOrWithARefusal) {
  const std::string id = Session("ready");
  UseRunner(*server_, nullptr);
  // Unlike an accept, a discard needs no runner: the import is settled and its trial columns are
  // cleared without asking a control plane.
  EXPECT_EQ(Discard(id).brief(), "204");
  EXPECT_EQ(State(id), "discarded");
  EXPECT_EQ(Trial(id), "-");
  EXPECT_EQ(Scalar("SELECT count(*) FROM import_session WHERE trial_tenant_id IS NOT NULL OR trial_expires_at IS "
                   "NOT NULL"),
            "0");

  UseRunner(*server_, runner_);
  runner_->Refuse("", "control plane: 500 Internal Server Error");
  // Tried from both states a discard accepts, which shows that a refusal restores the state the
  // import had and not a fixed one.
  for (const std::string state : {"ready", "failed"}) {
    const std::string refused = Session(state);
    Answer a = Discard(refused);
    EXPECT_EQ(a.brief(), "502 control plane: 500 Internal Server Error");
    EXPECT_EQ(a.code(), "import_trial_unavailable");
    EXPECT_EQ(State(refused), state);
  }
}

// Settling works on an instance that is read-only for the reason "import", but not on one that is
// read-only without that reason, nor on a throwaway copy. Each configuration starts from the
// defaults, so no setting carries over from the one before; the imports live in the database and
// outlast each Rebuild.
TEST_F(Settle, TheInstanceDecidesWhetherImportsSettle) {
  const std::string a = Session("ready"), b = Session("ready");
  processconfig::Config frozen = conf::Defaults<processconfig::Config>();
  frozen.server.read_only = true;
  frozen.server.read_only_reason = "import";
  Rebuild(frozen);
  EXPECT_EQ(Accept(a).status, 202);
  EXPECT_EQ(Discard(b).status, 204);

  // Created while the server still runs with the "import" reason, where creating an import is
  // allowed; the configurations that follow are tried on this one import.
  const std::string c = Session("ready");
  processconfig::Config snapshot = conf::Defaults<processconfig::Config>();
  snapshot.server.read_only = true;
  Rebuild(snapshot);
  EXPECT_EQ(Accept(c).code(), "read_only");
  EXPECT_EQ(Discard(c).code(), "read_only");
  processconfig::Config copy = conf::Defaults<processconfig::Config>();
  copy.server.copy = true;
  Rebuild(copy);
  EXPECT_EQ(Accept(c).code(), "import_on_copy");
  EXPECT_EQ(Discard(c).code(), "import_on_copy");
  EXPECT_EQ(State(c), "ready");
}

}  // namespace
}  // namespace daze::imports
