// The process's services the time recording and the reckoning of recorded
// time run on, handed to their adapters when the domains are attached:
//
//   recording::Attach(srv, stores);  // as assembly::Attach does
#pragma once

#include <memory>

namespace daze::holiday {
struct Client;  // services/holiday/holiday.h
}  // namespace daze::holiday
namespace daze::worktimestore {
struct Service;  // domains/reckoning/worktimestore/worktimestore.h
}  // namespace daze::worktimestore
namespace daze::vacationstore {
struct Service;  // domains/leave/vacationstore/vacationstore.h
}  // namespace daze::vacationstore

namespace daze::recording {

// The server's holiday client (its cache may be swapped while it serves),
// the work-time and the leave statement stores (either absent on a server
// built without it).
struct Stores {
  const holiday::Client* Holidays = nullptr;
  std::shared_ptr<worktimestore::Service> Worktime;
  std::shared_ptr<vacationstore::Service> Vacation;
};

}  // namespace daze::recording
