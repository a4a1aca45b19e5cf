// The import runs' test frame: a runner whose outcome and timing each test
// sets, the log lines of every thread, and the server with that runner.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "domains/imports/imports.h"
#include "frame/api.h"
#include "testlib/wait.h"

namespace daze::imports::test {

using frame::test::Answer;

// A runner that answers what the test set, after the test lets it go when
// it holds runs back; records the programs it was handed.
class ScriptedRunner final : public Runner {
 public:
  std::pair<importrun::Result, Error> Run(const Context& ctx, std::string_view,
                                          std::string_view script) const override {
    std::unique_lock lock(mu_);
    scripts_.emplace_back(script);
    ++started_;
    cv_.notify_all();
    while (hold_ && !ctx.Done()) cv_.wait_for(lock, std::chrono::milliseconds(10));
    if (ctx.Done()) return {importrun::Result{}, ctx.Err()};
    if (fault_) throw std::runtime_error("out of slots");
    return {result_, error_ ? Error::New(error_text_) : Error()};
  }
  Error Promote(const Context&, std::string_view) const override {
    std::lock_guard lock(mu_);
    ++promoted_;
    return promote_error_.empty() ? Error() : Error::New(promote_error_);
  }
  Error Discard(const Context&, std::string_view) const override {
    std::lock_guard lock(mu_);
    ++discarded_;
    return discard_error_.empty() ? Error() : Error::New(discard_error_);
  }
  // Empty: the control plane agrees.
  void Refuse(std::string promote, std::string discard) {
    std::lock_guard lock(mu_);
    promote_error_ = std::move(promote);
    discard_error_ = std::move(discard);
  }
  int Promoted() const {
    std::lock_guard lock(mu_);
    return promoted_;
  }
  int Discarded() const {
    std::lock_guard lock(mu_);
    return discarded_;
  }

  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  void Set(importrun::Result r, std::optional<std::string> err, bool fault) {
    std::lock_guard lock(mu_);
    result_ = std::move(r);
    error_ = err.has_value();
    error_text_ = err.value_or("");
    fault_ = fault;
  }
  // Waits until n runs have reached the runner.
  void AwaitStarted(int n) const {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return started_ >= n; });
  }
  std::vector<std::string> Scripts() const {
    std::lock_guard lock(mu_);
    return scripts_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::string> scripts_;
  mutable int started_ = 0;
  bool hold_ = false;
  importrun::Result result_;
  bool error_ = false;
  std::string error_text_;
  bool fault_ = false;
  std::string promote_error_, discard_error_;
  mutable int promoted_ = 0, discarded_ = 0;
};

// The log lines of the whole test, from every thread.
class Lines {
 public:
  Lines() {
    logging::SetWriter([this](std::string_view line) {
      {
        std::lock_guard lock(mu_);
        lines_.emplace_back(line);
      }
      changed_.notify_all();
    });
  }
  ~Lines() { logging::SetWriter(nullptr); }
  bool Has(std::string_view a, std::string_view b = "") const {
    std::lock_guard lock(mu_);
    for (const std::string& l : lines_) {
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    }
    return false;
  }
  // A line written after the state the test waited for (the run's end is
  // stored before it is logged): waits for it, bounded by minutes.
  bool Awaits(std::string_view a, std::string_view b = "") const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::unique_lock lock(mu_);
    for (;;) {
      for (const std::string& l : lines_) {
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
      }
      if (changed_.wait_until(lock, until) == std::cv_status::timeout) return false;
    }
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class Runs : public frame::test::APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    UseRunner(*server_, runner_);
  }
  void TearDown() override {
    runner_->Release();
    server_.reset();  // waits for the runs still at work
    APITest::TearDown();
  }
  std::string Create() {
    Answer a = Call("POST", "/v1/imports", R"({"title":"Kunden"})");
    EXPECT_EQ(a.status, 201) << a.detail();
    return std::string(a.body.Get("id").string_or(""));
  }
  Answer Start(const std::string& id, const std::string& script = "log('x')") {
    return Call("POST", "/v1/imports/" + id + "/runs", json::Encode(json::Object{{"script", script}}).value());
  }
  // A run of the import that the runner holds until Release; its id.
  std::string HeldRun(const std::string& id) {
    runner_->Hold();
    Answer a = Start(id);
    EXPECT_EQ(a.status, 202) << a.detail();
    runner_->AwaitStarted(1);
    return std::string(a.body.Get("id").string_or(""));
  }
  std::string State(const std::string& id) {
    return Scalar("SELECT state FROM import_session WHERE id = '" + id + "'");
  }
  // The run once it left "running" (bounded wait for the background task).
  Answer Finished(const std::string& id, const std::string& run) {
    Answer a;
    testwait::Eventually([&] {
      a = Call("GET", "/v1/imports/" + id + "/runs/" + run);
      return a.status != 200 || a.body.Get("state").string_or("") != "running";
    });
    return a;
  }
  // A run row of the import in state "running", started `minutes` ago.
  std::string StaleRun(const std::string& id, int attempt, int minutes) {
    const std::string run = ids::New();
    Exec("INSERT INTO import_run (id, session_id, attempt, script, state, started_at, created_at, updated_at) "
         "VALUES ('" + run + "', '" + id + "', " + std::to_string(attempt) + ", 'x', 'running', now() - interval '" +
         std::to_string(minutes) + " minutes', now(), now())");
    return run;
  }

  // A stored file row of the import, without content.
  void StoredFile(const std::string& id) {
    Exec("INSERT INTO import_file (id, session_id, filename, sha256, size_bytes, content_type, created_at) VALUES ('" +
         ids::New() + "', '" + id + "', 'kunden.csv', '" + std::string(64, 'a') + "', 10, 'text/csv', now())");
  }
  API& Importer() { return dynamic_cast<API&>(*server_->Operations.Imports); }
  // Waits (bounded) until no planner works on the import.
  void AwaitPlanned(const std::string& id) {
    EXPECT_TRUE(testwait::Eventually([&] { return !Importer().planningImport(id); }));
  }

  std::shared_ptr<ScriptedRunner> runner_ = std::make_shared<ScriptedRunner>();
};

}  // namespace daze::imports::test
