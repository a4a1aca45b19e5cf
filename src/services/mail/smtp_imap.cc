// The SMTP send followed by the copy in the Sent folder: the folder found by
// name or special use, the append, the receipt's copy state and the probe.
#include "services/mail/smtp_imap.h"

#include <fmt/format.h>

#include "services/mail/conn.h"
#include "services/mail/imap_client.h"
#include "services/mail/mime.h"
#include "services/mail/redact.h"

namespace daze::mail {

Error ValidateIMAPConfig(const IMAPConfig& cfg) { return ValidateEndpoint("imap", cfg.Host, cfg.Port, cfg.Security); }

Result<std::unique_ptr<SMTPIMAPTransport>> NewSMTPIMAPTransport(SMTPIMAPConfig cfg, TransportOptions opts) {
  auto smtp = NewSMTPTransport(std::move(cfg.SMTP), std::move(opts));
  if (!smtp.ok()) return smtp.error();
  DAZE_RETURN_IF_ERROR(ValidateIMAPConfig(cfg.IMAP));
  return std::unique_ptr<SMTPIMAPTransport>(new SMTPIMAPTransport(std::move(*smtp), std::move(cfg.IMAP)));
}

std::string SMTPIMAPTransport::Label() const { return "SMTP+IMAP (" + smtp_->config().Host + ")"; }

Support SMTPIMAPTransport::Supports(std::string_view kind) const {
  if (ValidIdentityKind(kind)) return {true, "", ""};
  return UnknownKind(kind);
}

Error SMTPIMAPTransport::IMAPFailure(std::string_view op, const Error& err) const {
  return MailFailure(ErrTransient, fmt::format("imap {} on {}: {}", op, imap_.Host,
                                               SanitizeRemote(err.message(), {smtp_->config().Username})));
}

Result<std::unique_ptr<IMAPClient>> SMTPIMAPTransport::DialIMAP(const Context& ctx) {
  const std::string addr = JoinHostPort(imap_.Host, imap_.Port);
  const ConnLimits limits = ConnLimitsFor(smtp_->options());
  auto conn = Conn::Dial(ctx, imap_.Host, imap_.Port, limits.Connect);
  if (!conn.ok()) return MailFailure(ErrTransient, "connect to " + addr + ": " + conn.error().message(), conn.error());
  (*conn)->SetDeadline(FirstDeadline(limits));
  const TLSSettings tls{imap_.Host, imap_.InsecureSkipVerify, smtp_->options().TrustFile};
  if (imap_.Security == "implicit_tls") {
    if (Error e = (*conn)->StartTLS(tls)) {
      return MailFailure(TLSFailureKind(e), "tls handshake with " + addr + ": " + e.message(), e);
    }
  }
  auto client = IMAPClient::Open(std::move(*conn));
  if (!client.ok()) {
    // Without STARTTLS the greeting belongs to the plain session; either way
    // the server could not be spoken to.
    const std::string what = imap_.Security == "starttls" ? "starttls with " : "imap greeting from ";
    return MailFailure(ErrTransient, what + addr + ": " + client.error().message(), client.error());
  }
  IMAPClient& c = **client;
  if (limits.Greeting) c.SetDeadline(kMailConnLimit);
  if (imap_.Security == "starttls") {
    if (Error e = c.StartTLS(tls)) {
      c.Close();
      return MailFailure(TLSFailureKind(e), "starttls with " + addr + ": " + e.message(), e);
    }
  }
  const SMTPConfig& s = smtp_->config();
  bool plain = false;
  for (const std::string& m : c.AuthMechanisms()) plain = plain || EqualFoldASCII(m, "PLAIN");
  Error e = plain ? c.AuthenticatePlain(s.Username, s.Password) : c.Login(s.Username, s.Password);
  if (e) {
    c.Close();
    const std::string text = SanitizeRemote(e.message(), {s.Username});
    // Only the server's NO or BAD judges the credential; a connection that
    // broke during the login may work on the next try.
    if (!Is(e, ErrIMAPRefused)) {
      return MailFailure(ErrTransient,
                         fmt::format("{} could not check the stored credential over imap right now ({})", imap_.Host,
                                     text));
    }
    return MailFailure(ErrAuthFailed, fmt::format("{} rejected the stored credential over imap ({})", imap_.Host, text));
  }
  return std::move(*client);
}

Result<std::string> SMTPIMAPTransport::ResolveSentFolder(IMAPClient& c) {
  if (auto folder = TrimSpace(imap_.SentFolder); !folder.empty()) return std::string(folder);
  auto boxes = c.List(c.Has("SPECIAL-USE"));
  if (!boxes.ok()) return IMAPFailure("list", boxes.error());
  for (const Mailbox& mb : *boxes) {
    for (const std::string& a : mb.Attrs) {
      if (EqualFoldASCII(a, "\\Sent")) return mb.Name;
    }
  }
  return MailFailure(ErrNoTransport,
                     "the imap server does not advertise a \\Sent mailbox; set the sent folder name on the mail "
                     "account");
}

namespace {

// The header section of a built message, the empty line that ends it
// included.
std::string_view HeaderOf(std::string_view mime) {
  const size_t end = mime.find("\r\n\r\n");
  return end == std::string_view::npos ? mime : mime.substr(0, end + 4);
}

}  // namespace

Result<bool> SMTPIMAPTransport::HoldsCopy(IMAPClient& c, const std::string& folder, const std::string& message_id,
                                          std::string_view mime) {
  // The builder writes the same header for the same message; one without an
  // id, or with one the server cannot be asked for, is not looked up (an
  // error: the caller appends).
  auto headers = c.HeadersWithMessageID(folder, message_id);
  if (!headers.ok()) return headers.error();
  for (const std::string& h : *headers) {
    if (h == HeaderOf(mime)) return true;
  }
  return false;
}

Error SMTPIMAPTransport::AppendSent(const Context& ctx, const Message& msg) {
  auto mime = BuildMIME(msg);
  if (!mime.ok()) return mime.error();
  auto client = DialIMAP(ctx);
  if (!client.ok()) return client.error();
  IMAPClient& c = **client;
  auto folder = ResolveSentFolder(c);
  Error result = folder.error();
  if (folder.ok()) {
    // When the folder cannot be searched, a second copy is better than none.
    Result<bool> there = HoldsCopy(c, *folder, msg.MessageID, *mime);
    if (!there.ok() || !*there) {
      if (Error e = c.Append(*folder, {"\\Seen"}, msg.Date, *mime)) result = IMAPFailure("append", e);
    }
  }
  c.Close();
  return folder.ok() ? result : folder.error();
}

Error SMTPIMAPTransport::Send(const Context& ctx, const Message& msg, Receipt* receipt) {
  // The copy is the message as the server got it.
  Message sent;
  Error err = smtp_->SendAs(ctx, msg, receipt, &sent);
  if (err && !Is(err, ErrSomeRejected)) return err;
  receipt->Provider = "smtp_imap";
  receipt->Copy = AppendSent(ctx, sent) ? "failed" : "saved";
  return err;
}

Error SMTPIMAPTransport::Verify(const Context& ctx, const Address& probe) {
  DAZE_RETURN_IF_ERROR(smtp_->Verify(ctx, probe));
  auto client = DialIMAP(ctx);
  if (!client.ok()) return client.error();
  auto folder = ResolveSentFolder(**client);
  (*client)->Close();
  return folder.ok() ? Error() : folder.error();
}

}  // namespace daze::mail
