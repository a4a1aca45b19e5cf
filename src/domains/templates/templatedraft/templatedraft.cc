// Drafts of the template assistant over the template service.
#include "domains/templates/templatedraft/templatedraft.h"

#include <algorithm>

#include "base/errors/errors.h"
#include "data/dbx/handle.h"
#include "print/builtins/builtin.h"
#include "print/printer/printer.h"
#include "print/render/format.h"
#include "print/schema/schema.h"

namespace daze::templatedraft {

Result<std::shared_ptr<const TemplateDraft>> Draft(doccore::TemplateService svc, std::string_view doc_type,
                                                   std::string document_id) {
  // Reference looks up the kind of doc_type_ and dereferences it without a test, so an unsupported
  // type has to be stopped before a handle exists. The constructor does not check; create handles
  // through this function.
  if (Error err = templatestore::validateTemplateDocType(doc_type)) return err;
  return std::make_shared<const TemplateDraft>(std::move(svc), std::string(doc_type), std::move(document_id));
}

// Problems and Screenshot both build their request here, so the picture shows the same draft that
// was checked. Members not named keep their defaults.
doccore::TemplatePreview TemplateDraft::preview(std::string_view json) const {
  return doccore::TemplatePreview{.DocType = doc_type_, .Template = std::string(json), .DocumentID = document_id_};
}

Result<std::vector<errors::RenderProblem>> TemplateDraft::Problems(const Context& ctx, std::string_view json,
                                                                   bool print) const {
  Error err;
  // Both ways end in one `err`, which is sorted below. The PDF itself is dropped; only whether it
  // could be printed matters.
  if (print) {
    auto pdf = svc_.PreviewTemplate(ctx, preview(json));
    if (!pdf) err = pdf.error();
  } else {
    auto t = templatestore::decodeTemplate(ctx, svc_.pool(), json, doc_type_, std::nullopt);
    if (!t) err = t.error();
  }
  if (!err) return std::vector<errors::RenderProblem>{};
  // Tested first, so a list of problems is passed on with its nodes whichever way it was found.
  if (const auto* pe = As<errors::ProblemsError>(err)) return pe->problems;
  // A print that fails with, say, "bad image" becomes one problem { node "", msg "bad image" },
  // something the model can act on. The test of ctx keeps a cancelled or timed-out turn from being
  // taken for a fault of the template.
  if (print && !ctx.Err() && !Is(err, errors::ErrNotFound) && !Is(err, errors::ErrValidation)) {
    return std::vector<errors::RenderProblem>{{.node = "", .msg = err.message()}};
  }
  return err;
}

Result<TemplateReference> TemplateDraft::Reference(const Context& ctx, std::string_view json) const {
  TemplateReference ref;
  // Relies on the docType having been validated by Draft.
  auto fields = schema::Of(*templatestore::documentKind(doc_type_)->Record);
  if (!fields) return fields.error();
  ref.Fields = std::move(*fields);
  for (const render::FormatSpec& f : render::Formats()) {
    ref.Formats.push_back({.Kind = render::String(f.Kind), .Bases = f.Bases, .Modifiers = f.Modifiers});
  }
  auto themes = templatestore::TemplateStore(svc_.pool()).ListThemes(ctx);
  if (!themes) return themes.error();
  for (const templatestore::Theme& t : *themes) ref.Themes.push_back({.ID = t.ID, .Name = t.Name});
  // JSON that cannot be read names no theme.
  auto doc = json::Parse(json);
  // A missing theme member, or one that is not a string, gives the empty name too, and the lookup
  // below still runs with it.
  std::string ref_name = doc ? std::string(doc->Get("theme").string_or("")) : std::string();
  auto theme = templatestore::loadTheme(ctx, svc_.pool(), ref_name);
  if (!theme) {
    // An unknown theme is no failure here: fields, formats and themes are already filled, and
    // Styles stays absent. Other errors of the lookup fail the whole call.
    if (Is(theme.error(), errors::ErrNotFound)) return ref;
    return theme.error();
  }
  templateai::StyleNames names;
  for (const auto& [name, style] : theme->Theme.Text) names.Text.push_back(name);
  for (const auto& [name, style] : theme->Theme.Row) names.Row.push_back(name);
  for (const auto& [name, style] : theme->Theme.Grid) names.Grid.push_back(name);
  ref.Styles = std::move(names);
  return ref;
}

Result<templateai::Screenshot> TemplateDraft::Screenshot(const Context& ctx, std::string_view json,
                                                         const std::string& element, int page) const {
  // Tested before the draft is frozen, so no work is done for a picture that cannot be made.
  if (!svc_.printer()) return Error::New("template draft: no printer");
  auto f = svc_.previewFrozen(ctx, preview(json));
  if (!f) return f.error();
  auto shot = svc_.printer()->Screenshot(
      ctx, element, page, {.Template = f->Template, .Theme = f->Theme, .Record = f->Record, .Epoch = f->Epoch});
  if (!shot) return shot.error();
  // Page is the one the printer reports, not the argument: a request for page 0 comes back as page
  // 1.
  return templateai::Screenshot{.PNG = std::move(shot->PNG), .Page = shot->Page, .Pages = shot->Pages};
}

}  // namespace daze::templatedraft
