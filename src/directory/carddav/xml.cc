// The expat reader behind the request bodies (element, depth and doctype limits),
// lookups in the tree, and XML escaping.
#include "directory/carddav/xml.h"

#include <expat.h>

#include <memory>

namespace daze::carddav {

namespace {

// What the expat callbacks share during one parse. The open stack holds the path from the root to
// the current element as pointers into the tree. They stay valid because a Children vector grows
// only when its owner is on top of the stack, when none of its children is open.
struct parseState {
  XML_Parser parser = nullptr;
  Element root;
  std::vector<Element*> open;
  size_t elements = 0;
  bool have_root = false;
  std::string fault;

  void stop(std::string why) {
    // The first reason is kept, because expat may still deliver some callbacks after a stop, such
    // as the end of an empty element.
    if (fault.empty()) fault = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

// Names come as "<namespace> <local>" (the separator is a blank).
void splitName(const char* name, Element& e) {
  std::string_view n(name);
  // The split is at the last blank, as a local name cannot contain one. A name without a blank is
  // in no namespace, and Space stays empty.
  const size_t sep = n.rfind(' ');
  if (sep == std::string_view::npos) {
    e.Name = std::string(n);
  } else {
    e.Space = std::string(n.substr(0, sep));
    e.Name = std::string(n.substr(sep + 1));
  }
}

void XMLCALL onStart(void* data, const char* name, const char** attrs) {
  auto* s = static_cast<parseState*>(data);
  if (++s->elements > kMaxElements) return s->stop("too many elements");
  // The stack is measured before the push, so a depth of exactly kMaxDepth is still accepted.
  if (static_cast<int>(s->open.size()) >= kMaxDepth) return s->stop("nested too deeply");
  Element* e;
  if (s->open.empty()) {
    e = &s->root;
    s->have_root = true;
  } else {
    s->open.back()->Children.emplace_back();
    e = &s->open.back()->Children.back();
  }
  splitName(name, *e);
  // Attribute names are stored as expat gives them, unsplit: Attr finds one without a prefix by
  // its plain name, and a prefixed one only by namespace, blank and local name.
  for (const char** a = attrs; a && a[0] && a[1]; a += 2) e->Attrs.emplace_back(a[0], a[1]);
  s->open.push_back(e);
}

void XMLCALL onEnd(void* data, const char*) {
  auto* s = static_cast<parseState*>(data);
  if (!s->open.empty()) s->open.pop_back();
}

void XMLCALL onText(void* data, const char* text, int len) {
  auto* s = static_cast<parseState*>(data);
  // Expat may deliver one text in several pieces, hence the append. Text around child elements
  // runs together in the parent.
  if (!s->open.empty()) s->open.back()->Text.append(text, static_cast<size_t>(len));
}

void XMLCALL onDoctype(void* data, const char*, const char*, const char*, int) {
  static_cast<parseState*>(data)->stop("document type declarations are not accepted");
}

void XMLCALL onEntity(void* data, const char*, int, const char*, int, const char*, const char*, const char*,
                      const char*) {
  static_cast<parseState*>(data)->stop("entity declarations are not accepted");
}

}  // namespace

const Element* Element::Child(std::string_view space, std::string_view name) const {
  for (const auto& c : Children) {
    if (c.Is(space, name)) return &c;
  }
  return nullptr;
}

const std::string* Element::Attr(std::string_view name) const {
  for (const auto& [n, v] : Attrs) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Builds the tree in one expat call over the whole body. The size is checked first, before it is
// narrowed to the int that expat takes.
Result<Element> ParseXML(std::string_view body) {
  if (body.size() > kMaxBody) return Error::New("xml: body too large");
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, ' '), XML_ParserFree);
  if (!parser) return Error::New("xml: parser unavailable");
  parseState s;
  s.parser = parser.get();
  XML_SetUserData(parser.get(), &s);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  XML_SetEntityDeclHandler(parser.get(), onEntity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const XML_Status st = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
  // Checked before the status: after a stop expat reports only that parsing was aborted, while
  // fault holds the actual reason.
  if (!s.fault.empty()) return Error::New("xml: " + s.fault);
  if (st != XML_STATUS_OK) {
    return Errorf("xml: {} at line {}", XML_ErrorString(XML_GetErrorCode(parser.get())),
                  XML_GetCurrentLineNumber(parser.get()));
  }
  if (!s.have_root) return Error::New("xml: no element");
  return std::move(s.root);
}

// Quotes are escaped too, so the result fits in attribute values as well as in text; propElement
// relies on this for namespace URIs. Text that is already escaped gets escaped a second time, so
// call it once per value.
std::string EscapeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace daze::carddav
