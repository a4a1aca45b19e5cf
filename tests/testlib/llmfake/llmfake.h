// An offline model service for tests: a real HTTP server on 127.0.0.1 that
// speaks the three wire formats of the model client and answers from a
// script, recording every request it gets.
//
//   auto svc = llmfake::Service::Start();
//   llm::Config cfg{.APIKey = "k", .BaseURL = (*svc)->OpenAIBase(), .Model = "gpt-5", .Provider = "responses"};
//   (*svc)->Script(llmfake::Answer::Tools({{"call_1", "lookup", R"({"q":"x"})"}}));
//   (*svc)->Script(llmfake::Answer::Text("done"));
//   ... client.Generate(...) ...
//   (*svc)->Requests()[1].Messages.back().Results   // {"call_1", "..."}
//
// The format follows the path: POST /v1/messages (Anthropic), /v1/responses
// (OpenAI Responses), /v1/chat/completions (OpenAI chat completions). A
// request without a scripted answer gets 400 "no answer scripted".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "net/http/http.h"

namespace daze::httpserver {
class Server;
}

namespace daze::llmfake {

struct Call {
  std::string ID;
  std::string Name;
  std::string Arguments;  // JSON text
  friend bool operator==(const Call&, const Call&) = default;
};

// One scripted answer.
struct Answer {
  int Status = 200;
  std::string Text;
  std::vector<Call> Calls;
  // The provider's own stop reason ("end_turn", "length", "incomplete",
  // "refusal", "content_filter", ...) written in the format's place for it;
  // empty: the usual one for text or tool calls.
  std::string Reason;
  // Of an answer other than 2xx.
  std::string RetryAfter;
  std::string ErrorMessage;
  // Never answered: waits until the client hangs up or the service stops.
  bool Stall = false;
  // The connection is closed without an answer.
  bool Drop = false;

  static Answer Say(std::string text, std::string reason = "");
  static Answer Tools(std::vector<Call> calls);
  static Answer Fail(int status, std::string retry_after = "", std::string message = "");
  static Answer Stalled();
  static Answer Dropped();
};

// A request as the service understood it, in one form for all formats.
struct Seen {
  std::string Format;  // "anthropic", "chat", "responses"
  std::string Path;
  http::Headers Headers;
  json::Value Body;
  std::chrono::steady_clock::time_point At;

  std::string Model;
  std::string System;
  struct Message {
    std::string Role;  // "user", "assistant", "tool"
    std::string Text;
    std::vector<Call> Calls;
    std::vector<std::pair<std::string, std::string>> Results;  // call id, content
    // The pictures sent with tool results, decoded (PNG bytes).
    std::vector<std::string> Images;
  };
  std::vector<Message> Messages;
  struct Tool {
    std::string Name;
    std::string Description;
    json::Value Schema;
  };
  std::vector<Tool> Tools;
  // The member that carries the effort as sent ("thinking",
  // "reasoning_effort", "reasoning"); null when absent.
  json::Value Effort;
  // The output schema as sent; null when none.
  json::Value Output;
  // Reasoning pieces the request handed back (Anthropic thinking blocks,
  // Responses reasoning items).
  int ReasoningItems = 0;
};

class Service {
 public:
  static Result<std::unique_ptr<Service>> Start();
  // Ends stalled requests and stops the server.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // "http://127.0.0.1:<port>": the Anthropic base.
  std::string URL() const { return url_; }
  // URL() + "/v1": the OpenAI base.
  std::string OpenAIBase() const { return url_ + "/v1"; }

  // Queues answers, taken in order by the requests that follow.
  void Script(Answer a);
  std::vector<Seen> Requests() const;
  // Blocks until `n` requests have arrived; false after `limit`.
  bool WaitRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  Service() = default;
  void Serve(http::ResponseWriter& w, http::Request& req);

  std::unique_ptr<httpserver::Server> server_;
  std::string url_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Answer> script_;
  std::vector<Seen> seen_;
  bool stopping_ = false;
};

// The request as the service reads it (exposed for tests of the reading).
Result<Seen> Read(std::string_view format, std::string_view body);
// The answer body the service writes for a request of the format.
std::string Write(std::string_view format, const Seen& req, const Answer& a, int seq);

}  // namespace daze::llmfake
