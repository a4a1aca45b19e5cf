// The protocol's edit form described as data: the editable values in screen
// order with label, value type, editing control and the print record path
// where each value is printed.
//
//   std::vector<builtins::FormField> form = builtins::ProtocolForm();
#pragma once

#include <string>
#include <vector>

namespace daze::builtins {

struct FormField {
  std::string Path;               // dotted; list members relative to the list element
  std::string Label;              // English
  std::string Type;               // "text", "date", "time", "bool", "blocks" or "list"
  std::string Control;            // when the type alone does not pick one; empty otherwise (always for lists)
  std::string Print;              // the field of the Protocol print record, through lists by field names
  std::vector<FormField> Fields;  // the members of one element of a list
};

// The protocol form; a fresh list on every call.
std::vector<FormField> ProtocolForm();

}  // namespace daze::builtins
