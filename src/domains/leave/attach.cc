// Attaching the leave domain's operation adapter with its stores.
#include "domains/leave/leave.h"
#include "domains/staff/errors.h"

namespace daze::leave {

// Leave refuses with the staff services' refusals.
void Attach(frame::Frame& srv, const Stores& stores) {
  problem::Register(staff::refusalAnswers());
  srv.AttachAdapter<API>(stores);
}

}  // namespace daze::leave
