// The api global: one synchronous HTTP request per call to the target
// tenant's API, below its base URL only.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "domains/imports/importrun/runner.h"
#include "net/http/http.h"

namespace daze::importrun {
namespace {

constexpr std::string_view kRootedPath = "the path must be a rooted path on the tenant API, like \"/v1/contacts\"";
constexpr std::string_view kClosedPath =
    "the path is closed to imports (an import uses the record operations, not \"/v1/admin/\" or \"/v1/imports/\")";
constexpr int kMaxBodyDepth = 1000;

const daze::Error errBodyTooLarge = daze::Error::New("importrun: request body too large");

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// The path as written with the characters a path may not carry escaped
// (escapes written by the program stay as they are).
std::string PathEscape(std::string_view s) {
  static constexpr std::string_view kKeep = "!$&'()*+,;=:@/%";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c) || kKeep.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A dot segment in any of its spellings.
bool DotSegment(std::string_view seg) {
  for (std::string_view dot : {".", "..", "%2e", "%2e.", ".%2e", "%2e%2e"}) {
    if (EqualFoldASCII(seg, dot)) return true;
  }
  return false;
}

bool HasDotSegment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (DotSegment(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// Paths an import may not use: the copy's administration and its imports.
bool ClosedPath(std::string_view decoded) {
  std::string p;
  for (char c : decoded) {
    if (c == '/' && !p.empty() && p.back() == '/') continue;
    p.push_back(c);
  }
  p = ToLowerASCII(p);
  for (std::string_view closed : {"/v1/admin", "/v1/imports"}) {
    if (p == closed || (p.starts_with(closed) && p[closed.size()] == '/')) return true;
  }
  return false;
}

// Name to values, sorted by name, values in the order added.
using Params = std::map<std::string, std::vector<std::string>>;

struct Target {
  std::string escaped_path;
  Params params;
};

// The program's path below the base; none when it leaves the tenant API.
std::optional<Target> Resolve(std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return std::nullopt;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  std::string_view rest = path;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // A fragment is dropped, but it must be well formed too.
    if (!http::PathUnescape(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  std::string_view raw_query;
  bool has_query = false;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    raw_query = rest.substr(q + 1);
    has_query = true;
    rest = rest.substr(0, q);
  }
  auto decoded = http::PathUnescape(rest);
  if (!decoded || HasDotSegment(*decoded) || HasDotSegment(rest)) return std::nullopt;
  Target t;
  t.escaped_path = PathEscape(rest);
  if (has_query) {
    if (raw_query.find(';') != std::string_view::npos) return std::nullopt;
    size_t start = 0;
    while (start <= raw_query.size()) {
      size_t end = raw_query.find('&', start);
      if (end == std::string_view::npos) end = raw_query.size();
      std::string_view pair = raw_query.substr(start, end - start);
      start = end + 1;
      if (pair.empty()) continue;
      size_t eq = pair.find('=');
      auto name = http::QueryUnescape(pair.substr(0, eq));
      auto value = http::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (!name || !value) return std::nullopt;
      t.params[*name].push_back(std::move(*value));
    }
  }
  return t;
}

// An instant of a script Date (milliseconds since 1970); none beyond the
// years SysTime holds.
std::optional<SysTime> InstantOfMillis(double ms) {
  if (!std::isfinite(ms) || std::fabs(ms) > 9.2e12) return std::nullopt;
  return SysTime(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(ms)));
}

std::string NumberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return std::to_string(static_cast<int64_t>(d));
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", d);
  return std::string(buf, r.ptr);
}

// The text of one query value.
std::string QueryText(const jsbox::Val& v) {
  if (v.IsString()) return v.ToText();
  if (v.IsBoolean()) return v.ToBool() ? "true" : "false";
  if (v.IsNumber()) return NumberText(v.ToNumber());
  if (v.IsObject() && v.ClassName() == "Date") {
    if (auto t = InstantOfMillis(std::floor(v.ToNumber() / 1000) * 1000)) return FormatRFC3339(*t);
  }
  return jsbox::Log::Format(v);
}

// The body as JSON: members in sorted key order, whole numbers as integers,
// dates as RFC 3339 instants; functions, symbols and non-finite numbers
// cannot be written.
class BodyEncoder {
 public:
  explicit BodyEncoder(std::string* out) : out_(out), w_(out, {.order = json::Order::kSorted}) {}

  daze::Error Encode(const jsbox::Val& v, int depth) {
    if (depth > kMaxBodyDepth) {
      return daze::Errorf("the value nests deeper than {} levels", kMaxBodyDepth);
    }
    if (v.empty() || v.IsUndefined() || v.IsNull()) {
      w_.Null();
    } else if (v.IsString()) {
      w_.String(v.ToText());
    } else if (v.IsBoolean()) {
      w_.Bool(v.ToBool());
    } else if (v.IsNumber()) {
      double d = v.ToNumber();
      if (!std::isfinite(d)) return daze::Errorf("unsupported value: {}", NumberText(d));
      if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
        w_.Int(static_cast<int64_t>(d));
      } else {
        w_.Double(d);
      }
    } else if (v.IsFunction()) {
      return daze::Error::New("unsupported type: function");
    } else if (!v.IsObject()) {
      return daze::Errorf("unsupported type: {}", ToLowerASCII(v.ClassName()));
    } else if (v.IsArray()) {
      auto n = static_cast<uint32_t>(std::max(0.0, v.Get("length").ToNumber()));
      w_.BeginArray();
      for (uint32_t i = 0; i < n; ++i) {
        if (auto err = Encode(v.At(i), depth + 1)) return err;
      }
      w_.EndArray();
    } else if (v.ClassName() == "Date") {
      auto t = InstantOfMillis(v.ToNumber());
      if (!t) return daze::Error::New("unsupported value: a date out of range");
      w_.String(FormatRFC3339Nano(*t));
    } else {
      std::vector<std::string> keys = v.Keys();
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      w_.BeginObject();
      for (const std::string& k : keys) {
        w_.Key(k);
        if (auto err = Encode(v.Get(k), depth + 1)) return err;
      }
      w_.EndObject();
    }
    if (out_->size() > kMaxBodyBytes) return errBodyTooLarge;
    return daze::Error();
  }

 private:
  std::string* out_;
  json::Writer w_;
};

// What an answer that is no success says: a problem's text, else the body.
std::string ProblemDetail(std::string_view body) {
  if (auto v = json::Parse(body); v.ok() && v->is_object()) {
    for (std::string_view member : {"detail", "title", "message", "error"}) {
      const json::Value* m = v->Find(member);
      if (m && m->is_string() && !TrimSpace(*m->as_string()).empty()) return *m->as_string();
    }
  }
  std::string_view text = TrimSpace(body);
  if (text.empty()) return "no body";
  if (text.size() <= 500) return std::string(text);
  return std::string(text.substr(0, 500)) + "...";
}

bool PlainObject(const jsbox::Val& v) {
  return v.IsObject() && !v.IsArray() && !v.IsFunction() && v.ClassName() == "Object";
}

}  // namespace

jsbox::Val Runner::Request(jsbox::Interp& in, std::string_view method, bool with_body,
                           std::span<const jsbox::Val> args) {
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : jsbox::Val(); };
  jsbox::Val path_arg = arg(0);
  if (path_arg.empty() || path_arg.IsUndefined()) return Fail(in, fmt::format("{} needs a path", method));
  std::string path = path_arg.ToText();
  jsbox::Val query = arg(with_body ? 2 : 1);

  std::string body;
  if (with_body) {
    jsbox::Val b = arg(1);
    BodyEncoder enc(&body);
    if (auto err = enc.Encode(b, 0)) {
      if (err == errBodyTooLarge) return Fail(in, fmt::format("the request body is larger than {} bytes", kMaxBodyBytes));
      return Fail(in, "the request body cannot be turned into JSON: " + err.message());
    }
  }

  auto refuse = [&](std::string_view reason) {
    return Fail(in, fmt::format("{} {}: {}", method, path, reason), {{"status", in.Number(0)}});
  };
  auto target = Resolve(path);
  if (!target) return refuse(kRootedPath);
  if (ClosedPath(*http::PathUnescape(std::string_view(path).substr(0, path.find_first_of("?#"))))) {
    return refuse(kClosedPath);
  }
  if (!query.empty() && !query.IsUndefined() && !query.IsNull()) {
    if (!PlainObject(query)) return refuse("the query must be an object");
    // The query's text is bounded like a body: a long array cannot hold the
    // run here past its time limit or fill the memory.
    size_t text_bytes = 0;
    auto add = [&](std::vector<std::string>& values, const jsbox::Val& v) {
      values.push_back(QueryText(v));
      text_bytes += values.back().size() + 1;
      return text_bytes <= kMaxBodyBytes && !ctx.Err();
    };
    for (const std::string& name : query.Keys()) {
      jsbox::Val v = query.Get(name);
      if (v.empty() || v.IsUndefined() || v.IsNull()) continue;
      std::vector<std::string>& values = target->params[name];
      bool within = true;
      if (v.IsArray()) {
        auto n = static_cast<uint32_t>(std::max(0.0, v.Get("length").ToNumber()));
        for (uint32_t i = 0; i < n && within; ++i) within = add(values, v.At(i));
      } else {
        within = add(values, v);
      }
      if (!within) return refuse(fmt::format("the query is larger than {} bytes", kMaxBodyBytes));
    }
  }

  if (static_cast<int64_t>(calls.size()) >= max_requests) {
    stop(daze::Error::WithPayload(
        "importrun: request limit",
        ScriptError{std::string(kRequests), fmt::format("the script asked for more than {} requests", max_requests)}));
    return jsbox::Halt(in);
  }

  httpclient::URL url = base;
  std::string_view base_path = url.path;
  if (base_path.ends_with('/')) base_path.remove_suffix(1);
  url.path = std::string(base_path) + target->escaped_path;
  std::string qs;
  for (const auto& [name, values] : target->params) {
    for (const std::string& value : values) {
      if (!qs.empty()) qs += '&';
      qs += http::QueryEscape(name) + "=" + http::QueryEscape(value);
    }
  }
  if (!qs.empty()) url.query = std::move(qs);
  url.fragment.reset();

  httpclient::Request req{.method = std::string(method), .url = url.String()};
  req.headers.emplace_back("Accept", "application/json");
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  if (with_body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
  }
  auto res = http.Do(ctx, req);
  if (!res.ok()) {
    if (Is(res.error(), httpclient::ErrBadRequest)) {
      return Fail(in, fmt::format("{} {}: {}", method, path, res.error().message()), {{"status", in.Number(0)}});
    }
    calls.push_back(Call{std::string(method), path, 0});
    std::string detail = Redact(res.error().message());
    return Fail(in, fmt::format("{} {}: {}", method, path, detail),
                {{"status", in.Number(0)}, {"detail", in.String(detail)}});
  }
  const int status = res->status;
  calls.push_back(Call{std::string(method), path, status});
  jsbox::Val parsed = in.Null();
  daze::Error parse_err;
  if (res->truncated) {
    // The beginning of a longer answer could read as other JSON.
    parse_err = daze::Errorf("the answer is larger than {} bytes", kMaxBodyBytes);
  } else if (!TrimSpace(res->body).empty()) {
    auto p = jsbox::Parse(in, res->body);
    if (p.ok()) {
      parsed = *p;
    } else {
      parse_err = p.error();
    }
  }
  if (status < 200 || status > 299) {
    std::string detail = ProblemDetail(res->body);
    return Fail(in, fmt::format("{} {} answered {}: {}", method, path, status, detail),
                {{"status", in.Number(status)}, {"detail", in.String(Redact(detail))}, {"body", parsed}});
  }
  if (parse_err) {
    return Fail(in, fmt::format("{} {} answered {} with a body that is not JSON", method, path, status),
                {{"status", in.Number(status)}, {"detail", in.String(Redact(parse_err.message()))}});
  }
  return parsed;
}

}  // namespace daze::importrun
