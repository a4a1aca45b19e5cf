// The job table of the number-range assistant: jobs on threads of their own,
// a semaphore of slots, the time limit of every job and the expiry of
// finished ones.
#include <fmt/format.h>

#include <thread>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/ids/ids.h"
#include "domains/numbering/numberrangeai/numberrangeai.h"

namespace daze::numberrangeai {

namespace {

// Start puts an entry marked "running" in the job map and hands it to a detached thread, where
// Work waits for a slot, Build alternates between the model and the test run, and Finish stores
// the outcome. Readers and the worker share the entry under mu_, while the slots and the thread
// count have mutexes of their own. A job leaves "running" once, through Finish or Cancel,
// whichever takes mu_ first.
constexpr size_t kMaxTestName = 200;

// Why the rule's tests do not pass, for the model and the job's reader; empty
// when they do.
std::string Failures(const TestRun& run_tests, const Context& ctx, const Rule& rule,
                     const std::string& kind) {
  // Without this check an empty test list would yield no failure text, and Build takes empty text
  // for a pass.
  if (rule.Tests.empty()) return "Es gibt keine Tests.";
  if (rule.Tests.size() > numbers::kMaxTests) {
    return fmt::format("Es sind {} Tests, höchstens {} sind erlaubt.", rule.Tests.size(), numbers::kMaxTests);
  }
  for (const numbers::NumberScriptTestCase& t : rule.Tests) {
    if (t.Name.size() > kMaxTestName) return fmt::format("Der Name des Tests {} ist zu lang.", Quote(t.Name));
  }
  numbers::NumberScriptTestReport report = run_tests(ctx, rule.Script, kind, rule.Tests);
  std::string out;
  for (const numbers::NumberScriptTestResult& r : report.Results) {
    if (r.Passed || !r.Err) continue;
    out += fmt::format("{}Test {}: {}", out.empty() ? "" : "\n", Quote(r.Name), r.Err->Text());
  }
  return out;
}

}  // namespace

Registry::Registry(LLMClient model, TestRun run_tests, Clock::duration total, int slots)
    : Model(std::move(model)), runTests_(std::move(run_tests)), total_(total), free_(slots), slots_(slots) {}

Registry::~Registry() {
  std::vector<CancelFunc> cancels;
  {
    // The cancel functions are copied under mu_ and called after it is released, so their
    // callbacks do not run while the job table is locked.
    std::unique_lock lock(mu_);
    for (auto& [id, e] : jobs_) cancels.push_back(e->cancel);
  }
  for (CancelFunc& cancel : cancels) cancel();
  std::unique_lock lock(threads_mu_);
  threads_cv_.wait(lock, [&] { return threads_ == 0; });
}

bool Registry::Expired(const Entry& e, Clock::time_point now) const {
  return e.job.Status != "running" && now - e.finished >= Keep;
}

Job Registry::Start(const Draft& draft, const std::string& kind) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), total_);
  auto entry = std::make_shared<Entry>();
  entry->job = Job{.ID = ids::New(), .Status = "running"};
  entry->cancel = cancel;
  {
    std::unique_lock lock(mu_);
    const Clock::time_point now = Now();
    // Expired entries are erased here; Get holds a shared lock and merely hides them. A worker
    // still busy with a canceled job keeps its entry alive through its own shared_ptr.
    std::erase_if(jobs_, [&](const auto& kv) { return Expired(*kv.second, now); });
    jobs_.emplace(entry->job.ID, entry);
  }
  {
    // Counted before the launch, so a destructor that runs right afterwards already waits for this
    // thread.
    std::lock_guard lock(threads_mu_);
    ++threads_;
  }
  std::thread(&Registry::Work, this, entry, ctx, draft, kind.empty() ? draft.Kind : kind).detach();
  return entry->job;
}

std::optional<Job> Registry::Get(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || Expired(*it->second, Now())) return std::nullopt;
  return it->second->job;
}

bool Registry::Cancel(const std::string& id) {
  CancelFunc cancel;
  {
    std::unique_lock lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second->job.Status != "running") return false;
    // With the status changed first, Finish leaves the entry alone and the job stays "canceled"
    // instead of turning "failed". Its thread may hold a slot until it notices the canceled
    // context.
    it->second->job.Status = "canceled";
    it->second->finished = Now();
    cancel = it->second->cancel;
  }
  cancel();
  return true;
}

int Registry::Active() const {
  std::lock_guard lock(slot_mu_);
  return slots_ - free_;
}

bool Registry::Acquire(const Context& ctx) {
  // Wakes the waiters when the job's context ends.
  CancelRegistration reg = ctx.OnCancel([this](const Error&) {
    // Taking the mutex stops the wake-up from falling between a waiter's check of the predicate
    // and its sleep, where it would be lost.
    std::lock_guard lock(slot_mu_);
    slot_cv_.notify_all();
  });
  std::unique_lock lock(slot_mu_);
  slot_cv_.wait(lock, [&] { return free_ > 0 || ctx.Done(); });
  // An ended context wins over a free slot; free_ stays untouched, so Release must not follow a
  // false result.
  if (ctx.Done()) return false;
  --free_;
  return true;
}

void Registry::Release() {
  std::lock_guard lock(slot_mu_);
  ++free_;
  slot_cv_.notify_all();
}

Result<Rule> Registry::Build(const Context& ctx, const Draft& draft, const std::string& kind) {
  std::vector<llm::Message> conversation = {llm::Message::User(RuleRequest(draft, kind))};
  for (int round = 0;; ++round) {
    auto rule = Model.WriteRule(ctx, conversation);
    if (!rule) return rule.error();
    std::string failures = Failures(runTests_, ctx, *rule, kind);
    // A test run cut short by the context can look like a failing rule, so the context is asked
    // before the failures are used.
    if (Error e = ctx.Err()) return e;
    if (failures.empty()) return rule;
    // With kMaxRepairs at 2, rounds 0, 1 and 2 can run: up to three rules written and tested, with
    // two repair requests between them.
    if (round == kMaxRepairs) {
      return Errorf("the rule's tests still fail after {} repairs: {}", kMaxRepairs, failures);
    }
    conversation.push_back(llm::Message::User(
        "Die Tests schlagen fehl. Korrigiere die Regel oder die Tests und antworte mit beidem ganz:\n" + failures));
  }
}

void Registry::Finish(Entry& e, Result<Rule> rule, const Context& ctx) {
  std::unique_lock lock(mu_);
  if (e.job.Status != "running") return;  // canceled meanwhile
  e.finished = Now();
  if (rule) {
    e.job.Status = "done";
    e.job.Script = std::move(rule->Script);
    e.job.Tests = std::move(rule->Tests);
    return;
  }
  e.job.Status = "failed";
  e.job.Error = Is(ctx.Err(), ErrDeadlineExceeded)
                    ? fmt::format("the assistant did not finish within {}", FormatDuration(total_))
                    : rule.error().message();
}

void Registry::Work(std::shared_ptr<Entry> entry, Context ctx, Draft draft, std::string kind) {
  Result<Rule> rule = Error::New("not started");
  if (Acquire(ctx)) {
    rule = Build(ctx, draft, kind);
    Release();
  } else {
    rule = ctx.Err();
  }
  Finish(*entry, std::move(rule), ctx);
  // Ends the job's deadline timer.
  entry->cancel();
  // Notifying under the mutex keeps the destructor from returning, and the condition variable from
  // being destroyed, before notify_all is done.
  std::lock_guard lock(threads_mu_);
  --threads_;
  threads_cv_.notify_all();
}

}  // namespace daze::numberrangeai
