// The entry of the contract parser: input guards, references, servers, the
// top-level metadata and the canonical form with its fingerprint.
#include <openssl/evp.h>

#include <set>

#include "api/mcpcontract/internal.h"
#include "api/mcpcontract/vocabulary.h"

namespace daze::mcpcontract {
namespace {

constexpr std::string_view kMeta = "#/x-nuv-mcp";

// Visits the entire document, not just the schemas, so a "$ref" member counts wherever it appears.
// Its value must be a string beginning with "#/"; a bare "#" is refused as well. ParseWithOptions
// runs this before any reference is resolved.
Error RejectExternalRefs(const json::Value& v, const std::string& pointer) {
  if (v.is_object()) {
    for (const auto& [name, value] : SortedMembers(v)) {
      std::string p = pointer + "/" + PointerEscape(name);
      if (name == "$ref") {
        const std::string* ref = value->as_string();
        if (!ref || ref->rfind("#/", 0) != 0) {
          return Fail("external_ref", p, "only local JSON-pointer references are allowed");
        }
      }
      DAZE_RETURN_IF_ERROR(RejectExternalRefs(*value, p));
    }
  } else if (const json::Array* list = v.as_array()) {
    for (size_t i = 0; i < list->size(); ++i) {
      DAZE_RETURN_IF_ERROR(RejectExternalRefs((*list)[i], pointer + "/" + std::to_string(i)));
    }
  }
  return {};
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A same-origin path reference: no control characters, every "%" followed by
// two hexadecimal digits. Scheme, host and user information cannot occur in
// a text that starts with one "/" and not two.
bool ParsesAsPathReference(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    // The cast matters where char is signed: a byte of 0x80 or above would otherwise be negative
    // and be taken for a control character.
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '%') {
      // The bounds test comes first, so the two digits are read only if they exist. In "/a%2" the
      // sign is at 2 and 2 + 2 reaches the length 4, so it fails; "/a%20" has length 5 and passes.
      if (i + 2 >= url.size() || !IsHex(url[i + 1]) || !IsHex(url[i + 2])) return false;
      i += 2;
    }
  }
  return true;
}

// A missing, null or empty server list is accepted. Otherwise each URL must be a path on the same
// origin.
Error ValidateServers(const json::Value& doc) {
  const json::Value* servers = doc.Find("servers");
  if (!servers || servers->is_null()) return {};
  const json::Array* list = servers->as_array();
  if (!list) return Fail("invalid_servers", "#/servers", "servers must be an array");
  for (size_t i = 0; i < list->size(); ++i) {
    std::string p = "#/servers/" + std::to_string(i);
    const json::Value& entry = (*list)[i];
    if (!entry.is_object()) return Fail("invalid_servers", p, "server must be an object");
    const std::string* url = entry.Get("url").as_string();
    // The second test is needed because a URL beginning with "//" also begins with "/", yet names
    // a host.
    if (!url || url->rfind('/', 0) != 0 || url->rfind("//", 0) == 0) {
      return Fail("unsafe_origin", p + "/url", "only same-origin absolute paths are allowed");
    }
    if (!ParsesAsPathReference(*url)) return Fail("unsafe_origin", p + "/url", "arbitrary origins are forbidden");
  }
  return {};
}

// Checks the rules that ValidateKeyParameters builds on: one to eight key fields, and no name that
// is blank, repeated, or shared between fields and parent fields. That function joins the two
// lists and looks each name up in one mapping, where a shared name could not be told apart.
Error ValidateKey(const Normalizer& n, const std::string& k, const KeyDefinition& key) {
  if (key.fields.empty() || key.fields.size() > 8) {
    return Fail("invalid_key", k + "/fields", "keys require one to eight ordered fields");
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < key.fields.size(); ++i) {
    if (IsBlank(key.fields[i]) || !seen.insert(key.fields[i]).second) {
      return Fail("invalid_key", k + "/fields/" + std::to_string(i), "key fields must be nonblank and unique");
    }
  }
  std::set<std::string> parents;
  for (size_t i = 0; i < key.parentFields.size(); ++i) {
    const std::string& f = key.parentFields[i];
    // Tested against the key fields as well as the earlier parents, so a key field "id" rules out
    // a parent field "id".
    if (IsBlank(f) || seen.count(f) || !parents.insert(f).second) {
      return Fail("invalid_key", k + "/parentFields/" + std::to_string(i), "parent fields must be nonblank and unique");
    }
  }
  if (!n.HasProfile(key.normalization)) {
    return Fail("unknown_normalization", k + "/normalization", fmt::format("{} is not registered", Quote(key.normalization)));
  }
  if (IsBlank(key.primaryKeyFallback)) {
    return Fail("invalid_key", k + "/primaryKeyFallback", "real primary-key fallback is required");
  }
  return {};
}

}  // namespace

// Checks the top-level metadata on its own, before any operation is read. ParseOperations then
// compares operations with the actions, scopes and records accepted here. The first failure is
// returned.
Error ValidateMetadata(const Normalizer& n, const Metadata& m) {
  const std::string M(kMeta);
  if (m.version != "1") {
    return Fail("unsupported_version", M + "/version",
                fmt::format("got {}; supported version is {}", Quote(m.version), Quote("1")));
  }
  std::set<std::string> actions;
  for (size_t i = 0; i < m.actions.size(); ++i) {
    std::string p = M + "/actions/" + std::to_string(i);
    if (!IsSupportedAction(m.actions[i])) return Fail("unknown_action", p, Quote(m.actions[i]) + " is not supported");
    if (!actions.insert(m.actions[i]).second) {
      return Fail("duplicate_action", p, Quote(m.actions[i]) + " is declared more than once");
    }
  }
  // The loop above refuses unknown and repeated actions; this one refuses a list that leaves out a
  // required action.
  for (std::string_view a : RequiredActions()) {
    if (!actions.count(std::string(a))) return Fail("missing_action", M + "/actions", Quote(a) + " must be declared");
  }
  if (m.records.empty()) return Fail("missing_records", M + "/records", "at least one record is required");
  for (const auto& [name, rec] : m.records) {
    std::string r = M + "/records/" + PointerEscape(name);
    if (IsBlank(name) || IsBlank(rec.description)) {
      return Fail("invalid_record", r, "record name and description must not be blank");
    }
    DAZE_RETURN_IF_ERROR(ValidateKey(n, r + "/key", rec.key));
    if (rec.schema && !rec.schema->is_object()) {
      return Fail("invalid_record_schema", r + "/schema", "schema must be a JSON object");
    }
    for (size_t i = 0; i < rec.hints.size(); ++i) {
      if (IsBlank(rec.hints[i])) {
        return Fail("invalid_record_hint", r + "/hints/" + std::to_string(i), "hints must not be blank");
      }
    }
  }
  // The count and the lookups below work together: with the sizes equal and each family found,
  // there is no room for an extra tool. The lookups alone would not notice one.
  if (m.tools.size() != ToolFamilies().size()) {
    return Fail("invalid_tool_set", M + "/tools",
                fmt::format("exactly {} tool definitions are required", ToolFamilies().size()));
  }
  std::vector<std::string_view> families = ToolFamilies();
  // Sorting a copy makes the first missing or faulty tool reported the alphabetically first one,
  // whatever order the vocabulary uses.
  std::sort(families.begin(), families.end());
  for (std::string_view family : families) {
    auto it = m.tools.find(std::string(family));
    if (it == m.tools.end()) return Fail("missing_tool", M + "/tools", Quote(family) + " is required");
    std::string t = M + "/tools/" + PointerEscape(family);
    const ToolDefinition& tool = it->second;
    if (IsBlank(tool.title) || IsBlank(tool.description) || !tool.inputSchema.is_object()) {
      return Fail("invalid_tool", t, "title, description, and object inputSchema are required");
    }
    DAZE_RETURN_IF_ERROR(ValidateToolSchema(family, tool.inputSchema, t + "/inputSchema"));
  }
  std::set<std::string> scopes;
  for (size_t i = 0; i < m.supportedScopes.size(); ++i) {
    std::string p = M + "/supportedScopes/" + std::to_string(i);
    const std::string& s = m.supportedScopes[i];
    if (!IsSupportedScope(s)) return Fail("unknown_scope", p, Quote(s) + " is not supported");
    if (!scopes.insert(s).second) return Fail("duplicate_scope", p, Quote(s) + " is declared more than once");
  }
  // Required even when no operation asks for this scope.
  if (!scopes.count("nuv:read")) return Fail("missing_scope", M + "/supportedScopes", "nuv:read is required");
  return {};
}

// Takes the document text through the guards, the metadata, the operations and the field mappings,
// and ends with the canonical text and its SHA-256 fingerprint. The order matters: references are
// checked before anything follows them, and metadata is validated before operations are compared
// with it. A contract is returned only when each step succeeds.
Result<Contract> ParseWithOptions(std::string_view document, const ParseOptions& options) {
  // Zero is allowed and selects the default limit further down; only negative limits are refused.
  if (options.MaxSpecBytes < 0 || options.MaxOperations < 0) {
    return Fail("invalid_options", "", "resource limits must be positive");
  }
  if (document.empty()) return Fail("invalid_json", "", "spec is empty");
  int64_t max_bytes = options.MaxSpecBytes == 0 ? kDefaultMaxSpecBytes : options.MaxSpecBytes;
  // Measured before parsing, so an oversized document costs no parsing work. A document of exactly
  // the maximum size is accepted.
  if (static_cast<int64_t>(document.size()) > max_bytes) {
    return Fail("spec_too_large", "", fmt::format("spec is {} bytes; maximum is {}", document.size(), max_bytes));
  }
  Result<json::Value> parsed = json::Parse(document);
  if (!parsed.ok()) {
    const std::string& msg = parsed.error().message();
    constexpr std::string_view kTrailing = " after top-level value";
    // The JSON parser reports a second value only through its wording, so the end of the message
    // is compared. If that wording changed, the code would still be invalid_json, but with the
    // parser's own message.
    if (msg.size() >= kTrailing.size() && msg.compare(msg.size() - kTrailing.size(), kTrailing.size(), kTrailing) == 0) {
      return Fail("invalid_json", "", "spec contains multiple JSON values");
    }
    return Fail("invalid_json", "", msg);
  }
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return Fail("invalid_document", "", "OpenAPI document must be an object");
  DAZE_RETURN_IF_ERROR(RejectExternalRefs(doc, "#"));
  DAZE_RETURN_IF_ERROR(ValidateServers(doc));
  const json::Value* meta = doc.Find("x-nuv-mcp");
  if (!meta) return Fail("missing_metadata", std::string(kMeta), "top-level metadata is required");

  Contract c;
  DAZE_RETURN_IF_ERROR(DecodeMetadata(*meta, std::string(kMeta), &c.metadata_));
  DAZE_ASSIGN_OR_RETURN(Normalizer normalizer, NewNormalizer());
  DAZE_RETURN_IF_ERROR(ValidateMetadata(normalizer, c.metadata_));
  int64_t max_ops = options.MaxOperations == 0 ? kDefaultMaxOperations : options.MaxOperations;
  // Uses the validated metadata, and fills the list that ValidateWriteMappings needs below.
  DAZE_ASSIGN_OR_RETURN(c.operations_, ParseOperations(doc, max_ops, c.metadata_));
  DAZE_ASSIGN_OR_RETURN(c.fields_, ParseFieldMappings(doc, c.metadata_));
  DAZE_RETURN_IF_ERROR(ValidateGlobalMappings(c.fields_, c.metadata_));
  DAZE_RETURN_IF_ERROR(ValidateWriteMappings(c.operations_, c.metadata_));

  // The fingerprint is taken from the canonical text and not from the input bytes, so two
  // documents that differ only in whitespace between tokens get the same one.
  Result<std::string> canonical = Canonical(doc);
  if (!canonical.ok()) return Fail("invalid_document", "", "canonicalize: " + canonical.error().message());
  c.canonical_ = std::move(*canonical);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_Digest returns 1 on success and sets n to the digest length, 32 for SHA-256, so only that
  // part of the buffer is read afterwards.
  if (EVP_Digest(c.canonical_.data(), c.canonical_.size(), digest, &n, EVP_sha256(), nullptr) != 1) {
    return Fail("invalid_document", "", "canonicalize: SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  c.fingerprint_.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: a byte 0xa3 gives 0xa3 >> 4 = 10, written "a", and then 0xa3 & 15 = 3,
    // written "3". The 32 bytes become 64 characters.
    c.fingerprint_ += kHex[digest[i] >> 4];
    c.fingerprint_ += kHex[digest[i] & 15];
  }
  return c;
}

}  // namespace daze::mcpcontract
