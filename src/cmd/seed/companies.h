// The partner firms and their contact persons, and the text rules for VAT
// ids, IBANs and e-mail words that the other steps share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "cmd/seed/counts.h"
#include "cmd/seed/rng.h"

namespace daze::seed {

class Generator;

// An Austrian VAT id of |n| mod 10^7 with its check digit ("ATU00000079"
// for 7).
std::string VatID(int64_t n);
// An Austrian IBAN on the demo bank code for |n| mod 10^11, in five groups
// of four characters.
std::string Iban(int64_t n);
// Umlauts and ß spelled out, blanks, dots and "&" removed, then every letter
// lower-cased (Unicode, "École" gives "école").
std::string Slug(std::string_view s);

// One firm to create: its input and those of its contacts (the company id
// is filled in when the firm exists).
struct CompanyPlan {
  json::Value company;
  std::vector<json::Value> contacts;
};

// Plans every partner firm of the scale, drawing in a fixed order.
std::vector<CompanyPlan> PlanCompanies(Rng& rng, const ScaleConfig& cfg);

// The step: creates the planned firms, eight at a time, and records them.
Error SeedCompanies(Generator& g, const Context& ctx);

}  // namespace daze::seed
