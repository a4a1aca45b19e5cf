// Setting up the target before any data: module switches, reference lists,
// the firm's master data, the mail sender, numbering rules, a theme and the
// print templates with their assignments. These steps draw nothing from the
// random source and send the same requests in every run.
#pragma once

#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::seed {

class Generator;

Error SeedOrgConfig(Generator& g, const Context& ctx);
Error SeedLookups(Generator& g, const Context& ctx);
Error SeedOrganizationSettings(Generator& g, const Context& ctx);
Error SeedMail(Generator& g, const Context& ctx);
Error SeedNumberRanges(Generator& g, const Context& ctx);
Error SeedDocumentTemplates(Generator& g, const Context& ctx);
Error SeedProtocolGroupAssignments(Generator& g, const Context& ctx);

// The demo theme (the built-in theme in the firm's colours); its id.
Result<std::string> SeedTheme(Generator& g, const Context& ctx);

// The built-in template of a document kind as a JSON object. Failures:
// the lookup's own, or "encode built-in <kind> template: <reason>".
Result<json::Value> BuiltinTemplate(std::string_view doc_type);

// The capability and field switches for a catalog: everything on but the
// voice assistant.
json::Value ConfigForCatalog(const json::Value& catalog);

// The module switches between two organisation configurations:
// "modules switched on: a, b; modules switched off: c", either part left out
// when empty; "" when no module changed.
std::string ModuleSwitches(const json::Value& before, const json::Value& after);

// The firm's master data as a settings update, keeping the MCP switch.
json::Value DemoOrgSettings(const json::Value& mcp_enabled);

}  // namespace daze::seed
