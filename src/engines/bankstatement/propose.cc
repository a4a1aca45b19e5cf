// The invoice a bank credit pays, and whether two payer names match.
#include <unordered_set>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "engines/bankstatement/internal.h"

namespace daze::bankstatement {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` occurs in `text` with no digit directly before or after it.
bool ContainsToken(std::string_view text, std::string_view token) {
  for (size_t from = 0;;) {
    size_t at = text.find(token, from);
    if (at == std::string_view::npos) return false;
    const bool digit_before = at > 0 && IsDigit(text[at - 1]);
    const size_t end = at + token.size();
    const bool digit_after = end < text.size() && IsDigit(text[end]);
    if (!digit_before && !digit_after) return true;
    from = at + 1;
  }
}

// The significant words of a name: lower-cased runs of letters and digits,
// without words of up to two characters and without legal-form words.
std::vector<std::string> NameWords(std::string_view name) {
  static const auto* stop = new std::unordered_set<std::string>{"gmbh", "ges",   "mbh",    "und",
                                                                "söhne", "sohn", "gesmbh", "ltd"};
  const std::string lower = ToLowerSimple(name);
  std::vector<std::string> words;
  std::string word;
  size_t chars = 0;
  auto flush = [&] {
    if (chars > 2 && !stop->contains(word)) words.push_back(word);
    word.clear();
    chars = 0;
  };
  for (size_t i = 0; i < lower.size();) {
    uint32_t r = 0;
    size_t n = DecodeRune(lower, i, &r);
    if (n == 0) {
      flush();
      ++i;
      continue;
    }
    if (IsLetter(r) || IsDecimalDigit(r)) {
      word.append(lower, i, n);
      ++chars;
    } else {
      flush();
    }
    i += n;
  }
  flush();
  return words;
}

}  // namespace

std::optional<Proposal> Propose(std::string_view reference, std::string_view remittance,
                                int64_t amount_cents, const std::vector<OpenInvoice>& candidates) {
  if (amount_cents <= 0) return std::nullopt;
  std::string text(reference);
  text.push_back('\n');
  text.append(remittance);
  text = ToLowerSimple(text);
  const OpenInvoice* number_hit = nullptr;
  const OpenInvoice* amount_hit = nullptr;
  int number_hits = 0, amount_hits = 0;
  for (const OpenInvoice& inv : candidates) {
    if (!inv.DocNo.empty() && ContainsToken(text, ToLowerSimple(inv.DocNo))) {
      ++number_hits;
      number_hit = &inv;
    }
    if (inv.OpenCents == amount_cents) {
      ++amount_hits;
      amount_hit = &inv;
    }
  }
  if (number_hits > 0) {
    if (number_hits > 1) return std::nullopt;
    return Proposal{*number_hit, number_hit->OpenCents == amount_cents ? "exact" : "likely"};
  }
  if (amount_hits == 1) return Proposal{*amount_hit, "likely"};
  return std::nullopt;
}

bool SamePayer(std::string_view a, std::string_view b) {
  const std::vector<std::string> wa = NameWords(a), wb = NameWords(b);
  if (wa.empty() || wb.empty()) return true;
  for (const std::string& w : wa) {
    if (std::find(wb.begin(), wb.end(), w) != wb.end()) return true;
  }
  return false;
}

}  // namespace daze::bankstatement
