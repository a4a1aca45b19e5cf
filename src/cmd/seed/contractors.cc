// The contractors of every project: a partner firm other than the client, a
// trade, a contract number, sum and retention terms, created one by one.
#include "cmd/seed/contractors.h"

#include <fmt/format.h>

#include "cmd/seed/data.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/projects.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

// PlanContractors reads the projects, firms and contacts already in the state and turns them, with
// random draws, into finished request bodies. SeedContractors then posts these in order and files
// each answer under its project. The steps for companies and projects therefore have to run first;
// without projects nothing is planned. The helpers share the one generator, so their call order is
// part of the result.
constexpr std::string_view kRetentionTerms[3] = {"3% Deckungsrücklass, 2% Haftrücklass",
                                                 "Bankgarantie Haftrücklass nach Schlussrechnung",
                                                 "5% Haftrücklass, Ablöse durch Garantie möglich"};

// The trades a contractor works in: all but client and architecture.
std::vector<LookupItem> ContractorTrades() {
  std::vector<LookupItem> out;
  for (const LookupItem& t : kTrades) {
    if (t.id != "trade:700" && t.id != "trade:703") out.push_back(t);
  }
  return out;
}

}  // namespace

Company ContractorCompany(Generator& g, const std::string& client_id) {
  const auto& cos = g.state.companies;
  if (cos.empty()) return {};
  for (int k = 0; k < 8; ++k) {
    const Company& c = cos[g.rng.Below(cos.size())];
    if (c.id != client_id) return c;
  }
  // This last draw is not checked: if the client is the only firm, it becomes its own contractor.
  return cos[g.rng.Below(cos.size())];
}

std::string ContractNumber(std::string_view number, int index) {
  // With index 0, "P-2024-001" gives "AUF-2024-001-01"; a number without the prefix is used whole.
  if (number.size() > 1 && number.starts_with("P-")) number.remove_prefix(2);
  return fmt::format("AUF-{}-{:02d}", number, index + 1);
}

std::vector<json::Value> PlanContractors(Generator& g) {
  State& st = g.state;
  Rng& rng = g.rng;
  static const std::vector<LookupItem> trades = ContractorTrades();
  std::vector<json::Value> out;
  out.reserve(static_cast<size_t>(st.cfg.contractors_max) * st.projects.size());
  for (size_t i = 0; i < st.projects.size(); ++i) {
    const Project& p = st.projects[i];
    const uint64_t n = rng.Below(static_cast<uint64_t>(st.cfg.contractors_max)) + 1;
    for (uint64_t j = 0; j < n; ++j) {
      Company firm = ContractorCompany(g, p.client_company_id);
      // The very first contractor is always the first firm, even if that is the client. The draw
      // above is still taken, so the later draws stay in step.
      if (i == 0 && j == 0 && !st.companies.empty()) firm = st.companies[0];
      const LookupItem& trade = trades[(rng.Below(trades.size()) + i + j) % trades.size()];
      json::Value contact;
      auto ks = st.contacts_by_co.find(firm.id);
      // The chance is drawn only for a firm that has contacts, so the number of draws depends on
      // which firm was picked. Reordering these conditions would shift all later data.
      if (ks != st.contacts_by_co.end() && !ks->second.empty() && rng.Below(100) < 60) {
        contact = ks->second[rng.Below(ks->second.size())].id;
      }
      int64_t sum = static_cast<int64_t>(rng.Below(320000) + 18000) * 100;
      // A project with a contract sum replaces the free amount drawn above by a share of 6 to 15
      // percent.
      if (p.contract_sum_cents > 0) {
        const int64_t share = static_cast<int64_t>(rng.Below(10)) + 6;
        // The first division takes the percentage, the second with its multiplication cuts the sum
        // down to full hundreds of cents: 7 percent of 12345678 is 864197, which becomes 864100.
        sum = p.contract_sum_cents * share / 100 / 100 * 100;
      }
      json::Value sub;
      if (std::optional<std::string> id = OptionalSubProjectID(g, p.id, 70)) sub = *id;
      const int months_back = static_cast<int>(rng.Below(5)) + 1;
      // The date lies one to five months before the anchor and up to 17 days earlier still.
      const Date date = AddMonths(g.anchor, -months_back) - std::chrono::days(rng.Below(18));
      const std::string_view term = kRetentionTerms[rng.Below(3)];
      json::Value body = json::Object{
          {"projectId", p.id},
          {"companyId", firm.id},
          {"contactId", std::move(contact)},
          {"subProjectId", std::move(sub)},
          {"trade", trade.name},
          {"name", fmt::format("{} - {}", trade.name, firm.name)},
          {"contractNo", ContractNumber(p.number, static_cast<int>(j))},
          {"contractDate", DayText(date)},
          {"contractSumCents", sum},
          {"retentionGuarantee", term},
          {"notes", "Demo-Auftrag mit kundenspezifischen Zusatzfeldern: externe Bestellnummer, interne "
                    "Kostenstelle, Freigabekette."},
      };
      out.emplace_back(std::move(body));
    }
  }
  return out;
}

Error SeedContractors(Generator& g, const Context& ctx) {
  // The draws take nothing from the answers: all are taken first, then the
  // contractors are created one after the other.
  State& st = g.state;
  for (const json::Value& body : PlanContractors(g)) {
    Result<Contractor> created = Create(ctx, g.client, "/v1/contractors", body, &st.contractors, &st.counts.contractors);
    if (!created.ok()) return created.error();
    // The lookup is dereferenced unchecked and relies on PlanContractors putting a text
    // "projectId" into every body. Contractors filed before a later failure stay in the state.
    st.contractors_by_pr[*body.Find("projectId")->as_string()].push_back(*created);
  }
  return {};
}

}  // namespace daze::seed
