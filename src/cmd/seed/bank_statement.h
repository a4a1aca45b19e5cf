// The demo firm's bank statement: payments of issued outgoing invoices (in
// full, halved or with skonto) and four standing transactions, ingested in
// one call.
#pragma once

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::seed {

class Generator;

Error SeedBankTransactions(Generator& g, const Context& ctx);

}  // namespace daze::seed
