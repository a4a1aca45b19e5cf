// Attaching the invoicing adapter with the numbering and the freeze of issued
// recipients.
#include <utility>

#include "domains/invoicing/invoicing.h"

namespace daze::invoicing {

void Attach(frame::Frame& srv, const numbers::Numbering& numbering, docservices::RecipientFreeze freeze_issued) {
  srv.AttachAdapter<API>(numbering, std::move(freeze_issued));
}

}  // namespace daze::invoicing
