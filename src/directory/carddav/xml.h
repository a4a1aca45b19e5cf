// Request bodies of the address book: XML read with expat into a small tree,
// with limits on size, depth and element count; no document type (and so no
// entity) is accepted. And the escaping of text written into answers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"

namespace daze::carddav {

inline constexpr size_t kMaxBody = 64 << 10;
inline constexpr int kMaxDepth = 32;
inline constexpr size_t kMaxElements = 10000;

// An element: its namespace and local name, its attributes, its text and
// its children.
struct Element {
  std::string Space;  // "DAV:", "urn:ietf:params:xml:ns:carddav", ...
  std::string Name;
  // Name and value of each attribute in document order; the name of an
  // attribute in a namespace is "<namespace> <local name>".
  std::vector<std::pair<std::string, std::string>> Attrs;
  std::string Text;
  std::vector<Element> Children;

  bool Is(std::string_view space, std::string_view name) const { return Space == space && Name == name; }
  // The first child of that name, or nullptr.
  const Element* Child(std::string_view space, std::string_view name) const;
  // The value of the attribute without a namespace of that name, or nullptr.
  const std::string* Attr(std::string_view name) const;
};

inline constexpr std::string_view kDAV = "DAV:";
inline constexpr std::string_view kCardDAV = "urn:ietf:params:xml:ns:carddav";
inline constexpr std::string_view kCalServer = "http://calendarserver.org/ns/";

// The document's root element; an error for malformed XML, a document type
// declaration, or a document beyond the limits.
Result<Element> ParseXML(std::string_view body);

// Text escaped for element content and attribute values.
std::string EscapeXML(std::string_view text);

}  // namespace daze::carddav
