// Device access to the address book: a credential for the caller, and the
// configuration profile that installs the account on a device. Both carry a
// password shown only here, so neither answer may be stored by a cache.
#include "config/orgsettings/orgsettings.h"
#include "directory/carddav/carddav.h"
#include "domains/devicesync/devicesync.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::devicesync {

namespace {

// The owner of a credential issued without an acting employee (development
// mode): no employee has this id.
constexpr std::string_view kNoEmployee = "00000000-0000-0000-0000-000000000000";

// A contract answer with "Cache-Control: no-store" set before it is written.
template <class Inner>
class noStore final : public apigen::Response {
 public:
  explicit noStore(Inner inner) : inner_(std::move(inner)) {}
  Error Visit(http::ResponseWriter& w) override {
    w.header().Set("Cache-Control", "no-store");
    return inner_.Visit(w);
  }
  bool Serves(std::string_view operation) const override { return inner_.Serves(operation); }
  std::string_view TypeName() const override { return inner_.TypeName(); }

 private:
  Inner inner_;
};

struct issuedDAVCredential {
  std::string Username;
  std::string Password;
};

// Retires the caller's credentials that were never used and are older than
// an hour, then stores a new one; one transaction.
Result<issuedDAVCredential> issueDAVCredential(frame::Frame& s, const Context& ctx) {
  auto made = carddav::NewCredential();
  if (!made.ok()) return made.error();
  std::string owner = frame::currentEmployeeID(ctx);
  if (owner.empty()) owner = kNoEmployee;
  const SysTime now = Now();
  auto username = frame::withTxRow<std::string>(s, ctx, [&](const dbx::Handle& q) -> Result<std::string> {
    return carddav::StoreCredential(ctx, q.db(), owner, *made, now, now - std::chrono::hours(1));
  });
  if (!username.ok()) return username.error();
  return issuedDAVCredential{.Username = std::move(*username), .Password = std::move(made->Password)};
}

}  // namespace

apigen::Reply API::CreateDAVCredential(const Context& ctx, apigen::CreateDAVCredentialRequestObject&) {
  auto issued = issueDAVCredential(srv_, ctx);
  if (!issued.ok()) return frame::answer(problem::Internal(issued.error()));
  apigen::CreateDAVCredential201JSONResponse r;
  r.Body = {.Password = std::move(issued->Password), .Username = std::move(issued->Username)};
  return noStore(std::move(r));
}

apigen::Reply API::GetCardDAVProfile(const Context& ctx, apigen::GetCardDAVProfileRequestObject&) {
  auto settings = orgsettings::GetOrganizationSettings(ctx, srv_.Q);
  if (!settings.ok()) return frame::answer(problem::Internal(settings.error()));
  const std::string host = carddav::ProfileHost(srv_.cfg().server.public_host, settings->OrgWeb.value_or(""),
                                                carddav::ProfileRequestHostOf(ctx));
  if (host.empty()) {
    return frame::answer(problem::Internal(
        Error::New("carddav profile: neither server.public_host, org.web nor the request names a host")));
  }
  auto issued = issueDAVCredential(srv_, ctx);
  if (!issued.ok()) return frame::answer(problem::Internal(issued.error()));
  std::string profile = carddav::Profile({.Host = host,
                                          .Username = issued->Username,
                                          .Password = issued->Password,
                                          .Description = std::string(TrimSpace(settings->OrgName.value_or("")))});
  const frame::ProfileSignPaths& sign = srv_.cardDAVProfileSign();
  if (!sign.CertPath.empty() && !sign.KeyPath.empty()) {
    auto signed_profile = carddav::SignProfile(profile, sign.CertPath, sign.KeyPath, sign.ChainPath);
    if (!signed_profile.ok()) return frame::answer(problem::Internal(signed_profile.error()));
    profile = std::move(*signed_profile);
  }
  apigen::GetCardDAVProfile200ApplicationxAppleAspenConfigResponse r;
  r.ContentLength = static_cast<int64_t>(profile.size());
  r.Body = std::make_unique<http::StringStream>(std::move(profile));
  return noStore(std::move(r));
}

}  // namespace daze::devicesync
