// Tests of the XML writer under the e-invoices: the document frame, indentation and
// order, escaping of text and attributes, malformed trees refused.
#include <gtest/gtest.h>

#include "base/core/error.h"
#include "engines/einvoice/xmlutil.h"

namespace daze::einvoice {
namespace {

// Attributes come out in the order they were added, not sorted: b stands before a in the expected
// text, so a writer that sorted them would fail here.
TEST(XMLDoc, FrameIndentationAndOrder) {
  Element root("Root");
  root.Attr("xmlns", "urn:x").Attr("b", "2").Attr("a", "1");
  root.Add(Element("Empty"));
  // Each level of nesting indents by two spaces. An element with text keeps it on the line of its
  // tags, because a line break added there would become part of the text.
  root.Add(Element("Outer").Add(Element("Inner", "t").Attr("k", "v")).Add(Element("Inner2")));
  root.Add(Element("p:Last", "end"));
  Result<std::string> doc = marshalXMLDoc(root);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(*doc,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Root xmlns=\"urn:x\" b=\"2\" a=\"1\">\n"
            "  <Empty></Empty>\n"
            "  <Outer>\n"
            "    <Inner k=\"v\">t</Inner>\n"
            "    <Inner2></Inner2>\n"
            "  </Outer>\n"
            "  <p:Last>end</p:Last>\n"
            "</Root>\n");

  EXPECT_EQ(*marshalXMLDoc(Element("Only")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Only></Only>\n");
}

TEST(XMLDoc, EscapesTextAndAttributes) {
  // Each input serves as both text and attribute value, so one expected form covers both: quotes
  // and tabs are escaped in text too. A malformed sequence costs one U+FFFD per byte, so the three
  // bytes of the encoded surrogate give three, while U+FFFE is well-formed UTF-8 and gives one.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"Müller & Söhne", "Müller &amp; Söhne"},
      {"a<b>c", "a&lt;b&gt;c"},
      {"\"Typ K\" it's", "&#34;Typ K&#34; it&#39;s"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"€ 😀 \xEF\xBF\xBD", "€ 😀 \xEF\xBF\xBD"},                  // valid UTF-8 and U+FFFD itself stay
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},               // C0 controls are not XML characters
      {"\x01\x1F\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD\x7F"},
      {"x\xC3", "x\xEF\xBF\xBD"},                                  // cut sequence
      {"\xC3\x28", "\xEF\xBF\xBD("},                               // bad continuation
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // encoded surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                            // U+FFFE is no character
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    Result<std::string> doc = marshalXMLDoc(Element("E", c.in).Attr("a", c.in));
    ASSERT_TRUE(doc.ok());
    const std::string want =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<E a=\"" + c.want + "\">" + c.want + "</E>\n";
    EXPECT_EQ(*doc, want) << c.in;
  }
}

TEST(XMLDoc, RefusesMalformedTrees) {
  Element mixed("Mixed", "text");
  mixed.Add(Element("Child"));
  Element deep("Level");
  // Each turn wraps the tree so far in a new element, which makes 41 levels after 40 turns.
  for (int i = 0; i < 40; ++i) deep = Element("Level").Add(std::move(deep));
  // Building a bad tree reports nothing; the refusal comes from marshalXMLDoc. The bad name inside
  // "Ok" shows that children are checked as well as the root.
  const Element cases[] = {
      Element(""),
      Element("1st"),
      Element("a b"),
      Element("a:b:c"),
      Element("Ok").Add(Element("<bad>")),
      Element("Ok", "x").Attr("bad attr", "v"),
      mixed,
      deep,
  };
  for (const Element& e : cases) {
    Result<std::string> doc = marshalXMLDoc(e);
    EXPECT_FALSE(doc.ok()) << e.name;
  }
}

}  // namespace
}  // namespace daze::einvoice
