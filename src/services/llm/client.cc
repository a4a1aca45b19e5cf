// The client: configuration, one model call with retries and its time
// limit, and the tool-calling loop over the wire formats.
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <thread>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/logsafe/logsafe.h"
#include "net/http/http.h"
#include "net/httpclient/httpclient.h"
#include "services/llm/llm.h"
#include "services/llm/wire.h"

namespace daze::llm {

const Error ErrNotConfigured = Error::New("no model is configured");
const Error ErrRateLimited = Error::New("the model provider rate-limited the request");
const Error ErrMaxTurns = Error::New("max turns exceeded");
const Error ErrInterrupted = Error::New("the tool ended the generation");

namespace {

struct InterruptPayload {
  json::Value metadata;
};

// Statuses worth another attempt: rate limits, server faults, overload.
bool Retriable(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504 || status == 529;
}

// The wait a Retry-After header asks for: delay seconds or an HTTP date;
// nullopt when absent or unreadable.
std::optional<Clock::duration> RetryAfter(std::string_view header) {
  header = TrimSpace(header);
  if (header.empty()) return std::nullopt;
  int64_t secs = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), secs);
  if (ec == std::errc() && end == header.data() + header.size()) {
    return std::chrono::seconds(std::clamp<int64_t>(secs, 0, kMaxRetryAfter.count()));
  }
  struct tm tm {};
  std::string text(header);
  const char* rest = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!rest || *rest) return std::nullopt;
  auto at = std::chrono::system_clock::from_time_t(timegm(&tm));
  auto wait = at - std::chrono::system_clock::now();
  if (wait < Clock::duration::zero()) return Clock::duration::zero();
  return std::min<Clock::duration>(wait, kMaxRetryAfter);
}

// The provider's own message in an error answer ({"error": {"message"}} in
// all three formats), cut for logs; never the rest of the body.
std::string ProviderMessage(std::string_view body) {
  auto v = json::Parse(body);
  if (!v) return "";
  const json::Value& e = v->Get("error");
  if (const std::string* s = e.as_string()) return logsafe::Cut(*s);
  if (const std::string* s = e.Get("message").as_string()) return logsafe::Cut(*s);
  return "";
}

Error StatusError(int status, std::string_view body) {
  std::string msg = ProviderMessage(body);
  if (msg.empty()) msg = std::string(http::StatusText(status));
  return Errorf("model provider returned {}: {}", status, msg);
}

std::string EncodeValue(const json::Value& v) {
  auto s = json::Encode(v);
  return s ? *s : std::string("null");
}

std::string ErrorContent(const Error& err) { return EncodeValue(json::Object{{"error", err.message()}}); }

}  // namespace

// ---------------------------------------------------------------------------
// Configuration

bool Config::Configured() const { return !TrimSpace(APIKey).empty() && !TrimSpace(Model).empty(); }

bool IsClaude(std::string_view model) { return TrimSpace(model).starts_with("claude-"); }

struct Client::Impl {
  Config cfg;
  std::unique_ptr<detail::Wire> wire;
  httpclient::Client http;

  Result<Response> Once(const Context& ctx, const detail::CallRequest& req) const;
};

Result<Client> New(const Context& ctx, Config cfg) {
  if (Error e = ctx.Err()) return e;
  if (!cfg.Configured()) return ErrNotConfigured;
  if (cfg.Timeout <= std::chrono::milliseconds::zero()) cfg.Timeout = kDefaultCallLimit;
  auto impl = std::make_shared<Client::Impl>();
  if (cfg.Provider == "anthropic") {
    impl->wire = detail::NewAnthropic();
  } else if (cfg.Provider == "responses") {
    impl->wire = detail::NewResponses();
  } else {
    impl->wire = detail::NewChat();
  }
  // The attempt's context bounds the exchange; the client's own limit is
  // only a backstop a little later.
  impl->http = httpclient::Client({.timeout = cfg.Timeout + std::chrono::seconds(5), .max_body = kMaxAnswerBytes});
  impl->cfg = std::move(cfg);
  return Client(std::move(impl));
}

const Config& Client::config() const {
  static const Config none;
  return impl_ ? impl_->cfg : none;
}

// ---------------------------------------------------------------------------
// One model call

Result<Response> Client::Impl::Once(const Context& ctx, const detail::CallRequest& req) const {
  const httpclient::Request hreq{
      .method = "POST", .url = wire->URL(cfg), .headers = wire->Headers(cfg), .body = wire->Encode(cfg, req)};
  // One budget for the whole call: every attempt and every wait between
  // attempts come out of it.
  // Model calls made while a request waits hold a handler thread each: a
  // cap across the process keeps them to a small share of the pool.
  static httpclient::Gate gate("model calls", kCallsAtOnce);
  auto pass = gate.Enter();
  if (!pass.ok()) return Wrap(pass.error(), "llm");
  auto [call, cancel_call] = WithTimeout(ctx, cfg.Timeout);
  struct Cancel {
    CancelFunc& f;
    ~Cancel() { f(); }
  } cancel_at_end{cancel_call};
  const Clock::time_point budget_end = Clock::now() + cfg.Timeout;
  const auto out_of_time = [&] {
    return Error::Wrapping(
        fmt::format("llm: the model did not answer within the time limit of {}", FormatDuration(cfg.Timeout)),
        {ErrDeadlineExceeded});
  };
  Error last;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (Error e = ctx.Err()) return Wrap(e, "llm: model call");
    if (call.Err()) return last ? last : out_of_time();
    auto res = http.Do(call, hreq);
    const bool timed_out = call.Err() && !ctx.Err();
    std::optional<Clock::duration> wait;
    if (!res) {
      if (Error e = ctx.Err()) return Wrap(e, "llm: model call");
      const NetError* net = As<NetError>(res.error());
      if (timed_out || (net && net->timeout)) return out_of_time();
      last = Wrap(res.error(), "llm");
    } else if (res->status >= 200 && res->status < 300) {
      if (res->truncated) return Errorf("llm: the model's answer exceeds {} bytes", kMaxAnswerBytes);
      auto v = json::Parse(res->body);
      if (!v) return Wrap(v.error(), "llm: the model's answer is not JSON");
      auto out = wire->Decode(*v, req);
      if (!out) return Wrap(out.error(), "llm: the model's answer cannot be read");
      out->Message.Origin = std::string(wire->Name());
      // An answer with calls asks for tools whatever its stop reason says;
      // one without (a structured answer through a forced tool) does not.
      if (!out->Message.ToolCalls().empty()) {
        out->Finish = Finish::kToolCalls;
      } else if (out->Finish == Finish::kToolCalls) {
        out->Finish = Finish::kComplete;
      }
      return out;
    } else if (Retriable(res->status)) {
      last = res->status == 429 ? ErrRateLimited : StatusError(res->status, res->body);
      wait = RetryAfter(res->Header("Retry-After"));
    } else {
      return StatusError(res->status, res->body);
    }
    if (attempt == kMaxAttempts) break;
    if (!wait) wait = std::chrono::seconds(attempt);  // 1 s, then 2 s
    // A wait that would use up the budget leaves no time for another
    // attempt: the provider's answer is the outcome.
    if (Clock::now() + *wait >= budget_end) break;
    if (Error e = SleepFor(call, *wait)) {
      if (Error c = ctx.Err()) return Wrap(c, "llm: model call");
      break;
    }
  }
  return last;
}

Result<Response> Client::Call(const Context& ctx, const GenerateOptions& opts) const {
  if (!impl_) return ErrNotConfigured;
  return impl_->Once(ctx, {opts.System, opts.Messages, opts.Tools, opts.Output});
}

// ---------------------------------------------------------------------------
// The tool-calling loop

namespace {

struct ToolOutcome {
  std::string content;
  Error err;  // an error that ends the generation
};

// A tool's function; a thrown exception is the tool's error.
Result<json::Value> Invoke(const ToolDef& tool, const Context& ctx, const ToolCall& call) {
  try {
    return tool.Run(ctx, call.Arguments);
  } catch (const std::exception& e) {
    return Errorf("tool {} failed: {}", call.Name, e.what());
  } catch (...) {
    return Errorf("tool {} failed", call.Name);
  }
}

ToolOutcome RunTool(const Context& ctx, const std::vector<ToolDef>& tools, const ToolCall& call) {
  auto it = std::find_if(tools.begin(), tools.end(), [&](const ToolDef& t) { return t.Name == call.Name; });
  if (it == tools.end() || !it->Run) return {ErrorContent(Errorf("unknown tool {}", Quote(call.Name))), {}};
  Result<json::Value> res = Invoke(*it, ctx, call);
  if (res) return {EncodeValue(*res), {}};
  if (Error e = ctx.Err()) return {"", Wrapf(e, "llm: tool {}", call.Name)};
  if (Is(res.error(), ErrInterrupted)) return {"", res.error()};
  return {ErrorContent(res.error()), {}};
}

// Runs every call, at most kMaxParallelTools at once; outcomes in call order.
std::vector<ToolOutcome> RunTools(const Context& ctx, const std::vector<ToolDef>& tools,
                                  const std::vector<ToolCall>& calls) {
  std::vector<ToolOutcome> out(calls.size());
  if (calls.size() == 1) {
    out[0] = RunTool(ctx, tools, calls[0]);
    return out;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < calls.size(); i = next++) out[i] = RunTool(ctx, tools, calls[i]);
  };
  std::vector<std::thread> threads;
  size_t n = std::min<size_t>(calls.size(), kMaxParallelTools);
  for (size_t i = 0; i < n; ++i) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return out;
}

}  // namespace

Result<Response> Client::Generate(const Context& ctx, const GenerateOptions& opts) const {
  if (!impl_) return ErrNotConfigured;
  const int max_turns = opts.MaxTurns > 0 ? opts.MaxTurns : kDefaultMaxTurns;
  std::vector<Message> messages = opts.Messages;
  for (int turns = 0;; ++turns) {
    auto res = impl_->Once(ctx, {opts.System, messages, opts.Tools, opts.Output});
    if (!res) return res.error();
    std::vector<ToolCall> calls = res->Message.ToolCalls();
    if (calls.empty()) return res;
    if (turns >= max_turns) {
      return Error::Wrapping(fmt::format("exceeded maximum tool call iterations ({})", max_turns), {ErrMaxTurns});
    }
    std::vector<ToolOutcome> outcomes = RunTools(ctx, opts.Tools, calls);
    std::vector<ToolResult> results;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (Error e = outcomes[i].err) {
        const json::Value* meta = InterruptMetadata(e);
        if (!meta) return e;
        return Response{.Message = std::move(res->Message), .Finish = Finish::kInterrupted, .Metadata = *meta};
      }
      results.push_back({.CallID = calls[i].ID, .Name = calls[i].Name, .Content = std::move(outcomes[i].content)});
    }
    messages.push_back(std::move(res->Message));
    messages.push_back(Message::ToolResults(std::move(results)));
  }
}

// ---------------------------------------------------------------------------
// Messages, responses, interrupts

Message Message::User(std::string text) {
  return Message{.Role = Role::kUser, .Parts = {Part{.Kind = Part::Kind::kText, .Text = std::move(text)}}};
}

Message Message::Assistant(std::string text) {
  return Message{.Role = Role::kAssistant, .Parts = {Part{.Kind = Part::Kind::kText, .Text = std::move(text)}}};
}

Message Message::ToolResults(std::vector<ToolResult> results) {
  Message m{.Role = Role::kTool};
  for (ToolResult& r : results) m.Parts.push_back(Part{.Kind = Part::Kind::kToolResult, .Result = std::move(r)});
  return m;
}

std::string Message::Text() const {
  std::string out;
  for (const Part& p : Parts) {
    if (p.Kind == Part::Kind::kText) out += p.Text;
  }
  return out;
}

std::vector<ToolCall> Message::ToolCalls() const {
  std::vector<ToolCall> out;
  for (const Part& p : Parts) {
    if (p.Kind == Part::Kind::kToolCall) out.push_back(p.Call);
  }
  return out;
}

std::string_view FinishName(Finish f) {
  switch (f) {
    case Finish::kComplete: return "complete";
    case Finish::kLength: return "length";
    case Finish::kRefused: return "refused";
    case Finish::kBlocked: return "blocked";
    case Finish::kToolCalls: return "tool_calls";
    case Finish::kInterrupted: return "interrupted";
  }
  return "complete";
}

Result<json::Value> Response::JSON() const {
  auto v = json::Parse(Message.Text());
  if (!v) return Wrap(v.error(), "llm: the structured answer is not JSON");
  return v;
}

Error Interrupt(json::Value metadata) {
  return Error::WithPayload(ErrInterrupted.message(), InterruptPayload{std::move(metadata)}, {ErrInterrupted});
}

const json::Value* InterruptMetadata(const Error& err) {
  const InterruptPayload* p = As<InterruptPayload>(err);
  return p ? &p->metadata : nullptr;
}

}  // namespace daze::llm
