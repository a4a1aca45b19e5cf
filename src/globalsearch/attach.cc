/*
 * Hands the given frame the API adapter, by way of AttachAdapter.
 */
#include "globalsearch/globalsearch.h"

namespace daze::globalsearch {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::globalsearch
