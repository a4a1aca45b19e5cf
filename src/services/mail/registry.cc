// The registry's transports per identity, binding of individual and company
// senders with the routing's fallback, the list of what keeps mail from going out.
#include "services/mail/registry.h"

#include <fmt/format.h>

#include "base/core/text.h"
#include "net/httpclient/httpclient.h"
#include "services/mail/address.h"
#include "services/mail/gmail.h"
#include "services/mail/graph.h"
#include "services/mail/sink.h"

namespace daze::mail {

namespace {

// Turns a sender identity into a ready transport with its From address and label. Resolve settles
// the kind, Bind or BindIndividual reads the identity and has TransportFor build the transport,
// and Fallback runs only when binding failed and the company may step in. Issues sends each
// configured purpose through the same Resolve but without fallback, so it shows a sender's own
// fault even where mail would still go out. The error kinds link these steps: Fallback and
// IssueCode both decide by them. The registry holds only the store and its options; transports are
// built anew on each call.
template <class T>
Result<std::unique_ptr<Transport>> Upcast(Result<std::unique_ptr<T>> r) {
  if (!r.ok()) return r.error();
  return std::unique_ptr<Transport>(std::move(*r));
}

// Wrapped as ErrCannotServe, a refusal by the transport allows the company fallback and gets the
// code "from_override_unsupported".
Error Refused(const Support& s) { return MailFailure(ErrCannotServe, s.Detail); }

}  // namespace

Registry::Registry(std::shared_ptr<ConfigStore> store, RegistryOptions opts)
    : store_(std::move(store)), opts_(std::move(opts)) {
  // Calling an empty std::function throws, so the clock is filled in once here, before transports
  // receive it.
  if (!opts_.Now) opts_.Now = Now;
}

Result<Registry::Built> Registry::TransportFor(const IdentityConfig& id, Clock::duration greeting_limit) const {
  const TransportOptions topts{.Now = opts_.Now, .TrustFile = opts_.TrustFile, .GreetingLimit = greeting_limit};
  std::string label;
  // Each branch sets `label` by reference and returns its transport as the common base type, so
  // one check after the call covers every provider.
  auto build = [&]() -> Result<std::unique_ptr<Transport>> {
    if (id.Provider == "smtp") {
      label = "SMTP (" + id.SMTP.Host + ")";
      return Upcast(NewSMTPTransport(id.SMTP, topts));
    }
    if (id.Provider == "smtp_imap") {
      label = "SMTP+IMAP (" + id.SMTPIMAP.SMTP.Host + ")";
      return Upcast(NewSMTPIMAPTransport(id.SMTPIMAP, topts));
    }
    if (id.Provider == "google") {
      label = "Gmail (" + id.OAuth.Address + ")";
      return Upcast(NewGmailTransport(id.OAuth, opts_.Endpoints, topts));
    }
    if (id.Provider == "microsoft") {
      label = "Microsoft 365 (" + id.OAuth.Address + ")";
      return Upcast(NewGraphTransport(id.OAuth, opts_.Endpoints, topts));
    }
    if (id.Provider.empty()) {
      return MailFailure(ErrNoTransport, fmt::format("sender identity {} has no provider", id.Kind));
    }
    return MailFailure(ErrNoTransport, fmt::format("provider {} is not implemented", Quote(id.Provider)));
  };
  auto t = build();
  if (!t.ok()) return t.error();
  Built b{std::move(*t), std::move(label)};
  // The real transport is built first even in sink mode, so a configuration its factory refuses
  // still fails here, and the sink can pass on its name and its Supports answer.
  if (opts_.Sink) {
    b.Transport = std::make_unique<SinkTransport>(std::move(b.Transport), opts_.SinkRecorder, opts_.Now);
    b.Label += " \u2014 sink";
  }
  return b;
}

Result<Bound> Registry::Bind(const Context& ctx, const IdentityKind& kind, const std::string& employee) const {
  // A personal account is looked up by employee, the shared identities by kind alone.
  if (kind == "individual") return BindIndividual(ctx, employee);
  auto id = store_->Identity(ctx, kind);
  if (!id.ok()) return id.error();
  auto built = TransportFor(*id);
  if (!built.ok()) return built.error();
  if (Support s = built->Transport->Supports(kind); !s.OK) return Refused(s);
  Bound b;
  b.Kind = kind;
  // The name must be read before the transport is moved out two lines below, which leaves the
  // built pointer null.
  b.Provider = built->Transport->Name();
  b.Label = std::move(built->Label);
  b.Transport = std::move(built->Transport);
  // For another kind From stays empty, and the address check at the end refuses the binding.
  if (kind == "company" || kind == "mailing-list") b.From = {id->FromName, id->FromEmail};
  if (kind == "mailing-list") {
    // Checked before CollapseTo is set, since that one address takes the place of all recipients.
    if (!ValidEmail(id->ListAddress)) return MailFailure(ErrNoTransport, "the mailing-list identity has no list address");
    b.CollapseTo = Address{id->FromName, id->ListAddress};
  }
  if (!ValidEmail(b.From.Email)) {
    return MailFailure(ErrNoTransport, fmt::format("the {} sender identity has no usable from address", kind));
  }
  return b;
}

Result<Bound> Registry::BindIndividual(const Context& ctx, const std::string& employee) const {
  // IssuesForEntry passes no employee, so its check of an individual sender ends here, before the
  // store is asked; it expects this error and does not report it.
  if (TrimSpace(employee).empty()) return MailFailure(ErrNoActorAddress, "no acting employee");
  auto id = store_->IndividualIdentity(ctx, employee);
  if (!id.ok()) return id.error();
  // `*id` is the optional account and `**id` its configuration. Having no account counts as
  // ErrNoTransport, so the company may step in.
  if (!*id) return MailFailure(ErrNoTransport, "the acting employee has no personal mail account");
  auto built = TransportFor(**id);
  if (!built.ok()) return built.error();
  if (Support s = built->Transport->Supports("individual"); !s.OK) return Refused(s);
  if (!ValidEmail((*id)->FromEmail)) return MailFailure(ErrNoTransport, "the personal mail account has no usable from address");
  Bound b;
  b.From = {(*id)->FromName, (*id)->FromEmail};
  b.Kind = "individual";
  b.Provider = built->Transport->Name();
  b.Label = std::move(built->Label);
  b.Transport = std::move(built->Transport);
  return b;
}

// Tries the company identity in place of the sender that failed. Whenever that does not work out
// either, `first` is returned, so the caller learns why the intended sender failed and not why the
// substitute did.
Result<Bound> Registry::Fallback(const Context& ctx, const IdentityKind& kind, const std::string& employee,
                                 const Error& first) const {
  // Only these failures change the sender; any other error, such as one from the store that wraps
  // none of them, goes back to the caller. A revoked grant counts here but not for the mailing
  // list below.
  if (kind == "individual" && (Is(first, ErrNoTransport) || Is(first, ErrNoActorAddress) ||
                               Is(first, ErrCannotServe) || Is(first, ErrGrantRevoked))) {
    auto company = Bind(ctx, "company", employee);
    if (!company.ok()) return first;
    company->FallbackApplied = true;
    company->Kind = "company";
    // Replies should still reach the employee although the company is the sender. Without a usable
    // address the mail goes out all the same, with no ReplyTo.
    if (auto actor = store_->ActorAddress(ctx, employee); actor.ok() && ValidEmail(actor->Email)) {
      company->ReplyTo = *actor;
    }
    return company;
  }
  if (kind == "mailing-list" && (Is(first, ErrNoTransport) || Is(first, ErrCannotServe))) {
    auto list = store_->Identity(ctx, "mailing-list");
    // The company identity supplies transport and From, but the list address exists only on the
    // mailing-list identity, so without it there is no fallback.
    if (!list.ok() || !ValidEmail(list->ListAddress)) return first;
    auto company = Bind(ctx, "company", employee);
    if (!company.ok()) return first;
    // The kind stays "mailing-list", unlike the individual fallback, which becomes "company"; Bind
    // left CollapseTo empty for the company, so it is set here.
    company->Kind = "mailing-list";
    company->FallbackApplied = true;
    company->CollapseTo = Address{list->FromName, list->ListAddress};
    return company;
  }
  return first;
}

Result<Bound> Registry::Resolve(const Context& ctx, const Resolution& r) const {
  IdentityKind kind = r.Kind;
  bool fallback = r.Fallback;
  // A kind given by the caller skips the routing, and r.Fallback decides. Otherwise the entry
  // decides both, and r.Fallback is ignored: an entry with "individual" and "company" binds the
  // employee first and may then fall back.
  if (kind.empty()) {
    auto routing = store_->Routing(ctx);
    if (!routing.ok()) return routing.error();
    auto entry = routing->Entry(r.Purpose);
    if (!entry) {
      return MailFailure(ErrNoTransport, fmt::format("no sender identity is configured for {} mail", r.Purpose));
    }
    kind = entry->Kind;
    fallback = entry->OnUnavailable == "company";
  }
  auto bound = Bind(ctx, kind, r.ActingEmployeeID);
  if (bound.ok() || !fallback) return bound;
  return Fallback(ctx, kind, r.ActingEmployeeID, bound.error());
}

std::vector<ConfigIssue> Registry::IssuesForEntry(const Context& ctx, const Purpose& purpose,
                                                  const RoutingEntry& e) const {
  std::vector<ConfigIssue> out;
  // Fallback stays false and the employee empty, so this tests the configured sender itself.
  auto bound = Resolve(ctx, {.Purpose = purpose, .Kind = e.Kind});
  if (!bound.ok() && !Is(bound.error(), ErrNoActorAddress)) {
    out.push_back({purpose, e.Kind, IssueCode(bound.error()), std::string(TrimSpace(bound.error().message())),
                   "blocker", {}});
  } else if (e.Kind != "individual") {
    // Binding proves only that the configuration is usable, not that the credential works, so the
    // stored test result is consulted: never tested is a warning, a failed test a blocker. If this
    // read fails, nothing is added.
    if (auto id = store_->Identity(ctx, e.Kind); id.ok() && !id->VerifiedAt) {
      if (id->VerifyError.empty()) {
        out.push_back({purpose, e.Kind, "unverified",
                       "The credential has never been tested. Run \u201cTest connection\u201d so a failure surfaces "
                       "here and not in front of a client.",
                       "warning", {}});
      } else {
        out.push_back({purpose, e.Kind, "unverified", "The last connection test failed: " + id->VerifyError,
                       "blocker", {}});
      }
    }
  }
  // Separate from the checks above, because an individual sender has to be judged per employee.
  // With 3 of 12 lacking an account, one issue names those 3: a blocker under "fail", a warning
  // under "company", where the fallback can send for them.
  if (e.Kind == "individual") {
    if (auto employees = store_->Employees(ctx); employees.ok()) {
      std::vector<std::string> without;
      for (const EmployeeMailbox& m : *employees) {
        if (!m.HasAccount) without.push_back(m.Name);
      }
      if (!without.empty()) {
        // Braced initialisers are evaluated left to right, so the count is formatted before
        // `without` is moved into the last member.
        out.push_back({purpose, e.Kind, "no_mail_account",
                       fmt::format("{} of {} employees have not connected a mail account, so they cannot send this "
                                   "mail type as themselves.",
                                   without.size(), employees->size()),
                       e.OnUnavailable == "fail" ? "blocker" : "warning", std::move(without)});
      }
    }
  }
  return out;
}

Result<std::vector<ConfigIssue>> Registry::Issues(const Context& ctx) const {
  auto routing = store_->Routing(ctx);
  if (!routing.ok()) return routing.error();
  std::vector<ConfigIssue> out;
  for (std::string_view p : Purposes()) {
    const Purpose purpose(p);
    auto entry = routing->Entry(purpose);
    // A missing entry becomes an issue rather than an error, so the remaining purposes are still
    // examined.
    if (!entry) {
      out.push_back({purpose, "", "no_identity", "No sender identity is configured, so this mail type cannot be sent.",
                     "blocker", {}});
      continue;
    }
    for (ConfigIssue& i : IssuesForEntry(ctx, purpose, *entry)) out.push_back(std::move(i));
  }
  return out;
}

Error Registry::VerifyIdentity(const Context& ctx, const Address& probe, const IdentityConfig& id) const {
  // A test runs while a request waits: a few at a time across the process,
  // and a server that does not greet is given up after the greeting limit.
  static httpclient::Gate gate("mail connection tests", kConnectionTestsAtOnce);
  // Entered before the transport is built, so a refused test costs no setup; `pass` stays in scope
  // until Verify has returned.
  auto pass = gate.Enter();
  if (!pass.ok()) return pass.error();
  auto built = TransportFor(id, kInRequestGreetingLimit);
  if (!built.ok()) return built.error();
  // The outcome is only returned; nothing is written to the store here. In sink mode this is the
  // sink's Verify, which succeeds without a connection.
  return built->Transport->Verify(ctx, probe);
}

// The first match wins, so the order counts for an error that matches several kinds. Whatever
// matches none, a store failure for instance, ends as "verify_failed".
std::string IssueCode(const Error& err) {
  if (Is(err, ErrCannotServe)) return "from_override_unsupported";
  if (Is(err, ErrGrantRevoked)) return "grant_missing";
  if (Is(err, ErrNoTransport)) return "no_identity";
  if (Is(err, ErrNoActorAddress)) return "no_actor_address";
  return "verify_failed";
}

}  // namespace daze::mail
