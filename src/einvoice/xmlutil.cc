/*
 * Writes a tree of elements as an indented UTF-8 XML document, and gives display names for country
 * codes. marshalXMLDoc starts the text with the XML declaration, and writeElement then walks the
 * tree depth first, appending to that one string. Bad names, mixed content and too much depth stop
 * the walk with an error, and the partial text is dropped. Bad characters in text and attribute
 * values never fail: they are replaced or escaped on the way out.
 */
#include "einvoice/xmlutil.h"

#include <cstdint>

namespace daze::einvoice {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Deep enough for every e-invoice tree; a bound so a runaway tree cannot
// exhaust the stack.
constexpr int kMaxDepth = 32;

// The characters XML 1.0 permits. Well-formed UTF-8 is not enough: U+0001 decodes fine yet may not
// appear in a document, even as a character reference.
bool allowedInXML(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Decodes one UTF-8 sequence at s[i]; gives its length, or 0 when the bytes
// are not well-formed UTF-8 (overlong forms and surrogates included).
size_t decodeUTF8(std::string_view s, size_t i, uint32_t& cp) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the range
  // checks below would miss them.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms. For "é",
    // C3 A9, the lead gives 3 and the loop makes (3 << 6) | 0x29 = 0xE9.
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a sequence cut short.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below the minimum 0x800, and
  // F4 90 80 80 to 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void appendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = decodeUTF8(s, i, cp);
    if (len == 0 || !allowedInXML(cp)) {
      out += kReplacement;
      // A malformed sequence advances by one byte only, so a valid character right after it
      // survives: C3 followed by "A" gives U+FFFD and then "A".
      i += len == 0 ? 1 : len;
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      // Written as references because an XML parser turns a literal tab or line break in an
      // attribute value into a space, and a literal carriage return in text into a line feed.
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
  // The body below writes either text or children, so without this check the text would be lost
  // silently.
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
  // A leaf's text stays on the line of its tags, since added line breaks or indentation would
  // become part of its value. An empty element comes out as a start and an end tag.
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

// Matches upper-case codes exactly; any other code is returned unchanged, so "FR" stays "FR".
std::string countryName(std::string_view code) {
  if (code == "AT") return "Österreich";
  if (code == "DE") return "Deutschland";
  return std::string(code);
}

}  // namespace daze::einvoice
