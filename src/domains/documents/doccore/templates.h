// The choice of the template and theme that print a document, printing and
// previews through the template engine, and the archive of renderings. The
// stored templates, themes and assignments are the template store's
// (domains/documents/templatestore/templatestore.h).
//
//   doccore::TemplateService templates(pool, &printer, blobs);
//   Result<std::string> pdf = templates.PreviewDocument(ctx, document_id);
//
// TemplateService holds no state of its own: every operation runs its
// statements one by one on the pool, outside any transaction. Previewed templates
// and themes that fail their checks come back as errors::ProblemsError (subject
// "template" or "theme"), which wraps "validation failed".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/text.h"
#include "data/blob/blob.h"
#include "data/dbx/handle.h"
#include "domains/documents/templatestore/templatestore.h"
#include "print/render/template.h"
#include "print/render/theme.h"
#include "print/render/value.h"

namespace daze::dbx {
class Pool;
}
namespace daze::printer {
class Printer;
}

namespace daze::doccore {

struct Printable;  // domains/documents/doccore/printable.h

// The complete inputs of one print job.
struct frozen {
  render::Template Template;
  render::Theme Theme;
  render::Record Record;
  int64_t Epoch = 0;
};

// An archived PDF as OpenArchivedVariant hands it out: the stored file open
// for reading, or, when none could be opened, the bytes of a new print.
// Size is the length in bytes either way.
struct ArchivedPDF {
  std::optional<blob::Reader> File;
  std::string Bytes;
  int64_t Size = 0;
};

// A PDF put into the blob store: its digest, and the id of its blob row
// (none without a blob store).
struct storedPDF {
  std::optional<std::string> BlobID;
  std::string Sha256;
};

// A draft template printed before it is stored.
struct TemplatePreview {
  std::string DocType;
  std::string Template;    // JSON
  std::string Theme;       // JSON of a draft theme; empty: the theme the template names
  std::string DocumentID;  // empty: the sample record of the kind
  bool BlockLinks = false; // link every element with an id to "nuv-block://<id>"
};

// The document date of every sample preview (2025-06-15 15:06:40 UTC).
inline constexpr int64_t kSampleEpoch = 1750000000;

class TemplateService {
 public:
  // `printer` may be null for a service that never prints; `blobs` is where
  // renderings are kept (none: not kept).
  TemplateService(dbx::Pool& pool, const printer::Printer* printer, std::optional<blob::Store> blobs = std::nullopt)
      : pool_(pool), printer_(printer), blobs_(std::move(blobs)) {}

  // --- Printing ---
  // The template and theme that print the printable, with its record.
  Result<frozen> Freeze(const Context& ctx, const Printable& p) const;
  // PDF bytes.
  Result<std::string> PreviewDocument(const Context& ctx, const std::string& document_id) const;
  Result<std::string> PreviewTemplate(const Context& ctx, const TemplatePreview& in) const;
  Result<frozen> previewFrozen(const Context& ctx, const TemplatePreview& in) const;
  // One print job; an expansion failure is "validation failed: <cause>".
  Result<std::string> print(const Context& ctx, bool preview, const frozen& f) const;
  // The printable frozen and printed: also a record the core does not build
  // itself, such as the work-time statement its domain hands in.
  Result<std::string> printPrintable(const Context& ctx, bool preview, const Printable& p) const;

  // --- Archive of renderings ---
  // An issued revision prints the same for ever: each rendering keeps the
  // frozen inputs of its print job (record, template, theme, document date,
  // digests of pictures and fonts) under the renderer key, and its PDF in the
  // blob store once printed. The variant key "" names the whole document, an
  // audience variant of a protocol carries the key of its projection. No
  // locks: the newest row of a document, revision and variant is the one in
  // force.
  //
  // Archives the whole document of an issued revision without printing it,
  // in one pipelined transaction (its independent reads go together).
  Error ArchiveIssued(const Context& ctx, const std::string& document_id, int64_t revision) const;
  // The same for one audience variant of an issued protocol.
  Error ArchiveIssuedProtocolVariant(const Context& ctx, const std::string& document_id, int64_t revision,
                                     const std::string& variant_key, const std::vector<std::string>& item_ids,
                                     const std::vector<std::string>& entry_ids) const;
  // Prints the whole document of an issued revision from its snapshot,
  // keeps the PDF and the rendering, and returns the PDF.
  Result<std::string> ArchiveAndRender(const Context& ctx, const std::string& document_id, int64_t revision) const;
  // The PDF of the newest rendering: the stored file when it opens, else a
  // print of the archived inputs (dated by the stored epoch), which is then
  // kept. "not found" without a rendering, and for a rendering without
  // inputs whose file is gone ("... archived without its inputs").
  Result<ArchivedPDF> OpenArchivedVariant(const Context& ctx, const std::string& document_id, int64_t revision,
                                          const std::string& variant_key) const;
  // The same read whole.
  Result<std::string> RenderArchivedVariant(const Context& ctx, const std::string& document_id, int64_t revision,
                                            const std::string& variant_key) const;

  // Stores the audience variants of an issued protocol revision (computed
  // from its snapshot) with their recipients, replacing what the revision
  // had, in one transaction; then archives a rendering per variant. An
  // invoice snapshot has none; a missing snapshot is "not found".
  Error FreezeProtocolVariants(const Context& ctx, const std::string& document_id, int64_t revision) const;

  // Steps of the archive.
  Error archive(const Context& ctx, const dbx::Handle& q, const std::string& document_id, int64_t revision,
                const std::string& variant_key, const Printable& p) const;
  Result<std::string> archiveAndRender(const Context& ctx, const std::string& document_id, int64_t revision,
                                       const std::string& variant_key, const Printable& p) const;
  // One new row under the current renderer key, on `db`; every encoding is
  // done before anything is written.
  Error insertRendering(const Context& ctx, dbx::DBTX& db, const std::string& document_id, int64_t revision,
                        const std::string& variant_key, const frozen& f, const std::vector<std::string>& asset_shas,
                        const std::vector<std::string>& font_shas, const std::optional<std::string>& pdf_sha256,
                        const std::optional<std::string>& blob_id) const;
  // The PDF into the blob store with its blob row ("application/pdf");
  // without a store only the digest.
  Result<storedPDF> storePDF(const Context& ctx, std::string_view pdf) const;
  // A re-printed PDF attached to its rendering; failures are only logged.
  void keepRenderedPDF(const Context& ctx, const std::string& rendering_id, std::string_view pdf) const;
  // A re-print of a rendering of another renderer recorded as a new row;
  // failures are only logged.
  void keepNewRendering(const Context& ctx, const std::string& document_id, int64_t revision,
                        const std::string& variant_key, const frozen& f, const std::string& pdf,
                        const std::vector<std::string>& asset_shas, const std::vector<std::string>& font_shas) const;
  // One print job with the digests of what it used.
  Result<std::string> printWithDigests(const Context& ctx, const frozen& f, std::vector<std::string>* asset_shas,
                                       std::vector<std::string>* font_shas) const;

  // What the template assistant's drafts work with: the pool the store is
  // read through and the printer (null for a service that never prints).
  dbx::Pool& pool() const { return pool_; }
  const printer::Printer* printer() const { return printer_; }

 private:
  dbx::Pool& pool_;
  const printer::Printer* printer_;
  std::optional<blob::Store> blobs_;
};

// --- Steps shared by resolution, previews and drafts ---

// The template that prints the printable: the series' own template, then
// the project, company, category and default assignments, then the
// built-in one.
struct templateScope {
  std::string DocType;
  std::vector<std::string> OwnTemplateIDs;
  std::optional<std::string> ProjectID;
  std::optional<std::string> CompanyID;
  std::optional<std::string> CategoryID;
};
Result<templateScope> scopeFor(const Context& ctx, const dbx::Handle& q, const Printable& p);
Result<render::Template> resolveTemplate(const Context& ctx, const dbx::Handle& q, const templateScope& scope);
Result<render::Template> builtinTemplate(std::string_view doc_type);
Result<frozen> freeze(const Context& ctx, const dbx::Handle& q, const Printable& p);
Result<frozen> frozenWith(const render::Template& t, const render::Theme& theme, const Printable& p);

// The inputs of an archived rendering: "decode frozen record: ...", "frozen
// record is a <kind>" for a value of another kind, "decode frozen template:
// ...", "decode frozen theme: ..."; the epoch is the stored one.
Result<frozen> decodeFrozen(std::string_view record, std::string_view template_json, std::string_view theme_json,
                            int64_t epoch);

}  // namespace daze::doccore
