// Text escaped for XML with disallowed characters replaced, checked element names,
// the depth-bounded writing of a tree as a document, and country names by code.
#include "engines/einvoice/xmlutil.h"

#include <cstdint>

#include "base/core/text.h"

namespace daze::einvoice {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Deep enough for every e-invoice tree; a bound so a runaway tree cannot
// exhaust the stack.
constexpr int kMaxDepth = 32;

bool allowedInXML(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

void appendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = DecodeRune(s, i, &cp);
    if (len == 0 || !allowedInXML(cp)) {
      out += kReplacement;
      i += len == 0 ? 1 : len;
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out.append(s.substr(i, len));
    }
    i += len;
  }
}

// Names are fixed by the writers: ASCII letters, digits, '-', '_', '.' and
// at most one ':' between a prefix and a local name.
bool validName(std::string_view n) {
  if (n.empty() || n.front() == ':' || n.back() == ':') return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(n.front())) return false;
  int colons = 0;
  for (char c : n) {
    if (c == ':') {
      ++colons;
      continue;
    }
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return colons <= 1;
}

Error writeElement(std::string& out, const Element& e, int depth) {
  if (depth > kMaxDepth) return Errorf("xml: elements nested deeper than {} levels", kMaxDepth);
  if (!validName(e.name)) return Errorf("xml: invalid element name \"{}\"", e.name);
  if (!e.text.empty() && !e.children.empty()) return Errorf("xml: element {} has both text and children", e.name);
  const std::string indent(2 * static_cast<size_t>(depth), ' ');
  out += indent;
  out += '<';
  out += e.name;
  for (const auto& [key, value] : e.attrs) {
    if (!validName(key)) return Errorf("xml: invalid attribute name \"{}\" on {}", key, e.name);
    out += ' ';
    out += key;
    out += "=\"";
    appendEscaped(out, value);
    out += '"';
  }
  out += '>';
  if (e.children.empty()) {
    appendEscaped(out, e.text);
  } else {
    for (const Element& child : e.children) {
      out += '\n';
      if (Error err = writeElement(out, child, depth + 1)) return err;
    }
    out += '\n';
    out += indent;
  }
  out += "</";
  out += e.name;
  out += '>';
  return {};
}

}  // namespace

Result<std::string> marshalXMLDoc(const Element& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (Error err = writeElement(out, root, 0)) return err;
  out += '\n';
  return out;
}

std::string countryName(std::string_view code) {
  if (code == "AT") return "Österreich";
  if (code == "DE") return "Deutschland";
  return std::string(code);
}

}  // namespace daze::einvoice
