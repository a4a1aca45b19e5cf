// What a template of each document kind can bind: the record schemas, the
// value formats, the built-in templates and the sample records.
#include "domains/templates/templates.h"

#include "base/doctype/doctype.h"
#include "domains/documents/templatestore/templatestore.h"
#include "frame/frame.h"
#include "frame/answers.h"
#include "print/builtins/builtin.h"
#include "print/render/codec.h"
#include "print/render/format.h"
#include "print/render/template.h"
#include "print/schema/schema.h"

namespace daze::templates {

namespace {

// Copies schema fields into answer fields and calls itself for nested Fields and table Columns, so
// the depth follows the schema. Label, Optional, Elem, Fields and Columns are set just when they
// say something; a required field leaves Optional absent rather than false.
std::vector<apigen::RenderField> renderFields(const std::vector<render::SchemaField>& fields) {
  std::vector<apigen::RenderField> out;
  for (const render::SchemaField& f : fields) {
    apigen::RenderField r{.Kind = render::String(f.Kind), .Name = f.Name};
    if (!f.Label.empty()) r.Label = f.Label;
    if (f.Optional) r.Optional = true;
    if (f.Elem != render::ValueKind::kNone) r.Elem = render::String(f.Elem);
    if (!f.Fields.empty()) r.Fields = renderFields(f.Fields);
    if (!f.Columns.empty()) r.Columns = renderFields(f.Columns);
    out.push_back(std::move(r));
  }
  return out;
}

// Formats do not depend on a document kind, so both schema operations give the same list.
std::vector<apigen::RenderFormat> renderFormats() {
  std::vector<apigen::RenderFormat> out;
  for (const render::FormatSpec& f : render::Formats()) {
    out.push_back({.Bases = f.Bases, .Kind = render::String(f.Kind), .Modifiers = f.Modifiers});
  }
  return out;
}

std::string kindLabel(std::string_view code) { return doctype::For(code).first.Title; }

// The kind's schema as answer fields; a kind whose schema fails has none.
std::vector<apigen::RenderField> kindFields(const builtins::BuiltinKind& kind) {
  auto fields = schema::Of(*kind.Record);
  return fields ? renderFields(*fields) : std::vector<apigen::RenderField>{};
}

// A text re-read as a plain JSON object; null when it does not read.
json::Value rawToMap(std::string_view text) {
  // Valid JSON that is not an object, such as [1], also gives null. The object test stands behind
  // the null test because v may hold no value.
  auto v = json::Parse(text);
  return v && v->is_object() ? std::move(*v) : json::Value();
}

}  // namespace

apigen::Reply API::ListRenderSchemas(const Context&, apigen::ListRenderSchemasRequestObject&) {
  apigen::ListRenderSchemas200JSONResponse out;
  out.Body.Items.emplace();
  for (const std::string& code : doctype::Codes()) {
    // The codes come from the document type table, but a code may have no built-in kind to print
    // it. Such a code is skipped and does not fail the list.
    const builtins::BuiltinKind* kind = templatestore::documentKind(code);
    if (!kind) continue;
    out.Body.Items->push_back({.Fields = kindFields(*kind), .Kind = code, .Label = kindLabel(code)});
  }
  out.Body.Formats = renderFormats();
  return out;
}

apigen::Reply API::GetRenderSchema(const Context&, apigen::GetRenderSchemaRequestObject& request) {
  const builtins::BuiltinKind* kind = templatestore::documentKind(request.Kind);
  // Both conditions are needed: the kind must have a built-in template, and the code must be in
  // the document type table, which also supplies the label. Either one missing answers 404.
  if (!kind || !doctype::Known(request.Kind)) {
    return frame::answer(problem::Make(404, "not_found", "Not found", "no schema for document kind"));
  }
  // From here on the kind is known to exist, so a failure lies in the built-in data and not in the
  // request; each one is answered as an internal error.
  auto tpl = render::Marshal(kind->Template());
  if (!tpl) return frame::answer(problem::Internal(tpl.error()));
  std::optional<builtins::SampleRecord> sample = builtins::Sample(request.Kind);
  if (!sample) return frame::answer(problem::Internal(Errorf("no sample record of {}", request.Kind)));
  // The sample takes three steps: the typed sample becomes a record, the record is wrapped in a
  // render value, and the value is written as JSON text. The record is moved and must not be used
  // afterwards.
  auto record = builtins::ToRecord(*sample);
  if (!record) return frame::answer(problem::Internal(record.error()));
  auto value = render::MarshalValue(render::Value(std::move(*record)));
  if (!value) return frame::answer(problem::Internal(value.error()));
  apigen::GetRenderSchema200JSONResponse out;
  // Template and sample are JSON text at this point. Reading them back puts them into the body as
  // nested objects instead of quoted strings.
  out.Body = {.BuiltinTemplate = rawToMap(*tpl),
              .Fields = kindFields(*kind),
              .Formats = renderFormats(),
              .Kind = request.Kind,
              .Label = kindLabel(request.Kind),
              .Sample = rawToMap(*value)};
  return out;
}

}  // namespace daze::templates
