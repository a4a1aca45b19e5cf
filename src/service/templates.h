// Stored document templates, themes and template assignments, the choice of
// the template and theme that print a document, and printing and previews
// through the template engine.
//
//   service::TemplateService templates(pool, &printer, blobs);
//   Result<std::string> pdf = templates.PreviewDocument(ctx, document_id);
//
// TemplateService holds no state of its own: every operation runs its
// statements one by one on the pool, outside any transaction. Templates and
// themes that fail their checks come back as domain::ProblemsError (subject
// "template" or "theme"), which wraps "validation failed".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blob/blob.h"
#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "db/queries.h"
#include "render/template.h"
#include "render/theme.h"
#include "render/value.h"

namespace daze::dbx {
class Pool;
}
namespace daze::printer {
class Printer;
}
namespace daze::worktimedoc {
struct Statement;
}
namespace daze::producer {
struct BuiltinKind;
}

namespace daze::service {

struct Printable;  // service/printable.h
class TemplateDraft;  // service/template_draft.h

// A meeting series may only name a live template of the document type
// "protocol": a missing or deleted one is "validation failed: template not
// found", one of another type "validation failed: template is not a protocol
// template" (both wrap domain::ErrValidation); any other read failure comes
// back unchanged.
Error RequireProtocolTemplate(const Context& ctx, const db::Queries& q, const std::string& id);

// A theme as every operation hands it out: built-in (by its code) or stored
// (by its id).
struct Theme {
  std::string ID;
  std::string Name;
  bool Builtin = false;
  render::Theme Theme;
  SysTime CreatedAt{};  // zero for built-in themes
  SysTime UpdatedAt{};
  std::optional<std::string> UpdatedByID;
};

struct TemplatePage {
  std::vector<db::DocumentTemplate> Items;
  int64_t Total = 0;
};

struct AssignmentPage {
  std::vector<db::TemplateAssignment> Items;
  int64_t Total = 0;
};

// A new assignment: at most one scope (a present scope counts, also when
// empty).
struct AssignmentInput {
  std::string DocType;
  std::optional<std::string> CompanyID;
  std::optional<std::string> ProjectID;
  std::optional<std::string> CategoryID;
  std::string TemplateID;
};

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

  // --- Stored templates ---
  Result<db::DocumentTemplate> CreateTemplate(const Context& ctx, std::string_view doc_type, const std::string& name,
                                              std::string_view json) const;
  // Replaces name and template; the last write wins.
  Result<db::DocumentTemplate> UpdateTemplate(const Context& ctx, const std::string& id, const std::string& name,
                                              std::string_view json) const;
  // Name and a JSON merge patch of the template, only while the stored
  // version stamp is still `expected` ("conflict: template changed since it
  // was loaded" otherwise). The new stamp is later than `expected`.
  Result<db::DocumentTemplate> PatchTemplate(const Context& ctx, const std::string& id,
                                             const std::optional<std::string>& name,
                                             const std::optional<std::string>& patch, SysTime expected) const;
  Result<db::DocumentTemplate> GetTemplate(const Context& ctx, const std::string& id) const;
  // By docType, then name; an absent or empty docType lists both kinds; the
  // pattern is matched with LIKE on the lower-cased name.
  Result<TemplatePage> ListTemplates(const Context& ctx, const std::optional<std::string>& doc_type,
                                     const std::optional<std::string>& pattern, int32_t limit, int32_t offset) const;
  Error DeleteTemplate(const Context& ctx, const std::string& id) const;
  Error RequireProtocolTemplate(const Context& ctx, const std::string& id) const;

  // --- Themes ---
  // The built-in themes ("default", "worktime", "card"), then the stored
  // ones by name, then id.
  Result<std::vector<Theme>> ListThemes(const Context& ctx) const;
  Result<Theme> GetTheme(const Context& ctx, const std::string& ref) const;
  Result<Theme> CreateTheme(const Context& ctx, const std::string& name, std::string_view json) const;
  // Refused while a stored template that names the theme would no longer
  // validate against the new one.
  Result<Theme> UpdateTheme(const Context& ctx, const std::string& id, const std::string& name,
                            std::string_view json) const;
  // Refused while a stored template names the theme.
  Error DeleteTheme(const Context& ctx, const std::string& id) const;

  // --- Assignments ---
  Result<AssignmentPage> ListAssignments(const Context& ctx, int32_t limit, int32_t offset) const;
  Result<db::TemplateAssignment> CreateAssignment(const Context& ctx, const AssignmentInput& in) const;
  // Points the assignment at another template of its kind.
  Result<db::TemplateAssignment> UpdateAssignment(const Context& ctx, const std::string& id,
                                                  const std::string& template_id) const;
  Error DeleteAssignment(const Context& ctx, const std::string& id) const;

  // --- Printing ---
  // The template and theme that print the printable, with its record.
  Result<frozen> Freeze(const Context& ctx, const Printable& p) const;
  // PDF bytes.
  Result<std::string> RenderWorktime(const Context& ctx, const worktimedoc::Statement& s) const;
  Result<std::string> PreviewDocument(const Context& ctx, const std::string& document_id) const;
  Result<std::string> PreviewTemplate(const Context& ctx, const TemplatePreview& in) const;
  Result<frozen> previewFrozen(const Context& ctx, const TemplatePreview& in) const;
  // One print job; an expansion failure is "validation failed: <cause>".
  Result<std::string> print(const Context& ctx, bool preview, const frozen& f) const;
  Result<std::string> printPrintable(const Context& ctx, bool preview, const Printable& p) const;

  // --- Archive of renderings ---
  // An issued revision prints the same for ever: each rendering keeps the
  // frozen inputs of its print job (record, template, theme, document date,
  // digests of pictures and fonts) under the renderer key, and its PDF in the
  // blob store once printed. The variant key "" names the whole document, an
  // audience variant of a protocol carries the key of its projection. No
  // locks and no transaction: the newest row of a document, revision and
  // variant is the one in force.
  //
  // Archives the whole document of an issued revision without printing it.
  Error ArchiveIssued(const Context& ctx, const std::string& document_id, int64_t revision) const;
  // The same for one audience variant of an issued protocol.
  Error ArchiveIssuedProtocolVariant(const Context& ctx, const std::string& document_id, int64_t revision,
                                     const std::string& variant_key, const std::vector<std::string>& item_ids,
                                     const std::vector<std::string>& entry_ids) const;
  // Prints the whole document of an issued revision from its snapshot,
  // keeps the PDF and the rendering, and returns the PDF.
  Result<std::string> ArchiveAndRender(const Context& ctx, const std::string& document_id, int64_t revision) const;
  Result<std::string> ArchiveAndRenderProtocolVariant(const Context& ctx, const std::string& document_id,
                                                      int64_t revision, const std::string& variant_key,
                                                      const std::vector<std::string>& item_ids,
                                                      const std::vector<std::string>& entry_ids) const;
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
  Error archive(const Context& ctx, const std::string& document_id, int64_t revision, const std::string& variant_key,
                const Printable& p) const;
  Result<std::string> archiveAndRender(const Context& ctx, const std::string& document_id, int64_t revision,
                                       const std::string& variant_key, const Printable& p) const;
  // One new row under the current renderer key; every encoding is done
  // before anything is written.
  Error insertRendering(const Context& ctx, const std::string& document_id, int64_t revision,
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

  // --- Drafts of the template assistant ---
  // The draft handle of a docType ("validation failed: unsupported docType
  // ..." for another) and a document id (empty: the kind's sample record).
  Result<std::shared_ptr<const TemplateDraft>> Draft(std::string_view doc_type, std::string document_id) const;

 private:
  friend class TemplateDraft;
  dbx::Pool& pool_;
  const printer::Printer* printer_;
  std::optional<blob::Store> blobs_;
};

// --- Steps shared by the store, resolution, previews and drafts ---

// The built-in document kind ("invoice", "protocol") of that name; null for
// any other.
const producer::BuiltinKind* documentKind(std::string_view doc_type);
// "validation failed: unsupported docType "<x>"" unless invoice or protocol.
Error validateTemplateDocType(std::string_view doc_type);
// The template decoded and validated against the kind's record schema and
// the given theme (none: the theme it names).
Result<render::Template> decodeTemplate(const Context& ctx, const db::Queries& q, std::string_view json,
                                        std::string_view doc_type, const std::optional<render::Theme>& theme);
// The canonical JSON of a valid template.
Result<std::string> checkedTemplate(const Context& ctx, const db::Queries& q, std::string_view json,
                                    std::string_view doc_type);

// The built-in theme of the code, if it is one.
std::optional<Theme> builtinTheme(std::string_view code);
// A theme by reference: "" is "default", a built-in code, else a stored
// theme's id (any of the UUID forms).
Result<Theme> loadTheme(const Context& ctx, const db::Queries& q, std::string_view ref);
// The theme a template names; an unknown one is the template problem
// "unknown theme "<ref>"".
Result<render::Theme> themeFor(const Context& ctx, const db::Queries& q, const render::Template& t);
// A theme decoded and checked, with the text styles stored content uses.
Result<render::Theme> decodeTheme(std::string_view name, std::string_view json);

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
Result<templateScope> scopeFor(const Context& ctx, const db::Queries& q, const Printable& p);
Result<render::Template> resolveTemplate(const Context& ctx, const db::Queries& q, const templateScope& scope);
Result<render::Template> builtinTemplate(std::string_view doc_type);
Result<frozen> freeze(const Context& ctx, const db::Queries& q, const Printable& p);
Result<frozen> frozenWith(const render::Template& t, const render::Theme& theme, const Printable& p);

// The inputs of an archived rendering: "decode frozen record: ...", "frozen
// record is a <kind>" for a value of another kind, "decode frozen template:
// ...", "decode frozen theme: ..."; the epoch is the stored one.
Result<frozen> decodeFrozen(std::string_view record, std::string_view template_json, std::string_view theme_json,
                            int64_t epoch);

}  // namespace daze::service
