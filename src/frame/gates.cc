// The gate table, the resource gates and the gate middleware.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "base/core/text.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "frame/gates.h"
#include "frame/validation.h"

namespace daze::frame {

namespace {

// Turns the gate annotations of the contract into a table keyed by operation id and checks
// requests against it. BodyGateForServer finds the operation by route and applies the steps that
// need no body; the middleware applies those steps to the decoded call and then runs the resource
// gates. Contract names become ids here, and an id doubles as the index into kResourceGates, so
// enum order and array order must agree. An empty problem::Refusal lets a request go on, and the
// first one that is set ends the evaluation.
constexpr std::array<std::pair<std::string_view, resourceGateID>, 10> kResourceGateNames = {{
    {"blockCapability", resourceGateID::blockCapability},
    {"contactsSharing", resourceGateID::contactsSharing},
    {"documentIDCapability", resourceGateID::documentIDCapability},
    {"partyKindCapability", resourceGateID::partyKindCapability},
    {"voiceActionWrite", resourceGateID::voiceActionWrite},
    {"voiceScopeCreate", resourceGateID::voiceScopeCreate},
    {"voiceSessionRead", resourceGateID::voiceSessionRead},
    {"voiceSessionWrite", resourceGateID::voiceSessionWrite},
    {"partyKindNarrowing", resourceGateID::partyKindNarrowing},
    {"searchTypeNarrowing", resourceGateID::searchTypeNarrowing},
}};

// Ids 0 to 7 carry a check. The narrowings, 8 and 9, lie past this bound on purpose, so byID finds
// no check for them.
constexpr int kResourceGateCount = 8;

// Position matters, because byID indexes with the id's number. Swapping the first two entries, for
// example, stops the process at start with "resource gate 0 is bound to 1". A new gate needs its
// enum value, its name above, its entry here and a higher count.
constexpr resourceGateEntry kResourceGates[kResourceGateCount] = {
    {resourceGateID::blockCapability, &gateBlockCapability},
    {resourceGateID::contactsSharing, &gateContactsSharing},
    {resourceGateID::documentIDCapability, &gateDocumentIDCapability},
    {resourceGateID::partyKindCapability, &gatePartyKindCapability},
    {resourceGateID::voiceActionWrite, &gateVoiceActionWrite},
    {resourceGateID::voiceScopeCreate, &gateVoiceScopeCreate},
    {resourceGateID::voiceSessionRead, &gateVoiceSessionRead},
    {resourceGateID::voiceSessionWrite, &gateVoiceSessionWrite},
};

// The binding is verified before any table is built or request served.
[[maybe_unused]] const bool kResourceGatesBound = mustBindAll(kResourceGates);

// Declared noreturn because callers go on as if the fault were excluded: gateIDs dereferences its
// optional right after the call.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// Keeps the order of the names, which for resource gates is the order evaluate runs them in. The
// argument what only words the message for an unknown name.
std::vector<resourceGateID> gateIDs(std::span<const std::string_view> names, std::string_view what) {
  std::vector<resourceGateID> ids;
  for (std::string_view name : names) {
    auto id = resourceGateByName(name);
    if (!id) stop(fmt::format("unknown {} {}", what, Quote(name)));
    ids.push_back(*id);
  }
  return ids;
}

// The body member `key` of the request object as text, read through the
// descriptor of the operation's body record; nullopt when the operation has
// no such member or the member holds nothing.
std::optional<std::string> bodyText(const apigen::RequestObject* ro, std::string_view key) {
  if (!ro || !ro->operation || !ro->operation->body_type || !ro->operation->body_at) return std::nullopt;
  const apigen::Operation& op = *ro->operation;
  const apigen::TypeOps& type = *op.body_type;
  if (type.kind != apigen::Kind::kRecord || !type.record) return std::nullopt;
  void* body = op.body_at(const_cast<apigen::RequestObject*>(ro));
  // An optional body is stored in a wrapper: has tells whether it is filled, and get yields the
  // record inside. The field accessors below need the address of the record, not that of the
  // wrapper.
  if (type.optional) {
    if (!type.has(body)) return std::nullopt;
    body = const_cast<void*>(type.get(body));
  }
  for (const apigen::FieldDesc& f : type.record->fields) {
    if (f.key != key || f.type->kind != apigen::Kind::kText) continue;
    void* member = f.at(body);
    // The descriptor's optional flag decides the C++ type behind the void pointer, so each cast
    // must match it. An empty optional passes through as nullopt, while a present but empty text
    // comes back as "".
    if (!f.type->optional) return *static_cast<const std::string*>(member);
    return *static_cast<const std::optional<std::string>*>(member);
  }
  return std::nullopt;
}

}  // namespace

std::optional<resourceGateID> resourceGateByName(std::string_view name) {
  for (const auto& [n, id] : kResourceGateNames) {
    if (n == name) return id;
  }
  return std::nullopt;
}

// The claim takes three forms: "administrator" sets the flag, "none" leaves Claim empty so that
// evaluateHeader skips it, and anything else must be domain:level. The split is at the first
// colon, so "a:b:c" gives domain "a" and level "b:c". Text without a colon stops the process.
gate gateFromAnnotation(const apigen::Gate& g) {
  gate out;
  out.Public = g.is_public;
  if (g.claim == "administrator") {
    out.Administrator = true;
  } else if (g.claim != "none") {
    auto colon = g.claim.find(':');
    if (colon == std::string_view::npos) stop(fmt::format("unknown gate claim {}", Quote(g.claim)));
    out.Claim = {std::string(g.claim.substr(0, colon)), std::string(g.claim.substr(colon + 1))};
  }
  out.Capability = std::string(g.capability);
  out.Resource = gateIDs(g.resource, "resource gate");
  out.Narrows = gateIDs(g.narrows, "narrowing");
  return out;
}

GateTable GateTable::FromOperations(std::span<const apigen::Operation* const> ops) {
  std::map<std::string, gate, std::less<>> records;
  // With emplace the first record of an id stays if the same id comes up again.
  for (const apigen::Operation* op : ops) records.emplace(std::string(op->id), gateFromAnnotation(op->gate));
  return GateTable(std::move(records));
}

// The pointer leads into the table's own map and is valid only as long as the table is. Null means
// that no record exists, which the middleware answers with a problem, not with a pass.
const gate* GateTable::Find(std::string_view operation) const {
  auto it = records_.find(operation);
  return it == records_.end() ? nullptr : &it->second;
}

const GateTable& Gates() {
  // A function-local static is initialised once even under concurrent first calls, and it lives
  // until the process ends. The middleware relies on that lifetime, since it keeps a reference to
  // the table.
  static const GateTable table = GateTable::FromOperations(apigen::Routes());
  return table;
}

// ---------------------------------------------------------------------------
// The resource gate set

resourceGateSet resourceGates() { return kResourceGates; }

resourceGateEntry byID(resourceGateSet set, resourceGateID id) {
  const int i = static_cast<int>(id);
  // Checks against the size of the set as well, so that bindingFault can probe a set that is too
  // short: the missing ids come back without a check instead of being read past the end.
  if (i < 0 || i >= kResourceGateCount || static_cast<size_t>(i) >= set.size()) return {id, nullptr};
  return set[static_cast<size_t>(i)];
}

std::string bindingFault(resourceGateSet set) {
  for (int i = 0; i < kResourceGateCount; i++) {
    resourceGateEntry e = byID(set, static_cast<resourceGateID>(i));
    int bound = e.Check ? static_cast<int>(e.ID) : 0;
    // The test for a missing check is needed beside the comparison. For id 0 without a check,
    // bound is 0 and equals i, so the comparison alone would let it through.
    if (!e.Check || bound != i) return fmt::format("resource gate {} is bound to {}", i, bound);
  }
  return {};
}

// Returns true only so that the call can initialise a constant, which makes it run during static
// initialisation.
bool mustBindAll(resourceGateSet set) {
  std::string fault = bindingFault(set);
  if (!fault.empty()) stop(fault);
  return true;
}

// The order of the names is their priority: with {"documentId", "id"}, the value of "id" counts
// only when "documentId" is empty.
std::string gateRequest::pathValue(std::initializer_list<std::string_view> names) const {
  if (!HTTP) return {};
  for (std::string_view name : names) {
    std::string_view v = HTTP->PathValue(name);
    if (!v.empty()) return std::string(v);
  }
  return {};
}

namespace {

// The refusal of a gate whose domain has not registered its answer.
problem::Problem unanswered(std::string_view gate) {
  return problem::Internal(Errorf("no answer registered for the {} gate", gate));
}

}  // namespace

problem::Refusal gateDocumentIDCapability(const Context& ctx, Frame& s, const gateRequest& r) {
  if (!s.Resources.DocumentIDCapability) return unanswered("documentIDCapability");
  // Passes on Handed, so what the domain's answer puts into that context reaches the operation:
  // the middleware calls next with it once every gate has passed.
  return s.Resources.DocumentIDCapability(ctx, r.pathValue({"documentId", "id"}), r.Handed);
}

// Both answers must be registered, even for operations that name their block directly. The block
// comes from "blockId" first; otherwise "id" is read as a share for RevokeDocumentBlockShare and
// as the block itself for other operations. If none is found, BlockCapability is asked with an
// empty id and decides.
problem::Refusal gateBlockCapability(const Context& ctx, Frame& s, const gateRequest& r) {
  if (!s.Resources.BlockCapability || !s.Resources.ShareBlock) return unanswered("blockCapability");
  std::string block = r.pathValue({"blockId"});
  if (block.empty()) {
    if (r.Operation == "RevokeDocumentBlockShare") {
      // The path names a share; a share that cannot be read leaves no block.
      std::string share = r.pathValue({"id"});
      if (!share.empty()) block = s.Resources.ShareBlock(ctx, share);
    } else {
      block = r.pathValue({"id"});
    }
  }
  return s.Resources.BlockCapability(ctx, block);
}

problem::Refusal gateContactsSharing(const Context& ctx, Frame& s, const gateRequest&) {
  return s.requireContactsSharing(ctx);
}

std::string_view partyKindCapability(std::string_view kind) {
  if (kind == "company") return "companies";
  if (kind == "person") return "contacts";
  if (kind == "employee") return "employees";
  return "";
}

problem::Refusal gatePartyKindCapability(const Context& ctx, Frame& s, const gateRequest& r) {
  std::string id = r.pathValue({"id"});
  // An id that is no UUID names no party: the operation answers it.
  if (!isUUID(id)) return {};
  if (!s.Resources.PartyKind) return unanswered("partyKindCapability");
  auto kind = s.Resources.PartyKind(ctx, id);
  // A party that cannot be read is the operation's to answer.
  if (!kind) return {};
  std::string_view capability = partyKindCapability(*kind);
  // A kind that maps to no module capability is answered as not found, so no capability check runs
  // with an empty name.
  if (capability.empty()) return problem::NotFound("party not found");
  return s.requireCapability(ctx, capability);
}

// The voiceAssistant capability is required for every operation behind this gate, and the scope
// rules apply to CreateVoiceSession alone. They read the decoded body, so this gate can only run
// in the middleware.
problem::Refusal gateVoiceScopeCreate(const Context& ctx, Frame& s, const gateRequest& r) {
  if (problem::Refusal refused = s.requireCapability(ctx, "voiceAssistant")) return refused;
  if (r.Operation != "CreateVoiceSession") return {};
  // A session without a scope is a meeting session.
  std::string scope = bodyText(r.Request, "scope").value_or("");
  if (scope.empty() || scope == "protocol") return requireClaim(ctx, "projects", auth::kWrite);
  // A week session is the caller's own week: no claim.
  if (scope == "time") return s.requireCapability(ctx, "timeTracking");
  return {};  // the operation refuses other scopes
}

problem::Refusal gateVoiceSessionRead(const Context& ctx, Frame& s, const gateRequest& r) {
  if (!s.Resources.VoiceSession) return unanswered("voiceSessionRead");
  // The last argument tells the shared answer which access is asked for: false here, true in
  // gateVoiceSessionWrite.
  return s.Resources.VoiceSession(ctx, r.pathValue({"id"}), false);
}

problem::Refusal gateVoiceSessionWrite(const Context& ctx, Frame& s, const gateRequest& r) {
  if (!s.Resources.VoiceSession) return unanswered("voiceSessionWrite");
  return s.Resources.VoiceSession(ctx, r.pathValue({"id"}), true);
}

problem::Refusal gateVoiceActionWrite(const Context& ctx, Frame& s, const gateRequest& r) {
  if (!s.Resources.VoiceActionWrite) return unanswered("voiceActionWrite");
  return s.Resources.VoiceActionWrite(ctx, r.pathValue({"id"}));
}

// ---------------------------------------------------------------------------
// The middleware

namespace {

// The gate's steps that need no more than the header section.
problem::Refusal evaluateHeader(Frame& s, const gate& g, const Context& ctx) {
  // Comes first, so a caller without a principal gets that answer and not a refusal about claims
  // or capabilities.
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  if (g.Administrator) {
    if (problem::Refusal refused = requireAdministrator(ctx)) return refused;
  }
  if (!g.Claim.Domain.empty() || !g.Claim.Level.empty()) {
    if (problem::Refusal refused = requireClaim(ctx, g.Claim.Domain, g.Claim.Level)) return refused;
  }
  if (!g.Capability.empty()) {
    if (problem::Refusal refused = s.requireCapability(ctx, g.Capability)) return refused;
  }
  return {};
}

// The gate's steps after the public one, in order; the first refusal wins.
problem::Refusal evaluate(Frame& s, const gate& g, const Context& ctx, const gateRequest& r) {
  if (problem::Refusal refused = evaluateHeader(s, g, ctx)) return refused;
  for (resourceGateID id : g.Resource) {
    resourceGateEntry e = byID(resourceGates(), id);
    // The binding check guarantees a check for every resource gate id; a
    // narrowing id has none and must never stand here.
    if (!e.Check) return problem::Internal(Errorf("resource gate {} has no check", static_cast<int>(id)));
    if (problem::Refusal refused = e.Check(ctx, s, r)) return refused;
  }
  return {};
}

}  // namespace

apigen::StrictMiddleware Frame::gateMiddleware() { return gateMiddlewareWith(Gates()); }

apigen::StrictMiddleware Frame::gateMiddlewareWith(const GateTable& table) {
  // Captures the frame and the table by reference and the operation name as a view, so all three
  // must outlive the returned functions.
  return [this, &table](apigen::StrictOperationFunc next, std::string_view operation) -> apigen::StrictOperationFunc {
    return [this, &table, next = std::move(next), operation](const Context& ctx, http::ResponseWriter& w,
                                                             http::Request& req,
                                                             apigen::RequestObject& ro) -> apigen::Reply {
      const gate* g = table.Find(operation);
      // An operation without a record is refused, so leaving out an annotation cannot open it.
      if (!g) return apigen::ProblemResponse(problem::Internal(Errorf("no gate for {}", operation)));
      if (g->Public) return next(ctx, w, req, ro);
      // Resource gates write to this copy, so the caller's ctx stays as it was. Public operations
      // have already gone on with the plain ctx.
      Context handed = ctx;
      gateRequest r{.Operation = operation, .HTTP = &req, .Request = &ro, .Handed = &handed};
      if (problem::Refusal refused = evaluate(*this, *g, ctx, r)) return apigen::ProblemResponse(std::move(*refused));
      return next(handed, w, req, ro);
    };
  };
}

// The returned handler reports through the writer: it writes a problem to refuse and writes
// nothing to let the request continue. It holds srv by reference, so the frame must outlive it.
http::Handler BodyGateForServer(Frame& srv) {
  // Route pattern to operation id, for every operation of the contract.
  struct table {
    router::Router mux{router::Router::NoRouteLabel{}};
    std::map<std::string, std::string_view, std::less<>> operations;
  };
  auto t = std::make_shared<table>();
  for (const apigen::Operation* op : apigen::Routes()) {
    const std::string pattern = fmt::format("{} {}", op->method, op->path);
    // The router serves only for matching, hence the empty handler. The pattern string must be the
    // same here and as the map key, since Find hands it back for the lookup.
    t->mux.MustHandle(pattern, [](http::ResponseWriter&, http::Request&) {});
    t->operations[pattern] = op->id;
  }
  return [&srv, t](http::ResponseWriter& w, http::Request& req) {
    const processconfig::Server& section = srv.cfg().server;
    if (section.read_only && !readOnlyPermits(t->mux, req, srv.Restoring(), section)) {
      (void)problem::WriteProblem(w, readOnlyProblem(section.read_only_reason));
      return;
    }
    const router::Router::Match m = t->mux.Find(req);
    // An unmatched route is left unanswered here, as is a missing or public gate below.
    if (!m.handler) return;
    auto it = t->operations.find(m.pattern);
    const gate* g = it == t->operations.end() ? nullptr : Gates().Find(it->second);
    if (!g || g->Public) return;
    // Runs the header steps only. The middleware repeats them and adds the resource gates, so
    // passing here is not yet full access.
    if (problem::Refusal refused = evaluateHeader(srv, *g, req.ctx)) (void)problem::WriteProblem(w, *refused);
  };
}

}  // namespace daze::frame
