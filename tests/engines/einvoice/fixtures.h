// Invoices the writer tests share, the schema check through xmllint and the
// business-rule check through Saxon.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engines/einvoice/model.h"

namespace daze::einvoice::testing {

// A standalone invoice whose only VAT group is reverse charge ("AE"), with a
// service period and a bank account with BIC.
Invoice StandaloneReverseCharge();
// A partial invoice with a 5 % discount spread over two VAT groups, only a
// start of service and an IBAN without BIC.
Invoice PartialWithDiscount();
// A final invoice deducting two earlier partial invoices, with a 2 % skonto,
// a due date and a credit line.
Invoice FinalWithSkonto();
// PartialWithDiscount issued again as the correction of the partial invoice
// it replaces.
Invoice CorrectedPartial();
// A standalone invoice whose lines all lie outside the scope of VAT ("O"),
// with a 3 % discount; both parties have VAT ids.
Invoice OutsideScope();
// A standalone invoice with a 2 % discount over a reduced-rate line ("AA",
// 10 %), a standard-rated line at the same 10 % and one at 20 %.
Invoice ReducedRate();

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

// The string values of the nodes that `xpath` selects in the document, in
// document order; element names match as written, prefix included
// ("/Invoice/cac:BillingReference"). Empty when the document does not parse.
std::vector<std::string> XPathValues(std::string_view doc, const char* xpath);

// The official business rules of UBL invoices, compiled to XSLT 2.0 (in
// tests/testlib/data/rules): the EN 16931 rules and the Peppol BIS Billing 3.0
// rules.
std::string RuleSetPath(std::string_view ruleSet);
inline constexpr std::string_view kRuleSets[] = {"en16931-ubl/EN16931-UBL-validation.xslt",
                                                 "peppol-bis-3/PEPPOL-EN16931-UBL.xslt"};

// Runs both rule sets over the UBL documents (file name, e.g. "o-only.xml",
// to document) with Saxon-HE (the jar named by DAZE_SAXON_JAR, else
// /usr/share/java/Saxon-HE.jar; java from PATH): one run per rule set over
// the whole collection, each bounded. Gives one line per fatal failed assert,
// "<file>: <rule set>: <rule id> <text>", and one per run that failed or
// report that is missing; empty when every document passed both rule sets.
std::vector<std::string> FatalRuleFailures(const std::map<std::string, std::string>& docs);

}  // namespace daze::einvoice::testing
