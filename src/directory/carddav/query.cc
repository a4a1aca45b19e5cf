// The addressbook-query filter: reading it and testing cards against it.
#include "directory/carddav/query.h"

#include <charconv>

#include "base/core/text.h"
#include "base/core/unicode.h"

namespace daze::carddav {

namespace {

// Answers an addressbook-query in two stages. First readQuery lets a filterReader turn the XML
// into a tree of filters, with names in upper case and match texts already in the form of their
// collation; a refusal is returned in place of the query. Then cardPasses splits a card into
// properties and runs the passes overloads from the filter down to single values. Both sides of a
// comparison must go through keyOf with the same collation: the filter's text does so when read, a
// card's value when first compared.
std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A text as the collation compares it: as it is, its ASCII letters folded
// to lower case, or the Unicode case-map key.
std::string keyOf(std::string_view text, collation c) {
  if (c == collation::kUnicodeCasemap) return UnicodeCasemapKey(text);
  std::string out(text);
  if (c == collation::kAsciiCasemap) {
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
  }
  return out;
}

queryRefusal unsupportedFilter() { return {.Status = 403, .Space = kCardDAV, .Precondition = "supported-filter"}; }

// Reads the filter elements, counting the tests against the limit; the
// first refusal stops it.
class filterReader {
 public:
  // Stays set once filled, as the test count keeps growing, so a reader serves for one filter.
  std::optional<queryRefusal> refusal;

  cardFilter filter(const Element& e) {
    cardFilter f{.AllOf = test(e)};
    for (const Element& c : e.Children) {
      if (c.Space != kCardDAV) continue;  // another vocabulary's elements are ignored
      // Within the CardDAV namespace an unknown element is refused rather than skipped, because
      // leaving out a test would change which cards pass.
      if (!c.Is(kCardDAV, "prop-filter")) return refuse(f);
      f.Props.push_back(prop(c));
      if (refusal) return f;
    }
    return f;
  }

 private:
  template <class T>
  T refuse(T value, queryRefusal why = unsupportedFilter()) {
    // The first reason stays, so a method that refuses again on the way out does not replace it.
    if (!refusal) refusal = std::move(why);
    // Handing the value back lets a reader of any return type stop in one statement. The value may
    // be half filled; readQuery drops it once a refusal is set.
    return value;
  }

  bool count() {
    // The 100th test is still accepted and the 101st refused. The result is also false after an
    // earlier refusal, so a bad name or test attribute ends prop and param at their count call.
    if (++tests_ > kMaxFilterTests) refuse(0);
    return !refusal;
  }

  // The test attribute: anyof (the default) or allof.
  bool test(const Element& e) {
    const std::string* t = e.Attr("test");
    if (!t || *t == "anyof") return false;
    if (*t == "allof") return true;
    // The false is a placeholder for the return type; the recorded refusal is what counts.
    return refuse(false);
  }

  std::string name(const Element& e) {
    const std::string* n = e.Attr("name");
    if (!n || TrimSpace(*n).empty()) return refuse(std::string());
    // Card names are put in upper case as well, so passes can compare the two with a plain ==.
    return upperASCII(TrimSpace(*n));
  }

  propFilter prop(const Element& e) {
    propFilter p{.Name = name(e), .AllOf = test(e)};
    if (!count()) return p;
    for (const Element& c : e.Children) {
      if (c.Space != kCardDAV) continue;
      if (c.Is(kCardDAV, "is-not-defined")) {
        // Whether other tests stand beside it is checked after the loop, as they may come before
        // or after this element.
        p.NotDefined = true;
      } else if (c.Is(kCardDAV, "text-match")) {
        p.Matches.push_back(match(c));
      } else if (c.Is(kCardDAV, "param-filter")) {
        p.Params.push_back(param(c));
      } else {
        return refuse(p);
      }
      if (refusal) return p;
    }
    // is-not-defined stands alone.
    if (p.NotDefined && (!p.Matches.empty() || !p.Params.empty())) return refuse(p);
    return p;
  }

  paramFilter param(const Element& e) {
    paramFilter p{.Name = name(e)};
    if (!count()) return p;
    for (const Element& c : e.Children) {
      if (c.Space != kCardDAV) continue;
      // At most one test: is-not-defined or a text-match.
      if (p.NotDefined || p.Match) return refuse(p);
      if (c.Is(kCardDAV, "is-not-defined")) {
        p.NotDefined = true;
      } else if (c.Is(kCardDAV, "text-match")) {
        p.Match = match(c);
      } else {
        return refuse(p);
      }
      if (refusal) return p;
    }
    return p;
  }

  textMatch match(const Element& e) {
    textMatch m;
    if (!count()) return m;
    // Without the attribute the default of textMatch stays, and naming "i;unicode-casemap" comes
    // to the same. An unknown collation has a precondition of its own, unlike the other refusals
    // here.
    if (const std::string* named = e.Attr("collation")) {
      if (*named == "i;octet") {
        m.Collation = collation::kOctet;
      } else if (*named == "i;ascii-casemap") {
        m.Collation = collation::kAsciiCasemap;
      } else if (*named != "i;unicode-casemap") {
        return refuse(m, {.Status = 403, .Space = kCardDAV, .Precondition = "supported-collation"});
      }
    }
    // "no" is the same as leaving the attribute out; a value other than "yes" or "no" is refused.
    if (const std::string* negate = e.Attr("negate-condition"); negate && *negate != "no") {
      if (*negate != "yes") return refuse(m);
      m.Negate = true;
    }
    if (const std::string* type = e.Attr("match-type")) {
      if (*type == "equals") {
        m.Type = matchType::kEquals;
      } else if (*type == "starts-with") {
        m.Type = matchType::kStartsWith;
      } else if (*type == "ends-with") {
        m.Type = matchType::kEndsWith;
      } else if (*type != "contains") {
        return refuse(m);
      }
    }
    // Has to follow the collation attribute, which decides the form. Converting here does the work
    // once for the query instead of once for each card.
    m.Text = keyOf(e.Text, m.Collation);
    return m;
  }

  size_t tests_ = 0;
};

// ---------------------------------------------------------------------------
// The card's properties

// A value as the collation of a test compares it, made when first asked.
struct comparable {
  std::string Raw;
  // Mutable because the tests see the card through const pointers. Filling them takes no lock, so
  // a value must not be compared from two threads at once; cardPasses parses its own copy per
  // call.
  mutable std::optional<std::string> ascii, unicode;
  const std::string& as(collation c) const {
    if (c == collation::kOctet) return Raw;
    std::optional<std::string>& key = c == collation::kAsciiCasemap ? ascii : unicode;
    if (!key) key = keyOf(Raw, c);
    return *key;
  }
};

struct cardParam {
  std::string Name;  // upper case
  std::vector<comparable> Values;
};

struct cardProperty {
  std::string Name;  // upper case
  std::vector<cardParam> Params;
  comparable Value;
};

// A text value with the escapes of the card resolved (the separators of a
// structured value stay).
std::string unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // An escaped comma becomes a plain one, and "\n" or "\N" a line break. A backslash at the very
    // end has nothing to escape and is kept.
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char next = v[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The properties of a card as VCard writes it: lines unfolded, BEGIN and
// END left out; a parameter's values split at commas.
std::vector<cardProperty> properties(std::string_view vcard) {
  std::string text;
  text.reserve(vcard.size());
  for (size_t i = 0; i < vcard.size(); ++i) {
    if (vcard.compare(i, 3, "\r\n ") == 0) {
      // The fold is three characters long: two are skipped here and the third by the loop's own
      // step, so "NOTE:ab", a fold and "cd" give "NOTE:abcd". Unfolding comes before the split
      // into lines, which would otherwise cut the value in two.
      i += 2;
      continue;
    }
    text += vcard[i];
  }
  std::vector<cardProperty> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view head = line.substr(0, colon);
    cardProperty p;
    const size_t semi = head.find(';');
    p.Name = upperASCII(head.substr(0, semi));
    if (p.Name == "BEGIN" || p.Name == "END") continue;
    // "TEL;TYPE=cell,voice:123" gives the name TEL and one parameter TYPE with the values "cell"
    // and "voice".
    for (std::string_view params = semi == std::string_view::npos ? "" : head.substr(semi + 1); !params.empty();) {
      const size_t next = params.find(';');
      std::string_view one = params.substr(0, next);
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      const size_t eq = one.find('=');
      cardParam param{.Name = upperASCII(one.substr(0, eq))};
      // The loop has no condition and runs at least once, so a parameter without "=" or with
      // nothing after it gets one empty value, not an empty list.
      for (std::string_view values = eq == std::string_view::npos ? "" : one.substr(eq + 1);;) {
        const size_t comma = values.find(',');
        param.Values.push_back({.Raw = std::string(values.substr(0, comma))});
        if (comma == std::string_view::npos) break;
        values.remove_prefix(comma + 1);
      }
      p.Params.push_back(std::move(param));
    }
    // Escapes are resolved after the line has been taken apart, so a character they produce, such
    // as a line break, cannot be taken for a separator.
    p.Value.Raw = unescape(line.substr(colon + 1));
    out.push_back(std::move(p));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The tests

bool compare(std::string_view value, std::string_view text, matchType type) {
  switch (type) {
    case matchType::kEquals: return value == text;
    // An empty text is found in every value, and equally at its start and end; with kEquals it
    // matches just an empty value.
    case matchType::kContains: return value.find(text) != std::string_view::npos;
    case matchType::kStartsWith: return value.starts_with(text);
    case matchType::kEndsWith: return value.ends_with(text);
  }
  return false;
}

// Whether one of the values matches, negated when the test says so.
bool passes(const textMatch& m, const std::vector<const comparable*>& values) {
  bool any = false;
  // Once a value has matched, the later ones are not compared, and their collation keys are not
  // built.
  for (const comparable* v : values) any = any || compare(v->as(m.Collation), m.Text, m.Type);
  // Negation applies to the whole list, not to each value: for "cell" and "voice", a negated match
  // on "cell" fails although "voice" differs.
  return any != m.Negate;
}

bool passes(const paramFilter& f, const cardProperty& p) {
  const cardParam* found = nullptr;
  for (const cardParam& param : p.Params) {
    if (param.Name == f.Name) found = &param;
  }
  // Absence is settled before the text test, so a missing parameter fails even a negated
  // text-match.
  if (f.NotDefined) return found == nullptr;
  if (!found) return false;
  if (!f.Match) return true;
  std::vector<const comparable*> values;
  // Pointers rather than copies, so a key made for one test stays with the card's value for the
  // next.
  for (const comparable& v : found->Values) values.push_back(&v);
  return passes(*f.Match, values);
}

bool passes(const propFilter& f, const cardProperty& p) {
  // With no tests it is enough that the property exists. Without this line an anyof filter would
  // fail here, as any starts out false.
  if (f.Matches.empty() && f.Params.empty()) return true;
  bool any = false, all = true;
  for (const textMatch& m : f.Matches) {
    const bool ok = passes(m, {&p.Value});
    any = any || ok;
    all = all && ok;
  }
  for (const paramFilter& pf : f.Params) {
    const bool ok = passes(pf, p);
    any = any || ok;
    all = all && ok;
  }
  // Text matches and parameter filters count alike: with allof each of both kinds must hold, with
  // anyof one of either kind will do.
  return f.AllOf ? all : any;
}

bool passes(const propFilter& f, const std::vector<cardProperty>& props) {
  bool defined = false;
  for (const cardProperty& p : props) {
    if (p.Name != f.Name) continue;
    defined = true;
    // The tests of one prop-filter must be met by a single property. With allof, a card with two
    // TEL lines does not pass when one line meets the first test and the other the second.
    if (!f.NotDefined && passes(f, p)) return true;
  }
  // Reached when no property passed. That is a success just for is-not-defined, and then only if
  // the name did not occur.
  return f.NotDefined && !defined;
}

}  // namespace

std::variant<addressbookQuery, queryRefusal> readQuery(const Element& root) {
  addressbookQuery q;
  const Element* filter = root.Child(kCardDAV, "filter");
  if (!filter) return queryRefusal{.Text = "an addressbook-query needs a filter"};
  filterReader reader;
  q.Filter = reader.filter(*filter);
  // The filter is judged before the limit, so when both are wrong the filter's refusal is the
  // answer.
  if (reader.refusal) return *reader.refusal;
  if (const Element* limit = root.Child(kCardDAV, "limit")) {
    const Element* n = limit->Child(kCardDAV, "nresults");
    const std::string_view text = n ? TrimSpace(n->Text) : std::string_view();
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    // A limit element without nresults ends up here with an empty text. A sign, trailing
    // characters or a number beyond 64 bits are refused too, while 0 is accepted.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return queryRefusal{.Text = "the limit's nresults must be an unsigned number"};
    }
    q.Limit = v;
  }
  return q;
}

bool cardPasses(const cardFilter& f, std::string_view vcard) {
  // Needed because the loop would not run and an empty anyof filter would return false. It also
  // spares parsing the card.
  if (f.Props.empty()) return true;
  const std::vector<cardProperty> props = properties(vcard);
  for (const propFilter& p : f.Props) {
    const bool ok = passes(p, props);
    // Allof stops at the first failure and anyof at the first success. Getting past the loop means
    // that all passed or that none did, so AllOf itself is the answer.
    if (f.AllOf && !ok) return false;
    if (!f.AllOf && ok) return true;
  }
  return f.AllOf;
}

}  // namespace daze::carddav
