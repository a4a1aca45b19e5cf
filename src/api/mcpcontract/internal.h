// Shared routines of the contract parser.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/mcpcontract/mcpcontract.h"
#include "api/mcpcontract/vocabulary.h"
#include "base/core/error.h"
#include "base/core/text.h"
#include "base/json/json.h"

namespace daze::mcpcontract {

// The refusal of a parse.
Error Fail(std::string code, std::string path, std::string detail);

// ASCII white space; IsBlank: nothing but white space (or nothing).
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsBlank(std::string_view s);
std::string Lower(std::string_view s);
inline std::string Idx(size_t i) { return std::to_string(i); }
inline bool Contains(const std::vector<std::string>& list, std::string_view v) {
  for (const std::string& e : list) {
    if (e == v) return true;
  }
  return false;
}

// The members of an object in ascending byte order of their names, the later
// of duplicates only; empty for other kinds.
std::vector<std::pair<std::string_view, const json::Value*>> SortedMembers(const json::Value& v);

// Strict decoding of the three annotation kinds: an unknown member or a value
// of the wrong kind fails with "invalid_annotation" at `pointer`.
Error DecodeMetadata(const json::Value& v, const std::string& pointer, Metadata* out);
Error DecodeOperationAnnotation(const json::Value& v, const std::string& pointer, OperationAnnotation* out);
Error DecodeFieldAnnotation(const json::Value& v, const std::string& pointer, FieldAnnotation* out);

Error ValidateMetadata(const Normalizer& n, const Metadata& m);
Error ValidateToolSchema(std::string_view family, const json::Value& schema, const std::string& pointer);
Error ValidateResponseMedia(const json::Value& operation, const std::vector<std::string>& declared,
                            const std::string& opPointer);

// The operations of the document, sorted by path and method.
Result<std::vector<Operation>> ParseOperations(const json::Value& doc, int64_t limit, const Metadata& m);

// Field annotations (read at a schema object with pointer s).
Error ReadFieldAnnotations(const json::Value& node, const std::string& s, const Metadata& m, bool all,
                           bool* any, FieldMapping* out);
Error ValidateFieldAnnotation(const std::string& f, const FieldAnnotation& a, const Metadata& m);
Result<std::vector<FieldMapping>> ParseFieldMappings(const json::Value& doc, const Metadata& m);
Error ValidateGlobalMappings(const std::vector<FieldMapping>& list, const Metadata& m);
Error ValidateWriteMappings(const std::vector<Operation>& ops, const Metadata& m);

// References inside the document.
Result<const json::Value*> ResolvePointer(const json::Value& doc, std::string_view ref);
Result<const json::Value*> ResolveObject(const json::Value& doc, const json::Value& v);
Result<json::Value> ExpandRefs(const json::Value& doc, const json::Value& v, std::set<std::string>* active,
                               bool request);

}  // namespace daze::mcpcontract
