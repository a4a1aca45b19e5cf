// The JSON forms of events and of the draft's reference, and the canonical
// form of a template.
#include "base/json/writer.h"
#include "domains/templates/templateai/templateai.h"
#include "print/render/template.h"
#include "print/schema/schema.h"

namespace daze::templateai {

// These three are compared with Is, also through wrapping. The stream turns the first into
// "invalid" and the other two into "assistant_unfixed".
const Error ErrInvalidInput = Error::New("invalid assistant input");
const Error ErrNotFinished = Error::New("the assistant did not finish");
const Error ErrUnprintable = Error::New("the assistant left the template unprintable");

// Empty members are left out, so a plain end is {"type":"done"}. Template is written raw as a
// nested value and must therefore already be valid JSON.
std::string EncodeEvent(const Event& e) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Field("type", e.Type);
  if (!e.Text.empty()) w.Field("text", e.Text);
  if (!e.Target.empty()) w.Field("target", e.Target);
  if (!e.Template.empty()) w.Key("template").Raw(e.Template);
  if (!e.Code.empty()) w.Field("code", e.Code);
  w.EndObject();
  return out;
}

namespace {

void Texts(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  w.Key(key).BeginArray();
  for (const std::string& s : list) w.String(s);
  w.EndArray();
}

}  // namespace

// Bases are written even when empty, while empty modifiers are omitted. Missing styles become
// null, which keeps them distinct from styles whose three lists are empty.
std::string EncodeReference(const TemplateReference& r) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Key("fields").BeginArray();
  for (const render::SchemaField& f : r.Fields) (void)schema::Encode(w, f);
  w.EndArray().Key("formats").BeginArray();
  for (const FormatRef& f : r.Formats) {
    w.BeginObject().Field("kind", f.Kind);
    Texts(w, "bases", f.Bases);
    if (!f.Modifiers.empty()) Texts(w, "modifiers", f.Modifiers);
    w.EndObject();
  }
  w.EndArray().Key("themes").BeginArray();
  for (const ThemeRef& t : r.Themes) w.BeginObject().Field("id", t.ID).Field("name", t.Name).EndObject();
  w.EndArray().Key("styles");
  if (r.Styles) {
    w.BeginObject();
    Texts(w, "text", r.Styles->Text);
    Texts(w, "row", r.Styles->Row);
    Texts(w, "grid", r.Styles->Grid);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  return out;
}

// Reads the text into a template and writes it out again, so inputs that differ just in spacing
// give the same string. Text that does not read as a template returns the error, which Agent::Run
// reports as invalid input.
Result<std::string> CanonicalTemplate(std::string_view json) {
  render::Template t;
  if (Error err = render::Unmarshal(json, &t)) return err;
  return render::Marshal(t);
}

}  // namespace daze::templateai
