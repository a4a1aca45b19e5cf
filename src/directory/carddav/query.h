// The addressbook-query report's filter (RFC 6352, 8.6 and 10.5): read from
// the request's XML with its limits, and tested against a card as vCard
// text. Included by server.cc and the tests only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "directory/carddav/xml.h"

namespace daze::carddav {

// At most this many tests (prop-filter, param-filter and text-match
// elements together) in one filter.
inline constexpr size_t kMaxFilterTests = 100;

enum class matchType : uint8_t { kEquals, kContains, kStartsWith, kEndsWith };

// A text-match: the text (as the collation compares it), how it is compared
// and whether the result is negated.
// The collations a text-match may name: "i;octet", "i;ascii-casemap" and
// "i;unicode-casemap" (the default).
enum class collation : uint8_t { kOctet, kAsciiCasemap, kUnicodeCasemap };

struct textMatch {
  std::string Text;
  collation Collation = collation::kUnicodeCasemap;
  matchType Type = matchType::kContains;
  bool Negate = false;
};

struct paramFilter {
  std::string Name;  // upper case
  bool NotDefined = false;
  std::optional<textMatch> Match;
};

struct propFilter {
  std::string Name;  // upper case
  bool AllOf = false;
  bool NotDefined = false;
  std::vector<textMatch> Matches;
  std::vector<paramFilter> Params;
};

struct cardFilter {
  bool AllOf = false;
  std::vector<propFilter> Props;
};

// An addressbook-query as asked: the filter and the limit of results.
struct addressbookQuery {
  cardFilter Filter;
  std::optional<uint64_t> Limit;
};

// Why a query is refused: 400 with a text, or 403 with the precondition
// element (its namespace and name) that failed.
struct queryRefusal {
  int Status = 400;
  std::string_view Space;
  std::string_view Precondition;
  std::string Text;
};

// The query of an addressbook-query root element. A filter element, an
// attribute value or a collation the server does not know is refused with
// CARDDAV:supported-filter or CARDDAV:supported-collation, as is a filter
// of more than kMaxFilterTests tests; a missing filter or an nresults that
// is no unsigned number with 400.
std::variant<addressbookQuery, queryRefusal> readQuery(const Element& root);

// Whether the card (vCard text as VCard writes it) passes the filter: an
// empty filter passes every card; a prop-filter passes when some property
// of its name passes its tests (any or all of them), or with is-not-defined
// when the card has none; a param-filter when the property has the
// parameter (and one of its values matches), or with is-not-defined when it
// has none. Names are compared without regard to ASCII case.
bool cardPasses(const cardFilter& f, std::string_view vcard);

}  // namespace daze::carddav
