// ebInterface 6.1, the Austrian e-invoice format.
#pragma once

#include <string>

#include "base/core/error.h"
#include "engines/einvoice/model.h"

namespace daze::einvoice {

// The invoice as an ebInterface 6.1 document. A pure transformation; the
// export service checks the invoice before. An invoice without lines is
// refused with a validation error.
Result<std::string> MarshalEbInterface(const Invoice& inv);

}  // namespace daze::einvoice
