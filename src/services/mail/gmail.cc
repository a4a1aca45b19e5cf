// A Gmail send: the message's MIME bytes posted as base64url with the session's
// access token, a refusal classified, the message id kept in the receipt.
#include "services/mail/gmail.h"

#include "base/core/base64.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "services/mail/mime.h"

namespace daze::mail {

Result<std::unique_ptr<GmailTransport>> NewGmailTransport(OAuthConfig cfg, const ProviderEndpoints& ep,
                                                          TransportOptions opts) {
  auto s = OAuthSession::New(ep.GoogleTokenURL, std::move(cfg), opts.TrustFile);
  if (!s.ok()) return s.error();
  return std::unique_ptr<GmailTransport>(new GmailTransport(std::move(*s), ep.GmailBase, std::move(opts)));
}

std::string GmailTransport::Label() const { return "Gmail (" + session_->config().Address + ")"; }

Error GmailTransport::Send(const Context& ctx, const Message& given, Receipt* receipt) {
  *receipt = Receipt{};
  // The provider sends to whom the message names.
  const Message msg = Standalone(given);
  auto mime = BuildMIME(msg);
  if (!mime.ok()) return MailFailure(ErrPermanent, mime.error().message(), mime.error());
  std::string body;
  json::Writer w(&body);
  w.BeginObject().Field("raw", base64::EncodeRawURL(*mime)).EndObject();
  if (w.error()) return MailFailure(ErrPermanent, w.error().message(), w.error());
  auto token = session_->AccessToken(ctx);
  if (!token.ok()) return token.error();
  auto answer = OAuthPost(ctx, session_->client(), *token, api_base_ + "/gmail/v1/users/me/messages/send",
                          std::move(body));
  if (!answer.ok()) return answer.error();
  if (answer->Status != 200) return RefusedSend(*session_, *answer, "gmail", msg);
  std::string id;
  if (auto v = json::Parse(answer->Body); v.ok() && v->is_object()) id = std::string(v->Get("id").string_or(""));
  *receipt = ProviderReceipt("google", std::move(id), opts_.Now(), msg);
  return {};
}

}  // namespace daze::mail
