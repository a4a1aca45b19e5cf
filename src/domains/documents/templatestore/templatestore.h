// The office's stored document templates, themes and template assignments,
// and the checks every template and theme passes: the document kinds a
// template may print, decoding against the kind's record schema and the
// theme the template names, the built-in themes.
//
//   templatestore::TemplateStore store(pool);
//   Result<sql::DocumentTemplate> t = store.CreateTemplate(ctx, "invoice",
//   "Rechnung", json);
//
// TemplateStore holds no state of its own: every operation runs its
// statements one by one on the pool, outside any transaction. Templates and
// themes that fail their checks come back as errors::ProblemsError (subject
// "template" or "theme"), which wraps "validation failed". Printing with
// them is the template service's (domains/documents/doccore/templates.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/documents/templatestore/sql/queries.h"
#include "print/render/template.h"
#include "print/render/theme.h"

namespace daze::builtins {
struct BuiltinKind;
}

namespace daze::templatestore {

// A meeting series may only name a live template of the document type
// "protocol": a missing or deleted one is "validation failed: template not
// found", one of another type "validation failed: template is not a protocol
// template" (both wrap errors::ErrValidation); any other read failure comes
// back unchanged. On a write's transaction the template found stays live
// until the write ends (HoldTemplate).
Error RequireProtocolTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id);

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
  std::vector<sql::DocumentTemplate> Items;
  int64_t Total = 0;
};

struct AssignmentPage {
  std::vector<sql::TemplateAssignment> Items;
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

class TemplateStore {
 public:
  explicit TemplateStore(dbx::Pool& pool) : pool_(pool) {}

  // --- Stored templates ---
  Result<sql::DocumentTemplate> CreateTemplate(const Context& ctx, std::string_view doc_type, const std::string& name,
                                              std::string_view json) const;
  // Replaces name and template; the last write wins.
  Result<sql::DocumentTemplate> UpdateTemplate(const Context& ctx, const std::string& id, const std::string& name,
                                              std::string_view json) const;
  // Name and a JSON merge patch of the template, only while the stored
  // version stamp is still `expected` ("conflict: template changed since it
  // was loaded" otherwise). The new stamp is later than `expected`.
  Result<sql::DocumentTemplate> PatchTemplate(const Context& ctx, const std::string& id,
                                             const std::optional<std::string>& name,
                                             const std::optional<std::string>& patch, SysTime expected) const;
  Result<sql::DocumentTemplate> GetTemplate(const Context& ctx, const std::string& id) const;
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
  Result<sql::TemplateAssignment> CreateAssignment(const Context& ctx, const AssignmentInput& in) const;
  // Points the assignment at another template of its kind.
  Result<sql::TemplateAssignment> UpdateAssignment(const Context& ctx, const std::string& id,
                                                  const std::string& template_id) const;
  Error DeleteAssignment(const Context& ctx, const std::string& id) const;

 private:
  dbx::Pool& pool_;
};

// --- What the choice of a document's template reads ---

// The kind's assignment for a project, a company, a category; the kind's
// default. ErrNoRows when there is none.
Result<sql::TemplateAssignment> ProjectAssignment(const Context& ctx, dbx::DBTX& db,
                                                  const sql::GetProjectAssignmentParams& p);
Result<sql::TemplateAssignment> CompanyAssignment(const Context& ctx, dbx::DBTX& db,
                                                  const sql::GetCompanyAssignmentParams& p);
Result<sql::TemplateAssignment> CategoryAssignment(const Context& ctx, dbx::DBTX& db,
                                                   const sql::GetCategoryAssignmentParams& p);
Result<sql::TemplateAssignment> DefaultAssignment(const Context& ctx, dbx::DBTX& db, const std::string& doc_type);
// A stored template that is not deleted; ErrNoRows otherwise.
Result<sql::DocumentTemplate> StoredTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The number of assignments and meeting series (deleted series too) that name
// the template; its deletion is refused while there are any.
Result<int64_t> CountTemplateReferences(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The live template locked for its deletion until the transaction ends,
// taken before CountTemplateReferences: a write naming the template that
// holds it (HoldTemplate) is waited for and counted. ErrNoRows without a
// live template.
Result<std::string> LockTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id);
// Holds the live template for a write that names it until the write's
// transaction ends (dbx::Hold); false when there is no live template.
Result<bool> HoldTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The soft deletion of the live template at `at`; ErrNotFound without one.
Error DeleteStoredTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at);

// --- Steps shared by the store, resolution, previews and drafts ---

// The built-in document kind ("invoice", "protocol") of that name; null for
// any other.
const builtins::BuiltinKind* documentKind(std::string_view doc_type);
// "validation failed: unsupported docType "<x>"" unless invoice or protocol.
Error validateTemplateDocType(std::string_view doc_type);
// The template decoded and validated against the kind's record schema and
// the given theme (none: the theme it names).
Result<render::Template> decodeTemplate(const Context& ctx, dbx::DBTX& db, std::string_view json,
                                        std::string_view doc_type, const std::optional<render::Theme>& theme);
// The canonical JSON of a valid template.
Result<std::string> checkedTemplate(const Context& ctx, dbx::DBTX& db, std::string_view json,
                                    std::string_view doc_type);

// The built-in theme of the code, if it is one.
std::optional<Theme> builtinTheme(std::string_view code);
// A theme by reference: "" is "default", a built-in code, else a stored
// theme's id (any of the UUID forms).
Result<Theme> loadTheme(const Context& ctx, dbx::DBTX& db, std::string_view ref);
// The theme a template names; an unknown one is the template problem
// "unknown theme "<ref>"".
Result<render::Theme> themeFor(const Context& ctx, dbx::DBTX& db, const render::Template& t);
// The share lock of a template write on the stored theme it names
// (HoldDocumentTheme), in the write's transaction and before it reads the
// theme: the theme's change and deletion wait for the write, or the write
// for them and then reads the theme as they left it. A builtin theme, and a
// text that names no stored theme, hold nothing.
Error HoldTheme(const Context& ctx, dbx::DBTX& db, std::string_view ref);
// A theme decoded and checked, with the text styles stored content uses.
Result<render::Theme> decodeTheme(std::string_view name, std::string_view json);

}  // namespace daze::templatestore
