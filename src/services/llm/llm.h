// The language-model client: one interface over the Anthropic messages API,
// the OpenAI chat-completions API and the OpenAI Responses API, with retries,
// a time limit per model call and the tool-calling loop.
//
//   auto client = llm::New(ctx, {.APIKey = key, .Model = "gpt-5", .Provider = "responses"});
//   if (!client) return client.error();                     // "no model is configured"
//   auto res = client->Generate(ctx, {.System = "...",
//                                     .Messages = {llm::Message::User("...")},
//                                     .Tools = {lookup.Def()}});
//   if (res) use(res->Message.Text(), res->Finish);
//
// Keys, prompts and request bodies are never logged nor put into error texts;
// a provider's error answer contributes at most its own message, cut to the
// log limit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::llm {

// Without key or model.
extern const Error ErrNotConfigured;  // "no model is configured"
// The provider still answered 429 after the last attempt.
extern const Error ErrRateLimited;  // "the model provider rate-limited the request"
// The model still asked for tools after the turn limit; the error Generate
// returns reads "exceeded maximum tool call iterations (N)" and wraps this.
extern const Error ErrMaxTurns;  // "max turns exceeded"
// Wrapped by every error that Interrupt makes.
extern const Error ErrInterrupted;  // "the tool ended the generation"

// The time limit of one model call when none is configured.
inline constexpr std::chrono::seconds kDefaultCallLimit{180};
// Attempts of one model call (the first one included).
inline constexpr int kMaxAttempts = 3;
// Model calls running at once in the process; one more fails at once with an
// error that wraps ErrBusy.
inline constexpr int kCallsAtOnce = 16;
// The longest wait a Retry-After header may ask for.
inline constexpr std::chrono::seconds kMaxRetryAfter{30};
// Tool calls of one answer that run at once.
inline constexpr int kMaxParallelTools = 8;
// Rounds of tool calls Generate allows when the options name no limit.
inline constexpr int kDefaultMaxTurns = 20;
// Bytes of a provider's answer that are read.
inline constexpr size_t kMaxAnswerBytes = 16 << 20;

// The settings of one model client.
struct Config {
  std::string APIKey;
  // Empty: the provider's public address ("https://api.openai.com/v1",
  // "https://api.anthropic.com"). The OpenAI base includes "/v1".
  std::string BaseURL;
  std::string Model;
  // "low", "medium", "high" or blank (nothing is sent).
  std::string Effort;
  // "anthropic", "responses"; anything else is chat completions.
  std::string Provider;
  // Per model call: the whole budget, every attempt and the waits between
  // them included; zero or less: kDefaultCallLimit.
  std::chrono::milliseconds Timeout{0};

  // Key and model are both not blank.
  bool Configured() const;
};

// The model name, trimmed, begins with "claude-".
bool IsClaude(std::string_view model);

enum class Role { kUser, kAssistant, kTool };

struct ToolCall {
  std::string ID;
  std::string Name;
  std::string Arguments;  // JSON text of the argument object
};

struct ToolResult {
  std::string CallID;
  std::string Name;
  std::string Content;  // JSON text handed to the model
  // A PNG picture sent with the content where the format carries pictures in
  // tool results (Anthropic messages, OpenAI Responses); chat completions
  // sends the content alone.
  std::string PNG;
};

// One piece of a message. Raw keeps a provider's own form of the piece
// (reasoning, item ids) so that the same provider gets it back unchanged.
struct Part {
  enum class Kind { kText, kToolCall, kToolResult, kOpaque };
  Kind Kind = Kind::kText;
  std::string Text;
  ToolCall Call;
  ToolResult Result;
  json::Value Raw;
};

struct Message {
  llm::Role Role = Role::kUser;
  std::vector<Part> Parts;
  // The wire format whose answer this is (its Raw pieces are only sent back
  // to it); empty for messages built by the caller.
  std::string Origin;

  static Message User(std::string text);
  static Message Assistant(std::string text);
  static Message ToolResults(std::vector<ToolResult> results);

  // The text parts joined.
  std::string Text() const;
  std::vector<ToolCall> ToolCalls() const;
};

enum class Finish {
  kComplete,     // the model ended its answer
  kLength,       // cut off at the length limit
  kRefused,      // the model refused
  kBlocked,      // a content filter stopped it
  kToolCalls,    // the model asks for tools
  kInterrupted,  // a tool ended the generation
};
// "complete", "length", "refused", "blocked", "tool_calls", "interrupted".
std::string_view FinishName(Finish f);

struct Response {
  llm::Message Message;
  llm::Finish Finish = Finish::kComplete;
  // The metadata of the interrupt that ended the generation.
  json::Value Metadata;

  // The answer's text read as JSON (the structured answer of an output
  // schema).
  Result<json::Value> JSON() const;
};

// A tool as the model sees it, with the function that runs a call.
struct ToolDef {
  std::string Name;
  std::string Description;
  json::Value Schema;  // JSON schema of the argument object
  // Gets the raw JSON arguments; the result is the value handed back.
  std::function<Result<json::Value>(const Context&, std::string_view args)> Run;
};

// The answer is JSON fitting the schema.
struct OutputSchema {
  std::string Name;
  json::Value Schema;
};

struct GenerateOptions {
  std::string System;
  std::vector<Message> Messages;
  std::vector<ToolDef> Tools;
  // Rounds of tool calls; zero or less: kDefaultMaxTurns.
  int MaxTurns = 0;
  std::optional<OutputSchema> Output;
};

// The error a tool returns to end the generation at once; Generate then
// answers with finish kInterrupted and this metadata.
Error Interrupt(json::Value metadata);
// The metadata of an interrupt inside err, or nullptr.
const json::Value* InterruptMetadata(const Error& err);

namespace detail {
class Wire;
}

class Client {
 public:
  // An empty client, which answers every call with ErrNotConfigured; New
  // makes working ones. Copies share one client.
  Client() = default;

  // The model asked and its tool calls run until it answers without tool
  // calls (or a tool interrupts). The tool calls of one answer run at the
  // same time, at most kMaxParallelTools at once; their results go back in
  // the model's order. A tool's error goes back as {"error": text} unless the
  // context has ended (the generation stops with the context's error) or it
  // is an Interrupt.
  Result<Response> Generate(const Context& ctx, const GenerateOptions& opts) const;
  // One model call with the tools offered; the answer's calls are not run.
  Result<Response> Call(const Context& ctx, const GenerateOptions& opts) const;

  const Config& config() const;

 private:
  friend Result<Client> New(const Context& ctx, Config cfg);
  struct Impl;
  explicit Client(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// A client of the configured provider; ErrNotConfigured without key or model.
Result<Client> New(const Context& ctx, Config cfg);

// ---------------------------------------------------------------------------
// Typed tools
//
// A tool's argument record comes with a hand-written JSON schema and a
// decoder over ArgReader:
//
//   struct FindArgs {
//     std::string query;
//     std::optional<int64_t> limit;
//     static json::Value Schema();                 // {"type":"object", ...}
//     static FindArgs Read(llm::ArgReader& r) {
//       return {r.Text("query"), r.OptionalInt("limit")};
//     }
//   };
//   llm::Tool<FindArgs> find{"find", "Finds ...", [](const Context& ctx, const FindArgs& a) -> Result<json::Value> {...}};
//   opts.Tools.push_back(find.Def());
//
// The reader remembers every key it was asked for and whether it was
// required, so a test can hold decoder and schema against each other
// (CheckSchema).

class ArgReader {
 public:
  struct Use {
    std::string Key;
    bool Required = false;
    friend bool operator==(const Use&, const Use&) = default;
  };

  explicit ArgReader(const json::Value& args) : args_(args) {}

  std::string Text(std::string_view key);
  std::optional<std::string> OptionalText(std::string_view key);
  int64_t Int(std::string_view key);
  std::optional<int64_t> OptionalInt(std::string_view key);
  double Number(std::string_view key);
  bool Bool(std::string_view key);
  std::optional<bool> OptionalBool(std::string_view key);
  std::vector<std::string> Texts(std::string_view key);
  // Any value (null when absent and optional).
  json::Value Any(std::string_view key, bool required);

  // The first problem met: "missing argument \"x\"", "argument \"x\" must be
  // a string", ...; nil when every read fitted.
  const Error& err() const { return err_; }
  const std::vector<Use>& uses() const { return uses_; }

 private:
  const json::Value* Take(std::string_view key, bool required);
  // The value converted, or nullopt (and the first error noted) when it is
  // missing though required or of another kind.
  template <class T, class Convert>
  std::optional<T> Read(std::string_view key, bool required, std::string_view want, Convert convert);

  const json::Value& args_;
  std::vector<Use> uses_;
  Error err_;
};

// Compares the keys a decoder read (and which of them it required) with the
// schema's "properties" and "required": nil when they agree, else the first
// difference.
Error CheckSchema(const json::Value& schema, const std::vector<ArgReader::Use>& uses);

// The arguments' text as an object ("" and "null" are the empty one).
Result<json::Value> DecodeToolArguments(std::string_view raw);

template <class Args>
struct Tool {
  std::string Name;
  std::string Description;
  std::function<Result<json::Value>(const Context&, const Args&)> Fn;

  ToolDef Def() const {
    auto fn = Fn;
    return ToolDef{
        .Name = Name,
        .Description = Description,
        .Schema = Args::Schema(),
        .Run = [fn](const Context& ctx, std::string_view raw) -> Result<json::Value> {
          auto v = DecodeToolArguments(raw);
          if (!v) return v.error();
          ArgReader r(*v);
          Args args = Args::Read(r);
          if (r.err()) return r.err();
          return fn(ctx, args);
        },
    };
  }

};

}  // namespace daze::llm
