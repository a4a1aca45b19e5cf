// The connector contract: the API document's `x-nuv-mcp` metadata, its
// annotated operations and field annotations, checked and fingerprinted.
//
//   Result<mcpcontract::Contract> c = mcpcontract::ParseWithOptions(bytes, {});
//   if (!c.ok()) { const auto* v = As<mcpcontract::ValidationError>(c.error()); ... }
//   c->Fingerprint();      // 64 lower-case hex digits of SHA-256
//   c->CanonicalJSON();    // the canonical bytes (a copy)
//
// A pure function over bytes and the constant vocabulary tables of
// vocabulary.h: nothing is kept between calls, a Contract never changes once
// returned. The first failed check ends the parse with one ValidationError
// naming a "#"-prefixed JSON pointer into the document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::mcpcontract {

// Limits of one parse; 0 selects the default, a negative value is refused.
struct ParseOptions {
  int64_t MaxSpecBytes = 0;   // default 4 MiB
  int64_t MaxOperations = 0;  // default 1024 annotated operations
};

inline constexpr int64_t kDefaultMaxSpecBytes = 4194304;
inline constexpr int64_t kDefaultMaxOperations = 1024;

// The one failure of a parse. The Error carrying it has the text
// "contract <code> at <path>: <detail>", or "contract <code>: <detail>"
// without a path.
struct ValidationError {
  std::string Code;
  std::string Path;
  std::string Detail;
  std::string Text() const;
};

// Every refusal wraps this sentinel and carries a ValidationError payload.
extern const Error ErrInvalidContract;

struct KeyDefinition {
  std::vector<std::string> fields;
  std::vector<std::string> parentFields;
  std::string normalization;
  bool ambiguityPossible = false;
  std::string primaryKeyFallback;
};

struct RecordDefinition {
  std::string description;
  KeyDefinition key;
  std::optional<json::Value> schema;  // present when written, null included
  bool transient = false;
  std::vector<std::string> hints;
};

struct ToolDefinition {
  std::string title;
  std::string description;
  json::Value inputSchema;
};

struct Metadata {
  std::string version;
  std::vector<std::string> actions;
  std::map<std::string, RecordDefinition> records;
  std::map<std::string, ToolDefinition> tools;
  std::vector<std::string> supportedScopes;
};

struct ConcurrencyDefinition {
  std::string mode;
  std::string header;
  std::string ownerRecord;
};

struct SearchResultDefinition {
  std::string recordPointer;
  std::string keyPointer;
  std::string internalIdPointer;
};

struct FixedParameterDefinition {
  std::string in;
  std::optional<json::Value> value;  // absent when not written
};

struct OperationAnnotation {
  std::string record;
  std::string action;
  std::string tool;
  std::string requiredScope;
  std::string sideEffect;
  std::vector<std::string> responseMedia;
  std::map<std::string, std::string> keyParameters;
  std::map<std::string, FixedParameterDefinition> fixedParameters;
  ConcurrencyDefinition concurrency;
  std::optional<SearchResultDefinition> searchResult;
};

struct RoutingFieldDefinition {
  std::string ownerRecord;
  std::string parentField;
  std::vector<std::string> pathParameters;
};

struct FieldAnnotation {
  std::string record;
  std::string role;
  std::vector<std::string> roles;
  std::string keyField;
  int64_t keyPart = 0;
  std::string valuePointer;
  bool redact = false;
  std::optional<RoutingFieldDefinition> routing;

  bool HasRole(std::string_view r) const;
  // The routing's owner record when given, else `record`.
  const std::string& RoutingOwnerRecord() const;
};

// One annotated schema object.
struct FieldMapping {
  std::string Pointer;
  std::string DataPointer;
  FieldAnnotation Annotation;  // empty without x-nuv-mcp-field
  std::optional<bool> Core;
  bool Text = false;
  bool Internal = false;
  std::string Display;
};

struct ParameterDefinition {
  std::string Name;
  std::string In;
  bool Required = false;
  std::string Description;
  std::string Schema;  // compact canonical JSON
  bool Hidden = false;
  std::optional<json::Value> FixedValue;
};

struct RequestBodyMedia {
  std::string MediaType;
  std::string Schema;
};

struct RequestBodyDefinition {
  bool Required = false;
  std::vector<RequestBodyMedia> Media;
};

struct ResponseSchemaDefinition {
  std::string MediaType;
  std::string Schema;
};

struct Operation {
  std::string OperationID;
  std::string Path;
  std::string Method;  // upper case
  OperationAnnotation Annotation;
  std::vector<ParameterDefinition> Parameters;
  std::optional<RequestBodyDefinition> RequestBody;
  std::vector<ResponseSchemaDefinition> ResponseSchemas;
  std::vector<FieldMapping> ResponseFields;
};

class Contract {
 public:
  const Metadata& metadata() const { return metadata_; }
  const std::vector<Operation>& operations() const { return operations_; }
  const std::vector<FieldMapping>& fields() const { return fields_; }
  std::string CanonicalJSON() const { return canonical_; }
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  friend Result<Contract> ParseWithOptions(std::string_view, const ParseOptions&);
  Metadata metadata_;
  std::vector<Operation> operations_;
  std::vector<FieldMapping> fields_;
  std::string fingerprint_;
  std::string canonical_;
};

Result<Contract> ParseWithOptions(std::string_view document, const ParseOptions& options);

// "~" as "~0", then "/" as "~1".
std::string PointerEscape(std::string_view token);

// The canonical JSON of a value: members in byte order of their names (the
// later of duplicates), compact, numbers as written, <, >, & and U+2028/2029
// escaped.
Result<std::string> Canonical(const json::Value& v);

}  // namespace daze::mcpcontract
