// The number-range assistant: a language model that asks what it still needs
// to know about a wanted numbering, then writes the numbering rule with its
// tests in a background job, which runs the tests in the numbering sandbox
// and lets the model repair what fails.
//
//   numberrangeai::Registry jobs(numberrangeai::LLMClient{client}, std::bind_front(&numbers::Numbering::RunTests, numbering));
//   numberrangeai::Job job = jobs.Start({.Description = "...", .Kind = "invoice"}, "");
//   std::optional<numberrangeai::Job> now = jobs.Get(job.ID);   // "running", "done", ...
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "domains/numbering/numbers/numbers.h"
#include "services/llm/llm.h"

namespace daze::numberrangeai {

// The model answered nothing usable: a refused or blocked answer (the
// finish named in the text) or one that does not fit its schema.
extern const Error ErrUnusable;  // "the model gave no usable answer"

// Jobs running at once.
inline constexpr int kSlots = 4;
// The time limit of a job, from its start (waiting for a slot included).
inline constexpr Clock::duration kTotal = std::chrono::seconds(240);
// How long a finished job stays readable.
inline constexpr Clock::duration kKeep = std::chrono::minutes(10);
// Repair rounds of a job after its first rule.
inline constexpr int kMaxRepairs = 2;
// The longest draft description, in characters.
inline constexpr size_t kMaxDescription = 4000;

struct ChatMessage {
  std::string Role;  // "user" or "assistant"
  std::string Content;
};

// What a rule is to be written for.
struct Draft {
  std::string Description;
  std::string Kind;
  json::Value State;  // an object
  std::optional<std::vector<ChatMessage>> Conversation;
};

struct ClarifyInput {
  std::vector<ChatMessage> Conversation;
  std::string Description;
  std::string Kind;
  int Turn = 0;  // questions asked so far
};

// The next question, or the draft when there is none.
struct ClarifyResult {
  std::optional<std::string> Question;
  std::optional<numberrangeai::Draft> Draft;
};

// A rule as the model wrote it.
struct Rule {
  std::string Script;
  std::vector<numbers::NumberScriptTestCase> Tests;
};

// The assistant's model.
struct LLMClient {
  llm::Client Model;

  // One model call with an output schema.
  Result<ClarifyResult> Clarify(const Context& ctx, const ClarifyInput& in) const;
  // One model call with an output schema over the conversation so far; the
  // model's answer is appended to it.
  Result<Rule> WriteRule(const Context& ctx, std::vector<llm::Message>& conversation) const;
};

// The first message of a job's conversation.
std::string RuleRequest(const Draft& draft, const std::string& kind);

// A job as its readers see it.
struct Job {
  std::string ID;
  std::string Status;  // "running", "done", "failed", "canceled"
  std::string Script;  // of a job that is done
  std::vector<numbers::NumberScriptTestCase> Tests;
  std::string Error;   // why a job failed
};

// Runs a rule's tests against its script in the numbering sandbox, `kind`
// the default kind of every generate call: numbers::Numbering::RunTests,
// handed over by whoever builds the registry (the assistant uses the
// numbering's records, not its service).
using TestRun = std::function<numbers::NumberScriptTestReport(
    const Context& ctx, std::string_view script, std::string_view kind,
    std::span<const numbers::NumberScriptTestCase> tests)>;

// The jobs of the process: each one runs on a thread of its own, detached
// from the request that started it, at most kSlots at once.
class Registry {
 public:
  Registry(LLMClient model, TestRun run_tests, Clock::duration total = kTotal, int slots = kSlots);
  // Cancels the running jobs and waits for their threads.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const LLMClient Model;
  // The clock finished jobs expire by (tests move it).
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };
  Clock::duration Keep = kKeep;

  // A new job for the draft; `kind` overrides the draft's when not empty.
  Job Start(const Draft& draft, const std::string& kind);
  // Absent for an unknown or expired job.
  std::optional<Job> Get(const std::string& id) const;
  // Cancels a running job; false when no running job has the id.
  bool Cancel(const std::string& id);
  // Jobs holding a slot.
  int Active() const;

 private:
  struct Entry {
    Job job;
    CancelFunc cancel;
    Clock::time_point finished{};
  };
  void Work(std::shared_ptr<Entry> entry, Context ctx, Draft draft, std::string kind);
  // The rule and its passing tests, or why there is none.
  Result<Rule> Build(const Context& ctx, const Draft& draft, const std::string& kind);
  bool Acquire(const Context& ctx);
  void Release();
  bool Expired(const Entry& e, Clock::time_point now) const;
  void Finish(Entry& e, Result<Rule> rule, const Context& ctx);

  TestRun runTests_;
  const Clock::duration total_;

  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> jobs_;

  // The semaphore of slots.
  mutable std::mutex slot_mu_;
  std::condition_variable slot_cv_;
  int free_;
  const int slots_;

  // Threads still running.
  std::mutex threads_mu_;
  std::condition_variable threads_cv_;
  int threads_ = 0;
};

}  // namespace daze::numberrangeai
