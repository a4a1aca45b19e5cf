// The API server: the one object that implements the operations of the API
// contract, owns the long-lived services they use, and decides per operation
// who may call it.
//
// Access is decided in two layers. The gate middleware evaluates the
// operation's gate record (public, administrator, claim, capability, resource
// gates) before the operation runs; a refusal is the operation's answer (a
// problem response), never an error. Row-level rules (own record, project and
// document financials, voice sessions) are checks the operations and the
// resource gates call. Every check reads the principal of the request
// context; a request without one is refused with 401, never treated as an
// administrator.
//
//   auto srv = handlers::NewWithOptions(pool, cfg.server.auth, blobs, cfg);
//   auto strict = apigen::NewStrictHandlerWithOptions(*srv, {srv->gateMiddleware()}, apigen::ProblemOptions());
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "apigen/api.h"
#include "apigen/runtime.h"
#include "appconfig/appconfig.h"
#include "auth/auth.h"
#include "blob/blob.h"
#include "collab/server.h"
#include "core/context.h"
#include "core/error.h"
#include "db/queries.h"
#include "dbx/dbx.h"
#include "holiday/holiday.h"
#include "http/http.h"
#include "llm/llm.h"
#include "openapi/openapi.h"
#include "orgconfig/orgconfig.h"
#include "problem/problem.h"
#include "router/router.h"
#include "core/text.h"
#include "service/document_block.h"
#include "service/numbering.h"

namespace daze::auth {
class Service;  // the identity-broker login service
struct TokenPair;
}  // namespace daze::auth
namespace daze::numberrangeai {
struct LLMClient;
class Registry;
}  // namespace daze::numberrangeai
namespace daze::templateai {
class Assistant;
}  // namespace daze::templateai
namespace daze::search {
class Indexer;
}  // namespace daze::search
namespace daze::service {
class InvoiceService;
struct InvoiceRecord;
class ItemService;
class ProtocolService;
struct ProtocolRecord;
class TemplateService;
}  // namespace daze::service
namespace daze::printer {
class Printer;
}  // namespace daze::printer

namespace daze::address {
class Dataset;  // the prebaked address dataset
}  // namespace daze::address
namespace daze::worktimestore {
struct Service;  // the work-time statement store
}  // namespace daze::worktimestore
namespace daze::bank {
struct Transaction;
}  // namespace daze::bank

namespace daze::vacationstore {
struct Service;  // the leave statement store
}  // namespace daze::vacationstore
namespace daze::service {
class MailService;
}  // namespace daze::service
namespace daze::feedback {
class Relayer;
}  // namespace daze::feedback

namespace daze::handlers {

class Server;

// A check's answer: nothing when it passes, else the problem that answers
// the request.
using Refusal = std::optional<problem::Problem>;

// A value, or the problem that answers the request in its place.
template <class T>
class OrProblem {
 public:
  OrProblem(T value) : v_(std::in_place_index<0>, std::move(value)) {}                  // NOLINT: implicit
  OrProblem(problem::Problem p) : v_(std::in_place_index<1>, std::move(p)) {}            // NOLINT: implicit
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  const T& operator*() const { return value(); }
  const T* operator->() const { return &value(); }
  const problem::Problem& problem() const { return std::get<1>(v_); }
  // The problem as a refusal; nothing when a value is held.
  Refusal refusal() const { return ok() ? Refusal() : Refusal(problem()); }

 private:
  std::variant<T, problem::Problem> v_;
};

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
Refusal requireOwnEmployeeOr(const Context& ctx, std::string_view employee_id, std::string_view domain,
                             std::string_view level);
// 403 "missing claim <domain>:<level>" unless can.
Refusal requireClaim(const Context& ctx, std::string_view domain, std::string_view level);
// 403 "this needs every domain at write" unless every domain is held at write.
Refusal requireAdministrator(const Context& ctx);
// "finance:read", or the project has a manager and it is the caller.
bool canViewProjectFinancialsForManager(const Context& ctx, const std::optional<std::string>& manager_id);

// ---------------------------------------------------------------------------
// Gates

// The resource gates and narrowings by id; the names are the contract's.
enum class resourceGateID : int {
  blockCapability = 0,
  contactsSharing = 1,
  documentIDCapability = 2,
  partyKindCapability = 3,
  voiceActionWrite = 4,
  voiceScopeCreate = 5,
  voiceSessionRead = 6,
  voiceSessionWrite = 7,
  partyKindNarrowing = 8,
  searchTypeNarrowing = 9,
};
// The id of a contract name, or nullopt.
std::optional<resourceGateID> resourceGateByName(std::string_view name);

// The access rule of one operation. Narrows is never evaluated: the
// operation leaves out rows of switched-off modules instead of refusing.
struct gate {
  bool Public = false;
  bool Administrator = false;
  auth::Claim Claim;  // none when domain and level are empty
  std::string Capability;
  std::vector<resourceGateID> Resource;
  std::vector<resourceGateID> Narrows;
  bool operator==(const gate&) const = default;
};
// The record of a contract annotation (x-nuv-gate). The generator admits
// only known names; an unknown one stops the process.
gate gateFromAnnotation(const apigen::Gate& g);

// Operation id to gate record; filled once, read without locks.
class GateTable {
 public:
  GateTable() = default;
  explicit GateTable(std::map<std::string, gate, std::less<>> records) : records_(std::move(records)) {}
  // The records of the operations' annotations.
  static GateTable FromOperations(std::span<const apigen::Operation* const> ops);
  const gate* Find(std::string_view operation) const;
  size_t size() const { return records_.size(); }

 private:
  std::map<std::string, gate, std::less<>> records_;
};
// The table of the shipped contract, built on first use.
const GateTable& Gates();

// What a resource gate looks at: the operation, the HTTP request (its path
// values) and the adapter's request object (typed parameters, decoded body).
struct gateRequest {
  std::string_view Operation;
  const http::Request* HTTP = nullptr;
  apigen::RequestObject* Request = nullptr;

  // The first non-empty path value among the names, or "".
  std::string pathValue(std::initializer_list<std::string_view> names) const;
};

using resourceGateFunc = Refusal (*)(const Context& ctx, Server& s, const gateRequest& r);

struct resourceGateEntry {
  resourceGateID ID;
  resourceGateFunc Check = nullptr;
};

// One entry per resource gate id 0 to 7, in id order.
using resourceGateSet = std::span<const resourceGateEntry>;
// The set the server evaluates.
resourceGateSet resourceGates();
// The entry of ids 0 to 7; an empty entry (no check) for any other.
resourceGateEntry byID(resourceGateSet set, resourceGateID id);
// The first id whose entry is missing, serves another id or has no check,
// as "resource gate %d is bound to %d" (0 when it has no check); "" when
// every id 0 to 7 is bound.
std::string bindingFault(resourceGateSet set);
// bindingFault, stopping the process on a fault. Runs while the package
// initialises.
bool mustBindAll(resourceGateSet set);

Refusal gateBlockCapability(const Context& ctx, Server& s, const gateRequest& r);
Refusal gateContactsSharing(const Context& ctx, Server& s, const gateRequest& r);
Refusal gateDocumentIDCapability(const Context& ctx, Server& s, const gateRequest& r);
Refusal gatePartyKindCapability(const Context& ctx, Server& s, const gateRequest& r);
// The module capability of a party kind of the address book: "companies",
// "contacts" or "employees"; "" for any other kind.
std::string_view partyKindCapability(std::string_view kind);
Refusal gateVoiceActionWrite(const Context& ctx, Server& s, const gateRequest& r);
Refusal gateVoiceScopeCreate(const Context& ctx, Server& s, const gateRequest& r);
Refusal gateVoiceSessionRead(const Context& ctx, Server& s, const gateRequest& r);
Refusal gateVoiceSessionWrite(const Context& ctx, Server& s, const gateRequest& r);

// ---------------------------------------------------------------------------
// Authentication

// The redirect that ends the broker's callback: 302 to `location`, no body.
class authCallbackRedirect final : public apigen::Response {
 public:
  explicit authCallbackRedirect(std::string to) : location(std::move(to)) {}
  std::string location;
  Error Visit(http::ResponseWriter& w) override;
  bool Serves(std::string_view operation) const override { return operation == "AuthCallback"; }
  std::string_view TypeName() const override { return "authCallbackRedirect"; }
};

// The answer to a failure of the login service: spent or unknown flows,
// codes and refresh tokens 400 "invalid_grant"; identities not let in and
// disabled accounts 403; unverifiable assertions 400 "invalid_assertion";
// anything else the internal problem.
problem::Problem brokerProblem(const Error& err);
// The URL with its query parameter `key` set to the one `value` (keys in
// ascending order, values form-encoded); a URL that does not parse comes
// back unchanged.
std::string appendQueryParam(std::string_view url, std::string_view key, std::string_view value);
// Whole seconds from now (nowUTC) until `t`, 0 for the zero instant or a
// past one.
int64_t secondsUntil(SysTime t);
// The token answer of a new pair ("refreshExpiresIn" only when above 0).
apigen::AuthTokenResponse tokenResponse(const auth::TokenPair& pair);
// The principal answer.
apigen::AuthPrincipal authPrincipalResponse(bool manages_projects, const auth::Principal& p);

// The public authentication configuration: mode and, in broker mode, the
// providers in configured order.
struct publicAuth {
  std::string Mode;
  std::vector<std::string> Providers;
};

// "/v1/auth/config" outside the API chain and every middleware: GET runs
// GetAuthConfig on a server of its own for the pool and mode; any other
// method (HEAD too) answers 405 with "Allow: GET" and no body.
http::Handler AuthConfigHandler(dbx::Pool& pool, std::string auth_mode);

// "/v1/mcp/status" outside the API chain and every middleware: GET answers
// {"enabled"} from the settings row's connector switch (false without the
// row); any other method 405 with "Allow: GET" and no body.
http::Handler MCPStatusHandler(dbx::Pool& pool);

// ---------------------------------------------------------------------------
// The server

// Where an employee's stored leave profile points at an evidence file: the
// digest and the file name stored with it.
struct leaveEvidenceRef {
  std::string Sha256;
  std::string FileName;
};

struct ProfileSignPaths {
  std::string CertPath;
  std::string KeyPath;
  std::string ChainPath;
};

// What an ingest stored and skipped as already present.
struct bankInsertCounts {
  int64_t Accepted = 0;
  int64_t Duplicates = 0;
};

// The dedup key of a bank transaction: "tx:" and the trimmed bank id, else
// "sha:" and the SHA-256 (hex) of booking day, amount, currency, counterpart
// IBAN and name, reference and remittance text joined by 0x1F; the n-th
// (n >= 2) identical line of one request adds 0x1F and n.
std::string bankDedupKey(const apigen::BankTransactionCreate& item, int occurrence);

// An item's audience (none: it has none) and whether it takes edits (its
// status is neither "done" nor "info"), read before a write that may change
// them.
struct itemRoomState {
  std::optional<std::string> AudienceID;
  bool Open = false;
};

class Server : public apigen::StrictServerInterface {
 public:
  // Use NewWithOptions.
  Server(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, appconfig::Config cfg);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  dbx::Pool* DB;
  db::Queries Q;  // bound to the pool, outside any transaction
  blob::Store Blobs;
  // The printer of documents: pictures from the blob store and the product
  // mark, one typesetting worker per print.
  std::shared_ptr<const printer::Printer> Printer;
  std::string AuthMode;  // "off", "broker" or empty
  std::string MCPPublicURL;
  // Set by the process in broker mode before serving.
  std::shared_ptr<auth::Service> Broker;
  // The real-time editing server, built with the server (no document seeding).
  std::unique_ptr<collab::Server> Collab;
  bool brokerEnabled() const { return Broker != nullptr; }
  // The numbering scripts' sandbox and service, one for the process.
  service::Numbering Numbering;
  // The holiday service's client: the configured base URL, the process-wide
  // HTTP defaults and cache.
  holiday::Client Holidays;
  // The work-time statement store of every request and of the accrual job
  // (its region from the organisation's settings, its country from
  // orgCountryCode of handlers/holiday.h); absent only on a server built
  // without one.
  std::shared_ptr<worktimestore::Service> Worktime;
  // The leave statement store of every request and of the rollover job
  // (its region as the work-time store's); absent only on a server built
  // without one.
  std::shared_ptr<vacationstore::Service> Vacation;
  // The mail service of every mail operation and of the dispatch worker
  // (handlers/mail.cc).
  std::shared_ptr<service::MailService> Mail;
  // The relay of in-app feedback to the operator's intake; present exactly
  // when feedbackEnabled.
  std::shared_ptr<const feedback::Relayer> Feedback;

  // The office-maintained lists (handlers/lookups.cc).
  apigen::Reply ListTrades(const Context& ctx, apigen::ListTradesRequestObject& request) override;
  apigen::Reply ReplaceTrades(const Context& ctx, apigen::ReplaceTradesRequestObject& request) override;
  apigen::Reply ListActivities(const Context& ctx, apigen::ListActivitiesRequestObject& request) override;
  apigen::Reply ReplaceActivities(const Context& ctx, apigen::ReplaceActivitiesRequestObject& request) override;
  apigen::Reply ListProjectStatuses(const Context& ctx, apigen::ListProjectStatusesRequestObject& request) override;
  apigen::Reply ReplaceProjectStatuses(const Context& ctx,
                                       apigen::ReplaceProjectStatusesRequestObject& request) override;
  apigen::Reply ListProtocolCategories(const Context& ctx,
                                       apigen::ListProtocolCategoriesRequestObject& request) override;
  apigen::Reply ReplaceProtocolCategories(const Context& ctx,
                                          apigen::ReplaceProtocolCategoriesRequestObject& request) override;
  // Number ranges (handlers/number_ranges.cc).
  apigen::Reply ListNumberRanges(const Context& ctx, apigen::ListNumberRangesRequestObject& request) override;
  apigen::Reply CreateNumberRange(const Context& ctx, apigen::CreateNumberRangeRequestObject& request) override;
  apigen::Reply UpdateNumberRange(const Context& ctx, apigen::UpdateNumberRangeRequestObject& request) override;
  apigen::Reply DeleteNumberRange(const Context& ctx, apigen::DeleteNumberRangeRequestObject& request) override;
  apigen::Reply PreviewNumberRange(const Context& ctx, apigen::PreviewNumberRangeRequestObject& request) override;
  apigen::Reply TestNumberRange(const Context& ctx, apigen::TestNumberRangeRequestObject& request) override;
  // The connector status (handlers/mcp_status.cc).
  apigen::Reply GetMCPStatus(const Context& ctx, apigen::GetMCPStatusRequestObject& request) override;
  // In-app feedback (handlers/feedback.cc).
  apigen::Reply GetFeedbackConfig(const Context& ctx, apigen::GetFeedbackConfigRequestObject& request) override;
  apigen::Reply SubmitFeedback(const Context& ctx, apigen::SubmitFeedbackRequestObject& request) override;
  // Mail settings and the caller's own mail account (handlers/mail_settings.cc).
  apigen::Reply GetMailConfig(const Context& ctx, apigen::GetMailConfigRequestObject& request) override;
  apigen::Reply ReplaceMailRouting(const Context& ctx, apigen::ReplaceMailRoutingRequestObject& request) override;
  apigen::Reply ReplaceMailIdentity(const Context& ctx, apigen::ReplaceMailIdentityRequestObject& request) override;
  apigen::Reply VerifyMailIdentity(const Context& ctx, apigen::VerifyMailIdentityRequestObject& request) override;
  apigen::Reply GetMailAccount(const Context& ctx, apigen::GetMailAccountRequestObject& request) override;
  apigen::Reply ReplaceMailAccount(const Context& ctx, apigen::ReplaceMailAccountRequestObject& request) override;
  apigen::Reply DeleteMailAccount(const Context& ctx, apigen::DeleteMailAccountRequestObject& request) override;
  apigen::Reply VerifyMailAccount(const Context& ctx, apigen::VerifyMailAccountRequestObject& request) override;
  apigen::Reply StartMailAccountOauth(const Context& ctx,
                                      apigen::StartMailAccountOauthRequestObject& request) override;
  apigen::Reply CompleteMailAccountOauth(const Context& ctx,
                                         apigen::CompleteMailAccountOauthRequestObject& request) override;
  // Document mail and the outbox (handlers/document_mail.cc).
  apigen::Reply GetDocumentMail(const Context& ctx, apigen::GetDocumentMailRequestObject& request) override;
  apigen::Reply SendDocument(const Context& ctx, apigen::SendDocumentRequestObject& request) override;
  apigen::Reply RetryMailDispatch(const Context& ctx, apigen::RetryMailDispatchRequestObject& request) override;

  // The assistants' model clients (handlers/model_config.h), each present
  // when its model is configured; the import planner's and the voice
  // agent's only when outbound traffic is allowed.
  std::optional<llm::Client> NumberRangeModel;
  std::optional<llm::Client> TemplateModel;
  std::optional<llm::Client> ImportModel;
  std::optional<llm::Client> VoiceAgentModel;
  // The assistants over those clients: the number-range assistant's model
  // and its job table together, and the template assistant, each present
  // exactly when its client is.
  std::shared_ptr<const numberrangeai::LLMClient> NumberRangeAI;
  std::shared_ptr<numberrangeai::Registry> NumberRangeAIJobs;
  std::shared_ptr<const templateai::Assistant> TemplateAI;

  // The number-range assistant (handlers/number_range_ai.cc).
  apigen::Reply GetNumberRangeAICapability(const Context& ctx,
                                           apigen::GetNumberRangeAICapabilityRequestObject& request) override;
  apigen::Reply ClarifyNumberRangeAI(const Context& ctx, apigen::ClarifyNumberRangeAIRequestObject& request) override;
  apigen::Reply CreateNumberRangeAIJob(const Context& ctx,
                                       apigen::CreateNumberRangeAIJobRequestObject& request) override;
  apigen::Reply GetNumberRangeAIJob(const Context& ctx, apigen::GetNumberRangeAIJobRequestObject& request) override;
  apigen::Reply CancelNumberRangeAIJob(const Context& ctx, apigen::CancelNumberRangeAIJobRequestObject& request) override;

  // The interval of the assistant stream's keepalive comments.
  Clock::duration TemplateAssistantKeepalive = std::chrono::seconds(15);

  // Render schemas and themes (handlers/render_schema.cc, handlers/theme.cc).
  apigen::Reply ListRenderSchemas(const Context& ctx, apigen::ListRenderSchemasRequestObject& request) override;
  apigen::Reply GetRenderSchema(const Context& ctx, apigen::GetRenderSchemaRequestObject& request) override;
  apigen::Reply ListThemes(const Context& ctx, apigen::ListThemesRequestObject& request) override;
  apigen::Reply GetTheme(const Context& ctx, apigen::GetThemeRequestObject& request) override;
  apigen::Reply CreateTheme(const Context& ctx, apigen::CreateThemeRequestObject& request) override;
  apigen::Reply UpdateTheme(const Context& ctx, apigen::UpdateThemeRequestObject& request) override;
  apigen::Reply DeleteTheme(const Context& ctx, apigen::DeleteThemeRequestObject& request) override;
  // Templates, previews and assignments (handlers/template.cc,
  // handlers/template_assignment.cc).
  apigen::Reply ListTemplates(const Context& ctx, apigen::ListTemplatesRequestObject& request) override;
  apigen::Reply CreateTemplate(const Context& ctx, apigen::CreateTemplateRequestObject& request) override;
  apigen::Reply UpdateTemplate(const Context& ctx, apigen::UpdateTemplateRequestObject& request) override;
  apigen::Reply PatchTemplate(const Context& ctx, apigen::PatchTemplateRequestObject& request) override;
  apigen::Reply GetTemplate(const Context& ctx, apigen::GetTemplateRequestObject& request) override;
  apigen::Reply DeleteTemplate(const Context& ctx, apigen::DeleteTemplateRequestObject& request) override;
  apigen::Reply PreviewTemplate(const Context& ctx, apigen::PreviewTemplateRequestObject& request) override;
  apigen::Reply PreviewDocument(const Context& ctx, apigen::PreviewDocumentRequestObject& request) override;
  apigen::Reply ListTemplateAssignments(const Context& ctx,
                                        apigen::ListTemplateAssignmentsRequestObject& request) override;
  apigen::Reply CreateTemplateAssignment(const Context& ctx,
                                         apigen::CreateTemplateAssignmentRequestObject& request) override;
  apigen::Reply UpdateTemplateAssignment(const Context& ctx,
                                         apigen::UpdateTemplateAssignmentRequestObject& request) override;
  apigen::Reply DeleteTemplateAssignment(const Context& ctx,
                                         apigen::DeleteTemplateAssignmentRequestObject& request) override;
  apigen::Reply ListTemplateAssignmentScopes(const Context& ctx,
                                             apigen::ListTemplateAssignmentScopesRequestObject& request) override;
  // The template assistant (handlers/template_assistant.cc).
  apigen::Reply GetTemplateAssistantCapability(const Context& ctx,
                                               apigen::GetTemplateAssistantCapabilityRequestObject& request) override;
  apigen::Reply RunTemplateAssistant(const Context& ctx, apigen::RunTemplateAssistantRequestObject& request) override;

  // A restore is pending ("restore.digest" not blank) and has not succeeded.
  bool Restoring() const { return restoring_.load(); }
  bool feedbackEnabled() const { return feedbackEnabled_; }
  const ProfileSignPaths& cardDAVProfileSign() const { return cardDAVProfileSign_; }
  bool cacheOrgConfig() const { return cacheOrgConfig_; }
  const appconfig::Config& cfg() const { return cfg_; }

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
  // Through the server's own query object (cache on) the result is cached
  // until InvalidateOrgConfig; through any other (a transaction's) it is
  // computed from that transaction's view without the cache.
  OrProblem<std::shared_ptr<const orgconfig::Effective>> effectiveOrgConfig(const Context& ctx, const db::Queries& q);
  // Drops the cached configuration; a load that began before does not store
  // its result. Call after a committed change of "org.config".
  void InvalidateOrgConfig();
  // 400 "capability <id> is disabled" unless the capability is on.
  Refusal requireCapability(const Context& ctx, std::string_view id);
  // 403 "contact sharing is disabled by an administrator" unless switched on.
  Refusal requireContactsSharing(const Context& ctx);

  // Project financials: "finance:read" at once, else the project's manager.
  // A failed project load is the error.
  Result<bool> canViewProjectFinancials(const Context& ctx, const std::string& project_id);
  // 404 "project not found", 403 for a caller who may not see the figures.
  Refusal requireProjectFinancials(const Context& ctx, const std::string& project_id);

  // Documents: the capability a document type needs ("protocol" for
  // protocols, "documents" for every other type, the empty one included).
  Refusal requireDocumentCapability(const Context& ctx, std::string_view doc_type);
  // The document's own type when it loads, else "documents".
  Refusal requireDocumentIDCapability(const Context& ctx, const std::string& document_id);
  // A block that does not load needs "documents", a protocol item's block
  // "protocol", a document's block its document's capability and that the
  // caller may read the document.
  Refusal requireBlockCapability(const Context& ctx, const std::string& block_id);
  // The document head, when it exists (404 "resource not found") and its
  // financial figures are the caller's to see.
  OrProblem<db::GetDocumentOwnerRow> readableDocument(const Context& ctx, const std::string& document_id);
  Refusal requireDocumentHeadFinancials(const Context& ctx, const db::GetDocumentOwnerRow& head);
  // A type without financial figures may be seen; else the project rule, or
  // "finance:read" without a project.
  Result<bool> canViewDocumentFinancials(const Context& ctx, std::string_view doc_type, const std::string& project_id);

  // Voice sessions: the session when the caller may read it (write false)
  // or change it (write true).
  OrProblem<db::VoiceSession> authorizedVoiceSession(const Context& ctx, const std::string& session_id, bool write);
  // The action exists and its session may be changed.
  Refusal requireWritableVoiceAction(const Context& ctx, const std::string& action_id);
  // The caller is the employee who opened the session.
  bool voiceSessionDictator(const Context& ctx, const db::VoiceSession& session) const;

  // Runs fn in one transaction begun on DB with the request's context: a
  // query object bound to it and a search indexer over that. Commits when fn
  // succeeds (the commit's error is returned), else rolls back and returns
  // fn's error; a failed begin is returned and fn not called.
  Error withTx(const Context& ctx, const std::function<Error(const db::Queries&, search::Indexer&)>& fn);

  // 400 "field <id> is disabled" when the request writes the field
  // (`writes`) and it is off; without a write nothing is loaded.
  Refusal rejectDisabledFieldWrite(const Context& ctx, std::string_view field, bool writes);

  // Operations: organisation configuration and settings, companies and
  // contacts.
  apigen::Reply GetOrgConfig(const Context& ctx, apigen::GetOrgConfigRequestObject& request) override;
  apigen::Reply UpdateOrgConfig(const Context& ctx, apigen::UpdateOrgConfigRequestObject& request) override;
  apigen::Reply GetOrgCatalog(const Context& ctx, apigen::GetOrgCatalogRequestObject& request) override;
  apigen::Reply GetOrgSettings(const Context& ctx, apigen::GetOrgSettingsRequestObject& request) override;
  apigen::Reply UpdateOrgSettings(const Context& ctx, apigen::UpdateOrgSettingsRequestObject& request) override;
  apigen::Reply ListCompanies(const Context& ctx, apigen::ListCompaniesRequestObject& request) override;
  apigen::Reply CreateCompany(const Context& ctx, apigen::CreateCompanyRequestObject& request) override;
  apigen::Reply GetCompany(const Context& ctx, apigen::GetCompanyRequestObject& request) override;
  apigen::Reply UpdateCompany(const Context& ctx, apigen::UpdateCompanyRequestObject& request) override;
  apigen::Reply DeleteCompany(const Context& ctx, apigen::DeleteCompanyRequestObject& request) override;
  apigen::Reply PatchCompany(const Context& ctx, apigen::PatchCompanyRequestObject& request) override;
  apigen::Reply ListContacts(const Context& ctx, apigen::ListContactsRequestObject& request) override;
  apigen::Reply ListCompanyContacts(const Context& ctx, apigen::ListCompanyContactsRequestObject& request) override;
  apigen::Reply CreateContact(const Context& ctx, apigen::CreateContactRequestObject& request) override;
  apigen::Reply GetContact(const Context& ctx, apigen::GetContactRequestObject& request) override;
  apigen::Reply UpdateContact(const Context& ctx, apigen::UpdateContactRequestObject& request) override;
  apigen::Reply DeleteContact(const Context& ctx, apigen::DeleteContactRequestObject& request) override;
  apigen::Reply PatchContact(const Context& ctx, apigen::PatchContactRequestObject& request) override;

  // The office logo and the party photos.
  apigen::Reply UpdateOrgLogo(const Context& ctx, apigen::UpdateOrgLogoRequestObject& request) override;
  apigen::Reply UpdateOrgLogoBackground(const Context& ctx,
                                        apigen::UpdateOrgLogoBackgroundRequestObject& request) override;
  apigen::Reply DeleteOrgLogo(const Context& ctx, apigen::DeleteOrgLogoRequestObject& request) override;
  apigen::Reply GetOrgLogo(const Context& ctx, apigen::GetOrgLogoRequestObject& request) override;
  apigen::Reply UpdateContactPhoto(const Context& ctx, apigen::UpdateContactPhotoRequestObject& request) override;
  apigen::Reply UpdateContactPhotoCrop(const Context& ctx,
                                       apigen::UpdateContactPhotoCropRequestObject& request) override;
  apigen::Reply DeleteContactPhoto(const Context& ctx, apigen::DeleteContactPhotoRequestObject& request) override;
  apigen::Reply GetContactPhoto(const Context& ctx, apigen::GetContactPhotoRequestObject& request) override;
  apigen::Reply GetContactPhotoThumb(const Context& ctx, apigen::GetContactPhotoThumbRequestObject& request) override;
  apigen::Reply GetContactPhotoSource(const Context& ctx, apigen::GetContactPhotoSourceRequestObject& request) override;
  apigen::Reply UpdateCompanyPhoto(const Context& ctx, apigen::UpdateCompanyPhotoRequestObject& request) override;
  apigen::Reply UpdateCompanyPhotoCrop(const Context& ctx,
                                       apigen::UpdateCompanyPhotoCropRequestObject& request) override;
  apigen::Reply DeleteCompanyPhoto(const Context& ctx, apigen::DeleteCompanyPhotoRequestObject& request) override;
  apigen::Reply GetCompanyPhoto(const Context& ctx, apigen::GetCompanyPhotoRequestObject& request) override;
  apigen::Reply GetCompanyPhotoThumb(const Context& ctx, apigen::GetCompanyPhotoThumbRequestObject& request) override;
  apigen::Reply GetCompanyPhotoSource(const Context& ctx, apigen::GetCompanyPhotoSourceRequestObject& request) override;
  apigen::Reply UpdateEmployeePhoto(const Context& ctx, apigen::UpdateEmployeePhotoRequestObject& request) override;
  apigen::Reply UpdateEmployeePhotoCrop(const Context& ctx,
                                        apigen::UpdateEmployeePhotoCropRequestObject& request) override;
  apigen::Reply DeleteEmployeePhoto(const Context& ctx, apigen::DeleteEmployeePhotoRequestObject& request) override;
  apigen::Reply GetEmployeePhoto(const Context& ctx, apigen::GetEmployeePhotoRequestObject& request) override;
  apigen::Reply GetEmployeePhotoThumb(const Context& ctx, apigen::GetEmployeePhotoThumbRequestObject& request) override;
  apigen::Reply GetEmployeePhotoSource(const Context& ctx,
                                       apigen::GetEmployeePhotoSourceRequestObject& request) override;

  // The staff directory (handlers/employee.h).
  apigen::Reply ListEmployees(const Context& ctx, apigen::ListEmployeesRequestObject& request) override;
  apigen::Reply GetEmployee(const Context& ctx, apigen::GetEmployeeRequestObject& request) override;
  apigen::Reply CreateEmployee(const Context& ctx, apigen::CreateEmployeeRequestObject& request) override;
  apigen::Reply UpdateEmployee(const Context& ctx, apigen::UpdateEmployeeRequestObject& request) override;
  apigen::Reply PatchEmployee(const Context& ctx, apigen::PatchEmployeeRequestObject& request) override;
  apigen::Reply DeleteEmployee(const Context& ctx, apigen::DeleteEmployeeRequestObject& request) override;

  // The address book: the merged party directory (handlers/party.cc) and the
  // contact-sync feed of devices (handlers/contact_sync.cc).
  apigen::Reply ListParties(const Context& ctx, apigen::ListPartiesRequestObject& request) override;
  apigen::Reply GetParty(const Context& ctx, apigen::GetPartyRequestObject& request) override;
  apigen::Reply SyncContacts(const Context& ctx, apigen::SyncContactsRequestObject& request) override;
  // Contractors of projects, their money under the project's financial rule
  // (handlers/contractor.cc).
  apigen::Reply ListContractors(const Context& ctx, apigen::ListContractorsRequestObject& request) override;
  apigen::Reply CreateContractor(const Context& ctx, apigen::CreateContractorRequestObject& request) override;
  apigen::Reply GetContractor(const Context& ctx, apigen::GetContractorRequestObject& request) override;
  apigen::Reply UpdateContractor(const Context& ctx, apigen::UpdateContractorRequestObject& request) override;
  apigen::Reply DeleteContractor(const Context& ctx, apigen::DeleteContractorRequestObject& request) override;
  // The global search over the enabled modules (handlers/search.cc).
  apigen::Reply Search(const Context& ctx, apigen::SearchRequestObject& request) override;

  // Projects with their client and owner snapshots, sub-projects and the
  // protocol audiences of a project.
  apigen::Reply ListProjects(const Context& ctx, apigen::ListProjectsRequestObject& request) override;
  apigen::Reply CreateProject(const Context& ctx, apigen::CreateProjectRequestObject& request) override;
  apigen::Reply GetProjectNextNumber(const Context& ctx, apigen::GetProjectNextNumberRequestObject& request) override;
  apigen::Reply GetProject(const Context& ctx, apigen::GetProjectRequestObject& request) override;
  apigen::Reply UpdateProject(const Context& ctx, apigen::UpdateProjectRequestObject& request) override;
  apigen::Reply DeleteProject(const Context& ctx, apigen::DeleteProjectRequestObject& request) override;
  apigen::Reply ListProjectSubProjects(const Context& ctx,
                                       apigen::ListProjectSubProjectsRequestObject& request) override;
  apigen::Reply GetSubProject(const Context& ctx, apigen::GetSubProjectRequestObject& request) override;
  apigen::Reply CreateSubProject(const Context& ctx, apigen::CreateSubProjectRequestObject& request) override;
  apigen::Reply UpdateSubProject(const Context& ctx, apigen::UpdateSubProjectRequestObject& request) override;
  apigen::Reply DeleteSubProject(const Context& ctx, apigen::DeleteSubProjectRequestObject& request) override;
  apigen::Reply ListProjectAudiences(const Context& ctx, apigen::ListProjectAudiencesRequestObject& request) override;
  apigen::Reply CreateProjectAudience(const Context& ctx, apigen::CreateProjectAudienceRequestObject& request) override;
  apigen::Reply GetProtocolAudience(const Context& ctx, apigen::GetProtocolAudienceRequestObject& request) override;
  apigen::Reply UpdateProtocolAudience(const Context& ctx,
                                       apigen::UpdateProtocolAudienceRequestObject& request) override;
  apigen::Reply DeleteProtocolAudience(const Context& ctx,
                                       apigen::DeleteProtocolAudienceRequestObject& request) override;
  apigen::Reply ListProtocolAudienceMembers(const Context& ctx,
                                            apigen::ListProtocolAudienceMembersRequestObject& request) override;
  apigen::Reply ReplaceProtocolAudienceMembers(const Context& ctx,
                                               apigen::ReplaceProtocolAudienceMembersRequestObject& request) override;

  // Project participants and protocol series with their rosters.
  apigen::Reply ListProjectParticipants(const Context& ctx,
                                        apigen::ListProjectParticipantsRequestObject& request) override;
  apigen::Reply CreateProjectParticipant(const Context& ctx,
                                         apigen::CreateProjectParticipantRequestObject& request) override;
  apigen::Reply UpdateProjectParticipant(const Context& ctx,
                                         apigen::UpdateProjectParticipantRequestObject& request) override;
  apigen::Reply DeleteProjectParticipant(const Context& ctx,
                                         apigen::DeleteProjectParticipantRequestObject& request) override;
  apigen::Reply ListProtocolSeries(const Context& ctx, apigen::ListProtocolSeriesRequestObject& request) override;
  apigen::Reply CreateProtocolSeries(const Context& ctx, apigen::CreateProtocolSeriesRequestObject& request) override;
  apigen::Reply GetProtocolSeries(const Context& ctx, apigen::GetProtocolSeriesRequestObject& request) override;
  apigen::Reply UpdateProtocolSeries(const Context& ctx, apigen::UpdateProtocolSeriesRequestObject& request) override;
  apigen::Reply DeleteProtocolSeries(const Context& ctx, apigen::DeleteProtocolSeriesRequestObject& request) override;

  // Single protocols and their agendas.
  apigen::Reply ListProtocols(const Context& ctx, apigen::ListProtocolsRequestObject& request) override;
  apigen::Reply CreateProtocol(const Context& ctx, apigen::CreateProtocolRequestObject& request) override;
  apigen::Reply GetProtocol(const Context& ctx, apigen::GetProtocolRequestObject& request) override;
  apigen::Reply UpdateProtocol(const Context& ctx, apigen::UpdateProtocolRequestObject& request) override;
  apigen::Reply DeleteProtocol(const Context& ctx, apigen::DeleteProtocolRequestObject& request) override;
  apigen::Reply GetProtocolForm(const Context& ctx, apigen::GetProtocolFormRequestObject& request) override;
  apigen::Reply AddProtocolAgendaItem(const Context& ctx, apigen::AddProtocolAgendaItemRequestObject& request) override;
  apigen::Reply UpdateProtocolAgendaItemEntry(const Context& ctx,
                                              apigen::UpdateProtocolAgendaItemEntryRequestObject& request) override;
  apigen::Reply RemoveProtocolAgendaItem(const Context& ctx,
                                         apigen::RemoveProtocolAgendaItemRequestObject& request) override;
  apigen::Reply IssueProtocol(const Context& ctx, apigen::IssueProtocolRequestObject& request) override;
  apigen::Reply CorrectProtocol(const Context& ctx, apigen::CorrectProtocolRequestObject& request) override;
  apigen::Reply ListProtocolVariants(const Context& ctx, apigen::ListProtocolVariantsRequestObject& request) override;
  // The next protocol of a series (handlers/protocol_next.cc).
  apigen::Reply PreviewNextProtocol(const Context& ctx, apigen::PreviewNextProtocolRequestObject& request) override;
  apigen::Reply CreateNextProtocol(const Context& ctx, apigen::CreateNextProtocolRequestObject& request) override;
  // The protocol service over the pool and the numbering.
  service::ProtocolService protocols();
  // The record of a loaded protocol with the sending state of its document.
  apigen::Protocol protocolAnswer(const Context& ctx, const service::ProtocolRecord& rec);
  // The item as the whole protocol's agenda shows it; "not found" when it is
  // not on it.
  Result<apigen::ProtocolAgendaItem> agendaItem(const Context& ctx, const std::string& protocol_id,
                                                const std::string& item_id);
  // Closes the collaboration rooms of the item's blocks when the item's
  // audience is no longer the one of `before` (read with itemAudience before
  // the write) or the write finished the item; a failure is logged. Unset,
  // nothing happens (bindItemRoomClosing sets it).
  std::function<void(const Context& ctx, const std::string& item_id, const itemRoomState& before)>
      closeItemRoomsIfAudienceChanged;
  // The item's audience and whether it takes edits; an empty id or a failed
  // read gives no audience and not open.
  itemRoomState itemAudience(const Context& ctx, const std::string& item_id);

  // The protocol item register (handlers/item.cc), read as a full viewer.
  apigen::Reply ListItems(const Context& ctx, apigen::ListItemsRequestObject& request) override;
  apigen::Reply CreateItem(const Context& ctx, apigen::CreateItemRequestObject& request) override;
  apigen::Reply GetItem(const Context& ctx, apigen::GetItemRequestObject& request) override;
  apigen::Reply UpdateItem(const Context& ctx, apigen::UpdateItemRequestObject& request) override;
  apigen::Reply DeleteItem(const Context& ctx, apigen::DeleteItemRequestObject& request) override;
  apigen::Reply ListItemEntries(const Context& ctx, apigen::ListItemEntriesRequestObject& request) override;
  apigen::Reply ListItemHistory(const Context& ctx, apigen::ListItemHistoryRequestObject& request) override;
  service::ItemService items();
  // The item as GetItem answers it.
  Result<apigen::Item> itemAnswer(const Context& ctx, const std::string& id);

  // The audit log, newest first (handlers/audit.cc).
  apigen::Reply ListAuditEntries(const Context& ctx, apigen::ListAuditEntriesRequestObject& request) override;

  // Share links of protocol item bodies (handlers/protocol_share.cc).
  apigen::Reply CreateDocumentBlockShare(const Context& ctx,
                                         apigen::CreateDocumentBlockShareRequestObject& request) override;
  apigen::Reply ListDocumentBlockShares(const Context& ctx,
                                        apigen::ListDocumentBlockSharesRequestObject& request) override;
  apigen::Reply RevokeDocumentBlockShare(const Context& ctx,
                                         apigen::RevokeDocumentBlockShareRequestObject& request) override;
  // The block's item (its project and whether it is live) when the caller
  // may manage the block's links: "projects" at write or the project's
  // manager. 404 for a block that is no item's body, 403 for anyone else.
  OrProblem<db::GetSharedBlockItemRow> requireBlockShareAccess(const Context& ctx, const std::string& block_id);

  // Documents and the PDFs of their issued revisions.
  apigen::Reply GetDocument(const Context& ctx, apigen::GetDocumentRequestObject& request) override;
  apigen::Reply GetDocumentPdf(const Context& ctx, apigen::GetDocumentPdfRequestObject& request) override;
  // The printing service over the pool, the printer and the blob store.
  service::TemplateService templates();
  // The work after an issue has committed (handlers/after_issue.cc): the
  // rendering archived, the recipient list frozen, for a protocol its
  // audience variants frozen; each failure only logged at WARN. Runs to its
  // end when the client goes away.
  void afterIssue(const Context& ctx, const std::string& document_id, int64_t revision, bool protocol);

  // Invoices (handlers/invoices.h): the register, one invoice, writes of
  // open invoices and the preview of totals, issue and cancel, payments
  // recorded by hand and the e-invoice downloads.
  apigen::Reply ListInvoices(const Context& ctx, apigen::ListInvoicesRequestObject& request) override;
  apigen::Reply GetInvoice(const Context& ctx, apigen::GetInvoiceRequestObject& request) override;
  apigen::Reply CreateInvoice(const Context& ctx, apigen::CreateInvoiceRequestObject& request) override;
  apigen::Reply UpdateInvoice(const Context& ctx, apigen::UpdateInvoiceRequestObject& request) override;
  apigen::Reply DeleteInvoice(const Context& ctx, apigen::DeleteInvoiceRequestObject& request) override;
  apigen::Reply PreviewInvoiceTotals(const Context& ctx, apigen::PreviewInvoiceTotalsRequestObject& request) override;
  apigen::Reply IssueInvoice(const Context& ctx, apigen::IssueInvoiceRequestObject& request) override;
  apigen::Reply CancelInvoice(const Context& ctx, apigen::CancelInvoiceRequestObject& request) override;
  apigen::Reply ListInvoicePayments(const Context& ctx, apigen::ListInvoicePaymentsRequestObject& request) override;
  apigen::Reply CreateInvoicePayment(const Context& ctx, apigen::CreateInvoicePaymentRequestObject& request) override;
  apigen::Reply DeleteInvoicePayment(const Context& ctx, apigen::DeleteInvoicePaymentRequestObject& request) override;
  apigen::Reply GetInvoiceEbInterface(const Context& ctx, apigen::GetInvoiceEbInterfaceRequestObject& request) override;
  apigen::Reply GetInvoicePeppol(const Context& ctx, apigen::GetInvoicePeppolRequestObject& request) override;
  // The invoice service over the pool and the numbering.
  service::InvoiceService invoices();
  // The first step of every operation on one invoice: the invoice (404
  // "resource not found" when missing or deleted) when its project's
  // financials are the caller's to see.
  OrProblem<service::InvoiceRecord> readableInvoice(const Context& ctx, const std::string& id);
  // The detail with the sending state of the invoice's document.
  apigen::InvoiceDetail invoiceDetailWithSent(const Context& ctx, const service::InvoiceRecord& rec);

  // Document blocks and protocol item bodies, with the collaboration grants
  // of blocks that take edits.
  apigen::Reply ListDocumentBlocks(const Context& ctx, apigen::ListDocumentBlocksRequestObject& request) override;
  apigen::Reply CreateDocumentBlock(const Context& ctx, apigen::CreateDocumentBlockRequestObject& request) override;
  apigen::Reply DeleteDocumentBlock(const Context& ctx, apigen::DeleteDocumentBlockRequestObject& request) override;
  apigen::Reply UpdateDocumentBlockProjection(const Context& ctx,
                                              apigen::UpdateDocumentBlockProjectionRequestObject& request) override;
  apigen::Reply ReorderDocumentBlocks(const Context& ctx, apigen::ReorderDocumentBlocksRequestObject& request) override;
  apigen::Reply SetItemBlock(const Context& ctx, apigen::SetItemBlockRequestObject& request) override;
  apigen::Reply GetItemBlock(const Context& ctx, apigen::GetItemBlockRequestObject& request) override;
  // The block service over the pool, closing a block's editing room after
  // its body is replaced from outside the editor.
  service::DocumentBlockService documentBlocks();
  // The grant of the block's room when it takes edits, else nothing; a
  // token that cannot be minted is the error.
  Result<std::optional<apigen::DocumentBlockCollaboration>> grantCollaboration(const Context& ctx,
                                                                               const std::string& block_id,
                                                                               const std::string& display_name);
  // The caller's employee's display name, "Editor" without one.
  std::string collaboratorName(const Context& ctx);

  // The id of the `blob` row of a stored digest (inserted when missing), in
  // a transaction of its own.
  Result<std::string> ensureBlobRow(const Context& ctx, const std::string& sha256, int64_t size,
                                    const std::string& content_type);

  // Authentication: the login through the broker and the caller's session.
  apigen::Reply StartAuthFlow(const Context& ctx, apigen::StartAuthFlowRequestObject& request) override;
  apigen::Reply AuthCallback(const Context& ctx, apigen::AuthCallbackRequestObject& request) override;
  apigen::Reply ExchangeAuthToken(const Context& ctx, apigen::ExchangeAuthTokenRequestObject& request) override;
  apigen::Reply GetAuthPrincipal(const Context& ctx, apigen::GetAuthPrincipalRequestObject& request) override;
  apigen::Reply UpdateAuthPrincipal(const Context& ctx, apigen::UpdateAuthPrincipalRequestObject& request) override;
  apigen::Reply SetAuthView(const Context& ctx, apigen::SetAuthViewRequestObject& request) override;
  apigen::Reply LogoutAuth(const Context& ctx, apigen::LogoutAuthRequestObject& request) override;
  apigen::Reply GetAuthConfig(const Context& ctx, apigen::GetAuthConfigRequestObject& request) override;
  // Whether the principal's employee manages an undeleted project; false for
  // the synthetic administrator, a service and a failed count.
  bool managesAnyProject(const Context& ctx, const auth::Principal& p);
  // A callback that brought no code: the flow is spent; with an app to go
  // back to the browser goes there with "error" = `reason`, else `p`.
  apigen::Reply failedCallback(const Context& ctx, std::string_view state, std::string_view reason,
                               problem::Problem p);
  // By AuthMode; the broker settings are read on every call.
  Result<publicAuth> publicAuthConfig(const Context& ctx);
  Result<publicAuth> publicBrokerConfig(const Context& ctx);

  // The employee's leave profile read through `q` (handlers/leave_profile.h);
  // none when the employee has none. The first failing read is returned.
  Result<std::optional<apigen::LeaveProfile>> leaveProfileOf(const Context& ctx, const db::Queries& q,
                                                             const std::string& employee_id);

  // Files that prove an absence or the delivery of a notice of a leave
  // profile: stored by content, served only while the person's stored
  // profile points at them.
  apigen::Reply UploadLeaveEvidence(const Context& ctx, apigen::UploadLeaveEvidenceRequestObject& request) override;
  apigen::Reply DownloadLeaveEvidence(const Context& ctx,
                                      apigen::DownloadLeaveEvidenceRequestObject& request) override;
  // The first absence, else the first notice, of the employee's stored
  // profile that points at the digest; 404 "no evidence with this digest is
  // attached to this person" without one (or without a profile), the
  // internal problem when a read fails.
  OrProblem<leaveEvidenceRef> referencedLeaveEvidence(const Context& ctx, const std::string& employee_id,
                                                      const std::string& sha256);

  // Stored leave statements: one summary per employee the caller may see,
  // the whole statement of a named employee; stale ones recomputed first.
  apigen::Reply ListVacationStatements(const Context& ctx,
                                       apigen::ListVacationStatementsRequestObject& request) override;
  // The employee's stored leave statement, recomputed first when stale;
  // none without one.
  Result<std::optional<apigen::VacationStatement>> vacationStatementOf(const Context& ctx, const db::Queries& q,
                                                                       const std::string& employee_id);

  // Public holidays of the organisation's region, and the minutes an
  // employee owes per day.
  apigen::Reply ListHolidays(const Context& ctx, apigen::ListHolidaysRequestObject& request) override;
  apigen::Reply ListWorktimeDayTargets(const Context& ctx,
                                       apigen::ListWorktimeDayTargetsRequestObject& request) override;
  // Monthly work-time statements (handlers/worktime.h): the list, one
  // statement with its release status, the month's note, the releases of
  // its month and the statement as a PDF.
  apigen::Reply ListWorktimeStatements(const Context& ctx,
                                       apigen::ListWorktimeStatementsRequestObject& request) override;
  apigen::Reply GetWorktimeStatement(const Context& ctx, apigen::GetWorktimeStatementRequestObject& request) override;
  apigen::Reply SetWorktimeStatementNote(const Context& ctx,
                                         apigen::SetWorktimeStatementNoteRequestObject& request) override;
  apigen::Reply ListWorktimeStatementReleases(const Context& ctx,
                                              apigen::ListWorktimeStatementReleasesRequestObject& request) override;
  apigen::Reply GetWorktimeStatementPdf(const Context& ctx,
                                        apigen::GetWorktimeStatementPdfRequestObject& request) override;
  // Flextime reckoning periods (handlers/flextime.h): the periods with their
  // live figures, the stored checks of ended ones, withdrawing a decision.
  apigen::Reply ListFlextimePeriods(const Context& ctx, apigen::ListFlextimePeriodsRequestObject& request) override;
  apigen::Reply ListFlextimePeriodChecks(const Context& ctx,
                                         apigen::ListFlextimePeriodChecksRequestObject& request) override;
  apigen::Reply GetFlextimePeriodCheck(const Context& ctx, apigen::GetFlextimePeriodCheckRequestObject& request) override;
  apigen::Reply WithdrawFlextimePeriodDisposition(
      const Context& ctx, apigen::WithdrawFlextimePeriodDispositionRequestObject& request) override;
  // The month-end close (handlers/month_end.h): the rows of a month, and
  // closing, reopening and adjusting one employee's month.
  apigen::Reply GetMonthEnd(const Context& ctx, apigen::GetMonthEndRequestObject& request) override;
  apigen::Reply CloseMonthEnd(const Context& ctx, apigen::CloseMonthEndRequestObject& request) override;
  apigen::Reply ReopenMonthEnd(const Context& ctx, apigen::ReopenMonthEndRequestObject& request) override;
  apigen::Reply AdjustMonthEnd(const Context& ctx, apigen::AdjustMonthEndRequestObject& request) override;
  // The bank ledger: statement uploads and structured ingest, the list and
  // the single transaction with its match proposal, match, dismiss, reset.
  apigen::Reply ImportBankStatement(const Context& ctx, apigen::ImportBankStatementRequestObject& request) override;
  apigen::Reply IngestBankTransactions(const Context& ctx,
                                       apigen::IngestBankTransactionsRequestObject& request) override;
  apigen::Reply ListBankTransactions(const Context& ctx, apigen::ListBankTransactionsRequestObject& request) override;
  apigen::Reply GetBankTransaction(const Context& ctx, apigen::GetBankTransactionRequestObject& request) override;
  apigen::Reply MatchBankTransaction(const Context& ctx, apigen::MatchBankTransactionRequestObject& request) override;
  apigen::Reply DismissBankTransaction(const Context& ctx,
                                       apigen::DismissBankTransactionRequestObject& request) override;
  apigen::Reply ResetBankTransaction(const Context& ctx, apigen::ResetBankTransactionRequestObject& request) override;
  // Checks every item and builds its row, then inserts all in one
  // transaction; a row whose (iban, dedup key) is stored already counts as
  // a duplicate. 400 for the first invalid item (nothing stored), the
  // internal problem for a database failure (nothing stored).
  OrProblem<bankInsertCounts> insertBankTransactions(const Context& ctx,
                                                     const std::vector<apigen::BankTransactionCreate>& items);
  // The own account for the lines of an export that name none: the "iban"
  // field trimmed (400 "iban is not an IBAN" unless IBAN-shaped); without
  // it, when a line names no own account, the one stored account (none or
  // several: empty); else empty.
  OrProblem<std::string> bankStatementAccount(const Context& ctx, std::string_view field,
                                              const std::vector<bank::Transaction>& txs);
  // One transaction as answered, with its live proposal; 404 "bank
  // transaction not found".
  OrProblem<apigen::BankTransaction> bankTransactionItem(const Context& ctx, const std::string& id);

  // Recorded time: one employee's day with its entries.
  apigen::Reply ListTimeDays(const Context& ctx, apigen::ListTimeDaysRequestObject& request) override;
  apigen::Reply CreateTimeDay(const Context& ctx, apigen::CreateTimeDayRequestObject& request) override;
  apigen::Reply GetTimeDay(const Context& ctx, apigen::GetTimeDayRequestObject& request) override;
  apigen::Reply UpdateTimeDay(const Context& ctx, apigen::UpdateTimeDayRequestObject& request) override;
  apigen::Reply DeleteTimeDay(const Context& ctx, apigen::DeleteTimeDayRequestObject& request) override;
  // One entry of the caller's own day at a time.
  apigen::Reply CreateTimeEntry(const Context& ctx, apigen::CreateTimeEntryRequestObject& request) override;
  apigen::Reply GetTimeEntry(const Context& ctx, apigen::GetTimeEntryRequestObject& request) override;
  apigen::Reply PatchTimeEntry(const Context& ctx, apigen::PatchTimeEntryRequestObject& request) override;
  // Settlements of an employee's overtime account over a period of days
  // (handlers/time_settlement.h); no operation closes one.
  apigen::Reply ListTimeSettlements(const Context& ctx, apigen::ListTimeSettlementsRequestObject& request) override;
  apigen::Reply GetTimeSettlement(const Context& ctx, apigen::GetTimeSettlementRequestObject& request) override;
  apigen::Reply CreateTimeSettlement(const Context& ctx, apigen::CreateTimeSettlementRequestObject& request) override;
  apigen::Reply UpdateTimeSettlement(const Context& ctx, apigen::UpdateTimeSettlementRequestObject& request) override;
  apigen::Reply DeleteTimeSettlement(const Context& ctx, apigen::DeleteTimeSettlementRequestObject& request) override;
  apigen::Reply RefreshTimeSettlementProposal(const Context& ctx,
                                              apigen::RefreshTimeSettlementProposalRequestObject& request) override;
  // Batches of days, the review queue of leave requests, the absence
  // calendar and the summaries of booked minutes.
  apigen::Reply CreateTimeDaysBulk(const Context& ctx, apigen::CreateTimeDaysBulkRequestObject& request) override;
  apigen::Reply ApproveTimeDays(const Context& ctx, apigen::ApproveTimeDaysRequestObject& request) override;
  apigen::Reply ListRequestedTimeDays(const Context& ctx, apigen::ListRequestedTimeDaysRequestObject& request) override;
  apigen::Reply ListTimeAbsences(const Context& ctx, apigen::ListTimeAbsencesRequestObject& request) override;
  apigen::Reply GetTimeSummary(const Context& ctx, apigen::GetTimeSummaryRequestObject& request) override;
  apigen::Reply GetProjectHours(const Context& ctx, apigen::GetProjectHoursRequestObject& request) override;

  // Runs between reading and storing a configuration load (tests).
  void setOrgConfigLoadHook(std::function<void()> hook) { orgConfigLoadHook_ = std::move(hook); }

  // The address dataset opened at start; nullptr when suggestions are off.
  const address::Dataset* addressDataset() const { return addresses_.get(); }
  apigen::Reply SuggestAddresses(const Context& ctx, apigen::SuggestAddressesRequestObject& request) override;

  // Device access to the address book: a credential, or a configuration
  // profile carrying a new one.
  apigen::Reply CreateDAVCredential(const Context& ctx, apigen::CreateDAVCredentialRequestObject& request) override;
  apigen::Reply GetCardDAVProfile(const Context& ctx, apigen::GetCardDAVProfileRequestObject& request) override;

 private:
  friend std::unique_ptr<Server> NewWithOptions(dbx::Pool&, std::string, blob::Store, appconfig::Config);

  std::atomic<bool> restoring_{false};
  bool feedbackEnabled_ = false;
  ProfileSignPaths cardDAVProfileSign_;
  bool cacheOrgConfig_ = true;
  std::shared_mutex orgConfigMu_;
  std::shared_ptr<const orgconfig::Effective> orgConfigCache_;  // guarded by orgConfigMu_
  uint64_t orgConfigGeneration_ = 0;                            // guarded by orgConfigMu_
  std::function<void()> orgConfigLoadHook_;
  appconfig::Config cfg_;
  std::shared_ptr<const address::Dataset> addresses_;  // kept for the life of the process
};

// ---------------------------------------------------------------------------
// The API handler chain

// The one handler that serves every operation of the contract, built once at
// start. Outermost first: the read-only gate (only on a read-only instance),
// the contract fingerprint, deferred status writing, natural-key identifier
// resolution, merge-patch capture, list filtering by `fnmatch`, the feedback
// body limit, empty optional bodies, then the route table over the request
// adapters with the server's gate middleware. A request that no route takes
// answers 400 "validation_failed" "no matching operation was found".
http::Handler HandlerForServer(Server& srv);
// Stages 2 to 9 around a multiplexer's handler (`mux` answers route lookups
// and must outlive the handler); `resolveIdentifiers` is stage 4, which needs
// the server's database (handlers/identifiers.h), left out when empty; without
// a validator stage 8 is left out.
http::Handler chainAround(const router::Router& mux, http::Handler routes,
                          apigen::MiddlewareFunc resolveIdentifiers = {},
                          std::shared_ptr<const openapi::Validator> validator = nullptr);

// Stage 3: every inner stage writes through a writer that holds back the
// status until the first body byte, flush or hijack, so a later status
// replaces an earlier one; the recorded status goes out when the chain
// returns.
http::Handler deferResponseStatus(http::Handler next);

// The member map of a captured JSON merge patch: member name to its raw JSON
// text, one entry per top-level member.
struct mergePatchContextKey {
  std::map<std::string, std::string, std::less<>> Members;
};
// Stage 5: a PATCH with an "application/merge-patch+json" body is read (up
// to 1 MiB), put back, and its members stored in the request context.
http::Handler captureMergePatch(http::Handler next);
// The captured members, or nullptr when no object was captured.
const std::map<std::string, std::string, std::less<>>* mergePatchMembers(const Context& ctx);
inline constexpr uint64_t kMergePatchLimit = 1048576;

// Stage 7: the body of "POST /v1/feedback" fails to read beyond 5,373,952
// bytes (validation then answers 400).
http::Handler limitFeedbackBody(http::Handler next);
inline constexpr uint64_t kFeedbackBodyLimit = 5373952;

// The request validator over the compiled-in contract (without its server
// list), built once.
const Result<std::shared_ptr<const openapi::Validator>>& requestValidator();
// Stage 8: a request that matches no operation or fails validation answers
// 400 "validation_failed" with the validator's text, body places rewritten
// as field paths.
http::Handler validateRequests(std::shared_ptr<const openapi::Validator> v, http::Handler next);
// The field path of one place of a validator message: `Error at "/lines/0/vatBp"`
// is "lines[0].vatBp"; pointer escapes stay as they are.
std::string fieldPathsInValidationError(std::string_view fragment);
// The text with every such place replaced by its field path.
std::string validationDetail(std::string_view text);

// The expected-version header of the merge-patch operations: an RFC 3339
// date-time with a zone naming a real instant, else 400.
OrProblem<SysTime> expectedUpdatedAt(std::string_view header);

// The route patterns whose JSON body is optional and requires no member
// ("POST /v1/imports"), computed from a contract document.
std::set<std::string, std::less<>> optionalBodyPatterns(const json::Value& doc);
// The same for the compiled-in contract, computed once.
const std::set<std::string, std::less<>>& compiledOptionalBodyPatterns();
// Stage 9: a declared empty body on one of those patterns becomes "{}".
apigen::MiddlewareFunc emptyOptionalBody(const router::Router& mux, const std::set<std::string, std::less<>>& patterns);

// ---------------------------------------------------------------------------
// Request bodies

// An operation whose body is a file, beside the route table: a multipart
// form and the largest part its operation accepts, or an archive that is
// the body itself.
struct fileBody {
  std::string_view Operation;
  uint64_t PartLimit = 0;
  bool Archive = false;
};
// One entry for every operation with a multipart or archive body.
std::span<const fileBody> fileBodies();

inline constexpr uint64_t kJSONBodyLimit = uint64_t{8} << 20;
// What a multipart body may carry beyond its largest part: framing and the
// form's other fields.
inline constexpr uint64_t kFormFraming = uint64_t{1} << 20;
inline constexpr uint64_t kArchiveBodyLimit = uint64_t{32} << 30;
// The free space an archive's temporary file leaves on its file system.
inline constexpr uint64_t kArchiveKeepFree = uint64_t{1} << 30;

// The body an API request may send and where the transport keeps it, asked
// before any body byte is read: JSON and merge-patch bodies and paths of no
// operation kJSONBodyLimit; a multipart form its part limit and
// kFormFraming; an archive in a temporary file (never in memory) up to
// kArchiveBodyLimit while kArchiveKeepFree stays free.
http::BodyLimit apiBodyLimit(std::string_view method, std::string_view target);

// ---------------------------------------------------------------------------
// Instance modes

// Stage 1 on a read-only instance: reads, the six always-allowed writes, the
// restore while restoring, and the import writes on an instance frozen for
// an import pass; everything else answers 403 "read_only".
apigen::MiddlewareFunc readOnlyMiddleware(const router::Router& mux, appconfig::Server section,
                                          std::function<bool()> restoring);
bool readOnlyPermits(const router::Router& mux, const http::Request& req, bool restoring,
                     const appconfig::Server& section);
problem::Problem readOnlyProblem(std::string_view reason);
// The check every import write runs first: refused on a copy and on a
// read-only instance not frozen for an import.
Refusal requireImportWrites(const appconfig::Server& section);

// ---------------------------------------------------------------------------
// The contract value

// The compiled-in contract without its server list in canonical form, and
// the lower-case hex SHA-256 of it; computed once per process.
struct embeddedContract {
  std::string body;
  std::string fingerprint;
  Error err;
};
const embeddedContract& contractValue();
inline constexpr std::string_view kContractFingerprintHeader = "X-Nuv-Contract-Fingerprint";
// Stage 2: the fingerprint on every answer produced inside the chain.
http::Handler ContractFingerprintMiddleware(http::Handler next);
// The If-None-Match test of the contract route.
bool contractETagMatches(std::string_view header, std::string_view tag);
// "GET /openapi.json": the canonical contract, its fingerprint as entity tag.
http::Handler OpenAPISpecHandler();

// Builds the server once at start; never fails: a service that cannot be
// made stays absent. Outbound traffic is allowed unless the configuration's
// server section says NoOutbound.
std::unique_ptr<Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                       appconfig::Config cfg);
// Fills the server's room-closing seam (closeItemRoomsIfAudienceChanged).
void bindItemRoomClosing(Server& s);
// Sets the server's model clients from the configuration.
void buildModelClients(Server& s, const appconfig::Config& cfg, bool outbound);
// Sets the server's printer and mail service: the sealing box when
// security.secret_key decodes, the sink unless mail.mode is "send" and
// outbound traffic is allowed, the deployment's OAuth apps.
void buildMailService(Server& s, const appconfig::Config& cfg, bool outbound);
// A stand-alone server over the configuration's defaults and a blob store
// at "blobs".
std::unique_ptr<Server> NewWithAuthMode(dbx::Pool& pool, std::string auth_mode);

// The problem of a failed configuration load: a refused configuration 400
// with its detail, anything else the internal problem.
problem::Problem orgConfigProblem(const Error& err);

}  // namespace daze::handlers
