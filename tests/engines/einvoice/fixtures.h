// Invoices the writer tests share and the schema check through xmllint.
#pragma once

#include <string>
#include <string_view>

#include "engines/einvoice/model.h"

namespace daze::einvoice::testing {

// A standalone invoice whose only VAT group is reverse charge ("AE"), with a
// service period and a bank account with BIC.
Invoice StandaloneReverseCharge();
// A partial invoice with a 5 % discount spread over two VAT groups, only a
// start of service and an IBAN without BIC.
Invoice PartialWithDiscount();
// A final invoice deducting an earlier partial invoice, with a 2 % skonto, a
// due date and a credit line.
Invoice FinalWithSkonto();

enum class Schema { EbInterface, Peppol };

// The schema file of a format (in tests/testlib/data/schemas).
std::string SchemaPath(Schema s);

struct SchemaCheck {
  bool valid = false;
  std::string output;  // what xmllint said
};

// Validates a document with `xmllint --noout --schema` (the program named by
// NUV_XMLLINT, else xmllint from PATH). A missing program or schema folder is
// reported as invalid with the reason.
SchemaCheck ValidateAgainst(Schema s, std::string_view doc);

}  // namespace daze::einvoice::testing
