// The document types: the two kinds of documents the system keeps
// ("invoice", "protocol") with their printed titles, names, labels and the
// flags that decide how each is numbered and issued. A fixed table built
// into the program; nothing changes it at run time. What a kind is (its
// figures, capability, who reads its figures, whether search lists it) is
// the registry of kinds' (domains/documents/doccore/document_kinds.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace daze::doctype {

struct Info {
  std::string Code;          // the value of docType everywhere
  std::string Title;         // the printed title of the kind
  std::string Name;          // English name shown in search results
  std::string Label;         // German label of default mail texts
  std::string LabelEnglish;  // English label of default mail texts
  std::string Article;       // German article that goes with Label
  bool Numbered = false;     // takes its number at issue from the range of its code
  bool RevisedInPlace = false;  // an issued one may be issued again as a revision
  std::string CategoryGroup;    // lookup group of the categories templates are assigned by
};

// The rows in table order: "invoice", then "protocol".
const std::vector<Info>& Table();

// The row whose Code equals `code` exactly; an empty row and false otherwise.
std::pair<Info, bool> For(std::string_view code);
bool Known(std::string_view code);
// The codes in table order.
std::vector<std::string> Codes();
// The row's CategoryGroup; empty for an unknown code.
std::string CategoryGroup(std::string_view code);

}  // namespace daze::doctype
