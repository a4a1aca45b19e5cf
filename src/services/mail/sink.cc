// The sink's send: the message handed to the recorder, if any, and a receipt
// that accepts every recipient without delivering anything.
#include "services/mail/sink.h"

#include "services/mail/address.h"

namespace daze::mail {

Error SinkTransport::Send(const Context&, const Message& msg, Receipt* receipt) {
  if (record_) record_(msg);
  Receipt r;
  r.Provider = inner_->Name();
  r.ProviderID = "sink";
  r.AcceptedAt = now_ ? now_() : Now();
  for (const Address& a : msg.Envelope ? *msg.Envelope : msg.To) r.Accepted.push_back(NormalizeEmail(a.Email));
  *receipt = std::move(r);
  return {};
}

}  // namespace daze::mail
