// The address dataset of the suggestions, opened once at start.
#include "frame/address.h"

#include "base/logging/logging.h"

namespace daze::frame {

std::shared_ptr<const address::Dataset> openAddressDataset(std::string_view path) {
  auto ds = address::Dataset::Open(path);
  if (!ds) {
    logging::Warn("address suggestions disabled", {logging::Err(ds.error())});
    return nullptr;
  }
  return std::shared_ptr<const address::Dataset>(std::move(*ds));
}

}  // namespace daze::frame
