// The fake model service: requests of the three wire formats read into one form, answers
// written in each format from the script, and the server that records and stalls.
#include "testlib/llmfake/llmfake.h"

#include <fmt/format.h>

#include "base/core/base64.h"
#include "base/json/writer.h"
#include "net/httpserver/server.h"

namespace daze::llmfake {

namespace {

// Ends a stalled request's wait when neither the client nor the destructor does.
constexpr auto kStallCap = std::chrono::seconds(60);

// Lets callers loop over a field that may be missing or of another type: they get a shared empty
// array instead. Otherwise the reference points into v, which must outlive it.
const json::Array& ArrayOf(const json::Value& v) {
  static const json::Array none;
  const json::Array* a = v.as_array();
  return a ? *a : none;
}

std::string Str(const json::Value& v) { return std::string(v.string_or("")); }

// Turns a JSON value into text; the fallback serves both null and a value that cannot be encoded.
std::string EncodeOr(const json::Value& v, std::string fallback) {
  if (v.is_null()) return fallback;
  auto s = json::Encode(v);
  return s ? *s : fallback;
}

// Text that does not parse becomes an empty object, so Write can still put an object where the
// format wants one.
json::Value ParseOr(std::string_view text) {
  auto v = json::Parse(text);
  return v ? *v : json::Value::EmptyObject();
}

// Text of a content that is a string or a list of text blocks.
std::string ContentText(const json::Value& content) {
  if (const std::string* s = content.as_string()) return *s;
  std::string out;
  for (const json::Value& b : ArrayOf(content)) {
    std::string_view t = b.Get("type").string_or("");
    // Messages and chat blocks say "text", Responses items "input_text" or "output_text"; other
    // blocks add nothing.
    if (t == "text" || t == "input_text" || t == "output_text") out += b.Get("text").string_or("");
  }
  return out;
}

// The pictures of a content list: Anthropic image blocks (base64 source),
// Responses input images (data URLs).
void ReadImages(const json::Value& content, std::vector<std::string>* out) {
  for (const json::Value& b : ArrayOf(content)) {
    std::string_view t = b.Get("type").string_or("");
    std::string_view data;
    if (t == "image") data = b.Get("source").Get("data").string_or("");
    if (t == "input_image") {
      data = b.Get("image_url").string_or("");
      const size_t comma = data.find(',');
      // A data URL such as "data:image/png;base64,AAAA" leaves "AAAA". Without a comma, as in a
      // plain web address, nothing is left and the picture is skipped.
      data = comma == std::string_view::npos ? std::string_view() : data.substr(comma + 1);
    }
    if (data.empty()) continue;
    // Data that is not valid base64 is left out without an error, so a test sees fewer Images.
    if (auto bytes = base64::DecodeStd(data)) out->push_back(std::move(*bytes));
  }
}

// Joins neighbouring entries of one role: two function_call items in a row become one assistant
// message with two Calls. The reference holds only until the next message is added.
Seen::Message& Last(Seen& s, std::string_view role) {
  if (s.Messages.empty() || s.Messages.back().Role != role) s.Messages.push_back({.Role = std::string(role)});
  return s.Messages.back();
}

// Needs s.Body in place; b refers to it while the other fields of s are filled.
void ReadAnthropic(Seen& s) {
  const json::Value& b = s.Body;
  s.System = ContentText(b.Get("system"));
  for (const json::Value& m : ArrayOf(b.Get("messages"))) {
    std::string role = Str(m.Get("role"));
    if (m.Get("content").is_string()) {
      s.Messages.push_back({.Role = role, .Text = Str(m.Get("content"))});
      continue;
    }
    // One turn may give two messages: its text and calls under its own role, its tool results
    // under "tool".
    Seen::Message msg{.Role = role}, results{.Role = "tool"};
    for (const json::Value& block : ArrayOf(m.Get("content"))) {
      std::string_view t = block.Get("type").string_or("");
      if (t == "text") {
        msg.Text += block.Get("text").string_or("");
      } else if (t == "tool_use") {
        msg.Calls.push_back({Str(block.Get("id")), Str(block.Get("name")), EncodeOr(block.Get("input"), "{}")});
      } else if (t == "tool_result") {
        results.Results.emplace_back(Str(block.Get("tool_use_id")), ContentText(block.Get("content")));
        ReadImages(block.Get("content"), &results.Images);
      } else if (t == "thinking" || t == "redacted_thinking") {
        ++s.ReasoningItems;
      }
    }
    // A user turn carrying tool results reads as a tool message.
    if (!msg.Text.empty() || !msg.Calls.empty() || results.Results.empty()) s.Messages.push_back(std::move(msg));
    // Text sent beside results thus comes before them. A turn with results alone leaves just the
    // tool message, and one with neither, say only thinking, still leaves an empty message of its
    // role.
    if (!results.Results.empty()) s.Messages.push_back(std::move(results));
  }
  std::string forced;
  if (b.Get("tool_choice").Get("type").string_or("") == "tool") forced = Str(b.Get("tool_choice").Get("name"));
  for (const json::Value& t : ArrayOf(b.Get("tools"))) {
    // A tool the request forces stands for structured output: its schema becomes Output and it is
    // not listed among Tools. Write relies on this to tell that the answer must come as a call of
    // that tool.
    if (!forced.empty() && Str(t.Get("name")) == forced) {
      s.Output = t.Get("input_schema");
      continue;
    }
    s.Tools.push_back({Str(t.Get("name")), Str(t.Get("description")), t.Get("input_schema")});
  }
  // Kept as sent, whatever its shape; Write only asks whether it is null.
  s.Effort = b.Get("thinking");
}

void ReadChat(Seen& s) {
  const json::Value& b = s.Body;
  for (const json::Value& m : ArrayOf(b.Get("messages"))) {
    std::string role = Str(m.Get("role"));
    if (role == "system") {
      // Several system messages are joined in order, with nothing between them.
      s.System += ContentText(m.Get("content"));
    } else if (role == "tool") {
      // This format sends one message a result. Neighbouring ones are gathered into one tool
      // message, so that they read like the results of a single Anthropic turn.
      Last(s, "tool").Results.emplace_back(Str(m.Get("tool_call_id")), ContentText(m.Get("content")));
    } else {
      Seen::Message msg{.Role = role, .Text = ContentText(m.Get("content"))};
      for (const json::Value& c : ArrayOf(m.Get("tool_calls"))) {
        // The arguments are already JSON text in this format, so they are kept as they came, even
        // when they do not parse.
        msg.Calls.push_back({Str(c.Get("id")), Str(c.Get("function").Get("name")), Str(c.Get("function").Get("arguments"))});
      }
      s.Messages.push_back(std::move(msg));
    }
  }
  for (const json::Value& t : ArrayOf(b.Get("tools"))) {
    const json::Value& f = t.Get("function");
    s.Tools.push_back({Str(f.Get("name")), Str(f.Get("description")), f.Get("parameters")});
  }
  if (const json::Value* e = b.Find("reasoning_effort")) s.Effort = *e;
  s.Output = b.Get("response_format").Get("json_schema").Get("schema");
}

void ReadResponses(Seen& s) {
  const json::Value& b = s.Body;
  s.System = Str(b.Get("instructions"));
  // Plain text input is one user message; the loop below then finds no array and does nothing.
  if (b.Get("input").is_string()) s.Messages.push_back({.Role = "user", .Text = Str(b.Get("input"))});
  for (const json::Value& item : ArrayOf(b.Get("input"))) {
    // An item without a type counts as a message.
    std::string_view t = item.Get("type").string_or("message");
    if (t == "message") {
      s.Messages.push_back({.Role = Str(item.Get("role")), .Text = ContentText(item.Get("content"))});
    } else if (t == "function_call") {
      // Calls arrive as separate items. A reasoning item between two of them adds no message, so
      // both still land in the same assistant message.
      Last(s, "assistant").Calls.push_back({Str(item.Get("call_id")), Str(item.Get("name")), Str(item.Get("arguments"))});
    } else if (t == "function_call_output") {
      Seen::Message& tool = Last(s, "tool");
      tool.Results.emplace_back(Str(item.Get("call_id")), ContentText(item.Get("output")));
      ReadImages(item.Get("output"), &tool.Images);
    } else if (t == "reasoning") {
      ++s.ReasoningItems;
    }
  }
  for (const json::Value& t : ArrayOf(b.Get("tools"))) {
    s.Tools.push_back({Str(t.Get("name")), Str(t.Get("description")), t.Get("parameters")});
  }
  s.Effort = b.Get("reasoning");
  s.Output = b.Get("text").Get("format").Get("schema");
}

std::string ErrorBody(std::string_view format, const Answer& a) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  // Only the Anthropic format has a type beside the error object.
  if (format == "anthropic") w.Field("type", "error");
  w.Key("error").BeginObject().Field("type", "fake_error").Field("message", a.ErrorMessage).EndObject();
  w.EndObject();
  return out;
}

void Reply(http::ResponseWriter& w, int status, std::string_view body, std::string_view retry_after) {
  w.header().Set("Content-Type", "application/json");
  if (!retry_after.empty()) w.header().Set("Retry-After", std::string(retry_after));
  w.WriteHeader(status);
  (void)w.Write(body);
}

}  // namespace

Answer Answer::Say(std::string text, std::string reason) {
  return Answer{.Text = std::move(text), .Reason = std::move(reason)};
}
Answer Answer::Tools(std::vector<Call> calls) { return Answer{.Calls = std::move(calls)}; }
// The status should lie outside 200 to 299: Serve takes one inside as success and writes an
// ordinary answer without the message. An empty message becomes "provider trouble".
Answer Answer::Fail(int status, std::string retry_after, std::string message) {
  return Answer{.Status = status, .RetryAfter = std::move(retry_after),
                .ErrorMessage = message.empty() ? "provider trouble" : std::move(message)};
}
Answer Answer::Stalled() { return Answer{.Stall = true}; }
Answer Answer::Dropped() { return Answer{.Drop = true}; }

// Any format other than "anthropic" and "chat" is read as Responses. The only failure is a body
// that is not JSON; missing or odd fields are tolerated.
Result<Seen> Read(std::string_view format, std::string_view body) {
  auto v = json::Parse(body);
  if (!v) return v.error();
  // The body moves in first, since the model and the readers below take everything from s.Body.
  Seen s{.Format = std::string(format), .Body = std::move(*v)};
  s.Model = Str(s.Body.Get("model"));
  if (format == "anthropic") {
    ReadAnthropic(s);
  } else if (format == "chat") {
    ReadChat(s);
  } else {
    ReadResponses(s);
  }
  return s;
}

// Builds the answer to fit the request: req supplies the model name, decides whether a reasoning
// part appears and, for Anthropic, whether a tool is forced. seq goes into the ids, so answers to
// different requests differ.
std::string Write(std::string_view format, const Seen& req, const Answer& a, int seq) {
  std::string out;
  json::Writer w(&out);
  const bool calls = !a.Calls.empty();
  if (format == "anthropic") {
    std::string forced;
    // Output is set only when the forced tool was among the request's tools; otherwise forced
    // stays empty and the text goes out as text.
    if (!req.Output.is_null()) forced = Str(req.Body.Get("tool_choice").Get("name"));
    w.BeginObject().Field("id", fmt::format("msg_{}", seq)).Field("type", "message").Field("role", "assistant");
    w.Field("model", req.Model).Key("content").BeginArray();
    if (!req.Effort.is_null()) {
      w.BeginObject().Field("type", "thinking").Field("thinking", "considering").Field("signature", fmt::format("sig{}", seq));
      w.EndObject();
    }
    // The scripted text becomes the forced tool's input: Say with {"a":1} sends that object, Say
    // with "hello" sends an empty one. Scripted calls take precedence, and the text then goes out
    // as a text block before them.
    if (!forced.empty() && !calls) {
      w.BeginObject().Field("type", "tool_use").Field("id", fmt::format("toolu_out{}", seq)).Field("name", forced);
      w.Field("input", ParseOr(a.Text)).EndObject();
    } else if (!a.Text.empty()) {
      w.BeginObject().Field("type", "text").Field("text", a.Text).EndObject();
    }
    for (const Call& c : a.Calls) {
      w.BeginObject().Field("type", "tool_use").Field("id", c.ID).Field("name", c.Name);
      w.Field("input", ParseOr(c.Arguments)).EndObject();
    }
    w.EndArray();
    // A scripted reason wins as it stands; without one it follows from the content, and a forced
    // tool counts as a call.
    std::string reason = a.Reason.empty() ? (calls || !forced.empty() ? "tool_use" : "end_turn") : a.Reason;
    w.Field("stop_reason", reason).Key("usage").BeginObject().Field("input_tokens", 1).Field("output_tokens", 1);
    w.EndObject().EndObject();
  } else if (format == "chat") {
    w.BeginObject().Field("id", fmt::format("chatcmpl-{}", seq)).Field("object", "chat.completion");
    w.Field("model", req.Model).Key("choices").BeginArray().BeginObject().Field("index", 0);
    w.Key("message").BeginObject().Field("role", "assistant");
    const bool refusal = a.Reason == "refusal";
    // A refusal moves the text from content to its own field; content is null for it and for an
    // answer without text.
    if (a.Text.empty() || refusal) {
      w.Key("content").Null();
    } else {
      w.Field("content", a.Text);
    }
    if (refusal) {
      w.Field("refusal", a.Text);
    } else {
      w.Key("refusal").Null();
    }
    if (calls) {
      w.Key("tool_calls").BeginArray();
      for (const Call& c : a.Calls) {
        w.BeginObject().Field("id", c.ID).Field("type", "function").Key("function").BeginObject();
        // Arguments go out as a string, unparsed, so a test can send a client broken JSON here.
        // The Anthropic branch needs an object and goes through ParseOr.
        w.Field("name", c.Name).Field("arguments", c.Arguments).EndObject().EndObject();
      }
      w.EndArray();
    }
    w.EndObject();
    // Refusal is no finish_reason of its own here: it ends with "stop", and only the refusal field
    // shows it.
    std::string reason = refusal ? "stop" : a.Reason.empty() ? (calls ? "tool_calls" : "stop") : a.Reason;
    w.Field("finish_reason", reason).EndObject().EndArray().EndObject();
  } else {
    std::string status = "completed", incomplete;
    // Translates the scripted reason into this format's status: "max_output_tokens" gives
    // "incomplete" with that detail, "failed" becomes the status itself, and "refusal" stays
    // "completed" because the content shows it.
    if (a.Reason == "incomplete" || a.Reason == "max_output_tokens") {
      status = "incomplete";
      incomplete = "max_output_tokens";
    } else if (a.Reason == "content_filter") {
      status = "incomplete";
      incomplete = "content_filter";
    } else if (!a.Reason.empty() && a.Reason != "refusal") {
      status = a.Reason;
    }
    w.BeginObject().Field("id", fmt::format("resp_{}", seq)).Field("object", "response").Field("status", status);
    w.Field("model", req.Model);
    if (incomplete.empty()) {
      w.Key("incomplete_details").Null();
    } else {
      w.Key("incomplete_details").BeginObject().Field("reason", incomplete).EndObject();
    }
    w.Key("output").BeginArray();
    if (!req.Effort.is_null()) {
      w.BeginObject().Field("type", "reasoning").Field("id", fmt::format("rs_{}", seq)).Key("summary").BeginArray();
      w.EndArray().EndObject();
    }
    if (!a.Text.empty()) {
      w.BeginObject().Field("type", "message").Field("id", fmt::format("msg_{}", seq)).Field("role", "assistant");
      w.Field("status", "completed").Key("content").BeginArray().BeginObject();
      if (a.Reason == "refusal") {
        w.Field("type", "refusal").Field("refusal", a.Text);
      } else {
        w.Field("type", "output_text").Field("text", a.Text).Key("annotations").BeginArray().EndArray();
      }
      w.EndObject().EndArray().EndObject();
    }
    for (size_t i = 0; i < a.Calls.size(); ++i) {
      const Call& c = a.Calls[i];
      // The item's id is made from request number and position, fc_3_1 for the second call of the
      // third answer. A tool result refers to call_id, which is the script's own ID.
      w.BeginObject().Field("type", "function_call").Field("id", fmt::format("fc_{}_{}", seq, i));
      w.Field("call_id", c.ID).Field("name", c.Name).Field("arguments", c.Arguments).Field("status", "completed");
      w.EndObject();
    }
    w.EndArray().EndObject();
  }
  return out;
}

Result<std::unique_ptr<Service>> Service::Start() {
  std::unique_ptr<Service> s(new Service());
  Service* self = s.get();
  // The server's body limit matches the one Serve hands to ReadAll; raise both together.
  auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}, .max_body_bytes = 16 << 20},
                                        [self](http::ResponseWriter& w, http::Request& req) { self->Serve(w, req); });
  if (!srv) return srv.error();
  s->server_ = std::move(*srv);
  s->url_ = "http://" + s->server_->Addresses().at(0);
  s->server_->Start();
  return s;
}

Service::~Service() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Set under the lock and announced before Shutdown, which would otherwise wait for stalled
    // handlers until its 10 seconds are over.
    stopping_ = true;
    cv_.notify_all();
  }
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  (void)server_->Shutdown(ctx);
  cancel();
}

void Service::Script(Answer a) {
  std::lock_guard<std::mutex> l(mu_);
  script_.push_back(std::move(a));
}

// Returns a copy, so the caller can go through it while further requests arrive.
std::vector<Seen> Service::Requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_;
}

// n counts all requests recorded since the start, not new ones: after two earlier requests,
// waiting for the next means n = 3.
bool Service::WaitRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, limit, [&] { return seen_.size() >= n; });
}

// Chooses the wire format by path, records the request and takes the next scripted answer.
void Service::Serve(http::ResponseWriter& w, http::Request& req) {
  std::string format;
  if (req.method == "POST" && req.raw_path == "/v1/messages") format = "anthropic";
  if (req.method == "POST" && req.raw_path == "/v1/chat/completions") format = "chat";
  if (req.method == "POST" && req.raw_path == "/v1/responses") format = "responses";
  // This and the two refusals below come before the recording, so such requests neither appear in
  // Requests nor use up a scripted answer.
  if (format.empty()) return Reply(w, 404, R"({"error":{"message":"not found"}})", "");
  auto body = req.body.ReadAll(16 << 20);
  if (!body) return Reply(w, 400, R"({"error":{"message":"unreadable body"}})", "");
  auto seen = Read(format, *body);
  if (!seen) return Reply(w, 400, R"({"error":{"message":"the body is not JSON"}})", "");
  seen->Path = req.raw_path;
  seen->Headers = req.headers;
  seen->At = std::chrono::steady_clock::now();

  // Registered before the lock: it runs at once when the request has ended.
  CancelRegistration reg = req.ctx.OnCancel([this](const Error&) {
    // The lock keeps the notification from slipping between a stalled handler's check of its
    // condition and its sleep.
    std::lock_guard<std::mutex> l(mu_);
    cv_.notify_all();
  });
  Answer a;
  int seq = 0;
  {
    std::unique_lock<std::mutex> l(mu_);
    // A copy, because Write still needs the request after the lock is gone. It is recorded before
    // any stall, so WaitRequests can see a request that will get no answer.
    seen_.push_back(*seen);
    // Counts from 1 and equals the request's place in Requests, which ties an id in an answer to
    // its request.
    seq = static_cast<int>(seen_.size());
    cv_.notify_all();
    if (script_.empty()) {
      // Unlocks before writing, so that a slow client does not keep the mutex.
      l.unlock();
      return Reply(w, 400, ErrorBody(format, {.ErrorMessage = "no answer scripted"}), "");
    }
    a = std::move(script_.front());
    script_.pop_front();
    if (a.Stall) {
      // The scripted entry is already taken off the queue, so other requests get the following
      // ones meanwhile. Once the wait ends, the handler returns without writing anything.
      cv_.wait_for(l, kStallCap, [&] { return stopping_ || req.ctx.Done(); });
      return;
    }
  }
  if (a.Drop) {
    // Takes the connection over from the server and closes it, so the client meets a broken
    // connection instead of an HTTP status.
    if (auto conn = w.Hijack()) (*conn)->Close();
    return;
  }
  // Retry-After goes out with an error only; a successful answer passes an empty one.
  if (a.Status < 200 || a.Status > 299) return Reply(w, a.Status, ErrorBody(format, a), a.RetryAfter);
  Reply(w, a.Status, Write(format, *seen, a, seq), "");
}

}  // namespace daze::llmfake
