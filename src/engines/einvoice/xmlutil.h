// The small XML writer of the e-invoice formats and a few conversions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"

namespace daze::einvoice {

// One element: attributes in the order given, then either text or child
// elements (never both).
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;
  std::vector<Element> children;

  explicit Element(std::string name, std::string text = {}) : name(std::move(name)), text(std::move(text)) {}

  Element& Attr(std::string key, std::string value) & {
    attrs.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  Element&& Attr(std::string key, std::string value) && { return std::move(Attr(std::move(key), std::move(value))); }
  Element& Add(Element child) & {
    children.push_back(std::move(child));
    return *this;
  }
  Element&& Add(Element child) && { return std::move(Add(std::move(child))); }
};

// The document: the declaration line, the tree with every element on its own
// line indented by two spaces per level, and a final line feed. An element
// without children and text is written as a start and an end tag. Text and
// attribute values are escaped (&amp; &lt; &gt; &#34; &#39; &#x9; &#xA;
// &#xD;); characters XML 1.0 does not allow and invalid UTF-8 bytes become
// U+FFFD. An invalid name or an element with both text and children is an
// error, and no document is given.
Result<std::string> marshalXMLDoc(const Element& root);

// Country name of a two-letter code: "AT" → "Österreich", "DE" →
// "Deutschland", any other code is its own name ("" stays empty).
std::string countryName(std::string_view code);

}  // namespace daze::einvoice
