// Tests of reading bank statements: CAMT, MT940 and CSV exports, decoding and format
// dispatch, ZIP archives and their budget, normalising, cents, proposals, damaged input.
#include <zip.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/text.h"
#include "engines/bankstatement/bankstatement.h"
#include "engines/bankstatement/internal.h"

namespace daze::bankstatement {

// Shows a transaction in failure messages.
void PrintTo(const Transaction& t, std::ostream* os) {
  *os << "{" << t.Iban << ", " << FormatDate(t.BookedOn) << ", " << FormatDate(t.ValueOn) << ", " << t.AmountCents
      << ", " << t.Currency << ", " << t.CounterpartName << ", " << t.CounterpartIban << ", " << t.Reference << ", "
      << Quote(t.RemittanceText) << ", " << t.BankTxID << "}";
}

namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// Builds a day without checking it, so callers pass real dates. A default sys_days{} stands for
// "no date" in the expected values below.
sys_days D(int y, unsigned m, unsigned d) {
  return sys_days(std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}});
}


// A name ending in a slash makes a directory entry, whose content is ignored.
struct Entry {
  std::string name;
  std::string content;
};

// A ZIP archive built in memory; deflated entries when `deflate`.
std::string MakeZip(const std::vector<Entry>& entries, bool deflate = false) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_close drops the archive's reference to the source. The extra one taken here keeps the
  // finished bytes readable afterwards, and zip_source_free releases it at the end.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const Entry& e : entries) {
    if (e.name.ends_with('/')) {
      zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The last argument 0 leaves the buffer with the caller: libzip neither copies nor frees it.
    // The entries must therefore stay alive until zip_close, which reads them.
    zip_source_t* data = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    // Stored entries keep their bytes as they are, while deflated ones give the tests compressed
    // data to damage or to unpack past the budget.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  // The archive is only written at this point, so its size must be asked for after the close.
  EXPECT_EQ(zip_close(za), 0);
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

// Sets every size field of the local headers and the central directory to `v`.
std::string SetZipSizes(std::string zip, uint32_t v) {
  // Writes the value with its lowest byte first, as ZIP requires: 10 becomes 0A 00 00 00.
  auto put32 = [&](size_t at) {
    for (int k = 0; k < 4; ++k) zip[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  // A central directory header has 46 fixed bytes, so the bound keeps each four-byte write inside
  // the string. The compressed sizes are left alone, so a reader can still find where the data
  // ends.
  for (size_t i = 0; i + 46 <= zip.size(); ++i) {
    if (zip.compare(i, 4, "PK\x03\x04", 4) == 0) put32(i + 22);                // uncompressed size
    if (zip.compare(i, 4, "PK\x01\x02", 4) == 0) put32(i + 24);                // uncompressed size
  }
  return zip;
}

// Of its three entries the last is pending, so two transactions are expected, here and in the ZIP,
// UTF-16 and sink tests. The first entry carries a reference on both levels, a blank remittance
// line and a padded name; the second gives its date with a time and an offset.
const char* kCamt053 = R"(<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02">
 <BkToCstmrStmt>
  <GrpHdr><MsgId>M1</MsgId></GrpHdr>
  <Stmt>
   <Acct><Id><IBAN>AT611904300234573201</IBAN></Id></Acct>
   <Ntry>
    <Amt Ccy="EUR">250.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts>
    <BookgDt><Dt>2024-03-01</Dt></BookgDt><ValDt><Dt>2024-02-29</Dt></ValDt>
    <AcctSvcrRef>E1</AcctSvcrRef>
    <NtryDtls><TxDtls>
     <Refs><AcctSvcrRef>D1</AcctSvcrRef></Refs>
     <RltdPties><Dbtr><Nm> Nordbau GmbH </Nm></Dbtr><DbtrAcct><Id><IBAN>DE89370400440532013000</IBAN></Id></DbtrAcct>
      <Cdtr><Nm>Us</Nm></Cdtr></RltdPties>
     <RmtInf><Ustrd>RE-17</Ustrd><Ustrd> </Ustrd><Ustrd>thanks</Ustrd>
      <Strd><CdtrRefInf><Ref>RF18539007547034</Ref></CdtrRefInf></Strd></RmtInf>
    </TxDtls></NtryDtls>
   </Ntry>
   <Ntry>
    <Amt Ccy="EUR">12.34</Amt><CdtDbtInd>DBIT</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts>
    <BookgDt><DtTm>2024-03-02T23:30:00-05:00</DtTm></BookgDt>
    <NtryDtls><TxDtls><RltdPties><Dbtr><Nm>Us</Nm></Dbtr><Cdtr><Pty><Nm>Stadtwerke</Nm></Pty></Cdtr>
     <CdtrAcct><Id><IBAN>AT483200000012345864</IBAN></Id></CdtrAcct></RltdPties></TxDtls></NtryDtls>
   </Ntry>
   <Ntry><Amt Ccy="EUR">9.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>PDNG</Sts><BookgDt><Dt>2024-03-03</Dt></BookgDt></Ntry>
  </Stmt>
 </BkToCstmrStmt>
</Document>
)";

// Each element has a namespace prefix, the entry has no status, the amount has a single decimal,
// and the IBAN is written in groups of four.
const char* kCamt054Prefixed = R"(<?xml version="1.0"?>
<n:Document xmlns:n="urn:iso:std:iso:20022:tech:xsd:camt.054.001.08">
 <n:BkToCstmrDbtCdtNtfctn><n:Ntfctn>
  <n:Acct><n:Id><n:IBAN>DE89 3704 0044 0532 0130 00</n:IBAN></n:Id></n:Acct>
  <n:Ntry><n:Amt Ccy="CHF">5.5</n:Amt><n:CdtDbtInd>CRDT</n:CdtDbtInd>
   <n:BookgDt><n:Dt>2024-01-05</n:Dt></n:BookgDt></n:Ntry>
 </n:Ntfctn></n:BkToCstmrDbtCdtNtfctn>
</n:Document>)";

// The first two :61: lines are kept, and the balances agree with them: 1000,00 + 123,45 - 5,00 =
// 1118,45. The third has month 13 in its value date, so it is dropped together with its :86: text.
// The first :86: field runs over a line break and splits the name between ?32 and ?33.
const char* kMT940 =
    ":20:STARTUMS\r\n"
    ":25:AT611904300234573201EUR\r\n"
    ":28C:1/1\r\n"
    ":60F:C231227EUR1000,00\r\n"
    ":61:2312281229C123,45NTRFNONREF//B123\r\n"
    ":86:166?00GUTSCHRIFT?20EREF+E2E-1?21SVWZ+INVOICE 7?32BAUFIRMA NO?33RD GMBH\r\n"
    "?31AT483200000012345864\r\n"
    ":61:2401021231D5,NCHGREF1\r\n"
    ":61:2413011231C5,NTRFBAD\r\n"
    ":86:not attached\r\n"
    ":62F:C240102EUR1118,45\r\n"
    "-\r\n";

// The umlauts are single Windows-1252 bytes, which makes the text invalid as UTF-8 and exercises
// the fallback decoding. A hex escape swallows all hex digits that follow, so the letter after one
// must not be a to f. The purpose column appears twice, and the last row has a zero amount.
const char* kCsvAT =
    "Kontoauszug;;;\n"
    "Konto: at61 1904 3002 3457 3201;;;\n"
    "Buchungsdatum;Valuta;Empf\xE4nger;Verwendungszweck;Verwendungszweck;Betrag;W\xE4hrung\n"
    "01.03.2024;29.02.2024;Nordbau GmbH;RE-17;RE-17;1.234,56;EUR\n"
    "02.03.2024 10:15;;Stadtwerke;Strom;;-45,00;EUR\n"
    "03.03.2024;;Nobody;nothing;;0,00;EUR\n";

// One batch entry of 300.00 holds two details with amounts of their own. The first relies on the
// entry for direction and reference, the second states its own currency, direction and reference.
const char* kCamt052 = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.052.001.08">
 <BkToCstmrAcctRpt>
  <Rpt>
   <Acct><Id><IBAN>CH9300762011623852957</IBAN></Id></Acct>
   <Ntry>
    <Amt Ccy="CHF">300.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts>
    <BookgDt><Dt>2024-04-02</Dt></BookgDt><ValDt><DtTm>2024-04-03T00:00:00+02:00</DtTm></ValDt>
    <AcctSvcrRef>S9</AcctSvcrRef>
    <NtryDtls>
     <TxDtls><Amt Ccy="CHF">100.00</Amt>
      <RltdPties><Dbtr><Pty><Nm>Meier AG</Nm></Pty></Dbtr></RltdPties>
      <RmtInf><Strd><CdtrRefInf><Ref>210000000003139471430009017</Ref></CdtrRefInf></Strd></RmtInf></TxDtls>
     <TxDtls><Amt Ccy="EUR">200.00</Amt><CdtDbtInd>DBIT</CdtDbtInd><Refs><AcctSvcrRef>own</AcctSvcrRef></Refs>
      <RltdPties><Cdtr><Pty><Nm>Huber GmbH</Nm></Pty></Cdtr></RltdPties></TxDtls>
    </NtryDtls>
   </Ntry>
  </Rpt>
 </BkToCstmrAcctRpt>
</Document>)";

// The account stands in a title line above the header, debits and credits have separate columns,
// and one quoted cell contains the delimiter.
const char* kCsvDE =
    "Ums\xE4tze Girokonto;;;;;;\r\n"
    "Kontonummer: DE89 3704 0044 0532 0130 00;;;;;;\r\n"
    "\r\n"
    "Buchungstag;Wertstellung;Auftraggeber / Beg\xFCnstigter;Verwendungszweck;Soll;Haben;W\xE4hrung\r\n"
    "02.01.2024;02.01.2024;Stadtwerke M\xFCnchen;\"Abschlag; Jan\";-82,00;;EUR\r\n"
    "03.01.2024;03.01.2024;Nordbau GmbH;RE-2024-17;;1.190,00;EUR\r\n";

// The statement is wrapped in SWIFT blocks. Its :61: line has no entry date, and the purpose
// continues in ?23 after a line break.
const char* kMT940Swift =
    "{1:F01BANKDEFFAXXX0000000000}{2:O9401200240102BANKDEFFAXXX00000000002401021200N}{4:\r\n"
    ":20:X\r\n"
    ":25:DE89370400440532013000\r\n"
    ":28C:1\r\n"
    ":60F:C240101EUR0,00\r\n"
    ":61:240102D82,00NDDTNONREF\r\n"
    ":86:105?00LASTSCHRIFT?20EREF+ABC?21MREF+M1?22SVWZ+Strom\r\n"
    "?23 Januar?32Stadtwerke\r\n"
    ":62F:D240102EUR82,00\r\n"
    "-}\r\n";

TEST(Bank, FurtherExports) {
  auto rpt = ParseStatement(kCamt052);
  ASSERT_TRUE(rpt.ok());
  EXPECT_EQ(rpt->format, "camt052");
  ASSERT_EQ(rpt->transactions.size(), 2u);
  // The detail lacks a reference, so it gets the entry's with its position appended, "S9#1". The
  // structured creditor reference goes into Reference, and the remittance text stays empty.
  EXPECT_EQ(rpt->transactions[0],
            (Transaction{"CH9300762011623852957", D(2024, 4, 2), D(2024, 4, 3), 10000, "CHF", "Meier AG", "",
                         "210000000003139471430009017", "", "S9#1"}));
  // The detail's own values win over the entry's: a EUR debit inside a CHF credit gives -20000
  // EUR. As it is a debit, the counterparty is the creditor.
  EXPECT_EQ(rpt->transactions[1], (Transaction{"CH9300762011623852957", D(2024, 4, 2), D(2024, 4, 3), -20000, "EUR",
                                               "Huber GmbH", "", "", "", "own"}));

  auto de = ParseStatement(kCsvDE);
  ASSERT_TRUE(de.ok());
  ASSERT_EQ(de->transactions.size(), 2u);
  // The amount in the Soll column already has a minus sign and must not be negated again: -82,00
  // stays -8200.
  EXPECT_EQ(de->transactions[0], (Transaction{"DE89370400440532013000", D(2024, 1, 2), D(2024, 1, 2), -8200, "EUR",
                                              "Stadtwerke M\xC3\xBCnchen", "", "", "Abschlag; Jan", ""}));
  EXPECT_EQ(de->transactions[1].AmountCents, 119000);

  auto swift = ParseStatement(kMT940Swift);
  ASSERT_TRUE(swift.ok());
  ASSERT_EQ(swift->transactions.size(), 1u);
  // Without an entry date the value date also serves as booking date. The pieces "Strom" and "
  // Januar" join without an added separator, and the mandate reference M1 shows up in no field.
  EXPECT_EQ(swift->transactions[0], (Transaction{"DE89370400440532013000", D(2024, 1, 2), D(2024, 1, 2), -8200, "EUR",
                                                 "Stadtwerke", "", "ABC", "Strom Januar", ""}));
}

TEST(Bank, CamtReadsBookedEntries) {
  auto r = ParseStatement(kCamt053);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->format, "camt053");
  ASSERT_EQ(r->transactions.size(), 2u);
  // Blank remittance lines are skipped and the others joined with a line feed. The counterparty of
  // a credit is the debtor, with the blanks around the name trimmed.
  Transaction want{"AT611904300234573201", D(2024, 3, 1), D(2024, 2, 29), 25000, "EUR", "Nordbau GmbH",
                   "DE89370400440532013000", "RF18539007547034", "RE-17\nthanks",
                   "E1"};  // the entry's reference wins over the detail's
  EXPECT_EQ(r->transactions[0], want);
  const Transaction& d = r->transactions[1];
  EXPECT_EQ(d.AmountCents, -1234);
  // Converted to UTC, 23:30 at -05:00 would already fall on 3 March, so this day also proves that
  // no conversion takes place.
  EXPECT_EQ(d.BookedOn, D(2024, 3, 2));  // first ten bytes, whatever the offset
  // A missing value date stays empty and is not filled in from the booking date.
  EXPECT_EQ(d.ValueOn, sys_days{});
  EXPECT_EQ(d.CounterpartName, "Stadtwerke");
  EXPECT_EQ(d.CounterpartIban, "AT483200000012345864");

  auto n = ParseStatement(kCamt054Prefixed);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->format, "camt054");
  // An entry without any status counts as booked.
  ASSERT_EQ(n->transactions.size(), 1u);
  EXPECT_EQ(n->transactions[0].AmountCents, 550);
  EXPECT_EQ(n->transactions[0].Currency, "CHF");
  // Parsing keeps the account as the file spells it; Normalize is what removes the blanks.
  EXPECT_EQ(n->transactions[0].Iban, "DE89 3704 0044 0532 0130 00");
}

// Wraps an entry in the smallest statement that parses. It declares no namespace, so the elements
// are recognised by their local names alone.
std::string CamtEntry(std::string inner) {
  return "<Document><BkToCstmrStmt><Stmt><Acct><Id><IBAN>AT611904300234573201</IBAN></Id></Acct><Ntry>" + inner +
         "</Ntry></Stmt></BkToCstmrStmt></Document>";
}

// An empty amount leaves out the Amt element altogether, which is how a batch gets a detail that
// cannot be split off. The debtor also serves as remittance text and is inserted without escaping.
std::string Detail(const std::string& amount, const std::string& debtor) {
  return "<TxDtls>" + (amount.empty() ? "" : "<Amt Ccy=\"EUR\">" + amount + "</Amt>") +
         "<RltdPties><Dbtr><Nm>" + debtor + "</Nm></Dbtr></RltdPties><RmtInf><Ustrd>" + debtor +
         "</Ustrd></RmtInf></TxDtls>";
}

TEST(Bank, CamtEntryCases) {
  const std::string head = "<Amt Ccy=\"EUR\">150.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-03-01</Dt></BookgDt>";
  // The three lists run in parallel, one element per expected transaction, and must have equal
  // lengths. Empty lists mean that the entry is dropped while the file still parses.
  struct Case {
    std::string name, entry;
    std::vector<int64_t> amounts;
    std::vector<std::string> ids, names;
  };
  // A batch is split only if each detail has an amount: three times 50.00 gives three transactions
  // numbered #1 to #3. If one lacks it, the entry stays whole at 15000 cents, keeps the plain
  // reference and takes the first detail's name. Extra decimals are cut off, so 12.345 becomes
  // 1234.
  const std::vector<Case> cases = {
      {"batch split", head + "<AcctSvcrRef>B7</AcctSvcrRef><NtryDtls>" + Detail("50.00", "A") + Detail("50.00", "B") +
                          Detail("50.00", "C") + "</NtryDtls>",
       {5000, 5000, 5000}, {"B7#1", "B7#2", "B7#3"}, {"A", "B", "C"}},
      {"batch with a detail lacking Amt", head + "<AcctSvcrRef>B7</AcctSvcrRef><NtryDtls>" + Detail("50.00", "A") +
                                              Detail("", "B") + Detail("50.00", "C") + "</NtryDtls>",
       {15000}, {"B7"}, {"A"}},
      {"status as text", head + "<Sts>BOOK</Sts>", {15000}, {""}, {""}},
      {"status code", head + "<Sts><Cd>BOOK</Cd></Sts>", {15000}, {""}, {""}},
      {"pending", head + "<Sts><Cd>PDNG</Cd></Sts>", {}, {}, {}},
      {"lower-case book is not booked", head + "<Sts>book</Sts>", {}, {}, {}},
      {"three decimals truncate",
       "<Amt>12.345</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-03-01</Dt></BookgDt>", {1234}, {""}, {""}},
      {"no booking date", "<Amt>1.00</Amt><CdtDbtInd>CRDT</CdtDbtInd>", {}, {}, {}},
      {"bad amount", "<Amt>1,00</Amt><BookgDt><Dt>2024-03-01</Dt></BookgDt>", {}, {}, {}},
      {"zero amount", "<Amt>0.00</Amt><BookgDt><Dt>2024-03-01</Dt></BookgDt>", {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto r = ParseStatement(CamtEntry(c.entry));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    // The fatal check protects the indexing below, which would otherwise run past a shorter
    // result.
    ASSERT_EQ(r->transactions.size(), c.amounts.size()) << c.name;
    for (size_t i = 0; i < c.amounts.size(); ++i) {
      EXPECT_EQ(r->transactions[i].AmountCents, c.amounts[i]) << c.name;
      EXPECT_EQ(r->transactions[i].BankTxID, c.ids[i]) << c.name;
      EXPECT_EQ(r->transactions[i].CounterpartName, c.names[i]) << c.name;
    }
  }
  // Statements and reports together: the statements alone.
  auto both = ParseStatement(
      "<D><BkToCstmrAcctRpt><Rpt><Ntry><Amt>1.00</Amt><BookgDt><Dt>2024-01-01</Dt></BookgDt></Ntry></Rpt>"
      "</BkToCstmrAcctRpt><BkToCstmrStmt><Stmt/></BkToCstmrStmt></D>");
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->format, "camt053");
  // The report contains a bookable entry of 1.00, so an empty result shows that reports are
  // ignored once a statement container is present.
  EXPECT_TRUE(both->transactions.empty());
  // Broken XML, a document without a known container, and a container without a statement all end
  // in the same error.
  for (const char* bad : {"<Document><x></Document>", "<Document/>", "<D><BkToCstmrStmt/></D>"}) {
    EXPECT_TRUE(Is(ParseStatement(bad).error(), ErrNotStatement)) << bad;
  }
  // A flood of tiny elements is refused before a tree is built.
  std::string flood = "<Document><BkToCstmrStmt><Stmt>";
  // The loop alone reaches the limit of 2000000, and the enclosing tags push the count beyond it.
  for (int i = 0; i < 2'000'000; ++i) flood += "<a/>";
  flood += "</Stmt></BkToCstmrStmt></Document>";
  auto flooded = ParseStatement(flood);
  ASSERT_FALSE(flooded.ok());
  EXPECT_EQ(flooded.error().message(), "the XML has more than 2000000 tags");
  // Entities: none beyond the predefined ones are expanded.
  auto entity = ParseStatement(
      "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
      CamtEntry("<Amt>1.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-03-01</Dt></BookgDt>"
                "<NtryDtls><TxDtls><RltdPties><Dbtr><Nm>&b;&amp;</Nm></Dbtr></RltdPties></TxDtls></NtryDtls>"));
  ASSERT_TRUE(entity.ok()) << entity.error().message();
  ASSERT_EQ(entity->transactions.size(), 1u);
  // The self-defined entity stays as the literal text "&b;", while the predefined "&amp;" turns
  // into "&".
  EXPECT_EQ(entity->transactions[0].CounterpartName, "&b;&");
}

TEST(Bank, MT940Fields) {
  auto r = ParseStatement(kMT940);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->format, "mt940");
  ASSERT_EQ(r->transactions.size(), 2u);
  // The entry date 1229 becomes the booking date and 231228 the value date. The name halves "NO"
  // and "RD GMBH" are joined directly, and the EREF text gives the reference because the line
  // itself says NONREF.
  Transaction want{"AT611904300234573201", D(2023, 12, 29), D(2023, 12, 28), 12345, "EUR", "BAUFIRMA NORD GMBH",
                   "AT483200000012345864", "E2E-1", "INVOICE 7", "B123"};
  EXPECT_EQ(r->transactions[0], want);
  const Transaction& b = r->transactions[1];
  // Nothing follows the comma in "D5,", which still reads as 5.00.
  EXPECT_EQ(b.AmountCents, -500);
  // The entry date has no year. 1231 beside a value date of 2 January 2024 is taken as the last
  // day of 2023, not as one almost a year later.
  EXPECT_EQ(b.BookedOn, D(2023, 12, 31));
  EXPECT_EQ(b.Reference, "REF1");
  EXPECT_EQ(b.RemittanceText, "");  // the :86: after the dropped line is not attached

  struct Case {
    std::string name, text;
    int64_t cents;
    sys_days booked;
    std::string iban, ccy, ref, remittance;
  };
  // An entry day that does not exist, such as 0230, falls back to the value date. A leading R
  // reverses the direction, so RC is negative and RD positive, whereas an R after the C is only
  // the funds code. The year can also move forward: 0102 beside 231231 is 2 January 2024.
  const std::vector<Case> cases = {
      {"missing day falls back to the value date", ":61:2402280230C1,00NTRFX", 100, D(2024, 2, 28), "", "", "X", ""},
      {"RC is negative", ":61:240105RC1,00NTRFX", -100, D(2024, 1, 5), "", "", "X", ""},
      {"RD is positive", ":61:240105RD1,00NTRFX", 100, D(2024, 1, 5), "", "", "X", ""},
      {"R of CR is the funds code", ":61:240105CR1,00NTRFX", 100, D(2024, 1, 5), "", "", "X", ""},
      {"entry in January of a December value", ":61:2312310102C1,00NTRFX", 100, D(2024, 1, 2), "", "", "X", ""},
      {"bank code and account is no IBAN", ":25:12345678/0123456789\n:61:240105C1,00NTRFX", 100, D(2024, 1, 5), "", "",
       "X", ""},
      {"IBAN part of an account with slash", ":25:BANKDEFF/DE89370400440532013000\n:60M:D240101CHF5,00\n"
       ":61:240105C1,00NTRFX\n:86:?20EREF+NOTPROVIDED?21SVWZ+A", 100, D(2024, 1, 5), "DE89370400440532013000", "CHF",
       "X", "A"},
      {"NOTPROVIDED leaves the reference empty", ":61:240105C1,00NTRFNONREF\n:86:?20EREF+notprovided", 100,
       D(2024, 1, 5), "", "", "", ""},
      {"no subfields: the whole text", ":61:240105C1,00NTRFX\nsupplement\n:86:plain\n text", 100, D(2024, 1, 5), "",
       "", "X", "supplement\nplain text"},
      {"SWIFT blocks", "{1:F01X}{2:O940}{4:\n:25:AT611904300234573201\n:61:240105C1,00NTRFX\n-}", 100, D(2024, 1, 5),
       "AT611904300234573201", "", "X", ""},
      {"purpose head and several SVWZ", ":61:240105C1,00NTRFX\n:86:?20head ?21SVWZ+one?22SVWZ+two?23KREF+k", 100,
       D(2024, 1, 5), "", "", "X", "head\none\ntwo"},
  };
  for (const Case& c : cases) {
    // The parser is called directly, so these short fragments skip decoding and format detection.
    auto got = detail::ParseMT940(c.text);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->transactions.size(), 1u) << c.name;
    const Transaction& t = got->transactions[0];
    EXPECT_EQ(t.AmountCents, c.cents) << c.name;
    EXPECT_EQ(t.BookedOn, c.booked) << c.name;
    EXPECT_EQ(t.Iban, c.iban) << c.name;
    EXPECT_EQ(t.Currency, c.ccy) << c.name;
    EXPECT_EQ(t.Reference, c.ref) << c.name;
    EXPECT_EQ(t.RemittanceText, c.remittance) << c.name;
  }
  auto two = detail::ParseMT940(":61:240105C1,00NTRFX\n:61:240106D2,00NTRFY\n:61:240107C0,00NTRFZ\n");
  // Each :61: line completes the one before it, even without a :86: in between. The third has a
  // zero amount and is dropped.
  ASSERT_EQ(two->transactions.size(), 2u);
}

TEST(Bank, CsvExports) {
  auto r = ParseStatement(kCsvAT);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->format, "csv");
  // The third data row has the amount 0,00 and is left out.
  ASSERT_EQ(r->transactions.size(), 2u);
  // An account found in the lines above the header comes out in upper case and without blanks.
  EXPECT_EQ(r->transactions[0].Iban, "AT611904300234573201");
  EXPECT_EQ(r->transactions[0].AmountCents, 123456);
  EXPECT_EQ(r->transactions[0].CounterpartName, "Nordbau GmbH");
  // Both purpose columns hold the same text, which is kept only once.
  EXPECT_EQ(r->transactions[0].RemittanceText, "RE-17");
  EXPECT_EQ(r->transactions[0].Currency, "EUR");
  EXPECT_EQ(r->transactions[0].BookedOn, D(2024, 3, 1));
  EXPECT_EQ(r->transactions[0].ValueOn, D(2024, 2, 29));
  EXPECT_EQ(r->transactions[1].AmountCents, -4500);
  // The time after the date is ignored.
  EXPECT_EQ(r->transactions[1].BookedOn, D(2024, 3, 2));

  struct Case {
    std::string name, text;
    std::vector<int64_t> cents;
  };
  // With 21 title lines in front, the header becomes record 22 and is no longer looked for there.
  std::string twentyone;
  for (int i = 0; i < 21; ++i) twentyone += "title line\n";
  // A value under Soll turns negative, so 12,50 gives -1250, but an S mark beside -100,00 does not
  // flip the sign back. In the tie case a data row has one comma and one semicolon, and the
  // semicolon is chosen as delimiter. A recognised header whose rows are all dropped still counts
  // as a statement with no transactions.
  const std::vector<Case> cases = {
      {"Soll and Haben", "Datum;Soll;Haben\n01.03.2024;12,50;\n02.03.2024;;1.234,00\n", {-1250, 123400}},
      {"mark column", "Datum;Betrag;S/H\n01.03.2024;100,00;S\n01.03.2024;100,00;H\n01.03.2024;-100,00;S\n",
       {-10000, 10000, -10000}},
      {"German quoted, comma delimited", "\"Buchungstag\",\"Betrag\"\n\"01.03.2024\",\"1,5\"\n", {150}},
      {"decimal commas tie with semicolons", "Datum;Betrag\n01.03.2024;1,50\n", {150}},
      {"value date stands in for the booking date", "Valuta|Amount\n2024-03-01|7.00\n", {700}},
      {"rows without date or amount dropped", "Date\tAmount\n\t1.00\n2024-03-01\tabc\n2024-03-01\t0\n", {}},
      {"header as 22nd record: headerless", twentyone + "Datum;Betrag\n01.03.2024;1,00\n", {}},
      {"headerless row", "AT611904300234573201;01.03.2024;02.03.2024;1.234,00;EUR;rent\n", {123400}},
      {"headerless amount without separator", "AT611904300234573201;01.03.2024;100;EUR\n", {}},
  };
  for (const Case& c : cases) {
    auto got = ParseStatement(c.text);
    // An empty list of cents cannot tell a failure from a file without usable rows, so the failing
    // cases are picked by name. Renaming one changes what is checked.
    if (c.name.starts_with("header as") || c.name.starts_with("headerless amount")) {
      EXPECT_TRUE(Is(got.error(), ErrNotStatement)) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name;
    ASSERT_EQ(got->transactions.size(), c.cents.size()) << c.name;
    for (size_t i = 0; i < c.cents.size(); ++i) EXPECT_EQ(got->transactions[i].AmountCents, c.cents[i]) << c.name;
  }
  auto headerless = ParseStatement("AT61 1904 3002 3457 3201;01.03.2024;02.03.2024;1.234,00;EUR;rent;more\n");
  ASSERT_TRUE(headerless.ok());
  const Transaction& h = headerless->transactions[0];
  // Without a header the position decides: the first date is the value date and the second the
  // booking date. The cells after the currency are joined with line feeds.
  EXPECT_EQ(h.ValueOn, D(2024, 3, 1));
  EXPECT_EQ(h.BookedOn, D(2024, 3, 2));
  EXPECT_EQ(h.RemittanceText, "rent\nmore");
  // Unlike the account above a header, one taken from a headerless row keeps its blanks.
  EXPECT_EQ(h.Iban, "AT61 1904 3002 3457 3201");
  EXPECT_TRUE(Is(ParseStatement("just some text\nmore text\n").error(), ErrNotStatement));
  EXPECT_TRUE(Is(ParseStatement("").error(), ErrNotStatement));
}

TEST(Bank, CsvCells) {
  struct Amount {
    std::string in;
    std::optional<int64_t> want;
  };
  // When both separators occur, the last one marks the decimals, so "1.234,56" and "1,234.56" are
  // equal. A lone separator followed by three digits groups thousands: "1,234" is 123400 cents,
  // but "12,5" is 1250. Parentheses or a trailing minus make the amount negative. Text without
  // digits, contradictory separators and overflow yield no value.
  for (const Amount& a : std::vector<Amount>{{"1.234,56 EUR", 123456},
                                             {"(45.00)", -4500},
                                             {"45,00-", -4500},
                                             {"\xE2\x82\xAC 1'234.50", 123450},
                                             {"1,234.56", 123456},
                                             {"1,234", 123400},
                                             {"1.234.567", 123456700},
                                             {"12,5", 1250},
                                             {"+3", 300},
                                             {"EUR", std::nullopt},
                                             {"1.2.3,4,5", std::nullopt},
                                             {"99999999999999999999", std::nullopt},
                                             {"-92233720368547758,07", -INT64_MAX}}) {
    EXPECT_EQ(detail::LooseCents(a.in), a.want) << a.in;
  }
  struct Day {
    std::string in;
    sys_days want;
  };
  // Two-digit years turn at 69: 69 means 1969 and 68 means 2068. Slashes are read day first unless
  // the year leads. Single digits are accepted between dots but not in the form that starts with
  // the year, and an impossible day such as 30 February gives the empty date.
  for (const Day& d : std::vector<Day>{{"2024-03-01", D(2024, 3, 1)},
                                       {"01.03.2024", D(2024, 3, 1)},
                                       {"1.3.2024", D(2024, 3, 1)},
                                       {"01.03.69", D(1969, 3, 1)},
                                       {"01.03.68", D(2068, 3, 1)},
                                       {"01/03/2024", D(2024, 3, 1)},
                                       {"2024/03/01", D(2024, 3, 1)},
                                       {"20240301", D(2024, 3, 1)},
                                       {"01-03-2024", D(2024, 3, 1)},
                                       {"01.03.2024 10:15", D(2024, 3, 1)},
                                       {"30.02.2024", sys_days{}},
                                       {"2024-3-1", sys_days{}},
                                       {"tomorrow", sys_days{}}}) {
    EXPECT_EQ(detail::CsvDay(d.in), d.want) << d.in;
  }
}

TEST(Bank, DispatchAndDecoding) {
  // UTF-16LE with a mark, blanks, then an XML declaration.
  std::string utf8 = std::string("  \n") + kCamt053;
  // Following each byte with a zero is valid UTF-16LE only because the fixture is pure ASCII. Its
  // XML declaration still says UTF-8, so the byte order mark has to win over it.
  std::string utf16 = "\xFF\xFE";
  for (char c : utf8) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  auto r = ParseStatement(utf16);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->format, "camt053");
  EXPECT_EQ(r->transactions.size(), 2u);
  // "<" first wins over a ":61:" line.
  EXPECT_TRUE(Is(ParseStatement(" <x>\n:61:240105C1,00NTRFX\n</x>").error(), ErrNotStatement));
  // A :61: line further down is enough to recognise MT940, even if the text starts with something
  // else.
  EXPECT_EQ(ParseStatement("x\n:61:240105C1,00NTRFX\n")->format, "mt940");
  // In Windows-1252 the byte 80 is the euro sign. 81 is unassigned there and is passed through as
  // U+0081.
  EXPECT_EQ(detail::DecodeText("W\xE4hrung \x80\x81"), "W\xC3\xA4hrung \xE2\x82\xAC\xC2\x81");
  EXPECT_EQ(detail::DecodeText("\xEF\xBB\xBFok"), "ok");
  // The explicit length is needed because the text contains zero bytes. The surrogates D83D and
  // DE00 combine to 10000 + F400 + 200 = 1F600 in hex, which takes four bytes in UTF-8.
  EXPECT_EQ(detail::DecodeText(std::string("\xFE\xFF\x00\xE4\xD8\x3D\xDE\x00", 8)), "\xC3\xA4\xF0\x9F\x98\x80");
  // A high surrogate without its partner and the odd byte left at the end each become one
  // replacement character.
  EXPECT_EQ(detail::DecodeUTF16(std::string("\x3D\xD8x", 3), false), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Bank, ZipArchives) {
  const std::string mt940 = kMT940, camt054 = kCamt054Prefixed;
  struct Case {
    std::string name;
    std::string zip;
    std::string format;  // empty: ErrNotStatement
    size_t count;
  };
  // The __MACOSX copy is skipped, so the first archive gives two transactions and not four.
  // Results of several entries add up, 2 + 1 = 3 in the second, under the format of the first. A
  // ZIP inside a ZIP is not opened.
  const std::vector<Case> cases = {
      {"camt, note, __MACOSX copy",
       MakeZip({{"dir/", ""}, {"a.xml", kCamt053}, {"note.txt", "hello"}, {"__MACOSX/._a.xml", kCamt053}}),
       "camt053", 2},
      {"mt940 then camt054", MakeZip({{"a.sta", mt940}, {"b.xml", camt054}}, true), "mt940", 3},
      {"only a zip inside", MakeZip({{"inner.zip", MakeZip({{"a.xml", kCamt053}})}}), "", 0},
      {"signature alone", "PK\x03\x04", "", 0},
      {"empty archive", MakeZip({}), "", 0},
  };
  for (const Case& c : cases) {
    auto got = ParseStatement(c.zip);
    if (c.format.empty()) {
      EXPECT_TRUE(Is(got.error(), ErrNotStatement)) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->format, c.format) << c.name;
    EXPECT_EQ(got->transactions.size(), c.count) << c.name;
  }

  // The 64 MiB budget, with true and with understated sizes in the headers.
  const std::string camt = kCamt053;
  // Sized so that both entries together unpack to exactly the budget. The filler is no statement
  // but still counts, and repeated line feeds keep the deflated archive small.
  const std::string fill(static_cast<size_t>(detail::kZipBudget) - camt.size(), '\n');
  auto exact = ParseStatement(MakeZip({{"a.xml", camt}, {"fill.txt", fill}}, true));
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->transactions.size(), 2u);
  // A single further byte exceeds the budget.
  const std::string over = MakeZip({{"a.xml", camt}, {"fill.txt", fill + "\n"}}, true);
  EXPECT_EQ(ParseStatement(over).error().message(), "the zip unpacks to more than 64 MiB");
  // The headers now state 10 bytes per entry, yet the refusal is the same, so the limit has to
  // count what is really unpacked.
  EXPECT_EQ(ParseStatement(SetZipSizes(over, 10)).error().message(), "the zip unpacks to more than 64 MiB");

  // An unreadable entry: its data damaged.
  std::string broken = MakeZip({{"x", std::string(1000, 'a') + kMT940}}, true);
  // The local header takes 30 bytes plus one for the name, so offsets 40 and 41 fall into the
  // compressed data and the headers stay intact.
  broken[40] = static_cast<char>(broken[40] ^ 0x55);
  broken[41] = static_cast<char>(broken[41] ^ 0x55);
  auto bad = ParseStatement(broken);
  ASSERT_FALSE(bad.ok());
  // Only the start of the message is compared: it must name the entry, and the rest describes the
  // cause.
  EXPECT_TRUE(bad.error().message().starts_with("zip entry \"x\": ")) << bad.error().message();
}

TEST(Bank, Normalize) {
  Transaction base;
  base.Iban = "at61 1904 3002 3457 3201";
  base.BookedOn = D(2024, 3, 1);
  base.AmountCents = 100;
  struct Case {
    std::string name;
    std::function<void(Transaction&)> change;
    std::string error;  // empty: success
  };
  // Each change is applied to a fresh copy of a valid transaction. "amount first" breaks amount
  // and date together, which fixes the order of the checks: the amount is reported before the
  // date.
  const std::vector<Case> cases = {
      {"ok", [](Transaction&) {}, ""},
      {"short account", [](Transaction& t) { t.Iban = "AT61"; }, "the file names no own account"},
      {"amount first", [](Transaction& t) { t.AmountCents = 0; t.BookedOn = {}; }, "amount is zero"},
      {"no date", [](Transaction& t) { t.BookedOn = {}; }, "booking date is missing"},
      {"euro sign", [](Transaction& t) { t.Currency = "\xE2\x82\xAC"; },
       "currency \"\xE2\x82\xAC\" is not an ISO code"},
      {"four letters", [](Transaction& t) { t.Currency = "EURO"; }, "currency \"EURO\" is not an ISO code"},
  };
  for (const Case& c : cases) {
    Transaction t = base;
    c.change(t);
    Error err = Normalize(t);
    EXPECT_EQ(err ? err.message() : "", c.error) << c.name;
    if (c.name == "short account") {
      // Callers can recognise this failure by the error itself and need not compare its text.
      EXPECT_TRUE(Is(err, ErrNoOwnAccount));
    }
  }
  Transaction t = base;
  t.Currency = " eur ";
  // A counterparty account that is no IBAN is blanked, whereas an unusable own account makes
  // Normalize fail.
  t.CounterpartIban = "DE12";
  // The limit is 2000 characters, not bytes: 1999 letters and the two-byte "ä" stay, 2001 bytes in
  // all, and the "b" is cut.
  t.RemittanceText = std::string(1999, 'a') + "\xC3\xA4" + "b";
  // The blanks are trimmed before the length matters, so all 200 letters survive.
  t.CounterpartName = "  " + std::string(200, 'n') + "   ";
  ASSERT_FALSE(Normalize(t));
  EXPECT_EQ(t.Iban, "AT611904300234573201");
  EXPECT_EQ(t.Currency, "EUR");
  EXPECT_EQ(t.CounterpartIban, "");
  EXPECT_EQ(t.RemittanceText, std::string(1999, 'a') + "\xC3\xA4");
  EXPECT_EQ(t.CounterpartName, std::string(200, 'n'));
  t = base;
  ASSERT_FALSE(Normalize(t));
  // The base transaction never sets a currency, and after normalising it reads EUR.
  EXPECT_EQ(t.Currency, "EUR");
  EXPECT_TRUE(IsIban("DE89 3704 0044 0532 0130 00"));
  EXPECT_FALSE(IsIban("DE89 3704 0044 05"));
}

TEST(Bank, DecimalCents) {
  struct Case {
    std::string in;
    char sep;
    std::optional<int64_t> want;
  };
  // A third decimal is cut off, not rounded, and digits may be missing on one side of the
  // separator. Only the given separator is accepted, so "1,5" fails with a dot.
  // 92233720368547758.07 is the largest amount whose cents fit into 64 bits; one cent more yields
  // no value.
  for (const Case& c : std::vector<Case>{{"-0.5", '.', -50},
                                         {"12.345", '.', 1234},
                                         {"12.3", '.', 1230},
                                         {"12.", '.', 1200},
                                         {".50", '.', 50},
                                         {" +1.00 ", '.', 100},
                                         {"1,5", '.', std::nullopt},
                                         {"+", '.', std::nullopt},
                                         {"-", '.', std::nullopt},
                                         {"1.2.3", '.', std::nullopt},
                                         {"7", ',', 700},
                                         {"92233720368547758.07", '.', INT64_MAX},
                                         {"92233720368547758.08", '.', std::nullopt},
                                         {"9223372036854775807", '.', std::nullopt}}) {
    EXPECT_EQ(detail::DecimalCents(c.in, c.sep), c.want) << c.in;
  }
}

TEST(Bank, Proposals) {
  // Invoices d and e share an amount, so 7000 alone cannot decide between them. Invoice c has no
  // number and can be found by amount only.
  const std::vector<OpenInvoice> invoices = {
      {"a", "17", "Nordbau GmbH", 100000}, {"b", "RE-18", "Alpha", 120000}, {"c", "", "Beta", 5000},
      {"d", "200", "Gamma", 7000},         {"e", "201", "Delta", 7000}};
  struct Case {
    std::string name, remittance;
    int64_t amount;
    std::string id, confidence;  // empty id: none
  };
  // A number matches only where no further digit touches it, so "Nr17" names invoice 17 but "117"
  // and "170" do not. Number and amount together are "exact", one of them alone is "likely". A
  // named number beats the amount: "re-17" with 120000 proposes a, although b has that amount. Two
  // candidates give no proposal, nor does an amount of zero or below.
  const std::vector<Case> cases = {
      {"number and amount", "Nr17", 100000, "a", "exact"},
      {"number, other amount", "Rechnung 17.", 90000, "a", "likely"},
      {"117 is not 17", "117", 1, "", ""},
      {"170 is not 17", "170", 1, "", ""},
      {"case does not matter", "re-18", 120000, "b", "exact"},
      {"17 beside letters and a hyphen", "re-17", 120000, "a", "likely"},
      {"two numbers named", "200 and 201", 7000, "", ""},
      {"amount alone", "thanks", 5000, "c", "likely"},
      {"two amounts", "thanks", 7000, "", ""},
      {"debit", "Nr17", -100000, "", ""},
      {"zero", "Nr17", 0, "", ""},
  };
  for (const Case& c : cases) {
    // The first argument stays empty, so only the remittance text and the amount can lead to an
    // invoice.
    auto p = Propose("", c.remittance, c.amount, invoices);
    EXPECT_EQ(p ? p->Invoice.ID : "", c.id) << c.name;
    EXPECT_EQ(p ? p->confidence : "", c.confidence) << c.name;
  }
  struct Names {
    std::string a, b;
    bool same;
  };
  // Legal forms are ignored, so "Ltd" in common does not make two names equal. A name made up of
  // nothing else cannot contradict the other and counts as the same. One shared word is enough,
  // and upper and lower case match for umlauts too.
  for (const Names& n : std::vector<Names>{{"Nordbau GmbH", "NORDBAU Ges.m.b.H.", true},
                                           {"Alpha Ltd", "Beta Ltd", false},
                                           {"GmbH & Co KG", "Beta", true},
                                           {"AG", "Beta", true},
                                           {"Müller & Söhne", "MÜLLER Bau", true}}) {
    EXPECT_EQ(SamePayer(n.a, n.b), n.same) << n.a << " / " << n.b;
  }
}

// Damaged copies of every fixture (cut, bytes flipped, length fields huge)
// each give a result or an error.
TEST(Bank, DamagedInputs) {
  std::vector<std::string> fixtures = {kCamt053, kCamt054Prefixed, kMT940, kCsvAT, kCamt052, kCsvDE, kMT940Swift,
                                       MakeZip({{"a.xml", kCamt053}, {"b.sta", kMT940}}, true),
                                       MakeZip({{"a.csv", kCsvAT}})};
  // Index 7 is the deflated archive with two entries, so new fixtures must not be inserted before
  // it.
  fixtures.push_back(SetZipSizes(fixtures[7], 0xFFFFFFFF));
  size_t runs = 0;
  for (const std::string& f : fixtures) {
    // Cutting at each third length, starting with empty input, ends the text inside tags, fields
    // and headers.
    for (size_t cut = 0; cut < f.size(); cut += 3) {
      (void)ParseStatement(std::string_view(f).substr(0, cut));
      ++runs;
    }
    for (size_t i = 0; i < f.size(); ++i) {
      // The three masks change the lowest bit, the highest bit or all bits of a byte, so each
      // round really alters the input.
      for (unsigned char flip : {0x01, 0x80, 0xFF}) {
        std::string m = f;
        m[i] = static_cast<char>(m[i] ^ flip);
        (void)ParseStatement(m);
        ++runs;
      }
    }
  }
  // The results are discarded, since the point is that each call returns. The count shows that the
  // loops ran.
  EXPECT_GT(runs, 0u);
}

// Reading into a sink hands over what parsing keeps, in the same order, for
// every format (MT940 line by line, with LF or CR LF line ends); a
// sink's error ends the reading with it.
TEST(Statement, ReadIntoASinkMatchesTheParse) {
  auto crlf = [](std::string s, std::string_view eol) {
    std::string out;
    for (char c : s) {
      if (c == '\n') out += eol;
      else out.push_back(c);
    }
    return out;
  };
  const std::string cases[] = {kCamt053, kCamt052, kCamt054Prefixed, kMT940, kMT940Swift, kCsvAT, kCsvDE,
                               crlf(kMT940, "\r\n"), crlf(kMT940Swift, "\r\n")};
  for (const std::string& text : cases) {
    auto parsed = ParseStatement(text);
    ASSERT_TRUE(parsed.ok()) << text;
    std::vector<Transaction> read;
    auto format = ReadStatement(text, [&](Transaction&& t) {
      read.push_back(std::move(t));
      // An empty error tells the reader to go on.
      return Error();
    });
    ASSERT_TRUE(format.ok()) << text;
    EXPECT_EQ(*format, parsed->format);
    // Comparing the lists as a whole checks the order as well as the content.
    EXPECT_EQ(read, parsed->transactions) << text;
    // The refusal below needs at least one transaction, otherwise the sink would never be called.
    ASSERT_FALSE(read.empty());
    // A sink that refuses the first transaction ends the reading at once.
    int calls = 0;
    const Error stop = Error::New("stop");
    auto refused = ReadStatement(text, [&](Transaction&&) {
      ++calls;
      return stop;
    });
    EXPECT_TRUE(!refused.ok() && Is(refused.error(), stop)) << text;
    // One call means that nothing more is handed over after the refusal, even if the text holds
    // further transactions.
    EXPECT_EQ(calls, 1);
  }
  // The sink would accept anything, so this error comes from the reader.
  EXPECT_TRUE(Is(ReadStatement("not a statement", [](Transaction&&) { return Error(); }).error(), ErrNotStatement));
}

}  // namespace
}  // namespace daze::bankstatement
