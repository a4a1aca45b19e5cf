// Template validation: a template checked against the record schema of its
// document kind and a theme, without any record at hand. A template that
// passes names only fields the schema has, loops only over lists and tables,
// guards every optional field with a present condition, binds inline only
// values that print inline, uses only formats the value's kind accepts and
// only styles the theme defines.
//
//   std::vector<render::Problem> problems = render::Validate(fields, tpl, theme);
//   if (!problems.empty()) ... refuse the template
//
// Validation reads no value and decides no condition: it walks the template
// once and reasons about the schema. It keeps no state between calls.
#pragma once

#include <string>
#include <vector>

#include "print/render/codec.h"
#include "print/render/schema_field.h"
#include "print/render/template.h"
#include "print/render/theme.h"

namespace daze::render {

// One finding. Node is its place: "theme", "meta", or the id of the
// innermost element with an id that holds the problem (empty when none has
// one). JSON: {"node" (left out when empty), "msg"}.
struct Problem {
  std::string Node;
  std::string Msg;

  // "node: msg", or the message alone when the place is empty.
  std::string String() const;
  bool operator==(const Problem&) const = default;
};

const Descriptor& Describe(const Problem*);

// Every problem of the template, in the order found: the theme's own first
// (place "theme"), then the metadata's, then those of the first-page header
// and footer, header, footer and body. Empty when the template passes.
std::vector<Problem> Validate(const std::vector<SchemaField>& fields, const Template& tpl, const Theme& theme);

}  // namespace daze::render
