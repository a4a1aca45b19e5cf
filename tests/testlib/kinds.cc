/*
 * Registers the invoice and protocol kinds in the initialiser of a function-local static, which
 * C++ runs once even when threads call together; a refusal is printed and aborts the process.
 */
#include "testlib/kinds.h"

#include <cstdio>
#include <cstdlib>

#include "domains/documents/doccore/document_kinds.h"
#include "domains/invoicing/invoicestore/invoice_kind.h"
#include "domains/protocols/protocolstore/protocol_kind.h"

namespace daze::testkinds {

void Register() {
  static const bool registered = [] {
    if (Error err = doccore::RegisterKinds({&invoicestore::InvoiceKind(), &protocolstore::ProtocolKind()})) {
      std::fprintf(stderr, "document kinds: %s\n", err.message().c_str());
      std::abort();
    }
    return true;
  }();
  (void)registered;
}

}  // namespace daze::testkinds
