// The table of the two document types and its lookups by code.
#include "base/doctype/doctype.h"

namespace daze::doctype {

// Built on the first call and kept, so the reference stays good for later callers. Fields a row
// does not name keep their defaults: "invoice" is not RevisedInPlace and has no CategoryGroup,
// "protocol" is not Numbered.
const std::vector<Info>& Table() {
  static const std::vector<Info> rows = {
      {.Code = "invoice",
       .Title = "Honorarnote",
       .Name = "Invoice",
       .Label = "Rechnung",
       .LabelEnglish = "Invoice",
       .Article = "die",
       .Numbered = true},
      {.Code = "protocol",
       .Title = "Protokoll",
       .Name = "Protocol",
       .Label = "Protokoll",
       .LabelEnglish = "Minutes",
       .Article = "das",
       .RevisedInPlace = true,
       .CategoryGroup = "protocol_category"},
  };
  return rows;
}

// Hands back a copy, so changing the result leaves the table alone.
std::pair<Info, bool> For(std::string_view code) {
  for (const Info& i : Table()) {
    if (i.Code == code) return {i, true};
  }
  return {Info{}, false};
}

bool Known(std::string_view code) { return For(code).second; }

std::vector<std::string> Codes() {
  std::vector<std::string> out;
  for (const Info& i : Table()) out.push_back(i.Code);
  return out;
}

// "invoice" gives an empty text too, so only Known tells it from an unknown code.
std::string CategoryGroup(std::string_view code) { return For(code).first.CategoryGroup; }

}  // namespace daze::doctype
