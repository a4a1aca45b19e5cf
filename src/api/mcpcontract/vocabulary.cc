// The connector vocabulary's tables: actions, tool families with their input
// shapes, scopes, media, side effects and key roles, and the normalization profiles.
#include "api/mcpcontract/vocabulary.h"

#include <algorithm>

#include "api/mcpcontract/internal.h"
#include "base/core/text.h"

namespace daze::mcpcontract {
namespace {

// Answers whether a text belongs to one of the connector's closed value sets, hands out the input
// shape of a tool family and builds the set of key-normalization profiles. The value sets are
// short constant lists searched from the front with an exact comparison. The tool shapes live in
// one table made on first use, and FindToolSpec returns pointers into it. NewNormalizer starts
// from the built-in profiles and adds a custom one only after ValidateProfile has passed it.
bool In(const std::vector<std::string_view>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// These actions may be declared; kRequiredActions holds those that must be, which is all of them
// but "catalog". A new required action belongs in both lists.
const std::vector<std::string_view> kActions = {"schema", "catalog", "search", "ls", "get", "create", "edit"};
const std::vector<std::string_view> kRequiredActions = {"schema", "search", "ls", "get", "create", "edit"};
// Kept apart from the ToolSpecs table, so a family needs an entry in both: a name listed here
// without a shape there gets nullptr from FindToolSpec.
const std::vector<std::string_view> kToolFamilies = {
    "nuv_read",          "nuv_exec",         "nuv_template_guide", "nuv_template_read", "nuv_template_preview",
    "nuv_template_save", "nuv_theme_read",   "nuv_theme_save",     "nuv_feedback"};
const std::vector<std::string_view> kScopes = {
    "nuv:read",           "nuv:appointments:write", "nuv:time:write",     "nuv:templates:write",
    "nuv:contacts:write", "nuv:admin:write",        "nuv:projects:write", "nuv:documents:write"};
// Lower case on purpose of the lookup: In does not fold, so IsAnnotatedMethod finds "get" but not
// "GET".
const std::vector<std::string_view> kMethods = {"get", "post", "patch", "put"};
const std::vector<std::string_view> kMedia = {"application/json", "application/pdf", "application/xml",
                                              "application/octet-stream", "image/jpeg", "image/png",
                                              "audio/wav", "text/plain"};
const std::vector<std::string_view> kSideEffects = {"none", "report", "additive", "reversible"};
const std::vector<std::string_view> kRoles = {"version", "reference", "internal_id", "effective_key"};
const std::vector<std::string_view> kLocations = {"path", "query", "header", "body"};

// Entries are filled by position in ToolSpec's member order: Props, Types, Required, ActionEnum,
// Conditionals, FalseDefault. An empty {} has to hold its place, or the lists after it would land
// in the wrong member. For nuv_exec this reads: action and record are required, the actions are
// create and edit, edit also requires key, and nothing defaults to false.
const std::map<std::string_view, ToolSpec>& ToolSpecs() {
  // Allocated once and never freed, so references and pointers into the map stay valid until the
  // program ends, even in destructors of static objects. The string_views point at literals, which
  // last as long.
  static const auto* specs = new std::map<std::string_view, ToolSpec>{
      {"nuv_read",
       {{"action", "record", "key", "query", "match", "params", "limit", "offset", "verbose", "trace"},
        {{"action", "string"}, {"record", "string"}, {"query", "string"}, {"match", "string"},
         {"params", "object"}, {"limit", "integer"}, {"offset", "integer"}, {"verbose", "boolean"},
         {"trace", "string"}},
        {"action"},
        {"schema", "catalog", "search", "ls", "get"},
        {},
        {"verbose"}}},
      {"nuv_exec",
       {{"action", "record", "key", "params", "data", "trace"},
        {{"action", "string"}, {"record", "string"}, {"params", "object"}, {"data", "object"}, {"trace", "string"}},
        {"action", "record"},
        {"create", "edit"},
        {{"edit", {"key"}}},
        {}}},
      {"nuv_template_guide", {{"doc_type", "trace"}, {{"doc_type", "string"}, {"trace", "string"}}, {}, {}, {}, {}}},
      {"nuv_template_read",
       {{"action", "key", "doc_type", "limit", "offset", "trace"},
        {{"action", "string"}, {"key", "string"}, {"doc_type", "string"}, {"limit", "integer"},
         {"offset", "integer"}, {"trace", "string"}},
        {"action"},
        {"ls", "get"},
        {{"get", {"key"}}},
        {}}},
      {"nuv_template_preview",
       {{"doc_type", "template_id", "template", "patch", "nodes", "theme", "document_id", "trace"},
        {{"doc_type", "string"}, {"template_id", "string"}, {"template", "object"}, {"patch", "object"},
         {"nodes", "array"}, {"theme", "object"}, {"document_id", "string"}, {"trace", "string"}},
        {},
        {},
        {},
        {}}},
      {"nuv_template_save",
       {{"action", "key", "doc_type", "name", "template", "patch", "nodes", "trace"},
        {{"action", "string"}, {"key", "string"}, {"doc_type", "string"}, {"name", "string"},
         {"template", "object"}, {"patch", "object"}, {"nodes", "array"}, {"trace", "string"}},
        {"action"},
        {"create", "edit"},
        {{"edit", {"key"}}, {"create", {"doc_type", "name", "template"}}},
        {}}},
      {"nuv_theme_read",
       {{"action", "key", "trace"},
        {{"action", "string"}, {"key", "string"}, {"trace", "string"}},
        {"action"},
        {"ls", "get"},
        {{"get", {"key"}}},
        {}}},
      {"nuv_theme_save",
       {{"action", "key", "name", "theme", "patch", "trace"},
        {{"action", "string"}, {"key", "string"}, {"name", "string"}, {"theme", "object"}, {"patch", "object"},
         {"trace", "string"}},
        {"action"},
        {"create", "edit"},
        {{"edit", {"key"}}, {"create", {"name", "theme"}}},
        {}}},
      {"nuv_feedback",
       {{"action", "attempted", "problem", "tool", "severity", "capability", "use_case", "workaround", "trace"},
        {{"action", "string"}, {"attempted", "string"}, {"problem", "string"}, {"tool", "string"},
         {"severity", "string"}, {"capability", "string"}, {"use_case", "string"}, {"workaround", "string"},
         {"trace", "string"}},
        {"action"},
        {"problem", "feature"},
        {{"problem", {"attempted", "problem"}}, {"feature", {"capability", "use_case"}}},
        {}}},
  };
  return *specs;
}

}  // namespace

bool IsSupportedAction(std::string_view a) { return In(kActions, a); }
const std::vector<std::string_view>& RequiredActions() { return kRequiredActions; }
bool IsToolFamily(std::string_view t) { return In(kToolFamilies, t); }
const std::vector<std::string_view>& ToolFamilies() { return kToolFamilies; }
bool IsSupportedScope(std::string_view s) { return In(kScopes, s); }
bool IsAnnotatedMethod(std::string_view lowered) { return In(kMethods, lowered); }
bool IsResponseMedia(std::string_view m) { return In(kMedia, m); }
bool IsSideEffect(std::string_view s) { return In(kSideEffects, s); }
bool IsKeyRole(std::string_view r) { return In(kRoles, r); }
bool IsParameterLocation(std::string_view l) { return In(kLocations, l); }

// The pointer leads into the static table, so the caller may keep it and must not free it.
const ToolSpec* FindToolSpec(std::string_view family) {
  auto it = ToolSpecs().find(family);
  return it == ToolSpecs().end() ? nullptr : &it->second;
}

// The texts are compared exactly, so "nfc" is refused. So is the empty text that a
// default-constructed profile carries: a custom profile must spell out all three. Both values of
// the whitespace flags are valid, so they are not looked at.
Error ValidateProfile(const NormalizationProfile& p) {
  if (p.Unicode != "NFC" && p.Unicode != "NFKC" && p.Unicode != "none") {
    return Errorf("unknown Unicode normalization {}", Quote(p.Unicode));
  }
  if (p.Case != "preserve" && p.Case != "lower" && p.Case != "fold") {
    return Errorf("unknown case handling {}", Quote(p.Case));
  }
  if (p.GermanTransliteration != "none" && p.GermanTransliteration != "ascii_digraphs") {
    return Errorf("unknown German transliteration {}", Quote(p.GermanTransliteration));
  }
  return {};
}

Result<Normalizer> NewNormalizer(const std::map<std::string, NormalizationProfile>& custom) {
  Normalizer n;
  // Filled by position: Unicode, Case, TrimWhitespace, CollapseWhitespace, GermanTransliteration.
  // "german_name" differs from "identifier" only in the last.
  n.profiles_ = {
      {"exact", {"NFC", "preserve", false, false, "none"}},
      {"identifier", {"NFKC", "fold", true, true, "none"}},
      {"german_name", {"NFKC", "fold", true, true, "ascii_digraphs"}},
  };
  for (const auto& [name, profile] : custom) {
    if (IsBlank(name)) return Error::New("normalization profile name must not be blank");
    // The keys of custom are distinct, so a hit here can only be one of the three built-in names;
    // a custom profile cannot replace them.
    if (n.profiles_.count(name)) return Errorf("normalization profile {} is reserved", Quote(name));
    // The first bad profile in name order ends the build, and no Normalizer is returned. The error
    // names the profile and wraps the cause.
    if (Error err = ValidateProfile(profile)) {
      return Error::Wrapping(fmt::format("normalization profile {}: {}", Quote(name), err.message()), {err});
    }
    n.profiles_[name] = profile;
  }
  return n;
}

}  // namespace daze::mcpcontract
