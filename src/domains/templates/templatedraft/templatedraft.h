// The handle through which the template assistant works on a draft template
// that is not stored: its problems (checked alone or printed whole), what a
// template of its kind may refer to, and pictures of its pages and elements.
//
//   auto draft = templatedraft::Draft(templates, "invoice", "");
//   if (!draft) return draft.error();                    // an unsupported docType
//   auto problems = (*draft)->Problems(ctx, json, true);  // printed through the preview
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "domains/documents/doccore/templates.h"
#include "domains/templates/templateai/templateai.h"

namespace daze::templatedraft {

using TemplateReference = templateai::TemplateReference;

class TemplateDraft : public templateai::Draft {
 public:
  TemplateDraft(doccore::TemplateService svc, std::string doc_type, std::string document_id)
      : svc_(std::move(svc)), doc_type_(std::move(doc_type)), document_id_(std::move(document_id)) {}

  // Without printing the draft is decoded against the kind's schema and the
  // theme it names; with printing the preview prints it whole (no links).
  // Problems are data; a failure of printing that is neither "not found"
  // nor "validation failed" is one problem without node carrying its text
  // while the request lasts; every other failure is the error.
  Result<std::vector<errors::RenderProblem>> Problems(const Context& ctx, std::string_view json,
                                                      bool print) const override;
  // The kind's fields, the format table, every theme, and the style names
  // of the theme the draft names (none when it does not exist).
  Result<TemplateReference> Reference(const Context& ctx, std::string_view json) const override;
  // The band around the element, or else the page (0: the first), of the
  // draft printed as its preview prints it.
  Result<templateai::Screenshot> Screenshot(const Context& ctx, std::string_view json, const std::string& element,
                                            int page) const override;

  const std::string& docType() const { return doc_type_; }
  const std::string& documentID() const { return document_id_; }

 private:
  doccore::TemplatePreview preview(std::string_view json) const;

  doccore::TemplateService svc_;
  std::string doc_type_;
  std::string document_id_;
};

// The draft handle of a docType ("validation failed: unsupported docType
// ..." for another) and a document id (empty: the kind's sample record).
Result<std::shared_ptr<const TemplateDraft>> Draft(doccore::TemplateService svc, std::string_view doc_type,
                                                   std::string document_id);

}  // namespace daze::templatedraft
