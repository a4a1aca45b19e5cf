// The control plane's calls with token and actor headers, its answers decoded
// field by field into backups and instances, and the archive download stream.
#include <time.h>

#include <charconv>
#include <utility>

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/logsafe/logsafe.h"
#include "services/controlplane/controlplane.h"

namespace daze::controlplane {

// Shared by every guard below; callers can tell a disabled client from a failed call by comparing
// with this one value.
const Error ErrNoControlPlane = Error::New("this deployment has no control plane");

namespace {

constexpr std::string_view kTokenHeader = "X-Nuv-Control-Token";
constexpr std::string_view kActorHeader = "X-Nuv-Actor";
constexpr size_t kMaxActor = 200;

// The message is formatted before `detail` is moved into the payload, so the two steps must keep
// this order. The StatusError payload is what StatusOf later finds: status 404 with detail "no
// such backup" reads "control plane returned 404: no such backup", and StatusOf gives 404.
Error NewStatusError(int status, std::string detail) {
  std::string text = detail.empty() ? fmt::format("control plane returned {}", status)
                                    : fmt::format("control plane returned {}: {}", status, detail);
  return Error::WithPayload(std::move(text), StatusError{status, std::move(detail)});
}

// The problem detail of an answer body: `detail`, else `title`, else empty.
std::string ProblemDetail(std::string_view body) {
  // A body that is not a JSON object, such as a proxy's HTML page, yields no detail, and the error
  // then names the status alone. The views taken below point into `v`, so the text has to be cut
  // and returned while `v` is alive.
  auto v = json::Parse(body);
  if (!v || !v->is_object()) return "";
  std::string_view detail = v->Get("detail").string_or("");
  if (detail.empty()) detail = v->Get("title").string_or("");
  return logsafe::Cut(detail);
}

// Joins the configured base and a call's path. The path must start with a slash and be escaped
// already, because it is appended as it stands after the base has been checked. Trailing slashes
// are dropped from the base first: "/cp//" plus "/v1/self/version" ends as "/cp/v1/self/version".
Result<std::string> Endpoint(std::string_view base, std::string_view path) {
  std::string_view u = TrimSpace(base);
  while (!u.empty() && u.back() == '/') u.remove_suffix(1);
  auto parsed = httpclient::ParseURL(u);
  if (!parsed) return Wrap(parsed.error(), "control plane URL");
  std::string scheme = ToLowerASCII(parsed->scheme);
  if (parsed->host.empty() || (scheme != "http" && scheme != "https")) {
    return Error::New("control plane URL must be absolute http or https");
  }
  return parsed->String() + std::string(path);
}

// Keeps the first kMaxAnswer bytes of an answer and stops reading there.
struct Collector {
  std::string body;
  bool cut = false;
  // The returned function holds a pointer to this Collector, so the Collector must stay in place,
  // neither moved nor destroyed, until the exchange using it has ended.
  std::function<bool(int, std::string_view)> Fn() {
    return [this](int, std::string_view piece) {
      // `body` never grows past kMaxAnswer, so this subtraction cannot wrap. With 1,048,570 bytes
      // held and a piece of 10, `room` is 6: six bytes are kept and false stops the reading. A
      // piece that fits exactly still returns true.
      size_t room = kMaxAnswer - body.size();
      if (piece.size() > room) {
        body.append(piece.substr(0, room));
        cut = true;
        return false;
      }
      body.append(piece);
      return true;
    };
  }
};

// A transport set on the client wins and brings its own limits. The fallback is built once, on
// first use, and then shared by all clients without one; C++ makes that first construction
// thread-safe.
const httpclient::Client& CallClient(const Client& c) {
  static const httpclient::Client fallback({.timeout = kCallLimit, .max_body = kMaxAnswer});
  return c.HTTP ? *c.HTTP : fallback;
}

// Kept apart from CallClient because an archive may take far longer than kCallLimit and be larger
// than kMaxAnswer. The methods using it bound the answers they hold in memory themselves.
const httpclient::Client& TransferClient(const Client& c) {
  static const httpclient::Client fallback({.timeout = kTransferLimit});
  return c.Stream ? *c.Stream : fallback;
}

// --- decoding ---------------------------------------------------------------

Error FieldError(std::string_view key, std::string_view want, const json::Value& v) {
  return Errorf("{}: cannot read {} as {}", key, v.kind_name(), want);
}

// The readers below share one contract: a null member leaves `out` at the default its struct gave
// it, a member of the wrong kind is an error naming the key, and `out` is written only on success.
Error ReadString(const json::Value& obj, std::string_view key, std::string& out) {
  const json::Value& v = obj.Get(key);
  if (v.is_null()) return {};
  if (!v.is_string()) return FieldError(key, "text", v);
  out = *v.as_string();
  return {};
}

Error ReadInt(const json::Value& obj, std::string_view key, int64_t& out) {
  const json::Value& v = obj.Get(key);
  if (v.is_null()) return {};
  auto n = v.as_int64();
  if (!n) return FieldError(key, "integer", v);
  out = *n;
  return {};
}

Error ReadBool(const json::Value& obj, std::string_view key, bool& out) {
  const json::Value& v = obj.Get(key);
  if (v.is_null()) return {};
  auto b = v.as_bool();
  if (!b) return FieldError(key, "boolean", v);
  out = *b;
  return {};
}

// ReadInstant works on JSON text, so the parsed value is encoded again before it is handed over.
// That keeps the rules for strings, null and milliseconds in one place; an absent member returns
// before any of this.
Error ReadInstantField(const json::Value& obj, std::string_view key, Instant& out) {
  const json::Value* v = obj.Find(key);
  if (!v) return {};
  auto raw = json::Encode(*v);
  if (!raw) return raw.error();
  auto in = ReadInstant(*raw);
  if (!in) return in.error();
  out = std::move(*in);
  return {};
}

Result<Backup> DecodeBackup(const json::Value& v) {
  if (!v.is_object()) return Errorf("backup: cannot read {} as object", v.kind_name());
  Backup b;
  // The braced list runs its readers from left to right, all of them before the loop looks at the
  // first result. With several bad members, the one listed first is reported and the partly filled
  // record is dropped.
  for (Error e : {ReadString(v, "id", b.id), ReadInstantField(v, "takenAt", b.takenAt),
                  ReadInt(v, "sizeBytes", b.sizeBytes), ReadString(v, "kind", b.kind),
                  ReadString(v, "status", b.status), ReadBool(v, "bootable", b.bootable),
                  ReadBool(v, "restoreTested", b.restoreTested), ReadString(v, "error", b.error)}) {
    if (e) return e;
  }
  return b;
}

Result<Instance> DecodeInstance(const json::Value& v) {
  if (!v.is_object()) return Errorf("instance: cannot read {} as object", v.kind_name());
  Instance in;
  // Works as in DecodeBackup: each member is read first, then the first error in list order
  // decides. A new member needs a reader in this list, or it silently keeps its default.
  for (Error e : {ReadString(v, "id", in.id), ReadString(v, "backupId", in.backupId),
                  ReadString(v, "purpose", in.purpose), ReadString(v, "host", in.host), ReadString(v, "url", in.url),
                  ReadString(v, "state", in.state), ReadInstantField(v, "expiresAt", in.expiresAt),
                  ReadString(v, "error", in.error), ReadString(v, "token", in.token),
                  ReadInstantField(v, "tokenExpiresAt", in.tokenExpiresAt)}) {
    if (e) return e;
  }
  return in;
}

template <class T, class F>
Result<std::vector<T>> DecodeItems(const json::Value& v, F decode) {
  // The list is all or nothing: one record that fails to decode fails the whole answer. A null
  // `items` counts as an empty list, while any other kind that is not an array is an error.
  if (!v.is_object()) return Errorf("cannot read {} as object", v.kind_name());
  std::vector<T> out;
  const json::Value& items = v.Get("items");
  if (items.is_null()) return out;
  const json::Array* arr = items.as_array();
  if (!arr) return Errorf("items: cannot read {} as array", items.kind_name());
  out.reserve(arr->size());
  for (const json::Value& item : *arr) {
    auto rec = decode(item);
    if (!rec) return rec.error();
    out.push_back(std::move(*rec));
  }
  return out;
}

// Decodes a 2xx answer body; failures wrapped as the callers want them.
template <class T, class F>
Result<T> DecodeAnswer(const std::string& body, F decode) {
  // Parse errors and wrong members get the same prefix, so a caller sees one kind of failure for
  // an unusable 2xx body. Neither carries a StatusError.
  auto v = json::Parse(body);
  if (!v) return Wrap(v.error(), "decode control plane response");
  Result<T> out = decode(*v);
  if (!out) return Wrap(out.error(), "decode control plane response");
  return out;
}

// --- the JSON call ------------------------------------------------------------

struct Call {
  std::string method;
  std::string path;
  std::string actor;
  // Separates calls made on someone's behalf from plain reads. It can be true while `actor` is
  // blank, in which case Do sends no actor header.
  bool has_actor = false;
};

// One JSON exchange; the 2xx body (at most kMaxAnswer bytes) or the error.
Result<std::string> Do(const Client& c, const Context& ctx, const Call& call) {
  // Checked before the URL is built, so a blank URL is reported as a missing control plane and not
  // as a malformed address.
  if (!c.Enabled()) return ErrNoControlPlane;
  auto url = Endpoint(c.URL, call.path);
  if (!url) return url.error();
  httpclient::Request req{.method = call.method, .url = std::move(*url)};
  // The token is trimmed here as well as in New, because the fields of Client are public and may
  // have been filled directly.
  req.headers = {{"Accept", "application/json"}, {std::string(kTokenHeader), std::string(TrimSpace(c.Token))}};
  // No body, so no type either (an empty value keeps the transport from
  // adding its form type to a POST).
  req.headers.emplace_back("Content-Type", "");
  if (call.has_actor) {
    std::string actor = HeaderSafeActor(call.actor);
    if (!actor.empty()) req.headers.emplace_back(kActorHeader, std::move(actor));
  }
  Collector col;
  req.on_body = col.Fn();
  auto res = CallClient(c).Do(ctx, req);
  if (!res) return Wrap(res.error(), "call control plane");
  // The status is judged only after the exchange, when the collector already holds the body that
  // may explain the failure. Redirect statuses that reach this point count as errors too.
  if (res->status < 200 || res->status > 299) return NewStatusError(res->status, ProblemDetail(col.body));
  return std::move(col.body);
}

// Ids enter a path only through here, so that a slash or question mark inside one cannot change
// which endpoint is called.
std::string Segment(std::string_view id) { return http::PathEscape(id); }

}  // namespace

int StatusOf(const Error& err) {
  // As searches the chain, so a StatusError is found even after a caller has wrapped it. A
  // disabled client, a failed connection and an undecodable 2xx answer all give 0.
  const StatusError* s = As<StatusError>(err);
  return s ? s->StatusCode : 0;
}

Result<Instant> ReadInstant(std::string_view raw_json) {
  std::string_view raw = TrimSpace(raw_json);
  if (raw.empty() || raw == "null") return Instant{};
  if (raw.front() == '"') {
    // Parsing serves to remove the quotes and JSON escapes; whether the text is a date is not
    // checked.
    auto v = json::Parse(raw);
    if (!v || !v->is_string()) return Errorf("instant {}: invalid string", raw);
    return Instant(*v->as_string());
  }
  int64_t ms = 0;
  // The whole text has to be consumed: for "1.5" from_chars stops at the point, `end` falls short,
  // and the value is refused instead of being read as 1.
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), ms, 10);
  if (ec == std::errc::result_out_of_range) return Errorf("instant {}: value out of range", raw);
  if (ec != std::errc() || end != raw.data() + raw.size()) return Errorf("instant {}: invalid syntax", raw);
  // Division truncates towards zero, so instants before 1970 with a fraction need one second less:
  // -1 ms gives 0 with remainder -1 and becomes second -1, 1969-12-31T23:59:59Z. For 1709280005999
  // the remainder is positive and the result stays 2024-03-01T08:00:05Z.
  int64_t secs = ms / 1000;
  if (ms % 1000 < 0) secs -= 1;
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  // gmtime_r fills the caller's own struct, so concurrent calls share no buffer. It returns null
  // when the year does not fit into `tm`.
  if (!gmtime_r(&t, &tm)) return Errorf("instant {}: value out of range", raw);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string HeaderSafeActor(std::string_view actor) {
  std::string_view a = TrimSpace(actor);
  // The cut comes before the filter, so the result can be shorter than the limit. A multi-byte
  // character split here leaves no debris, since bytes outside 0x20 to 0x7e are dropped below; so
  // are line breaks, which would otherwise end the header. "Zoë" is sent as "Zo".
  if (a.size() > kMaxActor) a = a.substr(0, kMaxActor);
  std::string out;
  for (char ch : a) {
    if (ch >= 0x20 && ch <= 0x7e) out += ch;
  }
  return out;
}

Client New(std::string_view url, std::string_view token) {
  Client c;
  c.URL = std::string(TrimSpace(url));
  c.Token = std::string(TrimSpace(token));
  // Copies of the client share these two transports through the pointers, and with both set the
  // static fallbacks are not used.
  c.HTTP = std::make_shared<const httpclient::Client>(
      httpclient::Options{.timeout = kCallLimit, .max_body = kMaxAnswer});
  c.Stream = std::make_shared<const httpclient::Client>(httpclient::Options{.timeout = kTransferLimit});
  return c;
}

bool Client::Enabled() const { return !TrimSpace(URL).empty() && !TrimSpace(Token).empty(); }

Result<std::vector<Backup>> Client::Backups(const Context& ctx) const {
  auto body = Do(*this, ctx, {.method = "GET", .path = "/v1/self/backups"});
  if (!body) return body.error();
  return DecodeAnswer<std::vector<Backup>>(*body, [](const json::Value& v) { return DecodeItems<Backup>(v, DecodeBackup); });
}

Result<Backup> Client::TakeBackup(const Context& ctx, std::string_view actor) const {
  auto body = Do(*this, ctx, {.method = "POST", .path = "/v1/self/backups", .actor = std::string(actor), .has_actor = true});
  if (!body) return body.error();
  return DecodeAnswer<Backup>(*body, DecodeBackup);
}

Result<std::vector<Instance>> Client::Instances(const Context& ctx) const {
  auto body = Do(*this, ctx, {.method = "GET", .path = "/v1/self/snapshot-instances"});
  if (!body) return body.error();
  return DecodeAnswer<std::vector<Instance>>(*body,
                                             [](const json::Value& v) { return DecodeItems<Instance>(v, DecodeInstance); });
}

Result<Instance> Client::CreateInstance(const Context& ctx, std::string_view backup_id, std::string_view actor) const {
  return CreateInstanceFor(ctx, backup_id, "", actor);
}

Result<Instance> Client::CreateInstanceFor(const Context& ctx, std::string_view backup_id, std::string_view purpose,
                                           std::string_view actor) const {
  std::string path = "/v1/self/backups/" + Segment(backup_id) + "/snapshot-instance";
  // Endpoint appends the path unparsed, so the query can travel as part of it: "import" adds
  // "?purpose=import". An empty purpose leaves the query off, which is how CreateInstance calls
  // this.
  if (!purpose.empty()) path += "?purpose=" + http::QueryEscape(purpose);
  auto body = Do(*this, ctx, {.method = "POST", .path = std::move(path), .actor = std::string(actor), .has_actor = true});
  if (!body) return body.error();
  return DecodeAnswer<Instance>(*body, DecodeInstance);
}

Result<Instance> Client::ResetInstance(const Context& ctx, std::string_view instance_id, std::string_view actor) const {
  auto body = Do(*this, ctx,
                 {.method = "POST", .path = "/v1/self/snapshot-instances/" + Segment(instance_id) + "/reset",
                  .actor = std::string(actor), .has_actor = true});
  if (!body) return body.error();
  return DecodeAnswer<Instance>(*body, DecodeInstance);
}

Error Client::PromoteInstance(const Context& ctx, std::string_view instance_id, std::string_view actor) const {
  auto body = Do(*this, ctx,
                 {.method = "POST", .path = "/v1/self/snapshot-instances/" + Segment(instance_id) + "/promote",
                  .actor = std::string(actor), .has_actor = true});
  // The answer body is not decoded, so any 2xx counts as success, even with an empty body.
  return body ? Error{} : body.error();
}

Error Client::DeleteInstance(const Context& ctx, std::string_view instance_id, std::string_view actor) const {
  auto body = Do(*this, ctx,
                 {.method = "DELETE", .path = "/v1/self/snapshot-instances/" + Segment(instance_id),
                  .actor = std::string(actor), .has_actor = true});
  return body ? Error{} : body.error();
}

Result<std::unique_ptr<http::ByteStream>> Client::OpenArchive(const Context& ctx, std::string_view backup_id) const {
  // Does not go through Do, which collects the body in memory; here the archive has to remain a
  // stream.
  if (!Enabled()) return ErrNoControlPlane;
  auto url = Endpoint(URL, "/v1/self/backups/" + Segment(backup_id) + "/archive");
  if (!url) return url.error();
  httpclient::Request req{.method = "GET", .url = std::move(*url)};
  req.headers = {{"Accept", "application/zip"}, {std::string(kTokenHeader), std::string(TrimSpace(Token))}};
  auto res = TransferClient(*this).Open(ctx, std::move(req));
  if (!res) return Wrap(res.error(), "call control plane");
  // From here the caller owns the open stream and has to close it. On the error path below, the
  // stream stays here and is closed before returning.
  if (res->status >= 200 && res->status <= 299) return std::move(res->body);
  std::string body;
  char buf[16 << 10];
  // Each read is limited to the space left, so the error text never exceeds kMaxAnswer however
  // much the server sends.
  while (body.size() < kMaxAnswer) {
    auto n = res->body->Read(buf, std::min(sizeof buf, kMaxAnswer - body.size()));
    if (!n || *n == 0) break;  // a read failure only loses the detail
    body.append(buf, *n);
  }
  res->body->Close();
  return NewStatusError(res->status, ProblemDetail(body));
}

Result<Backup> Client::UploadBackup(const Context& ctx, http::ByteStream& body) const {
  if (!Enabled()) return ErrNoControlPlane;
  auto url = Endpoint(URL, "/v1/self/backups/archive");
  if (!url) return url.error();
  httpclient::Request req{.method = "POST", .url = std::move(*url)};
  req.headers = {{"Content-Type", "application/zip"},
                 {"Accept", "application/json"},
                 {std::string(kTokenHeader), std::string(TrimSpace(Token))}};
  // The archive is pulled from the caller's stream while Do runs, so `body` must outlive this
  // call. It is not closed here, and after a failure part of it may already have been consumed.
  req.body_reader = [&body](char* buf, size_t n) { return body.Read(buf, n); };
  Collector col;
  req.on_body = col.Fn();
  auto res = TransferClient(*this).Do(ctx, req);
  if (!res) return Wrap(res.error(), "call control plane");
  if (res->status < 200 || res->status > 299) return NewStatusError(res->status, ProblemDetail(col.body));
  return DecodeAnswer<Backup>(col.body, DecodeBackup);
}

Error Client::ReportVersion(const Context& ctx, std::string_view version, std::string_view channel) const {
  if (!Enabled()) return ErrNoControlPlane;
  auto url = Endpoint(URL, "/v1/self/version");
  if (!url) return url.error();
  // Encoded before the request is set up, so a payload that cannot be encoded fails without
  // anything being sent.
  auto payload = json::Encode(json::Object{{"channel", channel}, {"version", version}});
  if (!payload) return payload.error();
  httpclient::Request req{.method = "POST", .url = std::move(*url), .body = std::move(*payload)};
  req.headers = {{"Content-Type", "application/json"}, {std::string(kTokenHeader), std::string(TrimSpace(Token))}};
  Collector col;
  bool ok = false;
  auto collect = col.Fn();
  // A 2xx answer is closed unread.
  req.on_body = [&](int status, std::string_view piece) {
    // Returning false on a 2xx stops the reading at the first piece. For other statuses the pieces
    // go to the collector, because ProblemDetail needs them below.
    ok = status >= 200 && status <= 299;
    return ok ? false : collect(status, piece);
  };
  auto res = CallClient(*this).Do(ctx, req);
  if (!res) return Wrap(res.error(), "call control plane");
  if (res->status < 200 || res->status > 299) return NewStatusError(res->status, ProblemDetail(col.body));
  return {};
}

}  // namespace daze::controlplane
