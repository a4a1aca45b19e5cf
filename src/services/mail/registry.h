// Who sends a mail, and through which transport: the sender registry binds
// the routed identity of a mail type (or the one asked for) to a new
// transport, falls back to the company identity where the routing allows it,
// lists what keeps mail from going out, and tests identities.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "services/mail/message.h"
#include "services/mail/oauth.h"
#include "services/mail/routing.h"
#include "services/mail/smtp.h"
#include "services/mail/smtp_imap.h"

namespace daze::mail {

// One stored sender identity, secrets opened.
struct IdentityConfig {
  std::string ID;
  mail::IdentityKind Kind;
  std::string Provider;  // "smtp", "smtp_imap", "google", "microsoft"
  std::string FromName;
  std::string FromEmail;
  SMTPConfig SMTP;          // provider "smtp"
  SMTPIMAPConfig SMTPIMAP;  // provider "smtp_imap"
  OAuthConfig OAuth;        // "google", "microsoft"
  std::string ListAddress;  // "mailing-list" only
  std::optional<SysTime> VerifiedAt;
  std::string VerifyError;  // the last failed connection test; empty when none
};

// One employee as the registry sees them.
struct EmployeeMailbox {
  std::string EmployeeID;
  std::string Name;
  mail::Address Address;
  bool HasAccount = false;  // a personal mail account exists
};

// What the registry reads its configuration through.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  // The employee's display name and normalised address; errors wrap
  // ErrNoActorAddress.
  virtual Result<Address> ActorAddress(const Context& ctx, const std::string& employee_id) = 0;
  // Every employee, in the store's order.
  virtual Result<std::vector<EmployeeMailbox>> Employees(const Context& ctx) = 0;
  // The stored company or mailing-list identity; none stored wraps ErrNoTransport.
  virtual Result<IdentityConfig> Identity(const Context& ctx, const IdentityKind& kind) = 0;
  // The employee's personal account; none (or a blank id) is nullopt.
  virtual Result<std::optional<IdentityConfig>> IndividualIdentity(const Context& ctx,
                                                                   const std::string& employee_id) = 0;
  // The parsed routing; empty when not set.
  virtual Result<mail::Routing> Routing(const Context& ctx) = 0;
};

// Connection tests (VerifyIdentity) running at once in the process.
inline constexpr int kConnectionTestsAtOnce = 8;

struct RegistryOptions {
  std::function<SysTime()> Now;  // daze::Now when empty
  bool Sink = false;             // every transport wrapped in the sink
  std::function<void(const Message&)> SinkRecorder;
  ProviderEndpoints Endpoints;
  // PEM file of trusted roots for every transport (tests).
  std::string TrustFile;
};

// What a caller asks for: the purpose routes, unless Kind is given (with
// Fallback deciding about the company fallback).
struct Resolution {
  mail::Purpose Purpose;
  mail::IdentityKind Kind;
  bool Fallback = false;
  std::string ActingEmployeeID;
};

// The resolved sender.
struct Bound {
  Address From;
  mail::IdentityKind Kind;
  std::shared_ptr<mail::Transport> Transport;
  std::string Provider;
  std::string Label;
  std::optional<Address> CollapseTo;  // sent to this one address instead of the recipients
  std::optional<Address> ReplyTo;
  bool FallbackApplied = false;
};

struct ConfigIssue {
  mail::Purpose Purpose;
  mail::IdentityKind Kind;  // empty when the purpose has no routing entry
  std::string Code;
  std::string Detail;
  std::string Severity;  // "blocker" or "warning"
  std::vector<std::string> Affected;  // display names, "no_mail_account" only
  bool operator==(const ConfigIssue&) const = default;
};

class Registry {
 public:
  Registry(std::shared_ptr<ConfigStore> store, RegistryOptions opts);

  bool Sink() const { return opts_.Sink; }
  Result<Bound> Resolve(const Context& ctx, const Resolution& r) const;
  // The problems that would stop or degrade sending, per purpose in order.
  // Only an unreadable routing fails.
  Result<std::vector<ConfigIssue>> Issues(const Context& ctx) const;
  // Builds the identity's transport and tests it with the probe: at most
  // kConnectionTestsAtOnce at once in the process (beyond, an error wrapping
  // ErrBusy at once), each connection given kInRequestGreetingLimit to greet.
  Error VerifyIdentity(const Context& ctx, const Address& probe, const IdentityConfig& id) const;

  struct Built {
    std::unique_ptr<mail::Transport> Transport;
    std::string Label;
  };
  // The transport of an identity's provider and its label; in sink mode
  // wrapped in the sink, the label ending " — sink". A greeting limit
  // bounds its SMTP and IMAP connections up to the greeting
  // (TransportOptions::GreetingLimit).
  Result<Built> TransportFor(const IdentityConfig& id, Clock::duration greeting_limit = {}) const;

 private:
  Result<Bound> Bind(const Context& ctx, const IdentityKind& kind, const std::string& employee) const;
  Result<Bound> BindIndividual(const Context& ctx, const std::string& employee) const;
  Result<Bound> Fallback(const Context& ctx, const IdentityKind& kind, const std::string& employee,
                         const Error& first) const;
  std::vector<ConfigIssue> IssuesForEntry(const Context& ctx, const Purpose& purpose, const RoutingEntry& e) const;

  std::shared_ptr<ConfigStore> store_;
  RegistryOptions opts_;
};

// The configuration-issue code of a binding or verification error:
// "from_override_unsupported", "grant_missing", "no_identity",
// "no_actor_address", else "verify_failed".
std::string IssueCode(const Error& err);

}  // namespace daze::mail
