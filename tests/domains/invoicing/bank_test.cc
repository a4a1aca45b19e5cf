// The bank ledger over the API chain: statement uploads and ingest, the
// list and single transaction with proposals, and the state changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../frame/api.h"
#include "../../frame/logs.h"
#include "base/ids/ids.h"
#include "data/blob/blob.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/sql/queries.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicing.h"
#include "domains/parties/partystore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::frame::test {
namespace {

// Drives the bank ledger's endpoints and checks each answer together with the rows left in the
// database. Transactions come in by statement upload or JSON ingest, both summed up as
// "accepted/duplicates", and are then read, listed, matched, dismissed or reset. Proposals and
// matches need invoices, which the fixture creates and issues through the invoice service. Rows
// build up within a test, so later counts depend on the calls before them. The content key is also
// checked directly, without server or database.
constexpr std::string_view kStatementBoundary = "b0undary";
constexpr std::string_view kAccount = "AT611904300234573201";
constexpr std::string_view kOther = "DE89370400440532013000";

// An MT940 export of the account (none: no :25: line) with the :61: lines.
std::string MT940(std::string_view account, const std::vector<std::string>& lines) {
  std::string out = ":20:STARTUMS\r\n";
  if (!account.empty()) out += ":25:" + std::string(account) + "\r\n";
  // The :61: lines name no currency, so the EUR of this opening balance is the one place in the
  // export that states it.
  out += ":28C:1/1\r\n:60F:C240101EUR0,00\r\n";
  for (const std::string& l : lines) out += ":61:" + l + "\r\n";
  return out + "-\r\n";
}

// Adds to APITest the two ways in for transactions and the issued invoices they are compared with.
// The helpers report through EXPECT, so a failing helper marks the test as failed but lets it run
// on.
class BankAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone; without this check
    // the call below would run on a half-built server.
    if (HasFatalFailure()) return;
    // The bank routes answer 400 while this capability is off, as Gates shows at its end.
    ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"capabilities":{"invoicing":true}})").status, 200);
  }

  // Without iban no such part is sent at all, which is different from an empty one. The file name
  // goes into the header unescaped, so it must hold no quotation mark.
  Answer Upload(const std::string& file_name, const std::string& content,
                const std::optional<std::string>& iban = std::nullopt) {
    std::vector<FormPart> parts;
    if (iban) parts.push_back({"form-data; name=\"iban\"", *iban});
    parts.push_back({"form-data; name=\"file\"; filename=\"" + file_name + "\"", content});
    return UploadParts(parts);
  }
  Answer UploadParts(const std::vector<FormPart>& parts) {
    // The header must announce the same boundary that separates the parts in the body, and no part
    // may contain it.
    return Call("POST", "/v1/bank/statements", MultipartBody(kStatementBoundary, parts),
                {{"Content-Type", "multipart/form-data; boundary=" + std::string(kStatementBoundary)}});
  }
  // "<accepted>/<duplicates>" or the brief of a refusal.
  static std::string Counts(const Answer& a) {
    // A count missing from a 200 answer reads as -1, so it cannot pass for a real 0.
    if (a.status != 200) return a.brief();
    return std::to_string(a.body.Get("accepted").as_int64().value_or(-1)) + "/" + std::to_string(a.body.Get("duplicates").as_int64().value_or(-1));
  }
  // Takes the JSON objects joined by commas, without the brackets of the array.
  std::string Ingest(const std::string& items) {
    return Counts(Call("POST", "/v1/bank/transactions", R"({"items":[)" + items + "]}"));
  }
  // Counts the rows of both accounts together, in whatever state they are.
  int Stored() { return std::stoi(Scalar("SELECT count(*) FROM bank_transaction")); }

  // An issued outgoing invoice of 10000 (VAT 0) with 3 % skonto for 14 days
  // from 2025-03-01 (payable 9700) to a company of that name; its number.
  std::string IssuedInvoice(const std::string& recipient, std::string* id = nullptr,
                            const std::string& direction = "outgoing") {
    const dbx::Handle q = dbx::Handle(*pool_);
    const Context ctx = Context::Background();
    // Created on the first call and reused, so that the invoices of one test share a project.
    if (project_.empty()) {
      project_ = ids::New();
      Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project_ +
           "', 'P-1', 'Bau', now(), now())");
    }
    // The company row refers to the addressee, so the addressee is written first.
    const std::string addressee = ids::New(), company = ids::New();
    EXPECT_TRUE(partyrecords::sql::Queries(q.db())
                    .UpsertAddressee(ctx, {.ID = addressee, .Name = recipient, .CreatedAt = At(), .UpdatedAt = At()})
                    .ok());
    EXPECT_TRUE(partystore::sql::Queries(q.db())
                    .UpsertCompany(ctx, {.ID = company, .AddresseeID = addressee, .CreatedAt = At(), .UpdatedAt = At()})
                    .ok());
    // 300 basis points of 10000 are 300, hence 9700 payable within the skonto period. Fourteen
    // days from 2025-03-01 end on 2025-03-15: the tests pay on 2025-03-10 to be inside it and on
    // 2025-04-20 to be outside.
    invoicemodel::InvoiceInput in{.ProjectID = project_,
                                  .IssueDate = "2025-03-01",
                                  .RecipientCompanyID = company,
                                  .Language = "de",
                                  .Direction = direction,
                                  .SkontoBp = 300,
                                  .SkontoDays = 14,
                                  .Lines = {{.Body = "Arbeit", .AmountCents = 10000, .VatBp = 0}}};
    // Uses the server's own numbering, so the invoice gets the kind of number that a payment
    // reference would quote.
    const invoicestore::InvoiceService svc = invoicestore::NewInvoiceService(*pool_, server_->Numbering);
    auto created = svc.CreateInvoice(ctx, in);
    EXPECT_TRUE(created.ok()) << created.error().message();
    // EXPECT does not end the function, and a failed result has no invoice to read below.
    if (!created.ok()) return "";
    auto issued = svc.IssueInvoice(ctx, created->Invoice.ID, "", Now());
    EXPECT_TRUE(issued.ok()) << issued.error().message();
    // Set as soon as the invoice exists, even when issuing it failed.
    if (id) *id = created->Invoice.ID;
    return issued.ok() ? issued->Invoice.Number.value_or("") : "";
  }
  static SysTime At() { return SysTime(std::chrono::sys_days(std::chrono::year(2025) / 1 / 1)); }

  // One stored transaction through the ingest; its id.
  std::string Transaction(int64_t amount, const std::string& reference = "", const std::string& name = "",
                          const std::string& booked = "2025-03-10") {
    // A fresh bank id gives each call its own key, so transactions with the same amount and day
    // are not taken for duplicates. It also finds the row again at the end.
    const std::string bank_id = ids::New();
    std::string item = R"({"iban":")" + std::string(kAccount) + R"(","bookedOn":")" + booked +
                       R"(","amountCents":)" + std::to_string(amount) + R"(,"currency":"EUR","bankTxId":")" + bank_id +
                       "\"";
    // Empty values are left out of the JSON rather than sent as empty strings.
    if (!reference.empty()) item += R"(,"reference":")" + reference + "\"";
    if (!name.empty()) item += R"(,"counterpartName":")" + name + "\"";
    // The item is still open up to here, and the brace closes it. "1/0" makes sure the row
    // selected below was stored by this call.
    EXPECT_EQ(Ingest(item + "}"), "1/0");
    return Scalar("SELECT id FROM bank_transaction WHERE bank_tx_id = '" + bank_id + "'");
  }
  Answer Get(const std::string& id) { return Call("GET", "/v1/bank/transactions/" + id); }

  // Empty until the first IssuedInvoice of the test.
  std::string project_;
};

TEST_F(BankAPI, ImportIsIdempotentPerAccountAndKey) {
  // The first line has a bank reference behind the slashes, which becomes its key "tx:B1". The
  // other two have none and are recognised by a hash of their content.
  const std::string first = MT940(kAccount, {"240105C10,00NTRFR-1//B1", "240106C20,00NTRFR-2", "240107D5,00NTRFR-3"});
  LoggedLines log;
  Answer a = Upload("jan.sta", first);
  ASSERT_EQ(a.status, 200) << a.brief();
  EXPECT_EQ(a.body.Get("format").string_or(""), "mt940");
  EXPECT_EQ(Counts(a), "3/0");
  bool logged = false;
  for (const std::string& l : log.lines) {
    // The four words must stand in one and the same log line.
    if (l.find("bank statement imported") != std::string::npos && l.find("mt940") != std::string::npos &&
        l.find("accepted") != std::string::npos && l.find("duplicates") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(Counts(Upload("jan.sta", first)), "0/3");
  // An overlapping export adds only its new line.
  EXPECT_EQ(Counts(Upload("feb.sta", MT940(kAccount, {"240107D5,00NTRFR-3", "240201C30,00NTRFR-4"}))), "1/1");
  // The same lines under another own account are that account's.
  EXPECT_EQ(Counts(Upload("other.sta", MT940(kOther, {"240106C20,00NTRFR-2"}))), "1/0");
  // 3 from the first file, 1 new line of the overlapping one and 1 of the other account; the
  // repeated upload added none.
  EXPECT_EQ(Stored(), 5);
  // The caller has no employee: no author.
  EXPECT_EQ(Scalar("SELECT count(*) FROM bank_transaction WHERE created_by_id IS NULL AND updated_by_id IS NULL"), "5");
  EXPECT_EQ(Scalar("SELECT dedup_key FROM bank_transaction WHERE reference = 'R-1'"), "tx:B1");

  // Two identical lines without bank id are two payments, and both count as
  // duplicates when the file comes again.
  const std::string twice = MT940(kAccount, {"240301C50,00NTRFMIETE", "240301C50,00NTRFMIETE"});
  // The second of two equal lines is hashed with its ordinal 2, so the keys differ. A repeated
  // upload counts the ordinals from 1 again, arrives at the same two keys and finds both stored.
  EXPECT_EQ(Counts(Upload("mar.sta", twice)), "2/0");
  EXPECT_EQ(Counts(Upload("mar.sta", twice)), "0/2");

  // A quoted-printable part is decoded: "=2C" is the comma, "=" ends a
  // line that goes on.
  const std::string qp = ":20:X\r\n:25:" + std::string(kAccount) + "\r\n:61:240401C7=2C00NTRF=\r\nQP-1\r\n-\r\n";
  // The part needs a second header for its encoding, so the body is written out here, with the
  // blank line that ends the headers and the closing boundary.
  const std::string body = "--" + std::string(kStatementBoundary) +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"qp.sta\"\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                           qp + "\r\n--" + std::string(kStatementBoundary) + "--\r\n";
  EXPECT_EQ(Counts(Call("POST", "/v1/bank/statements", body,
                        {{"Content-Type", "multipart/form-data; boundary=" + std::string(kStatementBoundary)}})),
            "1/0");
  // "7=2C00" becomes "7,00", which is 700 cents. The soft line break joins "NTRF" and "QP-1", so
  // the reference is found whole.
  EXPECT_EQ(Scalar("SELECT amount_cents FROM bank_transaction WHERE reference = 'QP-1'"), "700");

  // Value date 2023-12-28, booked 2023-12-29: the money arrived on the value date.
  EXPECT_EQ(Counts(Upload("dec.sta", MT940(kAccount, {"2312281229C1,00NTRFVAL"}))), "1/0");
  // In "2312281229" the first six digits are the value date and the next four the month and day of
  // booking, whose year is not written.
  Answer v = Get(Scalar("SELECT id FROM bank_transaction WHERE reference = 'VAL'"));
  EXPECT_EQ(v.body.Get("bookedOn").string_or(""), "2023-12-29");
  EXPECT_EQ(v.body.Get("valueOn").string_or(""), "2023-12-28");
  EXPECT_EQ(v.body.Get("paidOn").string_or(""), "2023-12-28");
  // The statement line names no counterpart, and the answer says null rather than an empty string.
  EXPECT_TRUE(v.body.Get("counterpartName").is_null());
}

TEST_F(BankAPI, ImportAccountsAndRefusals) {
  // The export names its own account: the field does not override it.
  EXPECT_EQ(Counts(Upload("a.sta", MT940(kAccount, {"240105C1,00NTRFA"}), std::string(kOther))), "1/0");
  EXPECT_EQ(Scalar("SELECT iban FROM bank_transaction WHERE reference = 'A'"), kAccount);

  // No account in the file: the field, else the one stored account.
  EXPECT_EQ(Counts(Upload("b.sta", MT940("", {"240105C2,00NTRFB"}), " " + std::string(kOther) + " ")), "1/0");
  // The field was sent with a blank on either side and is stored without them.
  EXPECT_EQ(Scalar("SELECT iban FROM bank_transaction WHERE reference = 'B'"), kOther);
  const std::string no_account = MT940("", {"240105C3,00NTRFC"});
  const std::string required = "400 the file names no own account; pass the iban field";
  // Both accounts have a stored transaction by now, so there is no single one to fall back on.
  Answer two = Upload("c.sta", no_account);
  EXPECT_EQ(two.brief(), required);
  EXPECT_EQ(two.code(), "bank_account_required");
  EXPECT_EQ(two.body.Get("title").string_or(""), "Account required");
  // Leaves transactions of kAccount alone, which makes it the one stored account for the same
  // file.
  Exec("DELETE FROM bank_transaction WHERE iban = '" + std::string(kOther) + "'");
  EXPECT_EQ(Counts(Upload("c.sta", no_account)), "1/0");
  EXPECT_EQ(Scalar("SELECT iban FROM bank_transaction WHERE reference = 'C'"), kAccount);
  // With no stored account the fallback fails just as it does with two.
  Exec("DELETE FROM bank_transaction");
  EXPECT_EQ(Upload("c.sta", no_account).brief(), required);

  // Each refusal stores nothing.
  const std::string big(16 << 20, 'x');
  struct Case {
    const char* name;
    std::vector<FormPart> parts;
    const char* want;
  };
  // The CSV is in Latin-1 (\xE4 is ä) and writes the account with blanks. Its refusal drops the
  // folder from "dir/e.csv" and counts transactions from 1, while the JSON ingest counts items
  // from 0. The two good lines before the bad one must not be stored either.
  const Case cases[] = {
      {"iban field no IBAN",
       {{"form-data; name=\"iban\"", "xyz"}, {"form-data; name=\"file\"; filename=\"d.sta\"", no_account}},
       "400 iban is not an IBAN"},
      {"third line fails",
       {{"form-data; name=\"file\"; filename=\"dir/e.csv\"",
         "Konto: AT61 1904 3002 3457 3201;;;\n"
         "Buchungsdatum;Valuta;Empf\xE4nger;Verwendungszweck;Verwendungszweck;Betrag;W\xE4hrung\n"
         "01.03.2024;;Nordbau GmbH;RE-1;;1,00;EUR\n"
         "02.03.2024;;Nordbau GmbH;RE-2;;2,00;EUR\n"
         "03.03.2024;;Nordbau GmbH;RE-3;;3,00;EURO\n"}},
       "400 e.csv, transaction 3: currency \"EURO\" is not an ISO code"},
      {"unknown content", {{"form-data; name=\"file\"; filename=\"notes.txt\"", "hello"}},
       "400 notes.txt: not a camt XML, MT940 or CSV bank export"},
      {"no file part", {{"form-data; name=\"iban\"", std::string(kAccount)}},
       "400 multipart body has no \"file\" part"},
      {"empty file", {{"form-data; name=\"file\"; filename=\"f.sta\"", ""}}, "400 the file is empty"},
      // 16 MiB are read (and are no export); one byte more is refused.
      {"16 MiB", {{"form-data; name=\"file\"; filename=\"big.sta\"", big}},
       "400 big.sta: not a camt XML, MT940 or CSV bank export"},
      {"16 MiB and a byte", {{"form-data; name=\"file\"; filename=\"big.sta\"", big + "x"}},
       "413 the file is larger than 16 MB"},
  };
  for (const Case& c : cases) {
    Answer a = UploadParts(c.parts);
    EXPECT_EQ(a.brief(), c.want) << c.name;
    // The size limit has a status and code of its own; the other refusals share one code.
    EXPECT_EQ(a.code(), a.status == 413 ? "payload_too_large" : "validation_failed") << c.name;
  }
  // An upload without any body names the part it lacks.
  Answer none = Call("POST", "/v1/bank/statements", "",
                     {{"Content-Type", "multipart/form-data; boundary=" + std::string(kStatementBoundary)}});
  // An empty body is refused in other words than a multipart body that merely lacks the file part.
  EXPECT_EQ(none.brief(), "400 request body has an error: form part \"file\" is required but missing");
  EXPECT_EQ(none.code(), "validation_failed");
  // The table was emptied before the refusals, so any row here would come from a refused upload.
  EXPECT_EQ(Stored(), 0);
}

TEST_F(BankAPI, IngestKeys) {
  const std::string acct = std::string(kAccount);
  // Items differ in nothing but `extra` and the account, so each case shows what that one
  // difference does to the key.
  auto item = [&](const std::string& extra, const std::string& iban = std::string(kAccount)) {
    return R"({"iban":")" + iban + R"(","bookedOn":"2024-03-01","amountCents":1000,"currency":"EUR")" + extra + "}";
  };
  struct Case {
    const char* name;
    std::string items;
    const char* want;
  };
  // The cases run in this order on the same rows. The second stores the Nordbau line, the third
  // repeats it with a value date and is a duplicate, as that date is not part of the key, and the
  // fourth is new because keys count per account. In the refusals, valid items before the bad one
  // are dropped with it; 2024-02-30 is well formed but no day of the calendar.
  const Case cases[] = {
      {"bank ids differing in blanks", item(R"(,"bankTxId":" X1 ")") + "," + item(R"(,"bankTxId":"X1")"), "1/1"},
      {"blank bank id: content key", item(R"(,"bankTxId":"  ","counterpartName":"Nordbau")"), "1/0"},
      {"only the value date differs", item(R"(,"counterpartName":"Nordbau","valueOn":"2024-03-02")"), "0/1"},
      {"another own account", item(R"(,"counterpartName":"Nordbau")", std::string(kOther)), "1/0"},
      {"amount zero", item("") + "," + item("") + R"(,{"iban":")" + acct +
                                                   R"(","bookedOn":"2024-03-01","amountCents":0,"currency":"EUR"})",
       "400 items[2]: amountCents must not be zero"},
      {"booking day", R"({"iban":")" + acct + R"(","bookedOn":"2024-02-30","amountCents":1,"currency":"EUR"})",
       "400 items[0]: invalid bookedOn"},
      {"value day", item("") + "," + item(R"(,"valueOn":"2024-13-01")"), "400 items[1]: invalid valueOn"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ingest(c.items), c.want) << c.name;
  // One row each from the first, second and fourth case.
  EXPECT_EQ(Stored(), 3);
  // The bank id is stored as it was sent, blanks included; the key alone is trimmed, which is why
  // "X1" met it as a duplicate.
  EXPECT_EQ(Scalar("SELECT dedup_key FROM bank_transaction WHERE bank_tx_id = ' X1 '"), "tx:X1");
  // The content key of the line without bank id, as the bank would hash it.
  EXPECT_EQ(Scalar("SELECT dedup_key FROM bank_transaction WHERE bank_tx_id = '  '"),
            "sha:" + blob::Sha256Hex(std::string("2024-03-01\x1f") + "1000\x1f" + "EUR\x1f\x1fNordbau\x1f\x1f"));
}

TEST(BankKeys, RepeatedContentHashesItsOrdinal) {
  apigen::BankTransactionCreate t{.AmountCents = -4500, .BookedOn = "2024-03-02", .Currency = "EUR",
                                  .Iban = std::string(kAccount), .RemittanceText = "Strom"};
  // Seven fields joined by \x1f: day, cents and currency come first, the counterpart's name is the
  // fifth and the remittance text the last. Empty fields keep their separator, so a text cannot
  // slip into another field's place. "EUR" is a literal of its own because a hex escape takes in
  // every hex digit after it, and E is one.
  const std::string base = "2024-03-02\x1f-4500\x1f" "EUR\x1f\x1f\x1f\x1fStrom";
  // The first occurrence is hashed without an ordinal; from the second on the number is appended
  // as one more field.
  EXPECT_EQ(invoicing::bankDedupKey(t, 1), "sha:" + blob::Sha256Hex(base));
  EXPECT_EQ(invoicing::bankDedupKey(t, 2), "sha:" + blob::Sha256Hex(base + "\x1f" + "2"));
  // A bank id outweighs both content and ordinal: with ordinal 3 the key is still the trimmed id,
  // here without tab and blank.
  t.BankTxId = "\tB-7 ";
  EXPECT_EQ(invoicing::bankDedupKey(t, 3), "tx:B-7");
}

TEST_F(BankAPI, ListProposalsAndFigures) {
  std::string a_id, b_id;
  // Both invoices have the same amount and terms, so the amount alone cannot tell them apart and
  // the number in the reference has to decide.
  const std::string a = IssuedInvoice("Nordbau GmbH", &a_id);
  const std::string b = IssuedInvoice("Südbau AG", &b_id);
  // Within the skonto period, naming A, its skonto price: exact.
  const std::string exact = Transaction(9700, a, "Nordbau GmbH", "2025-03-10");
  // Naming both: no proposal, though the amount fits A.
  const std::string both = Transaction(9700, a + " " + b, "", "2025-03-11");
  // It names A and has the amount of the skonto price, but as a debit it gets no proposal.
  const std::string debit = Transaction(-9700, a, "", "2025-03-12");
  const std::string stranger = Transaction(1234, "", "Fremdfirma", "2025-03-13");
  const std::string nameless = Transaction(9700, b, "", "2025-03-09");

  Answer e = Get(exact);
  ASSERT_EQ(e.status, 200) << e.brief();
  EXPECT_EQ(e.body.Get("proposal").Get("invoiceId").string_or(""), a_id);
  EXPECT_EQ(e.body.Get("proposal").Get("confidence").string_or(""), "exact");
  // 10000 less 300 skonto, as the payment of 2025-03-10 lies within the period.
  EXPECT_EQ(e.body.Get("proposal").Get("openCents").as_int64().value_or(0), 9700);
  EXPECT_EQ(e.body.Get("proposal").Get("recipientName").string_or(""), "Nordbau GmbH");
  EXPECT_EQ(e.body.Get("payerDiffers").as_bool(), false);
  // The figure is 0, not absent, while nothing is matched; a missing one would read as -1.
  EXPECT_EQ(e.body.Get("matchedOpenCents").as_int64().value_or(-1), 0);
  EXPECT_TRUE(e.body.Get("matchedInvoiceId").is_null());
  // Without a value date the booking day counts as the day of payment.
  EXPECT_EQ(e.body.Get("paidOn").string_or(""), "2025-03-10");
  EXPECT_TRUE(Get(both).body.Get("proposal").is_null());
  EXPECT_TRUE(Get(debit).body.Get("proposal").is_null());
  // No proposal and a counterpart, or a proposal and no counterpart:
  // nothing to compare.
  EXPECT_EQ(Get(stranger).body.Get("payerDiffers").as_bool(), false);
  Answer n = Get(nameless);
  EXPECT_EQ(n.body.Get("proposal").Get("invoiceId").string_or(""), b_id);
  EXPECT_EQ(n.body.Get("payerDiffers").as_bool(), false);
  EXPECT_EQ(Get(ids::New()).brief(), "404 bank transaction not found");

  // Matching: the payment is the transaction's, the figures follow it.
  Answer m = Call("POST", "/v1/bank/transactions/" + exact + "/match", R"({"invoiceId":")" + a_id + "\"}");
  ASSERT_EQ(m.status, 200) << m.brief();
  EXPECT_EQ(m.body.Get("state").string_or(""), "matched");
  EXPECT_TRUE(m.body.Get("proposal").is_null());
  EXPECT_EQ(m.body.Get("matchedInvoiceId").string_or(""), a_id);
  EXPECT_EQ(m.body.Get("matchedInvoiceNumber").string_or(""), a);
  EXPECT_EQ(m.body.Get("matchedRecipientName").string_or(""), "Nordbau GmbH");
  EXPECT_EQ(m.body.Get("matchedOpenCents").as_int64().value_or(-1), 0);  // paid within the skonto period
  // The match settles the invoice as well: 9700 paid and 300 skonto make up the 10000.
  EXPECT_EQ(Scalar("SELECT status FROM invoice WHERE id = '" + a_id + "'"), "paid");

  // A page of the credit and a debit reads the open invoices once; a page
  // without open credit reads none.
  dbtest::Counting recording(*pool_);
  // From here the server's queries run through the counter, until the plain pool is put back
  // below.
  server_->Q = dbx::Handle(recording);
  Answer page = Call("GET", "/v1/bank/transactions?limit=2");
  EXPECT_EQ(page.status, 200) << page.brief();
  // The total counts the five stored transactions, not the two on the page.
  EXPECT_EQ(page.body.Get("total").as_int64().value_or(0), 5);
  ASSERT_EQ(page.body.Get("items").as_array()->size(), 2u);
  EXPECT_EQ(recording.Ran("ListOpenInvoicesForMatching"), 1);
  EXPECT_EQ(recording.Ran("ListBankTransactions"), 1);
  // Forgets the queries of the first request, so the counts below belong to the second alone.
  recording.names.clear();
  Answer matched_only = Call("GET", "/v1/bank/transactions?state=matched");
  EXPECT_EQ(matched_only.body.Get("total").as_int64().value_or(0), 1);
  EXPECT_EQ(recording.Ran("ListOpenInvoicesForMatching"), 0);
  EXPECT_EQ(recording.Ran("ListBankTransactions"), 1);
  server_->Q = dbx::Handle(*pool_);

  // The window as the operation takes it, whatever the contract lets pass.
  struct Window {
    std::optional<int64_t> limit, offset;
    int64_t want_limit, want_offset;
  };
  // A limit of 0 counts as none given and becomes 50, 1000 is cut to 500, and an offset of -5
  // becomes 0.
  for (const Window& w : {Window{0, -5, 50, 0}, Window{1000, 3, 500, 3}, Window{std::nullopt, std::nullopt, 50, 0}}) {
    apigen::ListBankTransactionsRequestObject req;
    req.Params.Limit = w.limit;
    req.Params.Offset = w.offset;
    // The operation is called directly, past the HTTP chain, so the caller has to be put into the
    // context by hand.
    Context ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
    apigen::Reply r = server_->Operations.Bank->ListBankTransactions(ctx, req);
    // Gives null for any other kind of answer. The pointer leads into `r`, which must outlive it.
    auto* ok = dynamic_cast<apigen::ListBankTransactions200JSONResponse*>(r.response());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->Body.Limit, w.want_limit);
    EXPECT_EQ(ok->Body.Offset, w.want_offset);
  }
}

TEST_F(BankAPI, StateChanges) {
  std::string inv, incoming;
  const std::string number = IssuedInvoice("Nordbau GmbH", &inv);
  IssuedInvoice("Lieferant GmbH", &incoming, "incoming");
  // A part payment by another company, made after the skonto period, that still quotes the
  // invoice's number.
  const std::string credit = Transaction(4000, number, "Westbau KG", "2025-04-20");
  const std::string debit = Transaction(-100);
  // One cent more than the full price, so it is too much with or without skonto.
  const std::string big = Transaction(10001);
  const std::string dismissed = Transaction(100);
  Answer d = Call("POST", "/v1/bank/transactions/" + dismissed + "/dismiss");
  ASSERT_EQ(d.status, 200) << d.brief();
  EXPECT_EQ(d.body.Get("state").string_or(""), "dismissed");
  EXPECT_TRUE(d.body.Get("proposal").is_null());

  // Match is the one operation here that sends a body; the others ignore `invoice`.
  auto post = [&](const std::string& id, const std::string& op, const std::string& invoice = "") {
    return Call("POST", "/v1/bank/transactions/" + id + "/" + op,
                op == "match" ? R"({"invoiceId":")" + invoice + "\"}" : "")
        .brief();
  };
  struct Case {
    const char* name;
    std::string id, op, invoice;
    const char* want;
  };
  // The order matters: the refusals leave `credit` open, so that the later "match" can succeed,
  // and the last case needs that match.
  const Case cases[] = {
      {"reset an open one", credit, "reset", "", "409 operation conflicts with current state"},
      {"match a dismissed one", dismissed, "match", inv, "409 operation conflicts with current state"},
      {"match a debit", debit, "match", inv, "400 validation failed: only a credit can be matched"},
      {"match onto incoming", credit, "match", incoming, "400 validation failed: only an outgoing invoice can be matched"},
      {"overpay", big, "match", inv, "400 validation failed: payment exceeds the open amount of this invoice"},
      {"unknown invoice", credit, "match", ids::New(), "404 resource not found"},
      {"unknown transaction", ids::New(), "dismiss", "", "404 resource not found"},
      {"match", credit, "match", inv, "200"},
      {"dismiss a matched one", credit, "dismiss", "", "409 operation conflicts with current state"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.id, c.op, c.invoice), c.want) << c.name;

  // Matched after the skonto period: the full price less the payment is open.
  Answer m = Get(credit);
  // 2025-04-20 is past 2025-03-15, so 10000 less 4000 leaves 6000; with skonto it would be 5700.
  EXPECT_EQ(m.body.Get("matchedOpenCents").as_int64().value_or(-1), 6000);
  EXPECT_EQ(m.body.Get("payerDiffers").as_bool(), true);  // Westbau paid for Nordbau

  // Reset: the payment is gone and the credit is proposed again.
  Answer r = Call("POST", "/v1/bank/transactions/" + credit + "/reset");
  ASSERT_EQ(r.status, 200) << r.brief();
  EXPECT_EQ(r.body.Get("state").string_or(""), "open");
  EXPECT_EQ(r.body.Get("proposal").Get("invoiceId").string_or(""), inv);
  // The reference still names the invoice, but 4000 does not cover what is open and the payer is
  // another company, unlike the exact proposal in the test above.
  EXPECT_EQ(r.body.Get("proposal").Get("confidence").string_or(""), "likely");
  // The reset removes the payment row itself and not just the link to the transaction.
  EXPECT_EQ(Scalar("SELECT count(*) FROM invoice_payment WHERE invoice_id = '" + inv + "'"), "0");
}

TEST_F(BankAPI, Gates) {
  // No transaction has this id. The dismissal below still answers 403 and not 404, so the claim is
  // checked before the record is looked up.
  const std::string id = ids::New();
  // The header states the claims of the caller for a single request: reading finances without
  // writing, and below, projects without any finance claim.
  const std::pair<std::string, std::string> reader = {"X-Nuv-Claims-View", "finance:read"};
  const std::pair<std::string, std::string> none = {"X-Nuv-Claims-View", "projects:read"};
  EXPECT_EQ(Call("GET", "/v1/bank/transactions", "", {none}).brief(), "403 missing claim finance:read");
  EXPECT_EQ(Call("POST", "/v1/bank/transactions/" + id + "/dismiss", "", {reader}).brief(),
            "403 missing claim finance:write");
  EXPECT_EQ(Call("GET", "/v1/bank/transactions", "", {reader}).status, 200);
  // Comes last because it closes the bank routes for the rest of the test. The refusal is then a
  // 400 about the capability, not a 403 about a claim.
  ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"capabilities":{"invoicing":false}})").status, 200);
  EXPECT_EQ(Call("GET", "/v1/bank/transactions").brief(), "400 capability invoicing is disabled");
}

}  // namespace
}  // namespace daze::frame::test
