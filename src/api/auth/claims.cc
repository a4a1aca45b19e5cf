// Claim sets as one level per domain: granting, checking and printing them, their
// parsing from text and stored lists, the presets, and the claims of a raw token.
#include "api/auth/claims.h"

#include <algorithm>

#include "api/auth/errors.h"
#include "base/core/text.h"
#include "base/errors/errors.h"
#include "base/json/json.h"

namespace daze::auth {

namespace {

// Translates claim texts into small numbers and back: a domain becomes its slot in kDomains, a
// level its rank, and a ClaimSet keeps one rank per slot. Granting and checking both go through
// DomainIndex and LevelRank, and the parsers, presets and token reader all build their sets
// through Grant. This table is the way back for printing, so its order must mirror LevelRank.
constexpr std::array<std::string_view, 3> kLevelByRank = {"", kRead, kWrite};

// The domain's slot, or -1.
int DomainIndex(std::string_view domain) {
  for (size_t i = 0; i < kDomains.size(); i++) {
    if (kDomains[i] == domain) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Matches exactly, so "Read" ranks 0. In a set's slot 0 means that nothing is held, which is why
// callers must refuse it as a requested level.
int LevelRank(std::string_view level) {
  if (level == kRead) return 1;
  if (level == kWrite) return 2;
  return 0;
}

std::string Claim::String() const { return Domain + ":" + Level; }

bool Claim::Valid() const { return LevelRank(Level) > 0 && DomainIndex(Domain) >= 0; }

void ClaimSet::Grant(std::string_view domain, std::string_view level) {
  int d = DomainIndex(domain);
  int r = LevelRank(level);
  // Must come before the slot is touched, as -1 is no index into rank_.
  if (d < 0 || r == 0) return;
  // Taking the higher rank makes the order of grants irrelevant: "read" after "write" leaves
  // max(2, 1) = 2.
  rank_[d] = std::max<uint8_t>(rank_[d], static_cast<uint8_t>(r));
}

bool ClaimSet::Has(std::string_view domain, std::string_view level) const {
  int d = DomainIndex(domain);
  int r = LevelRank(level);
  // The index is tested before it is used. Without r > 0, an unknown level would pass on an empty
  // slot, since 0 >= 0.
  return d >= 0 && r > 0 && rank_[d] >= r;
}

bool ClaimSet::Covers(const ClaimSet& other) const {
  for (size_t i = 0; i < rank_.size(); i++) {
    // Slots line up because both sets follow kDomains. An empty `other` is covered by any set;
    // "read" does not cover "write", as 1 < 2.
    if (rank_[i] < other.rank_[i]) return false;
  }
  return true;
}

bool ClaimSet::Equal(const ClaimSet& other) const { return rank_ == other.rank_; }

std::vector<std::string> ClaimSet::Strings() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < rank_.size(); i++) {
    if (rank_[i] > 0) out.push_back(std::string(kDomains[i]) + ":" + std::string(kLevelByRank[rank_[i]]));
  }
  // Slot order is not byte order: "projects" has the first slot but sorts after "finance".
  std::sort(out.begin(), out.end());
  return out;
}

std::string_view ClaimSet::LevelOf(std::string_view domain) const {
  int d = DomainIndex(domain);
  return d < 0 ? std::string_view() : kLevelByRank[rank_[d]];
}

size_t ClaimSet::Size() const {
  return static_cast<size_t>(std::count_if(rank_.begin(), rank_.end(), [](uint8_t r) { return r > 0; }));
}

Result<Claim> ParseClaim(std::string_view text) {
  std::string_view t = TrimSpace(text);
  // Splits at the first colon, so "projects:read:x" has the level "read:x" and fails. Blanks
  // around the colon are kept and fail too.
  auto colon = t.find(':');
  if (colon != std::string_view::npos) {
    Claim c{std::string(t.substr(0, colon)), std::string(t.substr(colon + 1))};
    if (c.Valid()) return c;
  }
  return errors::WithDetail(ErrUnknownClaim, Quote(text));
}

Result<ClaimSet> ParseClaimSet(std::span<const std::string> list) {
  ClaimSet set;
  for (const std::string& s : list) {
    DAZE_ASSIGN_OR_RETURN(Claim c, ParseClaim(s));
    set.Grant(c.Domain, c.Level);
  }
  return set;
}

ClaimSet ParseStoredClaims(std::span<const std::string> list) {
  ClaimSet set;
  for (const std::string& s : list) {
    // One unknown entry costs only itself; the rest of the stored list still counts.
    if (auto c = ParseClaim(s)) set.Grant(c->Domain, c->Level);
  }
  return set;
}

ClaimSet NewClaimSet(std::initializer_list<Claim> claims) {
  ClaimSet set;
  // Grant drops invalid claims silently, so a misspelt claim in a preset would vanish without an
  // error.
  for (const Claim& c : claims) set.Grant(c.Domain, c.Level);
  return set;
}

ClaimSet AdministratorClaims() {
  ClaimSet set;
  for (std::string_view d : kDomains) set.Grant(d, kWrite);
  return set;
}

std::vector<Preset> Presets() {
  return {
      {"administrator", AdministratorClaims()},
      {"project-lead", NewClaimSet({{"projects", "write"}})},
      {"office", NewClaimSet({{"worktime", "write"}, {"people", "write"}})},
      {"employee", NewClaimSet({{"projects", "read"}})},
  };
}

ClaimSet PresetClaims(std::string_view id) {
  for (Preset& p : Presets()) {
    // Returned by value, as the vector lives only as long as the loop.
    if (p.ID == id) return p.Claims;
  }
  return {};
}

std::optional<ClaimSet> claimsFromRawToken(const json::Value& raw) {
  const json::Value* member = raw.Find("claims");
  if (!member || !member->is_array()) return std::nullopt;
  ClaimSet set;
  for (const json::Value& v : *member->as_array()) {
    const std::string* s = v.as_string();
    if (!s) return std::nullopt;
    auto c = ParseClaim(*s);
    // One bad entry makes the whole list absent, so a caller never takes part of a token's claims
    // for all of them.
    if (!c) return std::nullopt;
    set.Grant(c->Domain, c->Level);
  }
  return set;
}

}  // namespace daze::auth
