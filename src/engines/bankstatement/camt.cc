// ISO 20022 camt.052/053/054 statements. Elements are matched by local name
// along fixed paths from the root; nothing else of the message is visited, and
// pugixml expands no DTD and no entities beyond the predefined ones.
#include <algorithm>
#include <pugixml.hpp>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "engines/bankstatement/internal.h"

namespace daze::bankstatement::detail {
namespace {

// Cuts after the last colon, so "ns2:Stmt" and "Stmt" both match the step "Stmt". The result is a
// view into the given name, not a copy.
std::string_view LocalName(const char* name) {
  std::string_view n(name);
  if (size_t at = n.rfind(':'); at != std::string_view::npos) n.remove_prefix(at + 1);
  return n;
}

// Every element reached from `from` along the ">"-separated local names, in
// document order.
std::vector<pugi::xml_node> Path(pugi::xml_node from, std::string_view path) {
  // Goes down one level per step, starting with `from` itself, so an empty path returns `from`. A
  // null `from` has no children and yields an empty list for a non-empty path.
  std::vector<pugi::xml_node> level{from};
  while (!path.empty()) {
    size_t at = path.find('>');
    std::string_view step = path.substr(0, at);
    path = at == std::string_view::npos ? std::string_view{} : path.substr(at + 1);
    std::vector<pugi::xml_node> next;
    for (pugi::xml_node n : level) {
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && LocalName(c.name()) == step) next.push_back(c);
      }
    }
    level = std::move(next);
  }
  return level;
}

// The last element along the path (a single-valued field), or a null node.
pugi::xml_node Last(pugi::xml_node from, std::string_view path) {
  std::vector<pugi::xml_node> all = Path(from, path);
  // A null node is a usable result: pugixml gives it no children, so callers chain further lookups
  // on it without checking and end up with empty text.
  return all.empty() ? pugi::xml_node() : all.back();
}

// The element's own character data.
std::string OwnText(pugi::xml_node n) {
  // Character data may come in several pieces, such as plain text around a CDATA section, so they
  // are joined. Text inside child elements is left out.
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

std::string Trimmed(std::string_view s) { return std::string(TrimUnicodeSpace(s)); }

std::string TextAt(pugi::xml_node from, std::string_view path) {
  pugi::xml_node n = Last(from, path);
  return n ? OwnText(n) : std::string();
}

std::string Currency(pugi::xml_node amount) {
  for (pugi::xml_attribute a = amount.first_attribute(); a; a = a.next_attribute()) {
    if (LocalName(a.name()) == "Ccy") return a.value();
  }
  return {};
}

// The first ten characters are parsed, so "2024-03-05T23:30:00Z" is read as 2024-03-05 with no
// time zone shift. A missing or unreadable date becomes the zero day, which callers take as
// absent.
std::chrono::sys_days CamtDay(pugi::xml_node date) {
  if (!date) return {};
  std::string s = Trimmed(TextAt(date, "Dt"));
  if (s.empty()) s = Trimmed(TextAt(date, "DtTm"));
  if (s.size() < 10) return {};
  auto ymd = ParseDate(std::string_view(s).substr(0, 10));
  return ymd ? std::chrono::sys_days(*ymd) : std::chrono::sys_days{};
}

// The name stands directly under the party in some messages and inside a Pty element in others.
std::string PartyName(pugi::xml_node party) {
  std::string name = Trimmed(TextAt(party, "Nm"));
  return name.empty() ? Trimmed(TextAt(party, "Pty>Nm")) : name;
}

// `t` arrives as a copy of the entry's shared fields and is filled up from one detail. For a
// credit the counterpart is the debtor, for a debit the creditor. A null `detail` leaves the texts
// empty and still gives a valid amount.
Transaction DetailTransaction(int64_t cents, bool credit, Transaction t, pugi::xml_node detail) {
  pugi::xml_node parties = Last(detail, "RltdPties");
  t.AmountCents = credit ? cents : -cents;
  t.CounterpartName = PartyName(Last(parties, credit ? "Dbtr" : "Cdtr"));
  t.CounterpartIban = TextAt(parties, credit ? "DbtrAcct>Id>IBAN" : "CdtrAcct>Id>IBAN");
  pugi::xml_node remittance = Last(detail, "RmtInf");
  std::vector<std::string> lines;
  for (pugi::xml_node u : Path(remittance, "Ustrd")) {
    std::string line = Trimmed(OwnText(u));
    if (!line.empty()) lines.push_back(std::move(line));
  }
  t.RemittanceText = JoinLines(lines);
  t.Reference = Trimmed(TextAt(remittance, "Strd>CdtrRefInf>Ref"));
  t.BankTxID = Trimmed(TextAt(detail, "Refs>AcctSvcrRef"));
  return t;
}

void EntryTransactions(const std::string& iban, pugi::xml_node entry, std::vector<Transaction>* out) {
  pugi::xml_node status = Last(entry, "Sts");
  std::string code = Trimmed(TextAt(status, "Cd"));
  // The status is either a Cd child or the element's own text. An entry without any status counts
  // as booked; a code other than BOOK, such as a pending one, drops the entry.
  if (code.empty() && status) code = Trimmed(OwnText(status));
  if (!code.empty() && code != "BOOK") return;
  Transaction base;
  base.Iban = iban;
  base.BookedOn = CamtDay(Last(entry, "BookgDt"));
  if (base.BookedOn == std::chrono::sys_days{}) return;
  base.ValueOn = CamtDay(Last(entry, "ValDt"));
  pugi::xml_node amount = Last(entry, "Amt");
  base.Currency = Currency(amount);
  // Anything but "CRDT", a missing indicator included, counts as a debit.
  const bool credit = TextAt(entry, "CdtDbtInd") == "CRDT";
  std::optional<int64_t> cents = DecimalCents(OwnText(amount), '.');
  if (!cents) return;
  const std::string entry_ref = Trimmed(TextAt(entry, "AcctSvcrRef"));

  std::vector<pugi::xml_node> details = Path(entry, "NtryDtls>TxDtls");
  // An entry is split only when it has several details and each carries a readable amount.
  // Otherwise the whole entry becomes one transaction with the entry amount, so a batch with a gap
  // does not lose money.
  bool split = details.size() > 1;
  for (size_t i = 0; split && i < details.size(); ++i) {
    pugi::xml_node a = Last(details[i], "Amt");
    if (!a || !DecimalCents(OwnText(a), '.')) split = false;
  }
  if (split) {
    for (size_t i = 0; i < details.size(); ++i) {
      pugi::xml_node a = Last(details[i], "Amt");
      bool detail_credit = credit;
      // A detail may run against its entry, so its own indicator overrides the entry's.
      if (pugi::xml_node ind = Last(details[i], "CdtDbtInd")) detail_credit = OwnText(ind) == "CRDT";
      Transaction t = DetailTransaction(*DecimalCents(OwnText(a), '.'), detail_credit, base, details[i]);
      // Details without a bank reference get one from the entry: the second detail of "ABC"
      // becomes "ABC#2". The number is the position among all details, so a skipped zero amount
      // does not shift the later ones.
      if (t.BankTxID.empty() && !entry_ref.empty()) t.BankTxID = entry_ref + "#" + std::to_string(i + 1);
      if (std::string c = Currency(a); !c.empty()) t.Currency = c;
      if (t.AmountCents != 0) out->push_back(std::move(t));
    }
    return;
  }
  Transaction t = DetailTransaction(*cents, credit, base, details.empty() ? pugi::xml_node() : details[0]);
  // Here the entry's reference wins over the detail's, the reverse of the split case, because the
  // transaction stands for the whole entry.
  if (!entry_ref.empty()) t.BankTxID = entry_ref;
  if (t.AmountCents != 0) out->push_back(std::move(t));
}

}  // namespace

Result<Statement> ParseCamt(std::string_view text) {
  // The tree costs some 75 bytes per node: a text of tiny elements would take
  // over a gigabyte, while a real export stays far below this many tags.
  constexpr std::ptrdiff_t kMaxTags = 2'000'000;
  // Counted before parsing, since building the tree is what costs the memory. Closing tags count
  // too.
  if (std::count(text.begin(), text.end(), '<') > kMaxTags) {
    return Error::New("the XML has more than 2000000 tags");
  }
  pugi::xml_document doc;
  // The encoding is fixed, so one named in the XML declaration does not change how the bytes are
  // read.
  pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return ErrNotStatement;
  pugi::xml_node root = doc.document_element();
  if (!root) return ErrNotStatement;
  struct Kind {
    const char* path;
    const char* format;
  };
  static constexpr Kind kKinds[] = {{"BkToCstmrStmt>Stmt", "camt053"},
                                    {"BkToCstmrAcctRpt>Rpt", "camt052"},
                                    {"BkToCstmrDbtCdtNtfctn>Ntfctn", "camt054"}};
  for (const Kind& kind : kKinds) {
    // The path starts below the document element, whose own name is not checked. The first kind
    // with at least one statement decides the format.
    std::vector<pugi::xml_node> statements = Path(root, kind.path);
    if (statements.empty()) continue;
    Statement out{kind.format, {}};
    for (pugi::xml_node st : statements) {
      const std::string iban = Trimmed(TextAt(st, "Acct>Id>IBAN"));
      for (pugi::xml_node entry : Path(st, "Ntry")) EntryTransactions(iban, entry, &out.transactions);
    }
    // A statement without usable entries is still a success, with an empty list.
    return out;
  }
  return ErrNotStatement;
}

}  // namespace daze::bankstatement::detail
