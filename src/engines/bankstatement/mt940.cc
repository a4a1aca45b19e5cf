// SWIFT MT940 statements, plain or wrapped in SWIFT blocks, with the
// structured :86: field (?NN subfields, SEPA purpose keys). RE2 keeps every
// pattern linear in the line length.
#include <re2/re2.h>

#include "base/core/unicode.h"
#include "engines/bankstatement/internal.h"

namespace daze::bankstatement::detail {
namespace {

struct Patterns {
  RE2 field{R"(^:(\d{2}[A-Z]?):(.*)$)", RE2::Latin1};
  RE2 balance{R"(^[CD]\d{6}([A-Z]{3}))"};
  RE2 line{R"(^(\d{6})(\d{4})?(RC|RD|C|D)([A-Z])?(\d+,\d*)([NSF][A-Z0-9]{3})((?s).*)$)"};
  RE2 subfield{R"(\?(\d{2}))"};
  RE2 sepa_key{R"((EREF|KREF|MREF|CRED|DEBT|SVWZ|ABWA|ABWE|IBAN|BIC|PURP|COAM|OAMT)\+)"};
};

const Patterns& P() {
  static const Patterns* p = new Patterns();
  return *p;
}

struct Field {
  std::string tag;
  std::string value;
};

std::string Mt940Trimmed(std::string_view s) { return std::string(TrimUnicodeSpace(s)); }

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Calls `fn` with each field of the text in order, a field's continuation
// lines joined to it; line ends may be CR LF, CR or LF. Stops at the first
// error `fn` returns.
Error EachField(std::string_view text, const std::function<Error(Field&)>& fn) {
  std::optional<Field> current;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // The next line begins after CR LF, CR or LF.
    at = end + 1;
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++at;
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (size_t open = line.find("{4:"); open != std::string_view::npos) line.remove_prefix(open + 3);
    if (!line.empty() && line != "-" && line != "-}" && line[0] != '{') {
      std::string tag, value;
      if (RE2::FullMatch(line, P().field, &tag, &value)) {
        if (current) {
          if (Error err = fn(*current)) return err;
        }
        current = Field{std::move(tag), std::move(value)};
      } else if (current) {
        current->value += '\n';
        current->value.append(line);
      }
    }
    if (end == text.size()) break;
  }
  if (current) return fn(*current);
  return Error();
}

std::string Account(std::string_view value) {
  std::vector<std::string_view> candidates;
  for (std::string_view rest = value;;) {
    size_t at = rest.find('/');
    candidates.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  candidates.push_back(value);
  for (std::string_view c : candidates) {
    // An IBAN directly followed by the currency is itself IBAN-shaped, so
    // the form without "EUR" goes first.
    std::string s = NormalizeIban(TrimUnicodeSpace(c));
    if (s.size() > 2 && s.ends_with("EUR")) {
      if (std::string cut = s.substr(0, s.size() - 3); IsIban(cut)) return cut;
    }
    if (IsIban(s)) return s;
  }
  return {};
}

std::optional<Transaction> LineTransaction(std::string_view value) {
  size_t nl = value.find('\n');
  std::string_view first = TrimUnicodeSpace(value.substr(0, nl));
  std::string vdate, edate, mark, funds, amount, type, rest;
  if (!RE2::FullMatch(first, P().line, &vdate, &edate, &mark, &funds, &amount, &type, &rest)) {
    return std::nullopt;
  }
  auto num = [](std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
  };
  int yy = num(vdate.substr(0, 2));
  int year = yy >= 69 ? 1900 + yy : 2000 + yy;
  unsigned vm = num(vdate.substr(2, 2)), vd = num(vdate.substr(4, 2));
  std::optional<std::chrono::sys_days> valued = Day(year, vm, vd);
  if (!valued) return std::nullopt;
  std::chrono::sys_days booked = *valued;
  if (!edate.empty()) {
    unsigned em = num(edate.substr(0, 2)), ed = num(edate.substr(2, 2));
    int by = year;
    if (em == 12 && vm == 1) --by;
    if (em == 1 && vm == 12) ++by;
    if (auto b = Day(by, em, ed)) booked = *b;
  }
  std::optional<int64_t> cents = DecimalCents(amount, ',');
  if (!cents) return std::nullopt;
  Transaction t;
  t.AmountCents = (mark == "D" || mark == "RC") ? -*cents : *cents;
  std::string_view owner = rest, bank;
  if (size_t at = owner.find("//"); at != std::string_view::npos) {
    bank = owner.substr(at + 2);
    owner = owner.substr(0, at);
  }
  auto reference = [](std::string_view s) {
    std::string r = Mt940Trimmed(s);
    return EqualFoldAscii(r, "NONREF") ? std::string() : r;
  };
  t.Reference = reference(owner);
  t.BankTxID = reference(bank);
  if (nl != std::string_view::npos) t.RemittanceText = Mt940Trimmed(value.substr(nl + 1));
  t.ValueOn = *valued;
  t.BookedOn = booked;
  return t;
}

void AppendLine(std::string* to, std::string_view line) {
  if (line.empty()) return;
  if (!to->empty()) to->push_back('\n');
  to->append(line);
}

// The remittance lines and the end-to-end reference of a SEPA purpose text.
std::pair<std::string, std::string> SplitSepaPurpose(std::string_view text) {
  struct Key {
    std::string_view name;
    size_t at;  // where the key starts
  };
  std::vector<Key> keys;
  re2::StringPiece input(text.data(), text.size()), m;
  size_t pos = 0;
  while (pos <= text.size() &&
         P().sepa_key.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t at = static_cast<size_t>(m.data() - text.data());
    keys.push_back({text.substr(at, m.size() - 1), at});
    pos = at + m.size();
  }
  if (keys.empty()) return {Mt940Trimmed(text), {}};
  std::vector<std::string> lines;
  std::string head = Mt940Trimmed(text.substr(0, keys[0].at));
  if (!head.empty()) lines.push_back(head);
  std::string eref;
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t start = keys[i].at + keys[i].name.size() + 1;
    size_t end = i + 1 < keys.size() ? keys[i + 1].at : text.size();
    std::string v = Mt940Trimmed(text.substr(start, end - start));
    if (keys[i].name == "EREF") {
      if (!v.empty() && !EqualFoldAscii(v, "NOTPROVIDED")) eref = v;
    } else if (keys[i].name == "SVWZ") {
      lines.push_back(std::move(v));
    }
  }
  return {JoinLines(lines), eref};
}

void Details(std::string_view raw, Transaction* t) {
  std::string value;
  for (char c : raw) {
    if (c != '\n') value.push_back(c);
  }
  struct Sub {
    int code;
    size_t at;  // where the "?" stands
  };
  std::vector<Sub> subs;
  re2::StringPiece input(value), m[2];
  size_t pos = 0;
  while (pos <= value.size() && P().subfield.Match(input, pos, value.size(), RE2::UNANCHORED, m, 2)) {
    size_t at = static_cast<size_t>(m[0].data() - value.data());
    subs.push_back({(m[1][0] - '0') * 10 + (m[1][1] - '0'), at});
    pos = at + 3;
  }
  if (subs.empty()) {
    AppendLine(&t->RemittanceText, Mt940Trimmed(value));
    return;
  }
  std::string purpose, iban, name;
  for (size_t i = 0; i < subs.size(); ++i) {
    size_t start = subs[i].at + 3;
    size_t end = i + 1 < subs.size() ? subs[i + 1].at : value.size();
    std::string_view text = std::string_view(value).substr(start, end - start);
    int c = subs[i].code;
    if ((c >= 20 && c <= 29) || (c >= 60 && c <= 63)) purpose.append(text);
    if (c == 31) iban.append(text);
    if (c == 32 || c == 33) name.append(text);
  }
  if (std::string n = Mt940Trimmed(name); !n.empty()) t->CounterpartName = n;
  if (std::string i = NormalizeIban(iban); IsIban(i)) t->CounterpartIban = i;
  auto [remittance, eref] = SplitSepaPurpose(purpose);
  AppendLine(&t->RemittanceText, remittance);
  if (!eref.empty() && t->Reference.empty()) t->Reference = eref;
}

}  // namespace

Error ReadMT940(std::string_view text, const TransactionSink& sink) {
  std::string account, currency;
  std::optional<Transaction> pending;
  auto close = [&]() -> Error {
    Error err;
    if (pending && pending->AmountCents != 0) err = sink(std::move(*pending));
    pending.reset();
    return err;
  };
  Error err = EachField(text, [&](Field& f) -> Error {
    if (f.tag == "25") {
      if (Error e = close()) return e;
      account = Account(f.value);
    } else if (f.tag == "60F" || f.tag == "60M") {
      std::string ccy;
      if (RE2::PartialMatch(Mt940Trimmed(f.value), P().balance, &ccy)) currency = ccy;
    } else if (f.tag == "61") {
      if (Error e = close()) return e;
      pending = LineTransaction(f.value);
      if (pending) {
        pending->Iban = account;
        pending->Currency = currency;
      }
    } else if (f.tag == "86") {
      if (pending) Details(f.value, &*pending);
    }
    return Error();
  });
  if (err) return err;
  return close();
}

Result<Statement> ParseMT940(std::string_view text) {
  Statement out{"mt940", {}};
  DAZE_RETURN_IF_ERROR(ReadMT940(text, [&](Transaction&& t) {
    out.transactions.push_back(std::move(t));
    return Error();
  }));
  return out;
}

}  // namespace daze::bankstatement::detail
