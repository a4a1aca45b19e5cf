// Binder, adapter, response writers and the mounting of the routes.
#include <charconv>
#include <limits>

#include "apigen/runtime.h"
#include "core/text.h"
#include "http/respond.h"
#include "router/router.h"

namespace daze::apigen {

// ---------------------------------------------------------------------------
// Binder

namespace {

Error RequiredParam(std::string_view name) {
  return Error::WithPayload(fmt::format("Query argument {} is required, but not found", name),
                            RequiredParamError{std::string(name)});
}

// The same text is used for the error and for the cause attached to it.
Error RequiredHeader(std::string_view name) {
  std::string text = fmt::format("Header parameter {} is required, but not found", name);
  Error cause = Error::New(text);
  return Error::WithPayload(std::move(text), RequiredHeaderError{std::string(name)}, {cause});
}

Error InvalidFormat(std::string_view name, const Error& cause) {
  return Error::WithPayload(fmt::format("Invalid format for parameter {}: {}", name, cause.message()),
                            InvalidParamFormatError{std::string(name)}, {cause});
}

Error TooManyValues(std::string_view name, int count) {
  return Error::WithPayload(fmt::format("Expected one value for {}, got {}", name, count),
                            TooManyValuesForParamError{std::string(name), count});
}

Error Empty(std::string_view name) { return Errorf("parameter '{}' is empty, can't bind its value", name); }

// An optional sign, then decimal digits and nothing else. The messages quote
// the value.
Result<int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Checking the digits first means from_chars below can fail only by overflow and leaves no
  // trailing text unread. A lone sign and a second sign are refused here.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return Errorf("invalid integer {}", Quote(s));
  }
  // Read the magnitude as unsigned so that the minimum fits.
  uint64_t m = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), m);
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
  // out of range without one.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || m > limit) return Errorf("integer {} out of range", Quote(s));
  // Negating in unsigned arithmetic avoids signed overflow for the minimum: a magnitude of 2^63
  // stays 2^63 and converts to the lowest int64_t.
  return negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

// Only these exact spellings count; "yes" or "tRUE" is an error.
Result<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "True", "TRUE"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "False", "FALSE"}) {
    if (s == f) return false;
  }
  return Errorf("invalid boolean {}", Quote(s));
}

// The field is a plain T for path and required parameters and a std::optional<T> for the others.
// The cast from void* is unchecked, so the ParamSpec must agree with the declared type of the
// field.
template <class T>
void Store(const ParamSpec& p, void* field, T v) {
  if (p.required || p.place == Place::kPath) *static_cast<T*>(field) = std::move(v);
  else static_cast<std::optional<T>*>(field)->emplace(std::move(v));
}

// Converts one text to the parameter's type and stores it.
Error Convert(const ParamSpec& p, std::string_view text, void* field) {
  switch (p.type) {
    case ParamType::kText:
      Store(p, field, std::string(text));
      return {};
    case ParamType::kInt32:
    case ParamType::kInt64: {
      Result<int64_t> n = ParseInt(text);
      if (!n) return InvalidFormat(p.name, Wrap(n.error(), "error binding string parameter"));
      if (p.type == ParamType::kInt64) {
        Store(p, field, *n);
        return {};
      }
      // Both integer types are parsed as 64 bits and narrowed here: "3000000000" parses, but is
      // refused for an int32 parameter.
      if (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
        Error cause = Errorf("value '{}' overflows destination of type: int32", text);
        return InvalidFormat(p.name, Wrap(cause, "error binding string parameter"));
      }
      Store(p, field, static_cast<int32_t>(*n));
      return {};
    }
    case ParamType::kBool: {
      Result<bool> b = ParseBool(text);
      if (!b) return InvalidFormat(p.name, Wrap(b.error(), "error binding string parameter"));
      Store(p, field, *b);
      return {};
    }
    case ParamType::kUuid: {
      Result<ids::Uuid> u = ids::ParseUuid(text);
      if (!u) {
        return InvalidFormat(p.name, Errorf("error unmarshaling '{}' text as ids::Uuid: {}", text, u.error().message()));
      }
      Store(p, field, *u);
      return {};
    }
    // Nothing is stored for a list; Bind collects query lists itself and does not call this
    // function for them.
    case ParamType::kList:
      break;
  }
  return {};
}

// The query under the form decoding; a pair holding ";" or a malformed
// escape is dropped.
using Pairs = std::vector<std::pair<std::string, std::string>>;
// Pairs keep their order and repeated keys stay separate: "a=1&b&a=2" gives (a, 1), (b, empty) and
// (a, 2).
Pairs ParseQuery(std::string_view raw) {
  Pairs out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    // Without another "&" the position is npos, and substr then takes the whole rest; the key
    // below relies on the same when there is no "=".
    std::string_view piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    size_t eq = piece.find('=');
    std::optional<std::string> k = http::QueryUnescape(piece.substr(0, eq));
    std::optional<std::string> v =
        http::QueryUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!k || !v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

}  // namespace

// Parameters are bound in the order of op.params, and the first failure ends the work, with
// earlier fields already stored. An optional parameter that is absent leaves its field untouched.
Error Bind(const Operation& op, RequestObject* ro, const http::Request& req) {
  Pairs query;
  // The query is parsed when the first query parameter comes up and then reused, so an operation
  // without any does not pay for it.
  bool query_read = false;
  // These are views into the parsed pairs or the request headers, so query must not be changed
  // once it has been read.
  std::vector<std::string_view> values;
  for (const ParamSpec& p : op.params) {
    void* field = p.at(ro);
    switch (p.place) {
      case Place::kPath: {
        // The router decoded the segment once; it is not decoded again.
        std::string_view v = req.PathValue(p.name);
        if (v.empty()) return InvalidFormat(p.name, Empty(p.name));
        if (Error err = Convert(p, v, field)) return err;
        break;
      }
      case Place::kQuery: {
        if (!query_read) {
          query = ParseQuery(req.raw_query);
          query_read = true;
        }
        values.clear();
        for (const auto& [k, v] : query) {
          if (k == p.name) values.emplace_back(v);
        }
        // For a required parameter an empty first value counts as missing: "?name=" gets the same
        // error as no name at all.
        if (p.required && (values.empty() || values.front().empty())) return RequiredParam(p.name);
        if (values.empty()) break;
        // A list is made of repeated keys: "tag=a&tag=b" gives two entries. A value is not split
        // at commas.
        if (p.type == ParamType::kList) {
          std::vector<std::string> list(values.begin(), values.end());
          if (p.required) *static_cast<std::vector<std::string>*>(field) = std::move(list);
          else static_cast<std::optional<std::vector<std::string>>*>(field)->emplace(std::move(list));
          break;
        }
        if (values.size() > 1) {
          return InvalidFormat(p.name, Errorf("multiple values for single value parameter '{}'", p.name));
        }
        if (Error err = Convert(p, values.front(), field)) return err;
        break;
      }
      case Place::kHeader: {
        values = req.headers.Values(p.name);
        if (values.empty()) {
          if (p.required) return RequiredHeader(p.name);
          break;
        }
        if (values.size() > 1) return TooManyValues(p.name, static_cast<int>(values.size()));
        // A required header that is present but empty gets a format error, unlike a missing one.
        // An optional empty header goes on to Convert, which takes it as text but refuses it as a
        // number.
        if (p.required && values.front().empty()) return InvalidFormat(p.name, Empty(p.name));
        if (Error err = Convert(p, values.front(), field)) return err;
        break;
      }
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Responses

Error ProblemResponse::Visit(http::ResponseWriter& w) { return problem::WriteProblem(w, problem); }

Reply NotImplemented(std::string_view operation) {
  return ProblemResponse(problem::Of(problem::kNotImplemented, fmt::format("{} is not implemented yet", operation)));
}

// The content type has to be set before WriteHeader, which sends the headers off with the status.
Error WriteProblemBody(http::ResponseWriter& w, int status, const problem::Problem& p) {
  w.header().Set("Content-Type", "application/problem+json");
  w.WriteHeader(status);
  return w.Write(problem::Encode(p));
}

// The stream is moved out of the caller's pointer, which is null afterwards, so a body can be
// written only once. The header values are dereferenced without a check and must not be null.
Error WriteFileBody(http::ResponseWriter& w, std::string_view content_type, std::unique_ptr<http::ByteStream>& body,
                    int64_t content_length, std::span<const std::pair<std::string_view, const std::string*>> headers) {
  http::FileResponse f;
  f.content_type = std::string(content_type);
  f.body = std::move(body);
  // A response without a body is written as an empty stream, so WriteFile gets a stream in either
  // case.
  if (!f.body) f.body = std::make_unique<http::StringStream>("");
  f.content_length = content_length;
  for (const auto& [name, value] : headers) f.headers.emplace_back(std::string(name), *value);
  return http::WriteFile(w, f);
}

// ---------------------------------------------------------------------------
// Adapter

namespace {

// Runs with the parameters already bound: it decodes the body into the request object, calls the
// operation through the strict middlewares and writes the reply. Body failures go to
// request_error_handler, and everything from the call onwards goes to response_error_handler.
void Adapt(const Wrapper& w, const Operation& op, RequestObject& ro, OperationCall call, http::ResponseWriter& rw,
           http::Request& req) {
  const StrictOptions& opts = w.handler.options;
  switch (op.body) {
    case BodyKind::kNone:
      break;
    case BodyKind::kJSON:
    case BodyKind::kMergePatch: {
      // A body the transport kept in a file is read whole; its size was
      // bounded when it was received.
      Result<std::string> spilled = std::string();
      if (req.body.in_file()) spilled = req.body.ReadAll(req.body.size());
      // The result starts out as a successful empty string, so for a body in memory this test
      // passes and the bytes are decoded in place. Only a failed read of the file takes the other
      // branch.
      Error err = spilled ? Decode(*op.body_type, req.body.in_file() ? *spilled : req.body.memory(), op.body_at(&ro))
                          : spilled.error();
      if (err) {
        opts.request_error_handler(rw, req, Wrap(err, "can't decode JSON body"));
        return;
      }
      break;
    }
    case BodyKind::kMultipart: {
      // The operation gets a reader over the opened body, so the parts are left for it to read;
      // only a failure to open the multipart body is reported here.
      Result<http::MultipartReader> mr = http::OpenMultipart(req, req.body.Open());
      if (!mr) {
        opts.request_error_handler(rw, req, Wrap(mr.error(), "can't decode multipart body"));
        return;
      }
      *static_cast<http::MultipartReader*>(op.body_at(&ro)) = std::move(*mr);
      break;
    }
    // The archive is handed over as an open stream and is neither read nor checked here.
    case BodyKind::kZip:
      *static_cast<std::unique_ptr<http::ByteStream>*>(op.body_at(&ro)) = req.body.Open();
      break;
  }
  const StrictHandler& h = w.handler;
  Reply reply = [&]() -> Reply {
    if (h.middlewares.empty()) return call(h, req.ctx, ro);
    StrictOperationFunc f = [&h, call, &op](const Context& ctx, http::ResponseWriter&, http::Request&,
                                            RequestObject& r) -> Reply {
      // A middleware may pass on any RequestObject, since the base type does not tell operations
      // apart. This check stops a foreign one before it reaches the call.
      if (r.operation != &op) return Errorf("{}: request object of another operation", op.id);
      return call(h, ctx, r);
    };
    // Each middleware wraps the result of the one before, so the last in the list runs first and
    // the first sits next to the operation.
    for (const StrictMiddleware& m : w.handler.middlewares) f = m(std::move(f), op.id);
    return f(req.ctx, rw, req, ro);
  }();
  // The order matters: an error wins, then a missing response is caught before it is dereferenced,
  // then a response that does not belong to this operation, and only then is anything written.
  if (reply.error()) {
    opts.response_error_handler(rw, req, reply.error());
  } else if (!reply.response()) {
    opts.response_error_handler(rw, req, Errorf("{} returned no response", op.id));
  } else if (!reply.response()->Serves(op.id)) {
    opts.response_error_handler(rw, req, Errorf("unexpected response type: {}", reply.response()->TypeName()));
  } else if (Error err = reply.response()->Visit(rw)) {
    opts.response_error_handler(rw, req, err);
  }
}

}  // namespace

// Parameters are bound before the middlewares run, so a request that fails to bind goes to
// error_handler without reaching them. A middleware that passes on a changed request does not
// cause a new binding either.
void ServeRequest(const Wrapper& w, const Operation& op, RequestObject& ro, OperationCall call,
                  http::ResponseWriter& rw, http::Request& req) {
  // Adapt compares this pointer to recognise request objects of another operation.
  ro.operation = &op;
  if (Error err = Bind(op, &ro, req)) {
    w.error_handler(rw, req, err);
    return;
  }
  if (w.middlewares.empty()) {
    Adapt(w, op, ro, call, rw, req);
    return;
  }
  // The frame lives on this function's stack and the handler holds only a pointer to it, so a
  // middleware must not keep or call the handler after ServeRequest has returned.
  struct Frame {
    const Wrapper* w;
    const Operation* op;
    RequestObject* ro;
    OperationCall call;
  } frame{&w, &op, &ro, call};
  http::Handler h = [f = &frame](http::ResponseWriter& rw2, http::Request& req2) {
    Adapt(*f->w, *f->op, *f->ro, f->call, rw2, req2);
  };
  // As with the strict middlewares, the last in the list ends up outermost.
  for (const MiddlewareFunc& m : w.middlewares) h = m(std::move(h));
  h(rw, req);
}

// Both handlers answer with problem documents: failures to decode a request go to the validation
// writer, failures around the reply to the internal one.
StrictOptions ProblemOptions() {
  return StrictOptions{
      .request_error_handler = [](http::ResponseWriter& w, http::Request&,
                                  const Error& err) { problem::WriteRequestValidationProblem(w, err); },
      .response_error_handler = [](http::ResponseWriter& w, http::Request&,
                                   const Error& err) { problem::WriteResponseInternalProblem(w, err); },
  };
}

http::Handler Mount(std::span<const Operation* const> routes, StrictHandler handler, RouterOptions options) {
  // All routes share this wrapper, and each route's handler holds a reference to it, so it lives
  // as long as any of them.
  auto w = std::make_shared<Wrapper>();
  w->handler = std::move(handler);
  w->middlewares = std::move(options.middlewares);
  w->error_handler = std::move(options.error_handler);
  // Without a handler from the options, a binding error is answered as plain text with status 400
  // and the error's message.
  if (!w->error_handler) {
    w->error_handler = [](http::ResponseWriter& rw, http::Request&, const Error& err) {
      rw.header().Set("Content-Type", "text/plain; charset=utf-8");
      rw.header().Set("X-Content-Type-Options", "nosniff");
      rw.WriteHeader(400);
      (void)rw.Write(err.message() + "\n");
    };
  }
  // This stays empty when the caller brings a router. That router is then held by a bare pointer
  // and must outlive the returned handler; a router created here is kept alive by the handler's
  // capture.
  std::shared_ptr<router::Router> owned;
  router::Router* r = options.base_router;
  if (!r) {
    owned = std::make_shared<router::Router>(router::Router::NoRouteLabel{});
    r = owned.get();
  }
  for (const Operation* op : routes) {
    // Method "GET", base "/api" and path "/users" give "GET /api/users"; no slash is added between
    // base and path.
    std::string pattern = fmt::format("{} {}{}", op->method, options.base_url, op->path);
    // The operation is captured as a pointer, so the descriptions in routes must outlive the
    // router, while the span itself may go.
    r->MustHandle(pattern, [w, op](http::ResponseWriter& rw, http::Request& req) { op->serve(*w, *op, rw, req); });
  }
  return [r, owned](http::ResponseWriter& rw, http::Request& req) { r->Serve(rw, req); };
}

}  // namespace daze::apigen
