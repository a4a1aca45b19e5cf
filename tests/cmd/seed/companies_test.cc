// The partner firms: the text rules, the plan and the step against a real
// server.
#include <gtest/gtest.h>

#include <set>

#include "cmd/seed/companies.h"
#include "cmd/seed/data.h"
#include "target.h"

namespace daze::seed {
namespace {

// VatID drops the sign, keeps the last seven digits and appends a check digit. That is why
// 12345678 and 2345678 share one result and 10000000 falls back to the one for 0. For 7 the sum is
// 7 + 4 = 11, and 10 - 1 gives the final 9.
TEST(Companies, VatIdsIbansAndSlugs) {
  struct VatCase {
    int64_t n;
    const char* want;
  } vats[] = {
      {7, "ATU00000079"},  {-7, "ATU00000079"}, {12345678, "ATU23456784"},
      {2345678, "ATU23456784"}, {0, "ATU00000006"}, {10000000, "ATU00000006"},
  };
  for (const VatCase& c : vats) EXPECT_EQ(VatID(c.n), c.want) << c.n;

  for (int64_t n : {int64_t{0}, int64_t{7}, int64_t{-7}, int64_t{4711023}, int64_t{99999999999}, int64_t{123456789012}}) {
    const std::string iban = Iban(n);
    // Twenty characters in groups of four, with four blanks between them, make 24. The check is an
    // ASSERT because the indexing and substr calls below need the full length.
    ASSERT_EQ(iban.size(), 24u) << iban;
    EXPECT_TRUE(iban.starts_with("AT")) << iban;
    for (size_t i : {4u, 9u, 14u, 19u}) EXPECT_EQ(iban[i], ' ') << iban;
    // The check digits are 98 minus a remainder of 0 to 96, so they run from 02 to 98.
    const int check = std::stoi(iban.substr(2, 2));
    EXPECT_GE(check, 2) << iban;
    EXPECT_LE(check, 98) << iban;
    // The whole number, check digits moved behind, leaves 1 modulo 97.
    std::string digits;
    // "1029" is the country code in digits, A = 10 and T = 29. It goes behind the bank and account
    // digits, followed by the check digits.
    for (char ch : iban.substr(4) + "1029" + iban.substr(2, 2)) {
      if (ch != ' ') digits += ch;
    }
    int rem = 0;
    // The 22 digits do not fit an int64_t, so the remainder is carried digit by digit. No step
    // exceeds 96 * 10 + 9 = 969.
    for (char ch : digits) rem = (rem * 10 + (ch - '0')) % 97;
    EXPECT_EQ(rem, 1) << iban;
  }
  EXPECT_EQ(Iban(-7), Iban(7));
  // The eleven low digits alone count: 100000000007 is 10^11 + 7.
  EXPECT_EQ(Iban(100000000007), Iban(7));

  // Umlauts and ß are spelled out, blanks, "&" and "." vanish, and the hyphen stays. The ß that
  // comes from lower-casing ẞ is not spelled out again as "ss".
  struct SlugCase {
    const char* in;
    const char* want;
  } slugs[] = {
      {"Größe & Maß Bau.", "groessemassbau"},
      {"Ärger Öl Über", "aergeroelueber"},
      {"Jülide", "juelide"},
      {"Müller-Lüdenscheidt", "mueller-luedenscheidt"},
      // Every letter is lower-cased, not only A to Z.
      {"École", "école"},
      {"ŁUKASZ Ørsted", "łukaszørsted"},
      {"ẞ", "ß"},
      {"", ""},
  };
  for (const SlugCase& c : slugs) EXPECT_EQ(Slug(c.in), c.want) << c.in;
}

TEST(Companies, PlansNameFirmsByIndexAndRepeatNamesPastTheGrid) {
  ScaleConfig large = *ConfigForScale("large");
  Rng rng(3);
  std::vector<CompanyPlan> plans = PlanCompanies(rng, large);
  ASSERT_EQ(plans.size(), 200u);
  auto name = [&](size_t i) { return std::string(plans[i].company["addressee"]["name"].string_or("")); };
  auto legal = [&](size_t i) { return std::string(plans[i].company["addressee"]["legalName"].string_or("")); };
  auto detail = [&](size_t i, const char* k) {
    return std::string(plans[i].company["contactDetails"][k].string_or(""));
  };
  // The surname changes with each index, the trade after every 16: index 17 takes trade 1 and
  // surname 1, index 191 trade 11 and surname 15.
  for (size_t i : {0u, 17u, 191u}) {
    EXPECT_EQ(name(i), std::string(kFirmTrades[(i / 16) % 12].word) + " " + std::string(kFirmSurnames[i % 16]));
    EXPECT_EQ(legal(i), name(i) + " GmbH");
  }
  std::set<std::string> first_names;
  for (size_t i = 0; i < 192; ++i) first_names.insert(name(i));
  EXPECT_EQ(first_names.size(), 192u);
  // 12 trades times 16 surnames give 192 names, so index 192 is back at trade 0 and surname 0. The
  // legal form and the VAT number still tell the two firms apart, while mail and web address,
  // built from the name, repeat.
  for (size_t i = 192; i < 200; ++i) {
    EXPECT_EQ(name(i), name(i - 192));
    EXPECT_EQ(legal(i), name(i) + " GesmbH");
    EXPECT_EQ(detail(i, "email"), detail(i - 192, "email"));
    EXPECT_EQ(detail(i, "web"), detail(i - 192, "web"));
    EXPECT_NE(plans[i].company["addressee"]["vatId"], plans[i - 192].company["addressee"]["vatId"]);
  }
  EXPECT_EQ(plans[0].company["addressee"]["vatId"], json::Value(VatID(5123400)));
  EXPECT_EQ(detail(0, "email"), "office@gruberbau.example");
  EXPECT_EQ(detail(0, "web"), "https://www.gruberbau.example");
  EXPECT_EQ(plans[0].company["tradeId"], json::Value("trade:201"));

  // Contacts: 0 to the most of the scale, mail on the firm's domain.
  bool none = false;
  for (const CompanyPlan& p : plans) {
    EXPECT_LE(p.contacts.size(), 4u);
    none |= p.contacts.empty();
    // "office@" has seven characters, so the rest is the firm's domain.
    const std::string domain = std::string(p.company["contactDetails"]["email"].string_or("")).substr(7);
    for (const json::Value& k : p.contacts) {
      const std::string want = Slug(k["firstName"].string_or("")) + "." + Slug(k["lastName"].string_or("")) + "@" + domain;
      EXPECT_EQ(k["contactDetails"]["email"], json::Value(want));
    }
  }
  EXPECT_TRUE(none);

  // The same seed plans the same firms.
  Rng again(3);
  std::vector<CompanyPlan> replanned = PlanCompanies(again, large);
  for (size_t i = 0; i < plans.size(); ++i) EXPECT_EQ(replanned[i].company, plans[i].company) << i;
  // Equal next outputs show that both runs also took the same number of draws.
  EXPECT_EQ(again.Next(), rng.Next());
}

TEST_F(SeedTarget, CompaniesAreCreatedWithTheirContactsInPlanOrder) {
  ApiClient c(url_);
  Generator g(c, 5, Ymd(2026, 3, 18), nullptr, *ConfigForScale("small"));
  // The planner starts from the generator's seed, and "companies" is the one step run. A step
  // drawing from the generator's source before it would shift the firms away from these plans.
  Rng planner(5);
  const std::vector<CompanyPlan> plans = PlanCompanies(planner, g.state.cfg);
  Error err = RunNamedSteps(g, {"companies"});
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(g.state.companies.size(), plans.size());
  int64_t contacts = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    const Company& co = g.state.companies[i];
    EXPECT_EQ(co.name, plans[i].company["addressee"]["name"].string_or("")) << i;
    EXPECT_EQ(co.vat_id, VatID(97 * static_cast<int64_t>(i) + 5123400));
    // A firm without contacts still has its entry, holding an empty list.
    ASSERT_TRUE(g.state.contacts_by_co.contains(co.id));
    const auto& ks = g.state.contacts_by_co.at(co.id);
    ASSERT_EQ(ks.size(), plans[i].contacts.size());
    for (size_t k = 0; k < ks.size(); ++k) {
      EXPECT_EQ(ks[k].company_id, co.id);
      EXPECT_EQ(ks[k].last_name, plans[i].contacts[k]["lastName"].string_or(""));
    }
    contacts += static_cast<int64_t>(ks.size());
  }
  EXPECT_EQ(g.state.counts.companies, 10);
  EXPECT_EQ(g.state.counts.contacts, contacts);
  EXPECT_EQ(Scalar("SELECT count(*) FROM company"), "10");
}

}  // namespace
}  // namespace daze::seed
