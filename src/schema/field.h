// One field of a record schema: which value a template reaches under which
// name. Plain data, shared by the schema derivation (schema/schema.h) and
// template validation (render/validate.h), which only reads it.
#pragma once

#include <string>
#include <vector>

#include "render/value.h"

namespace daze::schema {

struct Field {
  std::string Name;   // one segment of a template path
  std::string Label;  // a caption for people; may be empty
  render::ValueKind Kind = render::ValueKind::kNone;
  bool Optional = false;                              // may be absent: templates guard it with a present condition
  render::ValueKind Elem = render::ValueKind::kNone;  // a list's item kind
  std::vector<Field> Fields;                          // a record's fields; a list of records: each item's
  std::vector<Field> Columns;                         // a table's declared columns; empty when known only per document

  bool operator==(const Field&) const = default;
};

}  // namespace daze::schema
