// A Microsoft Graph send: the message as a sendMail JSON request, bounded in
// size, posted with the session's access token, a refusal classified.
#include "services/mail/graph.h"

#include <fmt/format.h>

#include "base/core/base64.h"
#include "base/core/text.h"
#include "base/json/writer.h"

namespace daze::mail {

namespace {

// Turns a message into Microsoft Graph's sendMail JSON and posts it with the mailbox's access
// token. NewGraphTransport sets up the OAuth session; Send then builds the whole body in memory,
// measures it, and only afterwards asks for a token and posts. The receipt is cleared at the start
// and filled only after an accepted answer, so a failed send leaves it empty.
void WriteRecipient(json::Writer& w, const Address& a) {
  w.BeginObject().Key("emailAddress").BeginObject().Field("address", a.Email);
  if (!a.Name.empty()) w.Field("name", a.Name);
  w.EndObject().EndObject();
}

}  // namespace

std::string GraphRequestFor(const Message& msg) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Key("message").BeginObject();
  w.Field("subject", msg.Subject);
  w.Key("body").BeginObject().Field("contentType", "Text").Field("content", msg.TextBody).EndObject();
  w.Key("toRecipients").BeginArray();
  for (const Address& a : msg.To) WriteRecipient(w, a);
  w.EndArray();
  // A reply address of nothing but white space counts as absent, so no replyTo entry with a blank
  // address is written.
  if (msg.ReplyTo && !TrimSpace(msg.ReplyTo->Email).empty()) {
    w.Key("replyTo").BeginArray();
    WriteRecipient(w, *msg.ReplyTo);
    w.EndArray();
  }
  if (!msg.MessageID.empty()) w.Field("internetMessageId", msg.MessageID);
  if (!msg.Attachments.empty()) {
    w.Key("attachments").BeginArray();
    for (const Attachment& a : msg.Attachments) {
      // Graph has several kinds of attachment; the "@odata.type" member says that this one carries
      // its bytes inline.
      w.BeginObject().Field("@odata.type", "#microsoft.graph.fileAttachment").Field("name", a.Filename);
      w.Field("contentType", TrimSpace(a.ContentType).empty() ? std::string("application/octet-stream") : a.ContentType);
      w.Field("contentBytes", base64::EncodeStd(a.Bytes)).EndObject();
    }
    w.EndArray();
  }
  // The first EndObject closes "message", which puts saveToSentItems beside it rather than inside
  // it.
  w.EndObject().Field("saveToSentItems", true).EndObject();
  return out;
}

Result<std::unique_ptr<GraphTransport>> NewGraphTransport(OAuthConfig cfg, const ProviderEndpoints& ep,
                                                          TransportOptions opts) {
  auto s = OAuthSession::New(ep.MicrosoftTokenURL, std::move(cfg), opts.TrustFile);
  if (!s.ok()) return s.error();
  return std::unique_ptr<GraphTransport>(new GraphTransport(std::move(*s), ep.GraphBase, std::move(opts)));
}

std::string GraphTransport::Label() const { return "Microsoft 365 (" + session_->config().Address + ")"; }

Error GraphTransport::Send(const Context& ctx, const Message& given, Receipt* receipt) {
  *receipt = Receipt{};
  // The provider sends to whom the message names.
  const Message msg = Standalone(given);
  if (msg.To.empty()) return MailFailure(ErrPermanent, "message has no recipients");
  std::string body = GraphRequestFor(msg);
  // Measured after base64, which turns 3 bytes into 4: attachments of 2,625,000 bytes alone come
  // to 3,500,000 characters, leaving no room for the rest.
  if (body.size() > kGraphMaxBody) {
    return MailFailure(ErrPermanent,
                       fmt::format("the message is {} bytes and microsoft graph accepts at most {} per send; shrink "
                                   "the attachments",
                                   body.size(), kGraphMaxBody));
  }
  auto token = session_->AccessToken(ctx);
  if (!token.ok()) return token.error();
  auto answer = OAuthPost(ctx, session_->client(), *token, api_base_ + "/v1.0/me/sendMail", std::move(body));
  if (!answer.ok()) return answer.error();
  // Graph answers 202 when it has accepted the message for delivery, so any other status, even
  // 200, is treated as a refusal.
  if (answer->Status != 202) return RefusedSend(*session_, *answer, "microsoft graph", msg);
  *receipt = ProviderReceipt("microsoft", "", opts_.Now(), msg);
  return {};
}

}  // namespace daze::mail
