// Edge cases of the two writers, on variants of the shared fixtures.
#include <gtest/gtest.h>

#include <limits>

#include "base/errors/errors.h"
#include "engines/einvoice/ebinterface.h"
#include "engines/einvoice/peppol.h"
#include "fixtures.h"

namespace daze::einvoice {
namespace {

using testing::Schema;

std::string eb(const Invoice& inv) {
  Result<std::string> doc = MarshalEbInterface(inv);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return doc.ok() ? *doc : std::string();
}

std::string ubl(const Invoice& inv) {
  Result<std::string> doc = MarshalPeppol(inv);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return doc.ok() ? *doc : std::string();
}

bool has(const std::string& doc, const std::string& fragment) { return doc.find(fragment) != std::string::npos; }

// The first element `tag` of doc, from its start tag to its end tag.
std::string section(const std::string& doc, const std::string& tag) {
  const size_t from = doc.find("<" + tag + ">");
  const size_t to = doc.find("</" + tag + ">", from);
  if (from == std::string::npos || to == std::string::npos) return {};
  return doc.substr(from, to + tag.size() + 3 - from);
}

TEST(Writers, BillingKindGivesDocumentTypeAndTypeCode) {
  const struct {
    const char* kind;
    const char* docType;
    const char* typeCode;
  } cases[] = {
      {"", "Invoice", "380"},
      {"standalone", "Invoice", "380"},
      {"partial", "InvoiceForPartialDelivery", "875"},
      {"final", "FinalSettlement", "877"},
      {"Final", "Invoice", "380"},
      {"credit", "Invoice", "380"},
  };
  for (const auto& c : cases) {
    Invoice inv = testing::PartialWithDiscount();
    inv.BillingKind = c.kind;
    EXPECT_TRUE(has(eb(inv), std::string("DocumentType=\"") + c.docType + "\" InvoiceCurrency=\"EUR\">")) << c.kind;
    EXPECT_TRUE(has(ubl(inv), std::string("<cbc:InvoiceTypeCode>") + c.typeCode + "</cbc:InvoiceTypeCode>")) << c.kind;
  }
}

TEST(Writers, ServicePeriodNeedsBothDates) {
  const struct {
    const char* starts;
    const char* ends;
    bool period;
  } cases[] = {
      {"2025-01-13", "2025-01-31", true},
      {"2025-01-13", "", false},
      {"", "2025-01-31", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    Invoice inv = testing::StandaloneReverseCharge();
    inv.ServiceStartsOn = c.starts;
    inv.ServiceEndsOn = c.ends;
    const std::string e = eb(inv), u = ubl(inv);
    if (c.period) {
      EXPECT_EQ(section(e, "Delivery"),
                "<Delivery>\n    <Period>\n      <FromDate>2025-01-13</FromDate>\n      <ToDate>2025-01-31</ToDate>\n"
                "    </Period>\n  </Delivery>");
      EXPECT_EQ(section(u, "cac:InvoicePeriod"),
                "<cac:InvoicePeriod>\n    <cbc:StartDate>2025-01-13</cbc:StartDate>\n"
                "    <cbc:EndDate>2025-01-31</cbc:EndDate>\n  </cac:InvoicePeriod>");
    } else {
      EXPECT_EQ(section(e, "Delivery"), "<Delivery>\n    <Date>2025-02-10</Date>\n  </Delivery>") << c.starts << c.ends;
      EXPECT_FALSE(has(u, "InvoicePeriod")) << c.starts << c.ends;
    }
  }
}

TEST(EbInterface, RootAttributesAndLanguage) {
  Invoice inv = testing::StandaloneReverseCharge();
  EXPECT_TRUE(has(eb(inv), "GeneratingSystem=\"nuv\" DocumentType=\"Invoice\" InvoiceCurrency=\"EUR\" Language=\"de\">"));
  inv.Language = "";
  const std::string doc = eb(inv);
  EXPECT_TRUE(has(doc, "GeneratingSystem=\"nuv\" DocumentType=\"Invoice\" InvoiceCurrency=\"EUR\">"));
  EXPECT_FALSE(has(doc, "Language="));
}

TEST(Writers, ContactsAndCountries) {
  Invoice inv = testing::PartialWithDiscount();
  inv.Seller.Phone = inv.Seller.Email = "";
  inv.Buyer.Phone = "+43 662 98765";
  inv.Buyer.CountryCode = "CH";
  inv.Seller.CountryCode = "";

  const std::string e = eb(inv);
  EXPECT_FALSE(has(section(e, "Biller"), "<Contact>"));
  EXPECT_EQ(section(section(e, "InvoiceRecipient"), "Contact"),
            "<Contact>\n      <Name>Wohnbau Steiner KG</Name>\n      <Phone>+43 662 98765</Phone>\n    </Contact>");
  EXPECT_TRUE(has(section(e, "InvoiceRecipient"), "<Country CountryCode=\"CH\">CH</Country>"));
  EXPECT_TRUE(has(section(e, "Biller"), "<Country></Country>"));

  const std::string u = ubl(inv);
  EXPECT_FALSE(has(section(u, "cac:AccountingSupplierParty"), "<cac:Contact>"));
  EXPECT_EQ(section(section(u, "cac:AccountingCustomerParty"), "cac:Contact"),
            "<cac:Contact>\n        <cbc:Telephone>+43 662 98765</cbc:Telephone>\n      </cac:Contact>");
  EXPECT_TRUE(has(section(u, "cac:AccountingCustomerParty"), "<cbc:IdentificationCode>CH</cbc:IdentificationCode>"));
  EXPECT_TRUE(has(section(u, "cac:AccountingSupplierParty"), "<cbc:IdentificationCode></cbc:IdentificationCode>"));

  // A party without a name keeps an empty registration name in UBL.
  inv.Buyer.Name = "";
  const std::string nameless = section(ubl(inv), "cac:AccountingCustomerParty");
  EXPECT_FALSE(has(nameless, "cac:PartyName"));
  EXPECT_TRUE(has(nameless, "<cbc:RegistrationName></cbc:RegistrationName>"));
}

// A party without a VAT id (a club, a private person) states "00000000" in
// ebInterface, whose VAT identification number is mandatory; UBL leaves its
// tax scheme out.
TEST(Writers, PartyWithoutVatID) {
  const struct {
    const char* vatID;
    const char* ebStated;
  } cases[] = {
      {"", "00000000"},
      {" \t", "00000000"},
      {"ATU87654321", "ATU87654321"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vatID);
    Invoice inv = testing::OutsideScope();
    inv.Buyer.VatID = c.vatID;
    inv.Seller.VatID = c.vatID;
    const std::string e = eb(inv);
    EXPECT_EQ(testing::XPathValues(e, "/Invoice/InvoiceRecipient/VATIdentificationNumber"),
              std::vector<std::string>{c.ebStated});
    EXPECT_EQ(testing::XPathValues(e, "/Invoice/Biller/VATIdentificationNumber"), std::vector<std::string>{c.ebStated});
    testing::SchemaCheck check = testing::ValidateAgainst(Schema::EbInterface, e);
    EXPECT_TRUE(check.valid) << check.output << "\n" << e;
    EXPECT_TRUE(testing::XPathValues(ubl(inv), "//cac:PartyTaxScheme").empty());
  }
}

// A correction names the invoice it replaces, an invoice of a billing chain
// the earlier invoices it deducts: in UBL as preceding invoices, the replaced
// one first; in ebInterface as the cancelled original and related
// documents with their document types. Both stay schema-valid.
TEST(Writers, ReferencesToEarlierInvoices) {
  Invoice inv = testing::FinalWithSkonto();
  inv.Corrects = {.Number = "2025-0060", .IssueDate = "2025-02-25", .BillingKind = "final"};
  const std::string e = eb(inv), u = ubl(inv);

  const char* ublRef = "/Invoice/cac:BillingReference/cac:InvoiceDocumentReference/";
  EXPECT_EQ(testing::XPathValues(u, (std::string(ublRef) + "cbc:ID").c_str()),
            (std::vector<std::string>{"2025-0060", "2024-0311", "2025-0012"}));
  EXPECT_EQ(testing::XPathValues(u, (std::string(ublRef) + "cbc:IssueDate").c_str()),
            (std::vector<std::string>{"2025-02-25", "2024-11-29", "2025-01-17"}));
  // After the service period, before the parties.
  EXPECT_LT(u.find("</cac:InvoicePeriod>"), u.find("<cac:BillingReference>"));
  EXPECT_LT(u.rfind("</cac:BillingReference>"), u.find("<cac:AccountingSupplierParty>"));

  EXPECT_EQ(section(e, "CancelledOriginalDocument"),
            "<CancelledOriginalDocument>\n    <InvoiceNumber>2025-0060</InvoiceNumber>\n"
            "    <InvoiceDate>2025-02-25</InvoiceDate>\n    <DocumentType>FinalSettlement</DocumentType>\n"
            "  </CancelledOriginalDocument>");
  EXPECT_EQ(testing::XPathValues(e, "/Invoice/RelatedDocument/InvoiceNumber"),
            (std::vector<std::string>{"2024-0311", "2025-0012"}));
  EXPECT_EQ(testing::XPathValues(e, "/Invoice/RelatedDocument/DocumentType"),
            (std::vector<std::string>{"InvoiceForPartialDelivery", "InvoiceForPartialDelivery"}));
  for (const auto& [schema, doc] : {std::pair{Schema::EbInterface, e}, std::pair{Schema::Peppol, u}}) {
    testing::SchemaCheck check = testing::ValidateAgainst(schema, doc);
    EXPECT_TRUE(check.valid) << check.output << "\n" << doc;
  }

  // Without references neither format names one.
  inv.Corrects = {};
  inv.Deducts.clear();
  EXPECT_FALSE(has(ubl(inv), "BillingReference"));
  const std::string plain = eb(inv);
  EXPECT_FALSE(has(plain, "CancelledOriginalDocument"));
  EXPECT_FALSE(has(plain, "RelatedDocument"));
}

TEST(Writers, DueDateSkontoAndPaymentConditions) {
  const struct {
    const char* due;
    int64_t skontoBp;
    const char* skontoDate;
    const char* conditions;  // empty: no PaymentConditions element
    const char* terms;       // empty: no cac:PaymentTerms
  } cases[] = {
      {"", 200, "", "<PaymentConditions></PaymentConditions>", ""},
      {"2025-03-28", 200, "", "<PaymentConditions>\n    <DueDate>2025-03-28</DueDate>\n  </PaymentConditions>", ""},
      {"2025-03-28", 0, "2025-03-14", "<PaymentConditions>\n    <DueDate>2025-03-28</DueDate>\n  </PaymentConditions>", ""},
      {"", 0, "", "", ""},
      {"", 250, "2025-03-14",
       "<PaymentConditions>\n    <Discount>\n      <PaymentDate>2025-03-14</PaymentDate>\n"
       "      <Percentage>2.5</Percentage>\n    </Discount>\n  </PaymentConditions>",
       "<cac:PaymentTerms>\n    <cbc:Note>Skonto: 2.5% bei Zahlung bis 2025-03-14</cbc:Note>\n  </cac:PaymentTerms>"},
  };
  for (const auto& c : cases) {
    Invoice inv = testing::FinalWithSkonto();
    inv.DueDate = c.due;
    inv.SkontoBp = c.skontoBp;
    inv.SkontoDate = c.skontoDate;
    const std::string e = eb(inv), u = ubl(inv);
    EXPECT_EQ(section(e, "PaymentConditions"), c.conditions) << c.due << " " << c.skontoBp << " " << c.skontoDate;
    EXPECT_EQ(has(e, "PaymentConditions"), *c.conditions != '\0');
    EXPECT_EQ(section(u, "cac:PaymentTerms"), c.terms) << c.due << " " << c.skontoBp << " " << c.skontoDate;
    EXPECT_EQ(has(u, "<cbc:DueDate>"), *c.due != '\0');
    // The skonto never comes off the payable amount.
    EXPECT_TRUE(has(e, "<PayableAmount>3780.00</PayableAmount>"));
    EXPECT_TRUE(has(u, "<cbc:PayableAmount currencyID=\"EUR\">3780.00</cbc:PayableAmount>"));
  }
}

TEST(Writers, DiscountGivesReductionsAndAllowancesPerGroup) {
  // No stored discount amount: ebInterface shows no reductions, Peppol still
  // one allowance per group whose base is below its lines.
  Invoice inv = testing::PartialWithDiscount();
  inv.AllowanceTotalCents = 0;
  EXPECT_FALSE(has(eb(inv), "ReductionAndSurchargeDetails"));
  std::string u = ubl(inv);
  EXPECT_TRUE(has(u, "<cbc:Amount currencyID=\"EUR\">16.67</cbc:Amount>"));
  EXPECT_TRUE(has(u, "<cbc:Amount currencyID=\"EUR\">62.25</cbc:Amount>"));
  EXPECT_FALSE(has(u, "AllowanceTotalAmount"));

  // A discount none of whose groups carries a share: neither writes anything
  // per group; Peppol still states the stored total.
  inv = testing::PartialWithDiscount();
  inv.VatGroups = {{"S", 1000, 33333, 3333}, {"S", 2000, 124500, 24900}};
  EXPECT_FALSE(has(eb(inv), "ReductionAndSurchargeDetails"));
  u = ubl(inv);
  EXPECT_FALSE(has(u, "cac:AllowanceCharge"));
  EXPECT_TRUE(has(u, "<cbc:AllowanceTotalAmount currencyID=\"EUR\">78.92</cbc:AllowanceTotalAmount>"));

  // Only the group with a positive share gets one; a group without lines none.
  inv = testing::PartialWithDiscount();
  inv.VatGroups = {{"Z", 0, 500, 0}, {"S", 1000, 33333, 3333}, {"S", 2000, 116608, 23322}};
  const std::string e = eb(inv);
  EXPECT_EQ(section(e, "ReductionAndSurchargeDetails"),
            "<ReductionAndSurchargeDetails>\n"
            "    <Reduction>\n"
            "      <BaseAmount>1245.00</BaseAmount>\n"
            "      <Amount>78.92</Amount>\n"
            "      <Comment>Nachlass 5%</Comment>\n"
            "      <TaxItem>\n"
            "        <TaxableAmount>78.92</TaxableAmount>\n"
            "        <TaxPercent TaxCategoryCode=\"S\">20</TaxPercent>\n"
            "        <TaxAmount>15.78</TaxAmount>\n"
            "      </TaxItem>\n"
            "    </Reduction>\n"
            "  </ReductionAndSurchargeDetails>");
  u = ubl(inv);
  EXPECT_EQ(section(u, "cac:AllowanceCharge"),
            "<cac:AllowanceCharge>\n"
            "    <cbc:ChargeIndicator>false</cbc:ChargeIndicator>\n"
            "    <cbc:AllowanceChargeReason>Nachlass</cbc:AllowanceChargeReason>\n"
            "    <cbc:Amount currencyID=\"EUR\">78.92</cbc:Amount>\n"
            "    <cac:TaxCategory>\n"
            "      <cbc:ID>S</cbc:ID>\n"
            "      <cbc:Percent>20</cbc:Percent>\n"
            "      <cac:TaxScheme>\n"
            "        <cbc:ID>VAT</cbc:ID>\n"
            "      </cac:TaxScheme>\n"
            "    </cac:TaxCategory>\n"
            "  </cac:AllowanceCharge>");
  EXPECT_EQ(u.find("<cac:AllowanceCharge>"), u.rfind("<cac:AllowanceCharge>"));
}

// Outside the scope of VAT no Peppol element states a rate or a VAT
// identifier; the seller is named by its electronic address and the
// subtotal keeps its exemption wording. ebInterface writes what it wrote.
TEST(Peppol, OutsideScopeStatesNoRateAndNoVatIdentifier) {
  const Invoice inv = testing::OutsideScope();
  const std::string u = ubl(inv);
  EXPECT_FALSE(has(u, "cbc:Percent")) << u;
  EXPECT_FALSE(has(u, "cac:PartyTaxScheme")) << u;
  EXPECT_FALSE(has(u, "cbc:CompanyID")) << u;
  EXPECT_EQ(section(section(u, "cac:AccountingSupplierParty"), "cac:PartyIdentification"),
            "<cac:PartyIdentification>\n"
            "        <cbc:ID>ATU12345678</cbc:ID>\n"
            "      </cac:PartyIdentification>");
  EXPECT_EQ(section(u, "cac:AccountingCustomerParty").find("cac:PartyIdentification"), std::string::npos);
  EXPECT_EQ(section(section(u, "cac:TaxSubtotal"), "cac:TaxCategory"),
            "<cac:TaxCategory>\n"
            "        <cbc:ID>O</cbc:ID>\n"
            "        <cbc:TaxExemptionReason>Nicht steuerbarer Umsatz</cbc:TaxExemptionReason>\n"
            "        <cac:TaxScheme>\n"
            "          <cbc:ID>VAT</cbc:ID>\n"
            "        </cac:TaxScheme>\n"
            "      </cac:TaxCategory>");
  EXPECT_TRUE(has(section(u, "cac:AllowanceCharge"), "<cbc:Amount currencyID=\"EUR\">27.60</cbc:Amount>")) << u;

  const std::string e = eb(inv);
  EXPECT_TRUE(has(e, "<VATIdentificationNumber>ATU12345678</VATIdentificationNumber>"));
  EXPECT_TRUE(has(e, "<VATIdentificationNumber>ATU87654321</VATIdentificationNumber>"));
  EXPECT_TRUE(has(e, "<TaxPercent TaxCategoryCode=\"O\">0</TaxPercent>"));

  // One line outside the scope of VAT is enough to drop both identifiers.
  Invoice mixed = testing::PartialWithDiscount();
  mixed.Lines.push_back({"Durchlaufposten", 700, 0, "O"});
  EXPECT_FALSE(has(ubl(mixed), "cac:PartyTaxScheme"));
  EXPECT_TRUE(has(ubl(testing::PartialWithDiscount()), "cac:PartyTaxScheme"));
}

// A reduced rate is standard rated at its percentage in the UBL; its group
// and the standard-rated group of the same rate are one subtotal.
// ebInterface keeps the stored code.
TEST(Peppol, ReducedRateIsStandardRatedAtItsPercentage) {
  const Invoice inv = testing::ReducedRate();
  const std::string u = ubl(inv);
  EXPECT_FALSE(has(u, ">AA<")) << u;
  const std::string taxTotal = section(u, "cac:TaxTotal");
  const std::string subtotals[] = {
      "<cac:TaxSubtotal>\n"
      "      <cbc:TaxableAmount currencyID=\"EUR\">490.00</cbc:TaxableAmount>\n"
      "      <cbc:TaxAmount currencyID=\"EUR\">49.00</cbc:TaxAmount>\n"
      "      <cac:TaxCategory>\n"
      "        <cbc:ID>S</cbc:ID>\n"
      "        <cbc:Percent>10</cbc:Percent>\n",
      "<cac:TaxSubtotal>\n"
      "      <cbc:TaxableAmount currencyID=\"EUR\">2450.00</cbc:TaxableAmount>\n"
      "      <cbc:TaxAmount currencyID=\"EUR\">490.00</cbc:TaxAmount>\n"
      "      <cac:TaxCategory>\n"
      "        <cbc:ID>S</cbc:ID>\n"
      "        <cbc:Percent>20</cbc:Percent>\n",
  };
  size_t at = 0;
  for (const std::string& want : subtotals) {
    at = taxTotal.find(want, at);
    EXPECT_NE(at, std::string::npos) << want << "\nin\n" << taxTotal;
  }
  EXPECT_EQ(taxTotal.find("<cac:TaxSubtotal>", taxTotal.find("<cac:TaxSubtotal>") + 1),
            taxTotal.rfind("<cac:TaxSubtotal>"))
      << "two subtotals\n" << taxTotal;
  // The line and the allowance of the reduced rate: "S" at 10 %.
  EXPECT_TRUE(has(section(u, "cac:AllowanceCharge"), "<cbc:ID>S</cbc:ID>\n      <cbc:Percent>10</cbc:Percent>"));
  const size_t wood = u.find("Brennholz");
  ASSERT_NE(wood, std::string::npos);
  EXPECT_EQ(u.find("<cbc:ID>S</cbc:ID>", wood), u.find("<cbc:ID>", wood)) << u.substr(wood, 300);

  const std::string e = eb(inv);
  EXPECT_TRUE(has(e, "<TaxPercent TaxCategoryCode=\"AA\">10</TaxPercent>"));
  EXPECT_EQ(section(e, "Tax").find("TaxCategoryCode=\"S\">10<"), section(e, "Tax").rfind("TaxCategoryCode=\"S\">10<"));
}

TEST(Writers, BankAccount) {
  const struct {
    const char* iban;
    const char* bic;
    const char* ebAccount;  // empty: no PaymentMethod
    const char* ublMeans;   // empty: no cac:PaymentMeans
  } cases[] = {
      {"AT611904300234573201", "",
       "<BeneficiaryAccount>\n        <IBAN>AT611904300234573201</IBAN>\n      </BeneficiaryAccount>",
       "<cac:PaymentMeans>\n    <cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>\n"
       "    <cbc:PaymentID>2025-0057</cbc:PaymentID>\n    <cac:PayeeFinancialAccount>\n"
       "      <cbc:ID>AT611904300234573201</cbc:ID>\n    </cac:PayeeFinancialAccount>\n  </cac:PaymentMeans>"},
      // A BIC alone is an account in ebInterface; Peppol states no payment
      // means rather than a credit transfer without an account.
      {"", "BKAUATWW", "<BeneficiaryAccount>\n        <BIC>BKAUATWW</BIC>\n      </BeneficiaryAccount>", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    Invoice inv = testing::PartialWithDiscount();
    inv.IBAN = c.iban;
    inv.BIC = c.bic;
    const std::string e = eb(inv);
    EXPECT_EQ(section(e, "BeneficiaryAccount"), c.ebAccount) << c.iban << c.bic;
    EXPECT_EQ(has(e, "<PaymentReference>2025-0057</PaymentReference>"), *c.ebAccount != '\0');
    EXPECT_EQ(section(ubl(inv), "cac:PaymentMeans"), c.ublMeans) << c.iban << c.bic;
  }
}

TEST(Peppol, EndpointsTrimmedAndOnlyWhenComplete) {
  Invoice inv = testing::StandaloneReverseCharge();
  inv.Buyer.EndpointScheme = " 9930 ";
  inv.Buyer.EndpointID = "\tDE123456789 ";
  inv.Seller.EndpointID = "";
  const std::string u = ubl(inv);
  EXPECT_TRUE(has(section(u, "cac:AccountingCustomerParty"),
                  "<cac:Party>\n      <cbc:EndpointID schemeID=\"9930\">DE123456789</cbc:EndpointID>\n"));
  EXPECT_FALSE(has(section(u, "cac:AccountingSupplierParty"), "EndpointID"));
}

TEST(Writers, LinesNumberedFromOneAndNegativeAmounts) {
  Invoice inv = testing::FinalWithSkonto();
  inv.Lines.push_back({"Extrem", std::numeric_limits<int64_t>::min(), 2000, "S"});
  const std::string u = ubl(inv);
  EXPECT_EQ(u, ubl(inv));  // a second document numbers from 1 again
  const std::string want[] = {
      "<cbc:ID>1</cbc:ID>\n    <cbc:InvoicedQuantity unitCode=\"C62\">1.0000</cbc:InvoicedQuantity>\n"
      "    <cbc:LineExtensionAmount currencyID=\"EUR\">5000.00</cbc:LineExtensionAmount>",
      "<cbc:ID>2</cbc:ID>\n    <cbc:InvoicedQuantity unitCode=\"C62\">1.0000</cbc:InvoicedQuantity>",
      "<cbc:ID>3</cbc:ID>\n    <cbc:InvoicedQuantity unitCode=\"C62\">-1.0000</cbc:InvoicedQuantity>\n"
      "    <cbc:LineExtensionAmount currencyID=\"EUR\">-120.00</cbc:LineExtensionAmount>",
      "<cbc:PriceAmount currencyID=\"EUR\">120.00</cbc:PriceAmount>",
      "<cbc:ID>4</cbc:ID>\n    <cbc:InvoicedQuantity unitCode=\"C62\">-1.0000</cbc:InvoicedQuantity>\n"
      "    <cbc:LineExtensionAmount currencyID=\"EUR\">-92233720368547758.08</cbc:LineExtensionAmount>",
      "<cbc:PriceAmount currencyID=\"EUR\">92233720368547758.08</cbc:PriceAmount>",
  };
  size_t at = 0;
  for (const std::string& w : want) {
    at = u.find(w, at);
    ASSERT_NE(at, std::string::npos) << w;
  }
  EXPECT_FALSE(has(u, "<cbc:ID>5</cbc:ID>"));

  // ebInterface states the negative amount as it is.
  const std::string e = eb(inv);
  EXPECT_TRUE(has(e,
                  "<Quantity Unit=\"STK\">1.0000</Quantity>\n        <UnitPrice>-120.00</UnitPrice>\n"
                  "        <TaxItem>\n          <TaxableAmount>-120.00</TaxableAmount>\n"
                  "          <TaxPercent TaxCategoryCode=\"S\">20</TaxPercent>\n"
                  "          <TaxAmount>-24.00</TaxAmount>\n        </TaxItem>\n"
                  "        <LineItemAmount>-120.00</LineItemAmount>"));
}

TEST(Writers, RefuseAnInvoiceWithoutLines) {
  Invoice inv = testing::StandaloneReverseCharge();
  inv.Lines.clear();
  for (const Result<std::string>& doc : {MarshalEbInterface(inv), MarshalPeppol(inv)}) {
    ASSERT_FALSE(doc.ok());
    EXPECT_TRUE(Is(doc.error(), errors::ErrValidation));
    EXPECT_EQ(doc.error().message(), "validation failed: an e-invoice needs at least one priced line");
  }
}

// Documents at the edges of both formats still pass their schemas: empty
// town, postal code and country, a BIC-only account, a buyer with only a
// phone, an empty PaymentConditions, exempt categories, negative amounts and
// text with characters XML cannot carry.
TEST(Writers, EdgeDocumentsStaySchemaValid) {
  Invoice inv = testing::FinalWithSkonto();
  inv.Language = "";
  inv.Buyer.City = inv.Buyer.PostalCode = inv.Buyer.CountryCode = inv.Buyer.Street = "";
  inv.Buyer.ContactName = "";
  inv.Buyer.Phone = "+43 662 98765";
  inv.IBAN = "";
  inv.DueDate = inv.SkontoDate = "";
  inv.ServiceEndsOn = "";
  inv.Lines.push_back({"Steuerfrei\x01 \xC3 teil", 10000, 0, "E"});
  inv.Lines.push_back({"Lieferung EU", -5000, 0, "K"});
  inv.Lines.push_back({"Durchlaufposten", 700, 0, "O"});
  inv.VatGroups.insert(inv.VatGroups.begin(), {{"E", 0, 10000, 0}, {"K", 0, -5000, 0}, {"O", 0, 700, 0}});
  inv.LineExtensionCents += 5700;
  inv.TaxExclusiveCents += 5700;
  inv.GrossCents += 5700;
  inv.PrepaidCents = inv.GrossCents + 100;  // payable below zero
  inv.ReverseCharge = true;

  const std::string e = eb(inv), u = ubl(inv);
  ASSERT_TRUE(has(e, "<PaymentConditions></PaymentConditions>"));
  ASSERT_TRUE(has(e, "<Comment>Steuerbefreiter Umsatz gemäß § 6 UStG</Comment>"));
  ASSERT_TRUE(has(u, "<cbc:TaxExemptionReason>Nicht steuerbarer Umsatz</cbc:TaxExemptionReason>"));
  ASSERT_TRUE(has(u, "<cbc:Name>Steuerfrei\xEF\xBF\xBD \xEF\xBF\xBD teil</cbc:Name>"));
  ASSERT_TRUE(has(u, "<cbc:PayableAmount currencyID=\"EUR\">-1.00</cbc:PayableAmount>"));
  for (const auto& [schema, doc] : {std::pair{Schema::EbInterface, e}, std::pair{Schema::Peppol, u}}) {
    testing::SchemaCheck check = testing::ValidateAgainst(schema, doc);
    EXPECT_TRUE(check.valid) << check.output << "\n" << doc;
  }
  // The check does tell: each document fails the other format's schema.
  EXPECT_FALSE(testing::ValidateAgainst(Schema::Peppol, e).valid);
  EXPECT_FALSE(testing::ValidateAgainst(Schema::EbInterface, u).valid);
}

}  // namespace
}  // namespace daze::einvoice
