// The API frame as the operations see it: the services every operation
// shares (Frame), who may call an operation (the caller's claims and the
// checks past the gate record), and what the operations use of the chain and
// the instance modes. The gate records and resource gates are in
// frame/gates.h; the handler chain in front of the operations, body
// limits, the read-only stage and the contract value in frame/chain.h.
// The operations themselves live in the business domains' adapters
// (domains/invoicing/invoicing.h, domains/protocols/protocols.h); assembly/assembly.h
// assembles them.
//
// Access is decided in two layers. The gate middleware evaluates the
// operation's gate record (public, administrator, claim, capability, resource
// gates) before the operation runs; a refusal is the operation's answer (a
// problem response), never an error. Row-level rules (own record here;
// project and document financials, voice sessions in their domains) are
// checks the operations call, and the resource gates through the answers
// the domains register (ResourceAnswers). Every check reads the principal of the request
// context; a request without one is refused with 401, never treated as an
// administrator.
//
//   auto srv = assembly::NewWithOptions(pool, cfg.server.auth, blobs, cfg);
//   auto strict = apigen::NewStrictHandlerWithOptions(srv->Operations, {srv->gateMiddleware()}, apigen::ProblemOptions());
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/apigen/runtime.h"
#include "api/apigen/servers.h"
#include "api/auth/auth.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "config/modules/modules.h"
#include "config/processconfig/processconfig.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "data/dbx/tx.h"
#include "frame/validation.h"
#include "net/http/http.h"
#include "net/problem/orproblem.h"
#include "net/problem/problem.h"
#include "services/llm/llm.h"

namespace daze::auth {
class Service;  // the identity-broker login service
struct TokenPair;
}  // namespace daze::auth
namespace daze::searchindex {
class Indexer;
}  // namespace daze::searchindex
namespace daze::printer {
class Printer;
}  // namespace daze::printer

namespace daze::address {
class Dataset;  // the prebaked address dataset
}  // namespace daze::address

namespace daze::frame {

class Frame;
class GateTable;  // frame/gates.h
class Server;

// ---------------------------------------------------------------------------
// The caller

// The principal the authentication middleware stored in the context, or
// nullptr. There is no fallback: no principal is never an administrator.
const auth::Principal* currentPrincipal(const Context& ctx);
// 401 "unauthorized" "no authenticated principal".
problem::Problem noPrincipalProblem();

// Who acts, for log lines (written as actor.subject and actor.employee);
// both empty without a principal.
struct Actor {
  std::string Subject;
  std::string Employee;
};
Actor actorAttr(const Context& ctx);
// The principal's employee id unless it is empty or the nil UUID, then its
// subject ("auth-off" for the synthetic administrator); "" without one.
std::string actorRef(const Context& ctx);
// The acting employee: the principal's employee id, "" when there is none,
// it is empty or the nil UUID.
std::string currentEmployeeID(const Context& ctx);

// Whether the caller's effective claims hold the domain at the level: one of
// the six domains, "read" or "write", write satisfying read. False without a
// principal.
bool can(const Context& ctx, std::string_view domain, std::string_view level);
// can, or the employee id is the caller's own.
bool canSelfOr(const Context& ctx, std::string_view employee_id, std::string_view domain, std::string_view level);
// 403 "employees may only update their own profile" unless canSelfOr.
problem::Refusal requireOwnEmployeeOr(const Context& ctx, std::string_view employee_id, std::string_view domain,
                                      std::string_view level);
// 403 "missing claim <domain>:<level>" unless can.
problem::Refusal requireClaim(const Context& ctx, std::string_view domain, std::string_view level);
// 403 "this needs every domain at write" unless every domain is held at write.
problem::Refusal requireAdministrator(const Context& ctx);

// ---------------------------------------------------------------------------
// The resources the gates look at

// What the resource gates (frame/gates.h) ask of the domains that own the
// resources. Each domain sets its answers once when it is attached; a gate
// whose answer is unset refuses with 500.
struct ResourceAnswers {
  // The capability of the document (its type's when it loads). `handed` is
  // the context the operation runs with: the answer may add what it read
  // there, so that the operation need not read it again.
  std::function<problem::Refusal(const Context&, const std::string& document_id, Context* handed)>
      DocumentIDCapability;
  // The capability of the block and, for a document's block, that the
  // caller may read the document.
  std::function<problem::Refusal(const Context&, const std::string& block_id)> BlockCapability;
  // The block a share is of; "" when the share cannot be read.
  std::function<std::string(const Context&, const std::string& share_id)> ShareBlock;
  // The kind of a party ("company", "person", "employee"); the error when
  // it cannot be read.
  std::function<Result<std::string>(const Context&, const std::string& party_id)> PartyKind;
  // The voice session may be read (write false) or changed (write true).
  std::function<problem::Refusal(const Context&, const std::string& session_id, bool write)> VoiceSession;
  // The voice action exists and its session may be changed.
  std::function<problem::Refusal(const Context&, const std::string& action_id)> VoiceActionWrite;
};

// ---------------------------------------------------------------------------
// The server

struct ProfileSignPaths {
  std::string CertPath;
  std::string KeyPath;
  std::string ChainPath;
};

// The frame's services: what every operation, every domain adapter and the
// resource gates share. The long-lived services (pool, blob store,
// printer), the organisation's configuration with its cache, the resource
// gates' answers, the transaction helper, and the implementation of each
// part of the contract. The services of the domains are theirs: built once
// by the domain assembly (assembly::Server) and handed to the adapters. The
// frame's own server (frame/server.h) derives from it; a domain's
// adapter holds a reference to it.
class Frame {
 public:
  Frame(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, processconfig::Config cfg);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  virtual ~Frame();

  dbx::Pool* DB;
  dbx::Handle Q;  // bound to the pool, outside any transaction
  blob::Store Blobs;
  // The printer of documents: pictures from the blob store and the product
  // mark, one typesetting worker per print.
  std::shared_ptr<const printer::Printer> Printer;
  std::string AuthMode;  // "off", "broker" or empty
  std::string MCPPublicURL;
  // Set by the process in broker mode before serving.
  std::shared_ptr<auth::Service> Broker;
  bool brokerEnabled() const { return Broker != nullptr; }

  // The implementation of each part of the contract: the adapter a domain
  // attached for its parts (assembly/assembly.h); a part none attached answers
  // 501 "not_implemented".
  apigen::StrictServers Operations;
  // The domains' answers of the resource gates.
  ResourceAnswers Resources;
  // The domains' adapters, kept for the life of the server.
  std::vector<std::shared_ptr<void>> Adapters;
  // Serves every part that `API` implements with one adapter over this
  // frame, built as API(*this, args...) and kept in Adapters (each domain's
  // Attach). The arguments are read before the parts are rebound, so an
  // adapter that passes a part on to the implementation attached before it
  // is given that as Operations.<Part>. Returns the adapter.
  template <class API, class... Args>
  API& AttachAdapter(Args&&... args) {
    auto api = std::make_shared<API>(*this, std::forward<Args>(args)...);
    API& attached = *api;
    apigen::BindParts(Operations, api.get());
    Adapters.push_back(std::move(api));
    return attached;
  }


  // The interval of the assistant stream's keepalive comments.
  Clock::duration TemplateAssistantKeepalive = std::chrono::seconds(15);

  // A restore is pending ("restore.digest" not blank) and has not succeeded.
  bool Restoring() const { return restoring_.load(); }
  // Cleared by the successful restore; nothing sets it again.
  void SetRestoring(bool on) { restoring_.store(on); }
  // The deployment names a feedback intake and may send to it.
  bool feedbackEnabled() const { return feedbackEnabled_; }
  const ProfileSignPaths& cardDAVProfileSign() const { return cardDAVProfileSign_; }
  bool cacheOrgConfig() const { return cacheOrgConfig_; }
  const processconfig::Config& cfg() const { return cfg_; }

  // While restoring, every path but "/v1/admin/restore" answers 503
  // "restoring".
  http::Handler RestoreGate(http::Handler next);

  // The strict middleware of the request adapters: evaluates the operation's
  // record of the gate table before the operation runs.
  apigen::StrictMiddleware gateMiddleware();
  // The same over another table, which must outlive the middleware.
  apigen::StrictMiddleware gateMiddlewareWith(const GateTable& table);

  // The organisation's configuration and the module capabilities.
  //
  // Read over the server's pool (cache on) the result is cached until
  // InvalidateOrgConfig; over anything else (a transaction) it is computed
  // from that transaction's view without the cache.
  problem::OrProblem<std::shared_ptr<const modules::Effective>> effectiveOrgConfig(const Context& ctx,
                                                                                   dbx::DBTX& handle);
  // The same over the handle of any package's query object.
  template <class Queries>
    requires requires(const Queries& q) {
      { q.db() } -> std::convertible_to<dbx::DBTX&>;
    }
    problem::OrProblem<std::shared_ptr<const modules::Effective>> effectiveOrgConfig(const Context& ctx,
                                                                                     const Queries& q) {
      return effectiveOrgConfig(ctx, q.db());
    }
  // Drops the cached configuration; a load that began before does not store
  // its result. Call after a committed change of "org.config".
  void InvalidateOrgConfig();
  // 400 "capability <id> is disabled" unless the capability is on.
  problem::Refusal requireCapability(const Context& ctx, std::string_view id);
  // 403 "contact sharing is disabled by an administrator" unless switched on.
  problem::Refusal requireContactsSharing(const Context& ctx);

  // Runs fn in one transaction begun on DB with the request's context
  // (dbx::InTx, named by the operation's route): fn takes a query object
  // bound to it (any package's Queries) and, if it asks, a search indexer
  // over that. Commits when fn succeeds (the commit's error is returned),
  // else rolls back and returns fn's error; a failed begin is returned and
  // fn not called. `spec` says how it runs (dbx::Snapshot for a record read
  // in parts); without a name it is named by the route.
  template <class Fn>
  Error withTx(const Context& ctx, Fn&& fn, dbx::TxSpec spec = {}) {
    if (spec.name.empty()) spec.name = txName(ctx);
    return dbx::InTx(ctx, *DB, spec, std::forward<Fn>(fn));
  }
  // The name of the request's transactions: the operation's route, or "api".
  static std::string_view txName(const Context& ctx);

  // 400 "field <id> is disabled" when the request writes the field
  // (`writes`) and it is off; without a write nothing is loaded.
  problem::Refusal rejectDisabledFieldWrite(const Context& ctx, std::string_view field, bool writes);

  // Runs between reading and storing a configuration load (tests).
  void setOrgConfigLoadHook(std::function<void()> hook) { orgConfigLoadHook_ = std::move(hook); }

  // The address dataset opened at start; nullptr when suggestions are off.
  const address::Dataset* addressDataset() const { return addresses_.get(); }

 private:
  friend class Server;  // decides the configuration's values once

  std::atomic<bool> restoring_{false};
  bool feedbackEnabled_ = false;
  ProfileSignPaths cardDAVProfileSign_;
  bool cacheOrgConfig_ = true;
  std::shared_mutex orgConfigMu_;
  std::shared_ptr<const modules::Effective> orgConfigCache_;  // guarded by orgConfigMu_
  uint64_t orgConfigGeneration_ = 0;                            // guarded by orgConfigMu_
  std::function<void()> orgConfigLoadHook_;
  processconfig::Config cfg_;
  std::shared_ptr<const address::Dataset> addresses_;  // kept for the life of the process
};

// ---------------------------------------------------------------------------
// What the operations use of the chain and the instance modes (the chain
// itself: frame/chain.h)

// The members of a merge patch the chain captured, by name.
using PatchMembers = std::map<std::string, std::string, std::less<>>;

// The members of the request's captured JSON merge patch (stage 5), or
// nullptr when no object was captured.
const PatchMembers* mergePatchMembers(const Context& ctx);
// The expected-version header of the merge-patch operations: an RFC 3339
// date-time with a zone naming a real instant, else 400.
problem::OrProblem<SysTime> expectedUpdatedAt(std::string_view header);
// The answer of a write refused on a read-only instance.
problem::Problem readOnlyProblem(std::string_view reason);
// The check every import write runs first: refused on a copy and on a
// read-only instance not frozen for an import.
problem::Refusal requireImportWrites(const processconfig::Server& section);

// The frame's entries of the error-to-answer table (assembly registers the
// whole table once): a refused organisation configuration or setting 400 with
// its detail.
std::span<const problem::Entry> frameAnswers();

}  // namespace daze::frame
