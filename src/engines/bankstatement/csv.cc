// CSV exports of online banking: delimiter guessed, header found by its words,
// columns given roles; rows starting with an IBAN read without a header.
#include <re2/re2.h>

#include <array>
#include <unordered_set>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "engines/bankstatement/internal.h"

namespace daze::bankstatement::detail {
namespace {

using Record = std::vector<std::string>;

// What a column holds. kCounterpartName has to stay last, because HeaderRoles sizes its array from
// it.
enum class Role {
  kNone,
  kOwnAccount,
  kValueDate,
  kBookingDate,
  kCurrency,
  kMark,
  kCredit,
  kDebit,
  kAmount,
  kCounterpartIban,
  kBankTxId,
  kReference,
  kRemittance,
  kCounterpartName,
};

// The words are looked for inside a lower-cased header, so they must be written in lower case with
// single blanks.
struct RoleWords {
  Role role;
  std::vector<std::string_view> words;
};

// The order of the roles matters, as RoleOf takes the first role with a matching word. "value
// date" has to come before "date", "soll/haben" before "haben", and "auftragskonto" before
// "konto"; a role moved up would take columns from those below it.
const std::vector<RoleWords>& RoleTable() {
  // Built on first use and deliberately not freed, so no destructor runs at program exit.
  static const auto* table = new std::vector<RoleWords>{
      {Role::kOwnAccount,
       {"auftragskonto", "eigene iban", "eigenes konto", "eigene konto", "eigene kontonummer", "own account",
        "own iban", "account iban", "iban auftragskonto"}},
      {Role::kValueDate, {"valuta", "wertstellung", "value date"}},
      {Role::kBookingDate,
       {"buchungsdatum", "buchungstag", "booking date", "posting date", "transaction date", "datum", "date"}},
      {Role::kCurrency, {"währung", "waehrung", "currency", "ccy"}},
      {Role::kMark,
       {"soll/haben", "haben/soll", "s/h", "c/d", "d/c", "credit/debit", "debit/credit", "kennzeichen"}},
      {Role::kCredit, {"haben", "credit", "eingang", "gutschrift", "zugang", "einnahme"}},
      {Role::kDebit, {"soll", "debit", "ausgang", "abgang", "ausgabe"}},
      {Role::kAmount, {"betrag", "amount", "summe"}},
      {Role::kCounterpartIban, {"iban", "gegenkonto", "kontonummer", "konto", "account number"}},
      {Role::kBankTxId,
       {"transaktion", "transaction", "belegnummer", "umsatz-id", "buchungsreferenz", "bankreferenz",
        "bank reference", "tx id"}},
      {Role::kReference, {"zahlungsreferenz", "referenz", "reference", "end-to-end"}},
      {Role::kRemittance,
       {"verwendungszweck", "buchungstext", "zahlungsgrund", "purpose", "description", "beschreibung",
        "umsatztext", "buchungsdetails", "text", "memo"}},
      {Role::kCounterpartName,
       {"partnername", "partner", "name", "empfänger", "empfaenger", "auftraggeber", "begünstigt",
        "beguenstigt", "zahlungspflicht", "counterparty", "payee", "payer"}},
  };
  return *table;
}

std::string CsvTrimmed(std::string_view s) { return std::string(TrimUnicodeSpace(s)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Counts the candidates in the first 20 non-blank lines, quoted text included, and takes the most
// frequent. "a;b;1,50" has two semicolons and one comma, so ';' wins. On a tie the earlier
// candidate stays, and a text with none of them gets ';'.
char Delimiter(std::string_view text) {
  constexpr std::array<char, 4> kCandidates = {';', '\t', ',', '|'};
  std::array<size_t, 4> counts{};
  int lines = 0;
  for (std::string_view rest = text; lines < 20;) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!TrimUnicodeSpace(line).empty()) {
      ++lines;
      for (char c : line) {
        for (size_t k = 0; k < kCandidates.size(); ++k) counts[k] += c == kCandidates[k];
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  size_t best = 0;
  for (size_t k = 1; k < kCandidates.size(); ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  return kCandidates[best];
}

// RFC 4180 with leniencies: quotes inside unquoted fields are kept, a stray
// quote inside a quoted field is kept, records vary in length, "\r\n" ends a
// line like "\n", empty lines give no record, leading blanks stay.
std::vector<Record> Records(std::string_view text) {
  const char delim = Delimiter(text);
  std::vector<Record> records;
  size_t i = 0;
  const size_t n = text.size();
  // A lone "\r" ends a line only at the very end of the text; elsewhere it is ordinary field
  // content.
  auto at_line_end = [&](size_t k) {
    return k >= n || text[k] == '\n' || (text[k] == '\r' && k + 1 < n && text[k + 1] == '\n') ||
           (text[k] == '\r' && k + 1 == n);
  };
  auto skip_line_end = [&](size_t k) {
    if (k < n && text[k] == '\r') ++k;
    if (k < n && text[k] == '\n') ++k;
    return k;
  };
  while (i < n) {
    if (at_line_end(i)) {  // an empty line
      i = skip_line_end(i);
      continue;
    }
    Record rec;
    while (true) {
      std::string field;
      // A quote opens a quoted field only as its first character. After a leading blank the field
      // is read as unquoted and keeps its quotes.
      if (i < n && text[i] == '"') {
        ++i;
        // Delimiters and line breaks in here belong to the field. Without a closing quote the
        // field runs to the end of the text.
        while (i < n) {
          if (text[i] == '"') {
            // A doubled quote stands for one. A single quote closes the field only before a
            // delimiter, a line end or the end of the text, so "5" pipe" in quotes keeps its inner
            // quote.
            if (i + 1 < n && text[i + 1] == '"') {
              field.push_back('"');
              i += 2;
            } else if (i + 1 >= n || text[i + 1] == delim || at_line_end(i + 1)) {
              ++i;
              break;
            } else {
              field.push_back('"');  // a stray quote
              ++i;
            }
          } else if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') {
            field.push_back('\n');
            i += 2;
          } else {
            field.push_back(text[i++]);
          }
        }
      } else {
        while (i < n && text[i] != delim && !at_line_end(i)) field.push_back(text[i++]);
      }
      rec.push_back(std::move(field));
      // After a delimiter another field follows even when nothing is left, so "a;" gives two
      // fields, the second empty.
      if (i < n && text[i] == delim) {
        ++i;
        continue;
      }
      // Both ways of reading a field stop at a delimiter, a line end or the end of the text, so
      // `i` stands on one of the last two here.
      i = skip_line_end(i);
      break;
    }
    records.push_back(std::move(rec));
  }
  return records;
}

Role RoleOf(std::string_view header) {
  std::string_view s = TrimUnicodeSpace(header);
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  std::string lower = ToLowerSimple(TrimUnicodeSpace(s));
  std::string key;
  // Runs of white space become one blank, so a header broken over two lines still matches a phrase
  // such as "booking date".
  for (std::string_view w : SplitSpace(lower)) {
    if (!key.empty()) key.push_back(' ');
    key.append(w);
  }
  if (key.empty()) return Role::kNone;
  for (const RoleWords& rw : RoleTable()) {
    for (std::string_view w : rw.words) {
      // A substring is enough: "Betrag (EUR)" is found by "betrag".
      if (key.find(w) != std::string::npos) return rw.role;
    }
  }
  return Role::kNone;
}

// Gives one role per header cell. The first column with a role keeps it and later ones get kNone,
// so a second date column cannot overwrite the first. Reference and remittance may repeat, because
// Row joins their cells.
std::vector<Role> HeaderRoles(const Record& header) {
  std::vector<Role> roles;
  std::array<bool, static_cast<size_t>(Role::kCounterpartName) + 1> taken{};
  for (const std::string& cell : header) {
    Role r = RoleOf(cell);
    if (r != Role::kNone && r != Role::kReference && r != Role::kRemittance) {
      if (taken[static_cast<size_t>(r)]) r = Role::kNone;
      else taken[static_cast<size_t>(r)] = true;
    }
    roles.push_back(r);
  }
  return roles;
}

// A date column and an amount column together make a header, which keeps title and address lines
// above the table from being taken for one.
bool IsHeader(const std::vector<Role>& roles) {
  auto has = [&](Role r) { return std::find(roles.begin(), roles.end(), r) != roles.end(); };
  return (has(Role::kBookingDate) || has(Role::kValueDate)) &&
         (has(Role::kAmount) || has(Role::kCredit) || has(Role::kDebit));
}

// Only the listed debit marks count. Credit marks and unknown ones return false, which leaves the
// sign of the amount as it is.
bool DebitFlag(std::string_view mark) {
  std::string m(TrimUnicodeSpace(mark));
  for (char& c : m) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return m == "-" || m == "D" || m == "S" || m == "DBIT" || m == "SOLL" || m == "DEBIT";
}

// Texts in first-seen order without exact duplicates.
struct DistinctLines {
  std::vector<std::string> lines;
  std::unordered_set<std::string> seen;
  void Add(std::string s) {
    // The set gets a copy, so `s` can still be moved into the list.
    if (seen.insert(s).second) lines.push_back(std::move(s));
  }
};

// Reads one record by the header's roles. Empty when there is no date, no readable amount or an
// amount of zero, which also drops footer lines and balance rows lacking these.
std::optional<Transaction> Row(const Record& rec, const std::vector<Role>& roles) {
  Transaction t;
  std::string mark, credit, debit, amount;
  DistinctLines refs, lines;
  // Records vary in length: missing cells keep their defaults, and cells beyond the header are
  // ignored.
  for (size_t k = 0; k < roles.size() && k < rec.size(); ++k) {
    std::string cell = CsvTrimmed(rec[k]);
    if (cell.empty()) continue;
    switch (roles[k]) {
      case Role::kNone: break;
      case Role::kOwnAccount: t.Iban = cell; break;
      case Role::kValueDate: t.ValueOn = CsvDay(cell); break;
      case Role::kBookingDate: t.BookedOn = CsvDay(cell); break;
      case Role::kCurrency: t.Currency = cell; break;
      case Role::kMark: mark = cell; break;
      case Role::kCredit: credit = cell; break;
      case Role::kDebit: debit = cell; break;
      case Role::kAmount: amount = cell; break;
      case Role::kCounterpartIban: t.CounterpartIban = cell; break;
      case Role::kBankTxId: t.BankTxID = cell; break;
      case Role::kReference: refs.Add(cell); break;
      case Role::kRemittance: lines.Add(cell); break;
      case Role::kCounterpartName: t.CounterpartName = cell; break;
    }
  }
  // The value date stands in for a missing booking date. The reverse is not done, so ValueOn may
  // stay the zero day.
  if (t.BookedOn == std::chrono::sys_days{}) t.BookedOn = t.ValueOn;
  if (t.BookedOn == std::chrono::sys_days{}) return std::nullopt;
  // A filled amount cell takes precedence over the credit and debit columns. If it cannot be read
  // the row is dropped, without falling back to them.
  if (!amount.empty()) {
    std::optional<int64_t> v = LooseCents(amount);
    if (!v) return std::nullopt;
    t.AmountCents = *v;
  } else {
    std::optional<int64_t> c = LooseCents(credit), d = LooseCents(debit);
    if (!c && !d) return std::nullopt;
    // Some exports print debits with a minus and some without. With the absolute value both
    // "12,50" and "-12,50" in the debit column give -1250.
    t.AmountCents = std::abs(c.value_or(0)) - std::abs(d.value_or(0));
  }
  // The mark turns only positive amounts, so "-12,50" marked "S" stays -1250 instead of becoming a
  // credit.
  if (DebitFlag(mark) && t.AmountCents > 0) t.AmountCents = -t.AmountCents;
  if (t.AmountCents == 0) return std::nullopt;
  t.Reference = JoinLines(refs.lines);
  t.RemittanceText = JoinLines(lines.lines);
  return t;
}

// Finds an IBAN inside other text, with or without blanks between groups of four. It takes 12 to
// 36 characters apart from blanks, more than the 15 to 34 of an IBAN, so a match still has to pass
// IsIban.
const RE2& IbanPattern() {
  static const RE2* re = new RE2(R"([A-Z]{2}[0-9]{2}(?:[ ]?[A-Z0-9]{4}){2,7}(?:[ ]?[A-Z0-9]{1,4})?)");
  return *re;
}

// Searches the first `count` records, those above the header, for the own account. The first valid
// hit wins; empty when there is none.
std::string IbanInRecords(const std::vector<Record>& records, size_t count) {
  for (size_t r = 0; r < count; ++r) {
    for (const std::string& field : records[r]) {
      // The match below is a view into this copy, so the copy has to live until the IBAN is
      // normalised.
      std::string upper = field;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      re2::StringPiece m;
      if (IbanPattern().Match(upper, 0, upper.size(), RE2::UNANCHORED, &m, 1)) {
        std::string iban = NormalizeIban(std::string_view(m.data(), m.size()));
        if (IsIban(iban)) return iban;
      }
    }
  }
  return {};
}

// Demands a comma or a dot, so that a bare number such as a customer number is kept as text.
bool LooksLikeAmount(std::string_view s) {
  return s.find_first_of(",.") != std::string_view::npos && LooseCents(s).has_value();
}

// Three code points without ASCII lower-case letters or digits: "EUR" passes, "Eur" and "123" do
// not. No list of currencies is consulted.
bool CurrencyLike(std::string_view s) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++chars) {
    uint32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0 || (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9')) return false;
    i += n;
  }
  return chars == 3;
}

// Reads rows by the look of their cells. A row counts when it has at least four cells and starts
// with an IBAN, taken as the own account; others are skipped.
Result<Statement> Headerless(const std::vector<Record>& records) {
  Statement out{"csv", {}};
  for (const Record& rec : records) {
    if (rec.size() < 4 || !IsIban(rec[0])) continue;
    Transaction t;
    t.Iban = rec[0];
    std::vector<std::chrono::sys_days> dates;
    std::vector<std::string> lines;
    bool have_amount = false;
    for (size_t k = 1; k < rec.size(); ++k) {
      std::string f = CsvTrimmed(rec[k]);
      if (f.empty()) continue;
      // Dates are tested before amounts: "01.02.2024" contains dots, and LooseCents would drop
      // them as thousands separators and see a large number.
      if (auto d = CsvDay(f); d != std::chrono::sys_days{}) {
        dates.push_back(d);
      } else if (CurrencyLike(f)) {
        t.Currency = f;
      } else if (!have_amount && LooksLikeAmount(f)) {
        // The first amount is the booking. A later one, such as a running balance, falls through
        // to the remittance lines.
        t.AmountCents = *LooseCents(f);
        have_amount = true;
      } else if (IsIban(f)) {
        t.CounterpartIban = f;
      } else {
        lines.push_back(f);
      }
    }
    if (dates.empty() || t.AmountCents == 0) continue;
    // The first date is taken as the value date and the last as the booking date; a single date
    // serves as both.
    t.ValueOn = dates.front();
    t.BookedOn = dates.back();
    t.RemittanceText = JoinLines(lines);
    out.transactions.push_back(std::move(t));
  }
  // With no header and no usable row, nothing shows that this is a bank export. A file with a
  // recognised header may be empty, see ParseCSV.
  if (out.transactions.empty()) return ErrNotStatement;
  return out;
}

// Matches one date layout against the whole text: 'Y' four year digits, 'y'
// two, 'M'/'D' two digits, 'm'/'d' one or two; anything else stands for itself.
std::optional<std::chrono::sys_days> MatchLayout(std::string_view s, std::string_view layout) {
  int year = 0, month = 0, day = 0;
  size_t i = 0;
  // Reads up to `max` digits from `i` on and fails below `min`. It moves `i` forward, so the
  // layout characters have to be handled in order.
  auto digits = [&](size_t min, size_t max, int* out) {
    size_t start = i;
    *out = 0;
    while (i < s.size() && i - start < max && IsDigit(s[i])) *out = *out * 10 + (s[i++] - '0');
    return i - start >= min;
  };
  for (char c : layout) {
    bool ok = true;
    switch (c) {
      case 'Y': ok = digits(4, 4, &year); break;
      case 'y':
        ok = digits(2, 2, &year);
        // Two-digit years from 69 on belong to the 1900s: 69 becomes 1969 and 68 becomes 2068.
        year += year >= 69 ? 1900 : 2000;
        break;
      case 'M': ok = digits(2, 2, &month); break;
      case 'm': ok = digits(1, 2, &month); break;
      case 'D': ok = digits(2, 2, &day); break;
      case 'd': ok = digits(1, 2, &day); break;
      default: ok = i < s.size() && s[i++] == c;
    }
    if (!ok) return std::nullopt;
  }
  // The whole text must be used up. This keeps "D.M.y" from reading "05.03.2024" as the year 2020
  // with "24" left over.
  if (i != s.size()) return std::nullopt;
  // An impossible day such as 31.02. gives an empty result, and CsvDay goes on to the next layout.
  return Day(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

}  // namespace

std::chrono::sys_days CsvDay(std::string_view s) {
  // Tried in this order. With slashes the day comes before the month, so "03/04/2024" is 3 April.
  static constexpr std::string_view kLayouts[] = {"Y-M-D", "D.M.Y", "d.m.Y",  "D.M.y",
                                                  "D/M/Y", "Y/M/D", "YMD",    "D-M-Y"};
  s = TrimUnicodeSpace(s);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::string_view layout : kLayouts) {
      if (auto d = MatchLayout(s, layout)) return *d;
    }
    // A longer cell gets a second try with its first ten characters, which reads "2024-03-05
    // 10:15:00" as the date without its time.
    if (pass > 0 || s.size() <= 10) break;
    s = TrimUnicodeSpace(s.substr(0, 10));
  }
  return {};
}

// Strips the decoration, finds the sign, settles the decimal separator and leaves the rest to
// DecimalCents. "EUR 1.234,50-" becomes "1.234,50-", then "1.234,50" with the sign noted, then
// "1234,50", and gives -123450.
std::optional<int64_t> LooseCents(std::string_view in) {
  const std::string s = WithoutRunes(
      in, [](uint32_t r) { return IsSpace(r) || r == '$' || r == '\'' || r == 0x20AC; });
  std::string_view v = s;
  while (!v.empty() && IsAsciiLetter(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsAsciiLetter(v.back())) v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  bool negative = false;
  if (v.size() >= 2 && v.front() == '(' && v.back() == ')') {
    v = v.substr(1, v.size() - 2);
    negative = true;
  }
  if (v.ends_with('-')) {
    v.remove_suffix(1);
    negative = true;
  }
  if (v.starts_with('-')) {
    v.remove_prefix(1);
    // A leading minus flips the sign found so far, so "(-5.00)" gives 500.
    negative = !negative;
  } else if (v.starts_with('+')) {
    v.remove_prefix(1);
  }
  std::string number(v);
  auto remove_all = [&](char c) { number.erase(std::remove(number.begin(), number.end(), c), number.end()); };
  const size_t comma = number.rfind(','), stop = number.rfind('.');
  char sep = '.';
  // With one kind of separator, repetition or exactly three digits after it mean thousands:
  // "1.234" is 123400 cents, while "12,5" is 1250. After removal `sep` stays '.', which no longer
  // occurs in the number.
  auto thousands_or_decimal = [&](char c, size_t last) {
    if (std::count(number.begin(), number.end(), c) > 1 || number.size() - last - 1 == 3) {
      remove_all(c);
    } else {
      sep = c;
    }
  };
  if (comma != std::string::npos && stop != std::string::npos) {
    // When both occur, the later one is the decimal separator: ',' in "1.234,50" and '.' in
    // "1,234.50".
    sep = comma > stop ? ',' : '.';
    remove_all(sep == ',' ? '.' : ',');
  } else if (comma != std::string::npos) {
    thousands_or_decimal(',', comma);
  } else if (stop != std::string::npos) {
    thousands_or_decimal('.', stop);
  }
  std::optional<int64_t> cents = DecimalCents(number, sep);
  if (!cents) return std::nullopt;
  return negative ? -*cents : *cents;
}

Result<Statement> ParseCSV(std::string_view text) {
  std::vector<Record> records = Records(text);
  if (records.empty()) return ErrNotStatement;
  // The header may have up to 20 records above it; the first record that qualifies is taken.
  for (size_t h = 0; h < records.size() && h < 21; ++h) {
    std::vector<Role> roles = HeaderRoles(records[h]);
    if (!IsHeader(roles)) continue;
    // Exports often name the account once above the table. That IBAN fills rows without an own
    // account, and it may be empty.
    const std::string own = IbanInRecords(records, h);
    Statement out{"csv", {}};
    for (size_t r = h + 1; r < records.size(); ++r) {
      std::optional<Transaction> t = Row(records[r], roles);
      // Rows that give no transaction are skipped silently, so one odd line does not fail the
      // import.
      if (!t) continue;
      if (t->Iban.empty()) t->Iban = own;
      out.transactions.push_back(std::move(*t));
    }
    return out;
  }
  // Reached when none of the records tried is a header.
  return Headerless(records);
}

}  // namespace daze::bankstatement::detail
