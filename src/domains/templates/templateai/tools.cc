// The tool schemas and the edits of the working copy.
#include "domains/templates/templateai/tools.h"

#include <fmt/format.h>

#include "base/core/text.h"
#include "domains/templates/templateai/templateai.h"

namespace daze::templateai::detail {

namespace {

// The schema is closed: additionalProperties is false, so an argument that is not in `props` does
// not fit it. Each name in `required` has to be a key of `props` as well.
json::Value Object(json::Object props, json::Array required) {
  return json::Object{{"type", "object"},
                      {"properties", json::Value(std::move(props))},
                      {"required", json::Value(std::move(required))},
                      {"additionalProperties", false}};
}

json::Value Prop(std::string_view type, std::string_view description) {
  return json::Object{{"type", type}, {"description", description}};
}

// Shared by both edit tools, so the model gets the same instruction for each. It is set up at
// program start, so the Schema functions that copy it must not run from another file's static
// initializers.
const json::Value kSummary = Prop("string", "Kurz und auf Deutsch, was die Änderung bewirkt (für die Person).");

// The object whose "id" member is `id`, depth first; nullptr when none.
json::Value* FindByID(json::Value& v, const std::string& id) {
  if (json::Object* o = v.as_object()) {
    // An object is tested before its members, so an outer element wins over a nested one with the
    // same id. An object whose id is no string reads as "", and the test for an empty `id` keeps a
    // search for "" from hitting it.
    if (const json::Value* own = v.Find("id"); own && own->string_or("") == id && !id.empty()) return &v;
    for (json::Member& m : *o) {
      if (json::Value* hit = FindByID(m.value, id)) return hit;
    }
  } else if (json::Array* a = v.as_array()) {
    for (json::Value& e : *a) {
      if (json::Value* hit = FindByID(e, id)) return hit;
    }
  }
  return nullptr;
}

}  // namespace

json::Value NoArgs::Schema() { return Object({}, {}); }

json::Value ReplaceTemplateArgs::Schema() {
  return Object({{"template", Prop("object", "Die ganze neue Vorlage als JSON-Objekt.")}, {"summary", kSummary}},
                {"template"});
}

// The names read here must stay the same as the property names in Schema, since nothing else ties
// the two together.
ReplaceTemplateArgs ReplaceTemplateArgs::Read(llm::ArgReader& r) {
  return {r.Any("template", true), r.OptionalText("summary")};
}

json::Value ReplaceNodeArgs::Schema() {
  return Object({{"id", Prop("string", "Die id des Elements, das ersetzt wird.")},
                 {"node", Prop("object", "Das neue Element als JSON-Objekt (mit \"k\" und seiner id).")},
                 {"summary", kSummary}},
                {"id", "node"});
}

ReplaceNodeArgs ReplaceNodeArgs::Read(llm::ArgReader& r) {
  ReplaceNodeArgs a;
  a.ID = r.Text("id");
  a.Node = r.Any("node", true);
  a.Summary = r.OptionalText("summary");
  return a;
}

// Nothing is required, so a call with {} fits the schema.
json::Value ScreenshotArgs::Schema() {
  return Object({{"element", Prop("string", "Die id eines Elements: zeigt den Streifen der Seite um es herum.")},
                 {"page", Prop("integer", "Die Seite (ab 1), wenn kein Element angegeben ist.")}},
                {});
}

// Absent arguments stay nullopt, which lets the caller tell "no page given" from page 0.
ScreenshotArgs ScreenshotArgs::Read(llm::ArgReader& r) {
  ScreenshotArgs a;
  a.Element = r.OptionalText("element");
  a.Page = r.OptionalInt("page");
  return a;
}

std::vector<llm::ToolDef> ToolDefs(bool pictures) {
  std::vector<llm::ToolDef> out = {
      {std::string(kReadTemplate), "Liest die aktuelle Arbeitskopie der Vorlage als JSON.", NoArgs::Schema(), nullptr},
      {std::string(kReplaceTemplate), "Ersetzt die ganze Vorlage. Die Vorlage muss sich lesen lassen.",
       ReplaceTemplateArgs::Schema(), nullptr},
      {std::string(kReplaceNode), "Ersetzt ein Element der Vorlage, gefunden über seine id.",
       ReplaceNodeArgs::Schema(), nullptr},
      {std::string(kCheck), "Prüft die Vorlage und druckt sie zur Probe; liefert die gefundenen Probleme.",
       NoArgs::Schema(), nullptr},
      {std::string(kReference),
       "Liefert, worauf sich die Vorlage beziehen kann: Felder des Datensatzes, Formate, Themen und Stilnamen.",
       NoArgs::Schema(), nullptr},
  };
  if (pictures) {
    // Added last, so the first five tools and their order are the same with and without pictures.
    out.push_back({std::string(kScreenshot), "Zeigt ein Bild einer Seite oder des Bereichs um ein Element.",
                   ScreenshotArgs::Schema(), nullptr});
  }
  return out;
}

Result<bool> Copy::Replace(const json::Value& doc) {
  if (!doc.is_object()) return Error::New("die Vorlage muss ein JSON-Objekt sein");
  auto text = json::Encode(doc);
  if (!text) return text.error();
  // The decoder takes text, hence the encoding just before. What comes back is the canonical form,
  // and that is what gets compared and kept, not the model's own spelling.
  auto canonical = CanonicalTemplate(*text);
  if (!canonical) return Wrap(canonical.error(), "die Vorlage lässt sich nicht lesen");
  // Both sides are canonical, so a document that differs only in ways the canonical form drops
  // counts as no change.
  if (*canonical == json_) return false;
  // Reached after every check has passed, so a failed edit leaves the old copy whole. Storing
  // anything but canonical text here would break the comparison above for the next edit.
  json_ = std::move(*canonical);
  return true;
}

// The swap happens in a freshly parsed tree, and Replace then decodes the whole result. A node
// that is a fine object but does not fit in its place is therefore refused, and json_ stays as it
// was.
Result<bool> Copy::ReplaceNode(const std::string& id, const json::Value& node) {
  if (!node.is_object()) return Error::New("das Element muss ein JSON-Objekt sein");
  auto doc = json::Parse(json_);
  if (!doc) return doc.error();
  // Points into *doc, so the tree must not be changed between the search and the assignment. When
  // the id belongs to the outermost object, the node replaces the whole template.
  json::Value* at = FindByID(*doc, id);
  if (!at) return Errorf("die Vorlage hat kein Element mit der id {}", Quote(id));
  *at = node;
  return Replace(*doc);
}

}  // namespace daze::templateai::detail
