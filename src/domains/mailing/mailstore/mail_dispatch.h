// The worker of the "mail_dispatch" job: one run of the mail service's
// SendDispatch per job. A failed run comes back after the outbox's retry
// wait for its attempt (1 min, 5 min, 15 min, 1 h, 6 h), six runs at most.
//
//   runtime->AddWorker(std::make_shared<mailstore::MailDispatchWorker>(api->Mail));
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data/jobs/jobs.h"
#include "domains/mailing/mailstore/mail_service.h"

namespace daze::mailstore {

class MailDispatchWorker : public jobs::Worker {
 public:
  explicit MailDispatchWorker(std::shared_ptr<const MailService> mail) : Mail(std::move(mail)) {}

  std::string Kind() const override;
  Error Work(const Context& ctx, const jobs::Job& job) override;
  std::optional<jobs::nanoseconds> NextRetry(const jobs::Job& job) const override;
  int MaxAttempts() const override { return 6; }

  std::shared_ptr<const MailService> Mail;
};

}  // namespace daze::mailstore
