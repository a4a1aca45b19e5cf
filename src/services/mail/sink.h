// A transport wrapper that swallows every message instead of delivering it:
// the mode of an instance that must send nothing outward.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "services/mail/message.h"

namespace daze::mail {

class SinkTransport : public Transport {
 public:
  SinkTransport(std::unique_ptr<Transport> inner, std::function<void(const Message&)> record = {},
                std::function<SysTime()> now = {})
      : inner_(std::move(inner)), record_(std::move(record)), now_(std::move(now)) {}

  // The inner transport's name and support.
  std::string Name() const override { return inner_->Name(); }
  Support Supports(std::string_view kind) const override { return inner_->Supports(kind); }
  // Hands the message to the recorder, never to the inner transport:
  // ProviderID "sink", every envelope address (To, or the Envelope when
  // set) accepted, normalised.
  Error Send(const Context& ctx, const Message& msg, Receipt* receipt) override;
  // Succeeds without contacting anything.
  Error Verify(const Context&, const Address&) override { return {}; }

  const Transport& inner() const { return *inner_; }

 private:
  std::unique_ptr<Transport> inner_;
  std::function<void(const Message&)> record_;
  std::function<SysTime()> now_;
};

}  // namespace daze::mail
