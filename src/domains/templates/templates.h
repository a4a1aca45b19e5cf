// Templates: how the firm's documents look when printed. The stored print
// templates with their preview, the built-in and the office's own themes,
// the assignments that choose a template per document type (by default or
// for a project, a company or a category), the template assistant in front
// of the designer, and the record schemas, value formats and samples a
// template of each document kind can bind.
//
// This folder holds the operation adapters of the contract's parts
// "templates", "themes", "template-assignments",
// "template-assignment-scopes", "template-assistant" and "render": they
// check the request, call the template store (domains/documents/templatestore/), the
// template service's previews (domains/documents/doccore/templates.h) or the assistant and
// map its records and errors to answers. The preview of a stored document
// is the documents' (domains/documents/documents.cc).
//
//   srv.AttachAdapter<templates::API>();  // as templates::Attach does
#pragma once

#include <memory>
#include <utility>

#include "api/apigen/parts/render.h"
#include "api/apigen/parts/template_assignment_scopes.h"
#include "api/apigen/parts/template_assignments.h"
#include "api/apigen/parts/template_assistant.h"
#include "api/apigen/parts/templates.h"
#include "api/apigen/parts/themes.h"
#include "frame/frame.h"

namespace daze::templatestore {
class TemplateStore;
}

namespace daze::templateai {
class Assistant;
}  // namespace daze::templateai

namespace daze::templates {

// The operations of templates, themes, assignments, the assistant and the
// render schemas over the frame's services and the template assistant,
// absent when no template model is configured.
class API final : public apigen::TemplatesServer,
                  public apigen::ThemesServer,
                  public apigen::TemplateAssignmentsServer,
                  public apigen::TemplateAssignmentScopesServer,
                  public apigen::TemplateAssistantServer,
                  public apigen::RenderServer {
 public:
  API(frame::Frame& srv, std::shared_ptr<const templateai::Assistant> assistant)
      : srv_(srv), assistant_(std::move(assistant)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_TEMPLATES_OPERATIONS                   // templates.cc
  DAZE_APIGEN_THEMES_OPERATIONS                      // themes.cc
  DAZE_APIGEN_TEMPLATE_ASSIGNMENTS_OPERATIONS        // assignments.cc
  DAZE_APIGEN_TEMPLATE_ASSIGNMENT_SCOPES_OPERATIONS  // assignments.cc
  DAZE_APIGEN_TEMPLATE_ASSISTANT_OPERATIONS          // assistant.cc
  DAZE_APIGEN_RENDER_OPERATIONS                      // schemas.cc

 private:
  // The stored templates, themes and assignments on the frame's pool.
  templatestore::TemplateStore store() const;

  frame::Frame& srv_;
  std::shared_ptr<const templateai::Assistant> assistant_;
  friend void UseAssistant(frame::Frame& srv, std::shared_ptr<const templateai::Assistant> assistant);
};

// Serves the parts "templates", "themes", "template-assignments",
// "template-assignment-scopes", "template-assistant" and "render" on the
// server with an API that the server keeps.
void Attach(frame::Frame& srv);

// Replaces the attached API's template assistant (tests' scripted ones).
void UseAssistant(frame::Frame& srv, std::shared_ptr<const templateai::Assistant> assistant);

}  // namespace daze::templates
