// The partner firms: their plan with contacts, VAT ids, IBANs and e-mail words,
// created in parallel through the API or taken over from an earlier run.
#include "cmd/seed/companies.h"

#include <cstdlib>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "cmd/seed/data.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

// The demo bank of every generated IBAN.
constexpr std::string_view kBankCode = "20815";
// This top-level domain is reserved for examples, so the generated mail and web addresses cannot
// belong to a real domain.
constexpr std::string_view kTopLevel = "example";

// The negation is done on the unsigned value, because negating the smallest int64_t as a signed
// number would overflow.
uint64_t Abs(int64_t n) { return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n); }

// Three two-digit groups of 10-99.
std::array<uint64_t, 3> Groups(Rng& rng) {
  std::array<uint64_t, 3> g{};
  for (uint64_t& v : g) v = rng.Below(90) + 10;
  return g;
}

std::string Mobile(Rng& rng) {
  // The two draws stand in statements of their own because C++ does not fix the order in which
  // function arguments are evaluated; inside the format call the digits could differ between
  // compilers.
  const uint64_t a = rng.Below(900) + 100;
  const uint64_t b = rng.Below(10000);
  return fmt::format("+43 664 {:03d} {:04d}", a, b);
}

// A planned firm, with the same firm as an earlier run stored it (same
// legal name) when the run reuses records.
struct CompanyJob {
  CompanyPlan plan;
  std::optional<Company> stored;
};

// What one job hands back. Workers fill only their own result, and SeedCompanies moves it into the
// shared state after all jobs are done. The contacts keep the planned order, reused and new ones
// mixed.
struct CompanyResult {
  Company company;
  std::vector<Contact> contacts;
  bool reused = false;
  int64_t reused_contacts = 0;
};

// Takes over or creates the firm first, because its contacts are listed and created under its id.
// The first error ends the job; records created before it are not removed here.
Result<CompanyResult> RunCompanyPlan(const ApiClient& client, const Context& ctx, const CompanyJob& job) {
  CompanyResult res;
  std::vector<Contact> stored;
  if (job.stored) {
    res.company = *job.stored;
    res.reused = true;
    Result<std::vector<Contact>> got = ListAll<Contact>(ctx, client, "/v1/companies/" + res.company.id + "/contacts");
    if (!got.ok()) return got.error();
    stored = std::move(*got);
  } else if (Error err = client.Post(ctx, "/v1/companies", job.plan.company, 201, &res.company)) {
    return err;
  }
  // Each stored contact stands for at most one planned contact of its name.
  std::vector<bool> taken(stored.size());
  // The loop takes a copy because the company id is written into the input below, while the job
  // itself is const.
  for (json::Value input : job.plan.contacts) {
    const std::string first(input["firstName"].string_or("")), last(input["lastName"].string_or(""));
    size_t i = 0;
    while (i < stored.size() && (taken[i] || stored[i].first_name != first || stored[i].last_name != last)) ++i;
    // If two planned contacts share a name and only one is stored, the first takes the stored one
    // and the second is created.
    if (i < stored.size()) {
      taken[i] = true;
      res.contacts.push_back(stored[i]);
      ++res.reused_contacts;
      continue;
    }
    input.Set("companyId", res.company.id);
    Contact c;
    if (Error err = client.Post(ctx, "/v1/contacts", input, 201, &c)) return err;
    res.contacts.push_back(std::move(c));
  }
  return res;
}

}  // namespace

std::string VatID(int64_t n) {
  const std::string digits = fmt::format("{:07d}", Abs(n) % 10'000'000);
  // The check digit starts from 4 and adds the digits with weights 1, 2, 1, 2 and so on. For
  // 5123400 the parts are 5+2+2+6+4+0+0 = 19, the sum is 23 and the check digit 7, giving
  // "ATU51234007".
  int sum = 4;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A product of two digits counts as the sum of its digits: 7 at weight 2 gives 14 and adds 1 +
    // 4 = 5.
    const int p = (digits[i] - '0') * (i % 2 == 0 ? 1 : 2);
    sum += p / 10 + p % 10;
  }
  // The outer remainder turns 10 into 0 when the sum is a multiple of ten, so the check part stays
  // one digit.
  return fmt::format("ATU{}{}", digits, (10 - sum % 10) % 10);
}

std::string Iban(int64_t n) {
  const std::string bban = fmt::format("{}{:011d}", kBankCode, Abs(n) % 100'000'000'000ULL);
  int rem = 0;
  // "102900" is the country code AT in digits (A = 10, T = 29) followed by 00 in place of the
  // check digits. The 22-digit number does not fit a 64-bit integer, so the remainder is carried
  // digit by digit and no step exceeds 969.
  for (char c : bban + "102900") rem = (rem * 10 + (c - '0')) % 97;
  // The remainder lies between 0 and 96, so the check number lies between 2 and 98 and is padded
  // to two digits. For n = 0 the remainder is 15, giving "AT83 2081 5000 0000 0000".
  const std::string iban = fmt::format("AT{:02d}{}", 98 - rem, bban);
  std::string out;
  for (size_t i = 0; i < iban.size(); i += 4) {
    if (i) out += ' ';
    out += iban.substr(i, 4);
  }
  return out;
}

std::string Slug(std::string_view s) {
  static constexpr std::pair<std::string_view, std::string_view> kSpelled[] = {
      {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"Ä", "Ae"}, {"Ö", "Oe"}, {"Ü", "Ue"}, {"ß", "ss"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool spelled = false;
    for (const auto& [from, to] : kSpelled) {
      // The umlauts take several bytes in UTF-8, so the text is compared by prefix and the index
      // moves on by the whole length of the match.
      if (s.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        spelled = true;
        break;
      }
    }
    if (spelled) continue;
    const char c = s[i++];
    if (c == ' ' || c == '.' || c == '&') continue;
    // Other bytes are copied singly, so a letter such as "É" is whole again before the
    // lower-casing at the end. "Müller & Co." gives "muellerco".
    out += c;
  }
  return ToLowerSimple(out);
}

std::vector<CompanyPlan> PlanCompanies(Rng& rng, const ScaleConfig& cfg) {
  std::vector<CompanyPlan> plans;
  for (int64_t i = 0; i < cfg.companies; ++i) {
    const uint64_t u = static_cast<uint64_t>(i);
    // The index runs through the surnames first, then the trades, then the legal forms, so
    // combinations repeat only after 16 * 12 * 4 = 768 firms. Firm 17 has surname 1 and trade 1.
    // Firms 0 and 192 differ only in legal form and therefore share a domain.
    const std::string_view surname = kFirmSurnames[u % 16];
    const FirmTrade& trade = kFirmTrades[(u / 16) % 12];
    const std::string_view legal = kLegalForms[(u / 192) % 4];
    // From here on the order of the statements is the order of the draws. Adding, removing or
    // moving one changes the data of this firm and of everything drawn later from the same
    // generator.
    const SiteAddress& addr = kSiteAddresses[(rng.Below(18) + u) % 18];
    const auto phone = Groups(rng);
    const std::string mobile = Mobile(rng);
    const auto fax = Groups(rng);
    const uint64_t n_contacts = rng.Below(static_cast<uint64_t>(cfg.contact_max) + 1);

    const std::string name = fmt::format("{} {}", trade.word, surname);
    const std::string domain = fmt::format("{}.{}", Slug(fmt::format("{}{}", surname, trade.word)), kTopLevel);
    CompanyPlan plan;
    plan.company = json::Object{
        {"addressee",
         json::Object{{"name", name},
                      {"legalName", fmt::format("{} {}", name, legal)},
                      {"vatId", VatID(97 * i + 5123400)},
                      {"address", json::Object{{"street", addr.street},
                                               {"postalCode", addr.postal_code},
                                               {"city", addr.city},
                                               {"country", addr.country},
                                               {"line1", nullptr},
                                               {"line2", nullptr}}}}},
        {"contactDetails",
         json::Object{{"email", "office@" + domain},
                      {"fax", fmt::format("+43 {} {} {} {}-9", addr.area_code, fax[0], fax[1], fax[2])},
                      {"mobile", mobile},
                      {"phone", fmt::format("+43 {} {} {} {}", addr.area_code, phone[0], phone[1], phone[2])},
                      {"web", "https://www." + domain}}},
        {"contactNote", "Fiktives Unternehmen für die Vorschauumgebung"},
        {"profession", trade.word},
        {"tradeId", trade.trade_id},
    };
    for (uint64_t k = 0; k < n_contacts; ++k) {
      const FirstName& first = kFirstNames[rng.Below(20)];
      const std::string_view last = kLastNames[rng.Below(16)];
      const std::string phone_no = Mobile(rng);
      const std::string_view role = kContactRoles[rng.Below(6)];
      plan.contacts.push_back(json::Object{
          {"companyId", nullptr},
          {"firstName", first.name},
          {"lastName", last},
          {"gender", first.gender},
          {"pronouns", first.pronouns},
          {"note", role},
          {"contactDetails", json::Object{{"email", fmt::format("{}.{}@{}", Slug(first.name), Slug(last), domain)},
                                          {"phone", phone_no},
                                          {"fax", nullptr},
                                          {"mobile", nullptr},
                                          {"web", nullptr}}},
          {"address", nullptr},
          {"title", nullptr},
      });
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

Error SeedCompanies(Generator& g, const Context& ctx) {
  std::vector<CompanyJob> jobs;
  // The whole plan is drawn before the first request, so the parallel workers never touch the
  // generator and their timing cannot change the data.
  for (CompanyPlan& p : PlanCompanies(g.rng, g.state.cfg)) jobs.push_back({.plan = std::move(p)});
  if (g.reuse) {
    // The legal name is unique among the live companies.
    Result<std::vector<Company>> got = ListAll<Company>(ctx, g.client, "/v1/companies");
    if (!got.ok()) return got.error();
    std::map<std::string, Company> by_legal_name;
    for (Company& c : *got) {
      // Firms without a legal name cannot be matched and are left out; for equal keys emplace
      // keeps the first. The move is only a cast until emplace builds the entry, so the key is
      // still read from an intact record.
      if (!TrimSpace(c.legal_name).empty()) by_legal_name.emplace(LowerKey(c.legal_name), std::move(c));
    }
    for (CompanyJob& j : jobs) {
      auto it = by_legal_name.find(LowerKey(j.plan.company["addressee"]["legalName"].string_or("")));
      if (it != by_legal_name.end()) j.stored = it->second;
    }
  }
  std::vector<CompanyResult> results;
  const ApiClient& client = g.client;
  if (Error err = InParallel(
          ctx, jobs, [&client](const Context& c, const CompanyJob& j) { return RunCompanyPlan(client, c, j); },
          &results)) {
    return err;
  }
  int64_t reused = 0, reused_contacts = 0;
  for (CompanyResult& r : results) {
    reused += r.reused;
    reused_contacts += r.reused_contacts;
    g.state.companies.push_back(r.company);
    // Reused firms and contacts are counted like new ones, so the counters show what the run works
    // with.
    ++g.state.counts.companies;
    g.state.counts.contacts += static_cast<int64_t>(r.contacts.size());
    // The contacts are moved out here, so their number has to be read before. A firm without
    // contacts gets an empty list.
    g.state.contacts_by_co[r.company.id] = std::move(r.contacts);
  }
  if (reused + reused_contacts > 0) {
    g.Note("companies",
           fmt::format("reused {} companies and {} contacts of an earlier run", reused, reused_contacts));
  }
  return {};
}

}  // namespace daze::seed
