#include "staff/staff.h"

namespace daze::staff {

void Attach(handlers::Frame& srv, const employeeStores& stores) { srv.AttachAdapter<API>(stores); }

employeeStores storesOf(const handlers::Frame& s) {
  const auto* api = dynamic_cast<const API*>(s.Operations.Employees);
  return api ? api->stores() : employeeStores{};
}

}  // namespace daze::staff
