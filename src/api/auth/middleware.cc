// The two authentication middlewares: bearer tokens checked and resolved to a
// principal with their problem answers, and the development mode's fixed principal.
#include <atomic>
#include <mutex>

#include "api/auth/auth.h"
#include "api/auth/sql/queries.h"
#include "base/logsafe/logsafe.h"
#include "data/dbx/dbx.h"
#include "net/problem/problem.h"

namespace daze::auth {

namespace {

constexpr std::string_view kClaimsViewHeader = "X-Nuv-Claims-View";

// Development-mode requests that may have written (every method but GET,
// HEAD and OPTIONS), counted when they are done: the lookup's memory of "no
// active employee" ends with the next one, as it may have written the first.
std::atomic<uint64_t> dev_writes{0};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The fields of `s` between runs of white space.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) i++;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) i++;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> bearerToken(std::string_view header) {
  std::vector<std::string_view> f = Fields(header);
  if (f.size() != 2 || !http::EqualFold(f[0], "Bearer")) return std::nullopt;
  return std::string(f[1]);
}

void writeAuthProblem(http::ResponseWriter& w, int status, std::string_view code, std::string_view title,
                      std::string_view detail) {
  (void)problem::WriteProblem(w, problem::Make(status, std::string(code), std::string(title), std::string(detail)),
                              problem::Order::kAuth);
}

Middleware BearerMiddleware(std::shared_ptr<const TokenValidator> validator,
                            std::shared_ptr<const PrincipalResolver> resolver) {
  return [validator, resolver](http::Handler next) -> http::Handler {
    return [validator, resolver, next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
      std::optional<std::string> token = bearerToken(req.headers.Get("Authorization"));
      if (!token) {
        writeAuthProblem(w, 401, "unauthorized", "Unauthorized", "missing or malformed bearer token");
        return;
      }
      auto claims = validator->Validate(req.ctx, *token);
      if (!claims) {
        writeAuthProblem(w, 401, "unauthorized", "Unauthorized", "invalid bearer token");
        return;
      }
      auto principal = resolver->Resolve(req.ctx, *claims);
      if (!principal) {
        const Error& err = principal.error();
        if (Is(err, ErrPrincipalDisabled)) {
          writeAuthProblem(w, 403, "forbidden", "Forbidden", "account deactivated");
          return;
        }
        // A token whose claims this server cannot take (a service subject
        // that is no service name, a claim it does not know) is a bad token
        // like any other, whatever part of it is at fault.
        if (Is(err, ErrInvalidClaims) || Is(err, ErrInvalidToken)) {
          writeAuthProblem(w, 401, "unauthorized", "Unauthorized", "invalid bearer token");
          return;
        }
        // Texts of this package's own errors are fixed; anything else (the
        // database, the network) is described without its message.
        writeAuthProblem(w, 500, "internal_error", "Internal server error",
                         IsAuthError(err) ? logsafe::Detail(err) : logsafe::PublicDetail(err));
        return;
      }
      req.ctx = ContextWithPrincipal(req.ctx, std::move(*principal));
      next(w, req);
    };
  };
}

Middleware OffMiddlewareFor(DevEmployeeLookup lookup, Principal principal) {
  auto fixed = std::make_shared<const Principal>(principal.Subject.empty() ? SyntheticAdminPrincipal()
                                                                            : std::move(principal));
  return [lookup = std::move(lookup), fixed](http::Handler next) -> http::Handler {
    return [lookup, fixed, next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
      Principal p = *fixed;
      if (std::string_view view = req.headers.Get(kClaimsViewHeader); !view.empty()) {
        std::vector<std::string> pieces;
        size_t start = 0;
        for (;;) {
          size_t comma = view.find(',', start);
          pieces.emplace_back(view.substr(start, comma == std::string_view::npos ? comma : comma - start));
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
        ClaimSet narrowed = ParseStoredClaims(pieces);
        if (p.Claims.Covers(narrowed)) p.Claims = narrowed;
      }
      if (lookup) {
        if (std::optional<std::string> id = lookup(req.ctx); id && !id->empty()) {
          p.Subject = *id;
          p.EmployeeID = *id;
        }
      }
      req.ctx = ContextWithPrincipal(req.ctx, std::move(p));
      const bool may_write = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
      next(w, req);
      if (may_write) dev_writes.fetch_add(1, std::memory_order_release);
    };
  };
}

DevEmployeeLookup NewDevEmployeeLookup(dbx::DBTX& db, std::function<std::chrono::steady_clock::time_point()> now) {
  // What the last query found (an id, or no employee when `id` is empty),
  // when it was asked and how many writes had passed by then. The mutex
  // guards these fields only; the query runs without it, so requests never
  // queue behind another's query. Two requests that find the memory stale
  // at once both ask; the later answer is kept.
  struct Memory {
    std::mutex mu;
    bool known = false;
    std::string id;
    std::chrono::steady_clock::time_point at;
    uint64_t writes = 0;
  };
  constexpr auto kKeep = std::chrono::seconds(5);
  auto memory = std::make_shared<Memory>();
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  return [&db, memory, now = std::move(now), kKeep](const Context& ctx) -> std::optional<std::string> {
    const auto t = now();
    const uint64_t writes = dev_writes.load(std::memory_order_acquire);
    {
      std::lock_guard lock(memory->mu);
      // A found id is kept for its time; no employee also until a write
      // passed, which may have made the first one.
      const bool fresh = memory->known && t - memory->at < kKeep && (!memory->id.empty() || memory->writes == writes);
      if (fresh) {
        if (memory->id.empty()) return std::nullopt;
        return memory->id;
      }
    }
    auto id = sql::New(db).GetDevEmployeeID(ctx, AdministratorClaims().Strings());
    // A failed query remembers nothing (it may be the request's own
    // cancellation); no row is the answer "no employee".
    if (!id && !Is(id.error(), ErrNoRows)) return std::nullopt;
    std::string found = id ? *id : std::string();
    {
      std::lock_guard lock(memory->mu);
      memory->known = true;
      memory->id = found;
      memory->at = t;
      memory->writes = writes;
    }
    if (found.empty()) return std::nullopt;
    return found;
  };
}

}  // namespace daze::auth
