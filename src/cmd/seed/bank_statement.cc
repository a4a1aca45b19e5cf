// The payers and standing transactions of the demo bank statement, and its
// ingest: invoices paid in full, with skonto or halved, checked against what the server took.
#include "cmd/seed/bank_statement.h"

#include <algorithm>

#include <fmt/format.h>

#include "cmd/seed/companies.h"
#include "cmd/seed/data.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

using std::chrono::days;

// Limits the invoice payments only; the four standing transactions come on top, so one ingest
// sends at most ten.
constexpr size_t kMaxPayments = 6;

struct Payer {
  std::string_view name;
  // The number from which Account builds the counterpart's IBAN.
  int64_t account;
};
// Handed out in turn, without regard to the invoice's real recipient.
constexpr Payer kBankPayers[3] = {
    {"Wohnbau Murfeld GmbH", 31415926},
    {"Gemeinde Schlossberg", 27182818},
    {"Privatstiftung Liebenau", 16180339},
};

struct Standing {
  std::string_view name;
  int64_t account;
  std::string_view text;
  // Signed cents: negative leaves the firm's account, positive arrives. -95000 is a debit of
  // 950.00 EUR.
  int64_t amount;
};
constexpr Standing kStandingTransactions[4] = {
    {"Immobilien Lindengasse GmbH", 55500011, "Miete Betriebsgebäude", -95000},
    {"Tankstelle Puntigam", 55500022, "Treibstoff", -8734},
    {"Werkzeug Großhandel Steiner KG", 55500033, "Werkzeug Sammelrechnung", -25620},
    {"Alpenländische Versicherung AG", 55500044, "Gutschrift Polizze 44-812", 4213},
};

// An IBAN as the bank writes it, without blanks.
std::string Account(int64_t n) {
  std::string s = Iban(n);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// What a payment reads of an invoice.
struct Payable {
  static constexpr std::string_view kTypeName = "seed::Payable";
  int64_t amount_cents = 0;
  std::string skonto_until;
  int64_t payable_cents = 0;
  Error Read(const json::Value& v) {
    if (Error err = WantObject(v, kTypeName)) return err;
    // Starts from defaults and not from *this, unlike ReadRecord: members the answer lacks end up
    // 0 or empty.
    Payable next;
    if (Error err = ReadInt(v, "amountCents", &next.amount_cents)) return err;
    if (Error err = ReadText(v, "skontoUntil", &next.skonto_until)) return err;
    if (const json::Value* a = v.Find("amounts"); a && a->is_object()) {
      if (Error err = ReadInt(*a, "payableCents", &next.payable_cents)) return err;
    }
    *this = std::move(next);
    return {};
  }
};

// A missing count leaves accepted at 0, which the comparison after the ingest then reports as an
// error.
struct Accepted {
  static constexpr std::string_view kTypeName = "seed::BankIngest";
  int64_t accepted = 0;
  Error Read(const json::Value& v) {
    if (Error err = WantObject(v, kTypeName)) return err;
    return ReadInt(v, "accepted", &accepted);
  }
};

}  // namespace

// Needs st.issued_documents filled beforehand; with none, just the standing transactions are sent.
Error SeedBankTransactions(Generator& g, const Context& ctx) {
  State& st = g.state;
  const std::string own = Account(kFirmNumber);
  json::Array items;
  for (size_t i = 0; i < st.issued_documents.size() && items.size() < kMaxPayments; ++i) {
    const Document& d = st.issued_documents[i];
    // The position i decides how an invoice is paid: remainder 0 in full, 1 by half, 2 not at all.
    // Skipped documents count in i too, so 0, 3 and 6 are the candidates for full payment.
    if (d.doc_type != "invoice" || d.direction == "incoming" || d.status != "issued" || !d.doc_no ||
        d.doc_no->empty() || i % 3 == 2) {
      continue;
    }
    Payable inv;
    // Fetched one by one because Document carries no skonto date.
    if (Error err = g.client.Get(ctx, "/v1/invoices/" + d.id, &inv)) return err;
    if (inv.amount_cents <= 0) continue;
    // items.size() grows only with payments made, so the payers take turns without gaps even when
    // invoices are skipped.
    const Payer& payer = kBankPayers[items.size() % 3];
    const Date booked = g.anchor - days(g.rng.Below(18) + 2);
    const std::string value_on = DayText(booked - days(1));
    int64_t amount = inv.amount_cents;
    // Compared as text, which matches date order only while both sides are written year first with
    // padded fields: "2024-03-09" comes before "2024-03-10".
    if (!inv.skonto_until.empty() && value_on <= inv.skonto_until) amount = inv.payable_cents;
    std::string text = "Zahlung Rechnung " + *d.doc_no;
    if (i % 3 == 1) {
      // Halves whatever is due, the skonto amount included. Whole cents are cut, so 10001 becomes
      // 5000, and 1 becomes 0 and is dropped below.
      amount /= 2;
      text = "Teilzahlung " + *d.doc_no;
      if (amount == 0) continue;
    }
    items.push_back(json::Object{{"iban", own},
                                 {"bookedOn", DayText(booked)},
                                 {"valueOn", value_on},
                                 {"amountCents", amount},
                                 {"currency", "EUR"},
                                 {"counterpartName", payer.name},
                                 {"counterpartIban", Account(payer.account)},
                                 {"remittanceText", text},
                                 {"bankTxId", fmt::format("SEED-{:04d}", items.size() + 1)}});
  }
  // The transaction ids run on from the payments: after six of them, these get SEED-0007 to
  // SEED-0010.
  for (const Standing& s : kStandingTransactions) {
    const Date booked = g.anchor - days(g.rng.Below(24) + 1);
    items.push_back(json::Object{{"iban", own},
                                 {"bookedOn", DayText(booked)},
                                 {"amountCents", s.amount},
                                 {"currency", "EUR"},
                                 {"counterpartName", s.name},
                                 {"counterpartIban", Account(s.account)},
                                 {"remittanceText", s.text},
                                 {"bankTxId", fmt::format("SEED-{:04d}", items.size() + 1)}});
  }
  // Taken before the items are moved into the request, as their size can't be relied on
  // afterwards.
  const size_t sent = items.size();
  Accepted got;
  if (Error err = g.client.Post(ctx, "/v1/bank/transactions", json::Object{{"items", std::move(items)}}, 200, &got)) {
    return err;
  }
  // Added before the check, so the count shows what the server took even when this step then
  // fails.
  st.counts.bank_transactions += got.accepted;
  // Fewer taken than sent: the account already held some of them.
  if (got.accepted < static_cast<int64_t>(sent)) {
    return Errorf("bank ingest accepted {} of {} transactions", got.accepted, sent);
  }
  return {};
}

}  // namespace daze::seed
