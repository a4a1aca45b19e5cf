// The address dataset of the suggestions (domains/globalsearch/addresses.cc),
// opened once at start with the server.
#pragma once

#include <memory>
#include <string_view>

#include "engines/address/dataset.h"

namespace daze::frame {

// The dataset at the configured path, or none: an empty path or one that
// names nothing gives none quietly; a dataset that cannot be opened logs
// WARN "address suggestions disabled" and gives none.
std::shared_ptr<const address::Dataset> openAddressDataset(std::string_view path);

}  // namespace daze::frame
