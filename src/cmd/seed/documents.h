// Invoices: outgoing ones to each project's client, most of them issued,
// and incoming partial invoices of the contractors, every third one paid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::seed {

class Generator;
struct DocumentItem;

// The drawn values of one invoice; absent values go as null (or not at all
// for the switches and rates).
struct DocumentFixture {
  std::optional<Date> issue_date;
  std::string project_id;
  std::optional<std::string> recipient_company_id;
  std::optional<std::string> notes, subject, subject_extra;
  std::optional<bool> subject_extra_enabled;
  std::optional<int64_t> discount_bp;
  std::optional<Date> due_date;
  std::optional<int64_t> skonto_bp, skonto_days;
  std::vector<json::Value> lines;
  // The service period is taken from this day (the issue date as drawn).
  Date service_from{};
  json::Value Input() const;
};

// Items total, discount, net, VAT, gross, skonto and payable of the lines,
// as the server computes them.
Result<std::array<int64_t, 7>> ComputeTotals(const std::vector<DocumentItem>& items, int64_t discount_bp,
                                             int64_t skonto_bp);

// The number of invoices the step creates (outgoing and incoming), from its
// plan with its draws (none hangs on what the server answers); the
// generator's random source moves on as the step's does.
int64_t PlanInvoices(Generator& g);

Error SeedDocuments(Generator& g, const Context& ctx);

}  // namespace daze::seed
