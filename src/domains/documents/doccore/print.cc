// Printing frozen inputs through the template engine: printables, previews of
// documents and of draft templates.
#include "base/errors/errors.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/printable.h"
#include "domains/documents/doccore/templates.h"
#include "print/printer/printer.h"

namespace daze::doccore {

namespace {

// The printer's answer; an expansion failure is "validation failed: <cause>"
// with both the sentinel and the cause in its chain.
Result<printer::Print> printJob(const printer::Printer* p, const Context& ctx, bool preview, const frozen& f) {
  // A service built without a printer gets an error here instead of a null dereference.
  if (p == nullptr) return Errorf("template service: no printer");
  printer::Job job{.Template = f.Template, .Theme = f.Theme, .Record = f.Record, .Epoch = f.Epoch, .Preview = preview};
  Result<printer::Print> out = p->Print(ctx, job);
  // Only an expansion failure is turned into a validation error. Any other printer error goes back
  // unchanged, so callers can still tell bad template input from a failing printer.
  if (!out.ok() && As<printer::ExpandError>(out.error()) != nullptr) {
    return Error::Wrapping(errors::ErrValidation.message() + ": " + out.error().message(),
                           {errors::ErrValidation, out.error()});
  }
  return out;
}

}  // namespace

// Returns the printed bytes alone; a caller that also needs the asset and font digests uses
// printWithDigests.
Result<std::string> TemplateService::print(const Context& ctx, bool preview, const frozen& f) const {
  Result<printer::Print> out = printJob(printer_, ctx, preview, f);
  if (!out.ok()) return out.error();
  return std::move(out->Bytes);
}

// Never prints as a preview. Both output vectors must be non-null; they are overwritten only after
// a successful print and keep their old content on an error.
Result<std::string> TemplateService::printWithDigests(const Context& ctx, const frozen& f,
                                                      std::vector<std::string>* asset_shas,
                                                      std::vector<std::string>* font_shas) const {
  Result<printer::Print> out = printJob(printer_, ctx, false, f);
  if (!out.ok()) return out.error();
  *asset_shas = std::move(out->Assets);
  *font_shas = std::move(out->Fonts);
  return std::move(out->Bytes);
}

// Freezes on a pool handle, outside any transaction, and then prints. The template is not passed
// in here, unlike in previewFrozen, where the caller supplies it.
Result<std::string> TemplateService::printPrintable(const Context& ctx, bool preview, const Printable& p) const {
  Result<frozen> f = freeze(ctx, dbx::Handle(pool_), p);
  if (!f.ok()) return f.error();
  return print(ctx, preview, *f);
}

Result<std::string> TemplateService::PreviewDocument(const Context& ctx, const std::string& document_id) const {
  Result<Printable> p = DocumentService(pool_).BuildPrintable(ctx, document_id, Now());
  if (!p.ok()) return p.error();
  return printPrintable(ctx, true, *p);
}

// Puts together the input of a draft's print: the theme comes from the request or else from the
// template, the record from the built-in sample or else from a live document.
Result<frozen> TemplateService::previewFrozen(const Context& ctx, const TemplatePreview& in) const {
  const dbx::Handle q = dbx::Handle(pool_);
  std::optional<render::Theme> draft;
  // The draft theme is decoded first because decoding the template takes it as an argument. It is
  // moved from only further down, once the template has been decoded.
  if (!in.Theme.empty()) {
    Result<render::Theme> t = templatestore::decodeTheme("preview", in.Theme);
    if (!t.ok()) return t.error();
    draft = std::move(*t);
  }
  Result<render::Template> tpl = templatestore::decodeTemplate(ctx, q.db(), in.Template, in.DocType, draft);
  if (!tpl.ok()) return tpl.error();
  render::Theme theme;
  if (draft) {
    theme = std::move(*draft);
  } else {
    // Without a draft the theme is looked up from the decoded template, so this can't run before
    // decodeTemplate.
    Result<render::Theme> named = templatestore::themeFor(ctx, q.db(), *tpl);
    if (!named.ok()) return named.error();
    theme = std::move(*named);
  }
  // The sample carries a fixed epoch instead of the current time, so its date doesn't change from
  // one preview to the next.
  Printable p{.Kind = in.DocType, .Epoch = kSampleEpoch};
  std::optional<builtins::SampleRecord> sample = builtins::Sample(in.DocType);
  // A type without a sample keeps the default record; that alone is no error here.
  if (sample) p.Record = std::move(*sample);
  if (!in.DocumentID.empty()) {
    Result<Printable> live = DocumentService(pool_).BuildPrintable(ctx, in.DocumentID, Now());
    if (!live.ok()) return live.error();
    // The template was decoded for in.DocType, so a record of another kind is refused. An invoice
    // previewed with a protocol template gives: document is a "invoice", not a "protocol".
    if (live->Kind != in.DocType) {
      return errors::Detailf(errors::ErrValidation, "document is a {}, not a {}", Quote(live->Kind),
                             Quote(in.DocType));
    }
    // Replaces the whole printable, so the epoch and the ids also come from the live document and
    // nothing of the sample remains.
    p = std::move(*live);
  }
  return frozenWith(*tpl, theme, p);
}

Result<std::string> TemplateService::PreviewTemplate(const Context& ctx, const TemplatePreview& in) const {
  Result<frozen> f = previewFrozen(ctx, in);
  if (!f.ok()) return f.error();
  // BlockLinks is handed on as the preview flag, so here the caller decides it, while
  // PreviewDocument always sets it.
  return print(ctx, in.BlockLinks, *f);
}

}  // namespace daze::doccore
