// Peppol BIS Billing 3.0 in UBL 2.1.
#pragma once

#include <string>

#include "base/core/error.h"
#include "engines/einvoice/model.h"

namespace daze::einvoice {

// The invoice as a UBL 2.1 Invoice under the Peppol billing profile. A pure
// transformation; the export service checks the invoice and its electronic
// addressing before. An invoice without lines is refused with a validation
// error.
//
// Where Peppol validation would refuse the literal form, the document keeps
// to the rules: endpoint scheme and address are written trimmed, payment
// means only with an IBAN (never an account-less credit transfer), and a
// negative line as quantity -1 at a positive price. A reduced rate ("AA") is
// written standard rated ("S") at its percentage, one subtotal per code and
// rate. An invoice with lines outside the scope of VAT ("O") states no rate
// for them and no VAT identifier of either party, and names the seller by
// its electronic address; the export service refuses such lines beside
// others, which no Peppol invoice can carry.
Result<std::string> MarshalPeppol(const Invoice& inv);

}  // namespace daze::einvoice
