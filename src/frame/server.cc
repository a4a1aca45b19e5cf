// Construction of the API server and the organisation's configuration with
// its cache.
#include <mutex>

#include "base/core/text.h"
#include "config/conf/binder.h"
#include "config/orgsettings/orgsettings.h"
#include "frame/address.h"
#include "frame/frame.h"
#include "frame/server.h"
#include "print/builtins/builtin.h"
#include "print/printer/printer.h"

namespace daze::frame {

// DB holds the address of the caller's pool, so the pool must outlive the frame.
// effectiveOrgConfig also compares a handle with this address to tell a plain load from one inside
// a transaction.
Frame::Frame(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, processconfig::Config cfg)
    : DB(&pool),
      Q(pool),
      Blobs(std::move(blobs)),
      AuthMode(std::move(auth_mode)),
      cfg_(std::move(cfg)) {}

Frame::~Frame() = default;

Server::Server(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, processconfig::Config cfg)
    : Frame(pool, std::move(auth_mode), std::move(blobs), std::move(cfg)) {
  apigen::BindParts(Operations, this);
  // Values are read from cfg_ and Blobs from here on, since the parameters cfg and blobs were
  // already moved into the base class.
  const processconfig::Config& c = cfg_;
  // Decided once: a throwaway copy and a read-only snapshot send nothing.
  const bool outbound = !c.server.NoOutbound();
  MCPPublicURL = std::string(TrimSpace(c.services.mcp_url));
  // Feedback needs both the address and the token; either one holding only blanks counts as
  // missing and leaves it off.
  feedbackEnabled_ = outbound && !TrimSpace(c.services.feedback_url).empty() &&
                     !TrimSpace(c.services.feedback_token).empty();
  cardDAVProfileSign_ = {c.profile_sign.cert, c.profile_sign.key, c.profile_sign.chain};
  cacheOrgConfig_ = c.org.config_cache;
  restoring_.store(c.restore.Pending());
  addresses_ = openAddressDataset(c.storage.address_db);
  Printer = std::make_shared<const printer::Printer>(
      printer::BlobOpener(Blobs), typst::Assets{{builtins::MarkSHA(), std::string(builtins::MarkSVG())}});
}

std::unique_ptr<Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                       processconfig::Config cfg) {
  return std::make_unique<Server>(pool, std::move(auth_mode), std::move(blobs), std::move(cfg));
}

std::unique_ptr<Server> NewWithAuthMode(dbx::Pool& pool, std::string auth_mode) {
  return NewWithOptions(pool, std::move(auth_mode), blob::Store("blobs"), conf::Defaults<processconfig::Config>());
}

std::span<const problem::Entry> frameAnswers() {
  // The table is static, so the returned span stays valid after the call. The second function of
  // an entry dereferences the result of As without a test, so it may run only for an error the
  // first one accepted.
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return As<modules::ValidationError>(err) != nullptr; },
       [](const Error& err) { return problem::Validation(As<modules::ValidationError>(err)->Detail); }},
      {[](const Error& err) { return As<orgsettings::ValidationError>(err) != nullptr; },
       [](const Error& err) { return problem::Validation(As<orgsettings::ValidationError>(err)->Detail); }},
  };
  return kEntries;
}

problem::OrProblem<std::shared_ptr<const modules::Effective>> Frame::effectiveOrgConfig(const Context& ctx,
                                                                                        dbx::DBTX& handle) {
  // Only a load outside any transaction may use the cache: a transaction
  // sees its own view of the settings row.
  const bool cached = cacheOrgConfig_ && &handle == static_cast<dbx::DBTX*>(DB);
  uint64_t generation = 0;
  if (cached) {
    // The generation is read under the same lock that finds the cache empty, and before the
    // settings are queried, so any later invalidation shows up as a changed number.
    std::shared_lock lock(orgConfigMu_);
    if (orgConfigCache_) return orgConfigCache_;
    generation = orgConfigGeneration_;
  }

  auto settings = orgsettings::GetMap(ctx, dbx::Handle(handle));
  if (!settings) return problem::Internal(settings.error());
  std::string_view stored;
  // Without the row, stored stays empty and the parser gets an empty text. Otherwise it is a view
  // into the settings map, which must live until parsing is done.
  if (auto it = settings->find("org.config"); it != settings->end()) stored = it->second;
  auto overrides = modules::ParseOverrideSet(stored);
  if (!overrides) return problem::Internal(overrides.error());
  auto resolved = modules::Resolve(*overrides);
  if (!resolved) return problem::FromTagged(resolved.error());
  auto effective = std::make_shared<const modules::Effective>(std::move(*resolved));

  // The hook runs between the read of the settings and the generation check with no lock held, so
  // it can call InvalidateOrgConfig without blocking on this load.
  if (orgConfigLoadHook_) orgConfigLoadHook_();
  if (cached) {
    // An invalidation since the read means the row may have changed under
    // this load: its result answers this request but is not kept.
    std::unique_lock lock(orgConfigMu_);
    // If the load began at generation 4 and an invalidation made it 5, the result is not stored,
    // and the next cached load queries again.
    if (orgConfigGeneration_ == generation) orgConfigCache_ = effective;
  }
  return effective;
}

// Call this after the changed settings are committed: called earlier, a load starting in between
// would read the old row under the new generation and keep it. The counter rises even when the
// cache is empty, because a load may be under way. Callers that already hold the old configuration
// keep it through their shared pointer.
void Frame::InvalidateOrgConfig() {
  std::unique_lock lock(orgConfigMu_);
  ++orgConfigGeneration_;
  orgConfigCache_.reset();
}

problem::Refusal Frame::requireCapability(const Context& ctx, std::string_view id) {
  // Passing the pool itself makes this load eligible for the cache; it does not see settings
  // written in a transaction still open.
  auto config = effectiveOrgConfig(ctx, *DB);
  if (!config.ok()) return config.problem();
  if (modules::CapabilityEnabled(**config, id)) return {};
  return problem::Validation("capability " + std::string(id) + " is disabled");
}

problem::Refusal Frame::rejectDisabledFieldWrite(const Context& ctx, std::string_view field, bool writes) {
  // Returning before the load means a request that leaves the field alone is not refused because
  // the configuration fails to load.
  if (!writes) return {};
  auto config = effectiveOrgConfig(ctx, *DB);
  if (!config.ok()) return config.problem();
  if (modules::FieldEnabled(**config, field)) return {};
  return problem::Validation("field " + std::string(field) + " is disabled");
}

problem::Refusal Frame::requireContactsSharing(const Context& ctx) {
  // This switch is read through Q on each call and not from orgConfigCache_, so it does not depend
  // on InvalidateOrgConfig.
  auto settings = orgsettings::GetOrganizationSettings(ctx, Q);
  if (!settings) return problem::Internal(settings.error());
  if (!settings->ContactsSharingEnabled) return problem::Forbidden("contact sharing is disabled by an administrator");
  return {};
}

}  // namespace daze::frame
