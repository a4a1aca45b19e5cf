// The sample invoices in both formats, byte for byte against the
// files under testdata/, each checked against its schema. Set
// DAZE_UPDATE_GOLDEN=1 to rewrite the files after a deliberate change (and
// read the diff).
//
// The Peppol documents also pass the official EN 16931 and Peppol BIS 3.0
// rule sets; the fixtures' arithmetic and the business rules the Peppol
// writer is shaped around are asserted on the documents as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "base/money/money.h"
#include "engines/einvoice/eas.h"
#include "engines/einvoice/ebinterface.h"
#include "engines/einvoice/peppol.h"
#include "fixtures.h"
#include "testlib/testpaths.h"

namespace daze::einvoice {
namespace {

using testing::Schema;

struct Golden {
  const char* name;
  std::function<Invoice()> make;
};

const Golden kGoldens[] = {
    {"standalone-reverse-charge", testing::StandaloneReverseCharge},
    {"partial-discount", testing::PartialWithDiscount},
    {"final-skonto", testing::FinalWithSkonto},
    {"corrected-partial", testing::CorrectedPartial},
    {"outside-scope", testing::OutsideScope},
    {"reduced-rate", testing::ReducedRate},
};

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void checkGolden(const std::string& file, const Result<std::string>& doc, Schema schema) {
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const std::filesystem::path path = std::filesystem::path(testpaths::Source("tests/engines/einvoice/testdata")) / file;
  if (const char* u = std::getenv("DAZE_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(path, std::ios::binary) << *doc;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(*doc, readFile(path)) << file;
  testing::SchemaCheck check = testing::ValidateAgainst(schema, *doc);
  EXPECT_TRUE(check.valid) << file << ":\n" << check.output;
}

TEST(Golden, EbInterface) {
  for (const Golden& g : kGoldens) checkGolden(std::string(g.name) + ".ebinterface.xml", MarshalEbInterface(g.make()), Schema::EbInterface);
}

TEST(Golden, Peppol) {
  for (const Golden& g : kGoldens) checkGolden(std::string(g.name) + ".peppol.xml", MarshalPeppol(g.make()), Schema::Peppol);
}

// The totals of each fixture add up the way the totals engine produces them.
TEST(Golden, FixturesAddUp) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.name);
    const Invoice inv = g.make();
    int64_t lines = 0;
    for (const Line& l : inv.Lines) lines += l.AmountCents;
    EXPECT_EQ(lines, inv.LineExtensionCents);
    EXPECT_EQ(inv.AllowanceTotalCents, money::RoundRatio(inv.LineExtensionCents, inv.DiscountBp, 10000));
    EXPECT_EQ(inv.LineExtensionCents - inv.AllowanceTotalCents, inv.TaxExclusiveCents);
    int64_t bases = 0, vat = 0, allowances = 0;
    bool reverseCharge = false;
    for (const VatGroup& v : inv.VatGroups) {
      EXPECT_EQ(v.VatCents, money::RoundRatio(v.BaseCents, v.VatBp, 10000)) << v.TaxCategory << v.VatBp;
      bases += v.BaseCents;
      vat += v.VatCents;
      allowances += std::max<int64_t>(inv.groupAllowanceCents(v), 0);
      reverseCharge = reverseCharge || v.TaxCategory == "AE";
    }
    EXPECT_EQ(bases, inv.TaxExclusiveCents);
    EXPECT_EQ(allowances, inv.AllowanceTotalCents);
    EXPECT_EQ(vat, inv.VatCents);
    EXPECT_EQ(inv.TaxExclusiveCents + inv.VatCents, inv.GrossCents);
    EXPECT_EQ(inv.SkontoCents, money::RoundRatio(inv.AmountDue().Cents, inv.SkontoBp, 10000));
    EXPECT_EQ(reverseCharge, inv.ReverseCharge);
  }
}

// --- EN 16931 / Peppol rules checked on the written UBL -------------------

// A decimal text ("-12.5", "20", "1234.56") in hundredths.
int64_t hundredths(const std::string& text) {
  const bool neg = !text.empty() && text[0] == '-';
  const std::string digits = neg ? text.substr(1) : text;
  const size_t dot = digits.find('.');
  std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
  frac.resize(2, '0');
  const int64_t v = std::stoll(digits.substr(0, dot)) * 100 + std::stoll(frac);
  return neg ? -v : v;
}

// The first group of every match of re in xml, in document order.
std::vector<std::string> captures(const std::string& xml, const std::regex& re) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Texts of every element `tag` in `xml`.
std::vector<std::string> texts(const std::string& xml, const std::string& tag) {
  return captures(xml, std::regex("<" + tag + "(?: [^>]*)?>([^<]*)</" + tag + ">"));
}

// Bodies of every element `tag` in `xml` (not nested in itself).
std::vector<std::string> blocks(const std::string& xml, const std::string& tag) {
  return captures(xml, std::regex("<" + tag + ">([\\s\\S]*?)</" + tag + ">"));
}

// The rate of a tax category block; empty when it states none (outside the
// scope of VAT), which counts as 0 %.
std::string percentOf(const std::string& category) {
  std::vector<std::string> t = texts(category, "cbc:Percent");
  return t.empty() ? std::string() : t.front();
}

int64_t amountOf(const std::string& xml, const std::string& tag) {
  std::vector<std::string> t = texts(xml, tag);
  return t.empty() ? 0 : hundredths(t.front());
}

TEST(Golden, PeppolDocumentsKeepTheBusinessRules) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.name);
    Result<std::string> doc = MarshalPeppol(g.make());
    ASSERT_TRUE(doc.ok());
    const std::string& xml = *doc;
    const std::string total = blocks(xml, "cac:LegalMonetaryTotal").at(0);
    const std::vector<std::string> lines = blocks(xml, "cac:InvoiceLine");
    ASSERT_FALSE(lines.empty());

    int64_t lineSum = 0;
    std::map<std::pair<std::string, std::string>, int64_t> netByCategory;
    for (const std::string& l : lines) {
      const int64_t amount = amountOf(l, "cbc:LineExtensionAmount");
      const int64_t price = amountOf(l, "cbc:PriceAmount");
      const std::string quantityText = texts(l, "cbc:InvoicedQuantity").at(0);
      ASSERT_EQ(quantityText.substr(quantityText.find('.')), ".0000");
      const int64_t quantity = hundredths(quantityText) / 100;
      EXPECT_GE(price, 0) << "BR-27: item net price is never negative";
      EXPECT_EQ(quantity * price, amount) << "line amount is quantity times price";
      lineSum += amount;
      const std::string category = blocks(l, "cac:ClassifiedTaxCategory").at(0);
      netByCategory[{texts(category, "cbc:ID").at(0), percentOf(category)}] += amount;
    }
    EXPECT_EQ(lineSum, amountOf(total, "cbc:LineExtensionAmount")) << "BR-CO-10";

    int64_t allowances = 0;
    for (const std::string& a : blocks(xml, "cac:AllowanceCharge")) {
      const int64_t amount = amountOf(a, "cbc:Amount");
      allowances += amount;
      const std::string category = blocks(a, "cac:TaxCategory").at(0);
      netByCategory[{texts(category, "cbc:ID").at(0), percentOf(category)}] -= amount;
    }
    EXPECT_EQ(allowances, amountOf(total, "cbc:AllowanceTotalAmount")) << "BR-CO-11";
    EXPECT_EQ(amountOf(total, "cbc:LineExtensionAmount") - allowances, amountOf(total, "cbc:TaxExclusiveAmount"))
        << "BR-CO-13";

    const std::string taxTotal = blocks(xml, "cac:TaxTotal").at(0);
    const int64_t vat = amountOf(taxTotal, "cbc:TaxAmount");
    int64_t subtotalVat = 0;
    for (const std::string& s : blocks(taxTotal, "cac:TaxSubtotal")) {
      const std::string category = blocks(s, "cac:TaxCategory").at(0);
      const std::string id = texts(category, "cbc:ID").at(0), percent = percentOf(category);
      const int64_t taxable = amountOf(s, "cbc:TaxableAmount");
      EXPECT_EQ(taxable, (netByCategory[{id, percent}])) << "taxable amount of " << id << " " << percent;
      EXPECT_EQ(amountOf(s, "cbc:TaxAmount"), money::RoundRatio(taxable, percent.empty() ? 0 : hundredths(percent), 10000))
          << id << " " << percent;
      if (id == "AE" || id == "O") {
        EXPECT_EQ(texts(category, "cbc:TaxExemptionReason").size(), 1u) << "BR-AE-10, BR-O-10";
      }
      subtotalVat += amountOf(s, "cbc:TaxAmount");
    }
    EXPECT_EQ(subtotalVat, vat) << "BR-CO-14";
    EXPECT_EQ(amountOf(total, "cbc:TaxExclusiveAmount") + vat, amountOf(total, "cbc:TaxInclusiveAmount")) << "BR-CO-15";
    EXPECT_EQ(amountOf(total, "cbc:TaxInclusiveAmount") - amountOf(total, "cbc:PrepaidAmount"),
              amountOf(total, "cbc:PayableAmount"))
        << "BR-CO-16";

    for (const std::string& means : blocks(xml, "cac:PaymentMeans")) {
      EXPECT_EQ(texts(means, "cbc:PaymentMeansCode").at(0), "30");
      EXPECT_EQ(blocks(means, "cac:PayeeFinancialAccount").size(), 1u) << "BR-61";
    }
    const std::vector<std::string> schemes = captures(xml, std::regex("<cbc:EndpointID schemeID=\"([^\"]*)\">[^<]+<"));
    EXPECT_EQ(schemes.size(), 2u);
    for (const std::string& scheme : schemes) EXPECT_TRUE(KnownEndpointScheme(scheme)) << scheme;
    EXPECT_EQ(texts(xml, "cbc:BuyerReference").size(), 1u) << "PEPPOL-EN16931-R003";
  }
}

// Every sample passes both official rule sets without a fatal failure.
TEST(Golden, PeppolDocumentsPassTheOfficialRules) {
  std::map<std::string, std::string> docs;
  for (const Golden& g : kGoldens) {
    Result<std::string> doc = MarshalPeppol(g.make());
    ASSERT_TRUE(doc.ok()) << g.name;
    docs[std::string(g.name) + ".xml"] = *doc;
  }
  for (const std::string& failure : testing::FatalRuleFailures(docs)) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace daze::einvoice
