// One field of a record schema: which value a template reaches under which
// name. Plain data: the schema derivation (print/schema/schema.h) produces it,
// template validation (print/render/validate.h) only reads it.
#pragma once

#include <string>
#include <vector>

#include "print/render/value.h"

namespace daze::render {

struct SchemaField {
  std::string Name;   // one segment of a template path
  std::string Label;  // a caption for people; may be empty
  ValueKind Kind = ValueKind::kNone;
  bool Optional = false;               // may be absent: templates guard it with a present condition
  ValueKind Elem = ValueKind::kNone;   // a list's item kind
  std::vector<SchemaField> Fields;     // a record's fields; a list of records: each item's
  std::vector<SchemaField> Columns;    // a table's declared columns; empty when known only per document

  bool operator==(const SchemaField&) const = default;
};

}  // namespace daze::render
