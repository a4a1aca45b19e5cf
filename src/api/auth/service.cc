// The broker login service: a login started, the callback that exchanges the code,
// checks the assertion and admits the identity, and the session calls passed on.
#include "api/auth/broker.h"
#include "base/errors/errors.h"
#include "data/dbx/dbx.h"

namespace daze::auth {

// The exchanger and the validator may be left out and are then built from cfg; the signer has no
// default. The pool is taken by reference and the session store keeps its address, so it must
// outlive the service.
Result<std::shared_ptr<Service>> NewService(const Context& ctx, dbx::Pool& pool,
                                            std::shared_ptr<const AccessSigner> signer,
                                            std::shared_ptr<const BrokerExchanger> exchanger,
                                            std::optional<AssertionValidator> validator, BrokerConfig cfg,
                                            AdmissionStaffing staffing) {
  if (!cfg.Enabled) return errors::WithDetail(ErrInvalidConfig, "broker config is disabled");
  if (!signer) return errors::WithDetail(ErrInvalidConfig, "broker service requires an access signer");
  if (!exchanger) exchanger = std::make_shared<HTTPBrokerClient>(cfg.TokenURL);
  if (!validator) {
    // Reads cfg while it is still whole: cfg is moved away only in the return below.
    DAZE_ASSIGN_OR_RETURN(AssertionValidator made, NewAssertionValidator(ctx, cfg));
    validator = std::move(made);
  }
  DAZE_ASSIGN_OR_RETURN(SessionStore sessions, NewSessionStore(pool, std::move(signer)));
  return std::shared_ptr<Service>(new Service(std::move(cfg), pool, std::move(exchanger), std::move(*validator),
                                              std::move(sessions), std::move(staffing)));
}

// flows_ and admitter_ read the member cfg_, since the parameter is already moved from by then.
// Members are initialised in the order the class declares them, so cfg_ has to be declared ahead
// of both.
Service::Service(BrokerConfig cfg, dbx::Pool& pool, std::shared_ptr<const BrokerExchanger> exchanger,
                 AssertionValidator validator, SessionStore sessions, AdmissionStaffing staffing)
    : cfg_(std::move(cfg)),
      flows_(pool, cfg_),
      exchanger_(std::move(exchanger)),
      validator_(std::move(validator)),
      admitter_(pool, cfg_, std::move(staffing)),
      sessions_(std::move(sessions)) {}

Result<StartedFlow> Service::StartLogin(const Context& ctx, std::string_view provider,
                                        std::string_view app_redirect_uri) const {
  // Checked before the flow starts, so the provider that CompleteCallback later compares with is
  // one of these two.
  if (provider != kProviderMicrosoft && provider != kProviderGoogle) {
    return errors::Detailf(ErrInvalidConfig, "unknown provider {}", Quote(provider));
  }
  return flows_.Start(ctx, provider, cfg_.CallbackURL, app_redirect_uri);
}

// Gives the URI back unchanged when it is allowed, else an empty string. The callback URL is put
// on the list too, so an app on the same origin needs no entry of its own.
std::string Service::allowedAppRedirect(std::string_view uri) const {
  std::vector<std::string> allowed = {cfg_.CallbackURL};
  allowed.insert(allowed.end(), cfg_.AllowedRedirectOrigins.begin(), cfg_.AllowedRedirectOrigins.end());
  // A set Error means refused. An empty URI is not refused, but its result is empty as well.
  return validateAppRedirectURI(uri, allowed) ? std::string() : std::string(uri);
}

// The flow comes first because it supplies the code verifier for the exchange and the provider to
// compare with. Each step returns at its first error, so no login code is issued unless every
// check before it has passed.
Result<CallbackResult> Service::CompleteCallback(const Context& ctx, std::string_view state,
                                                 std::string_view broker_code) const {
  DAZE_ASSIGN_OR_RETURN(ConsumedFlow flow, flows_.Consume(ctx, state));
  DAZE_ASSIGN_OR_RETURN(std::string assertion,
                        exchanger_->Exchange(ctx, broker_code, flow.CodeVerifier, cfg_.CallbackURL));
  DAZE_ASSIGN_OR_RETURN(BrokerIdentity identity, validator_.Validate(ctx, assertion));
  // Ties the identity to the provider chosen at StartLogin: a flow started for Google does not
  // accept a Microsoft assertion. It stands before Admit, so a mismatch admits nobody.
  if (identity.Provider != flow.Provider) {
    return errors::Detailf(ErrInvalidToken, "assertion provider {} does not match flow", Quote(identity.Provider));
  }
  DAZE_ASSIGN_OR_RETURN(Principal admitted, admitter_.Admit(ctx, identity));
  // The caller gets a one-time code here, not tokens; ExchangeLoginCode swaps it for the pair.
  DAZE_ASSIGN_OR_RETURN(std::string code, sessions_.IssueLoginCode(ctx, admitted.EmployeeID));
  return CallbackResult{std::move(code), allowedAppRedirect(flow.AppRedirectURI)};
}

std::string Service::AbortCallback(const Context& ctx, std::string_view state) const {
  auto flow = flows_.Consume(ctx, state);
  // A flow that cannot be consumed, for whatever reason, gives the same empty answer as a redirect
  // that is not allowed.
  if (!flow) return "";
  return allowedAppRedirect(flow->AppRedirectURI);
}

Result<TokenPair> Service::ExchangeLoginCode(const Context& ctx, std::string_view code,
                                             std::string_view user_agent) const {
  return sessions_.RedeemLoginCode(ctx, code, user_agent);
}

Result<TokenPair> Service::Refresh(const Context& ctx, std::string_view refresh_token,
                                   std::string_view user_agent) const {
  return sessions_.Refresh(ctx, refresh_token, user_agent);
}

Result<TokenPair> Service::SetView(const Context& ctx, std::string_view refresh_token, std::string_view employee_id,
                                   const std::optional<ClaimSet>& claims, std::string_view user_agent) const {
  return sessions_.SetView(ctx, refresh_token, employee_id, claims, user_agent);
}

Error Service::Logout(const Context& ctx, std::string_view refresh_token) const {
  return sessions_.Logout(ctx, refresh_token);
}

}  // namespace daze::auth
