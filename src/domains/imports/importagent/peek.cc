// A peek at an uploaded file: the sheet names and first rows of a workbook,
// read as a stream and only up to the rows shown, or the first lines of a
// text.
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/core/text.h"
#include "domains/imports/importagent/importagent.h"
#include "domains/imports/importrun/importrun.h"

namespace daze::importagent {

// Chooses a reader by the file's leading bytes and the presence of xl/workbook.xml: PeekWorkbook
// for spreadsheet packages, PeekText for the rest. For a workbook, Archive unpacks one part at a
// time and Stream feeds it to Xml, an expat wrapper whose callbacks the Read functions set up. The
// sheet index comes first, since it gives the path of the wanted sheet; shared strings and date
// styles must be loaded before ReadRows, because cells refer to both by index. An unreadable index
// or a sheet that does not open is an error, while damaged strings or styles only make the cells
// plainer.
const Error ErrNoSuchSheet = Error::New("no sheet of that name");

namespace {

// These limits count unpacked bytes, since Stream adds up what zip_fread returns.
constexpr size_t kIndexLimit = 4 << 20;
constexpr size_t kRelsLimit = 4 << 20;
constexpr size_t kStringsLimit = 8 << 20;
constexpr size_t kStylesLimit = 4 << 20;
// A sheet is read only up to the rows shown; this bounds a sheet that holds
// no rows but a flood of other markup.
constexpr size_t kSheetLimit = size_t{256} << 20;
// Text gathered for one cell value; a shown cell holds 120 code points.
constexpr size_t kCellTextLimit = 64 << 10;
constexpr size_t kCellChars = 120;
constexpr size_t kLineChars = 300;

json::Value Texts(const std::vector<std::string>& v) {
  json::Array a;
  a.reserve(v.size());
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

// ---- Text ----

Peek PeekText(std::string_view name, std::string_view bytes, int rows) {
  Peek p{.Name = std::string(name), .Kind = "text"};
  // The byte order mark is dropped first, so it does not appear in front of the first line.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // Only the lines shown are decoded; the whole text decides the charset.
  size_t end = bytes.size();
  // Finds the line break that ends the last wanted line. With two rows and "a\nb\nc" the second
  // break is at 3, so "a\nb" is shown and the note is set. A text with fewer breaks is shown
  // whole.
  size_t at = 0;
  for (int i = 0; i < rows; ++i) {
    size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) break;
    if (i == rows - 1) {
      end = lf;
      p.Note = fmt::format("only the first {} lines are shown", rows);
      break;
    }
    at = lf + 1;
  }
  std::string_view shown = bytes.substr(0, end);
  std::vector<std::string_view> raw;
  // The part after the last break is pushed too, so "a\n" gives "a" and an empty line, and an
  // empty file gives one empty line.
  for (size_t from = 0;;) {
    size_t lf = shown.find('\n', from);
    std::string_view line = shown.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
    while (line.ends_with('\r')) line.remove_suffix(1);
    raw.push_back(line);
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  bool utf8 = ValidUtf8(bytes);
  if (!utf8) {
    std::vector<std::string> decoded;
    for (auto line : raw) {
      // Windows-1252 has one byte per character, so 301 bytes are enough for Cut to see that a
      // line is longer than 300 and to mark it, without decoding a huge line.
      auto text = importrun::DecodeWindows1252(line.substr(0, kLineChars + 1));
      if (!text) {
        utf8 = true;  // not Windows-1252 either: the bytes as they are
        break;
      }
      decoded.push_back(Cut(*text, kLineChars));
    }
    // Decoding is all or nothing: if one shown line fails, the lines decoded so far are dropped
    // and the raw bytes of all of them are used below.
    if (!utf8) {
      p.Lines = std::move(decoded);
      return p;
    }
  }
  for (auto line : raw) p.Lines.push_back(Cut(line, kLineChars));
  return p;
}

// ---- XML ----

std::string_view Local(std::string_view name) {
  // Turns "namespace|row" into "row", so handlers need not care which namespace a part uses.
  size_t bar = name.rfind('|');
  return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

// Both views point into expat's memory and hold only during the start callback; a handler that
// keeps a value has to copy it.
struct Attr {
  std::string_view name;  // "namespace|local" or "local"
  std::string_view value;
};

// Reads one XML part as a stream of events. A handler may Stop() the read.
class Xml {
 public:
  // A callback left unset is skipped. The ones needed have to be in place before the first Feed.
  std::function<void(std::string_view local, const std::vector<Attr>& attrs)> start;
  std::function<void(std::string_view local)> end;
  std::function<void(std::string_view text)> text;

  // A namespace-aware parser reports names as "uri|local", which is what Local takes apart.
  Xml() : p_(XML_ParserCreateNS(nullptr, '|')) {
    // Expat keeps this pointer for its callbacks, so the object must stay at its address; that is
    // why copying is deleted.
    XML_SetUserData(p_, this);
    XML_SetElementHandler(p_, &Xml::OnStart, &Xml::OnEnd);
    XML_SetCharacterDataHandler(p_, &Xml::OnText);
    // Documents of a workbook carry no declarations; one is refused.
    XML_SetStartDoctypeDeclHandler(p_, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
      static_cast<Xml*>(self)->Stop();
    });
  }
  ~Xml() { XML_ParserFree(p_); }
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;

  // Ends the read for good, as XML_FALSE means it cannot be resumed. The flag makes later Feed
  // calls return false and keeps a second Stop from reaching expat.
  void Stop() {
    if (!stopped_) XML_StopParser(p_, XML_FALSE);
    stopped_ = true;
  }
  bool stopped() const { return stopped_; }

  // Feeds a piece; false once the document failed or was stopped.
  bool Feed(std::string_view data, bool final) {
    if (stopped_ || failed_) return false;
    if (XML_Parse(p_, data.data(), static_cast<int>(data.size()), final ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
      // XML_Parse also reports an error after a deliberate stop. Only an error without one counts
      // as failed, so callers can tell broken XML from a read that was ended on purpose.
      if (!stopped_) {
        failed_ = true;
        error_ = fmt::format("XML syntax error on line {}: {}", XML_GetCurrentLineNumber(p_),
                             XML_ErrorString(XML_GetErrorCode(p_)));
      }
      return false;
    }
    return !stopped_;
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  static void OnStart(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* x = static_cast<Xml*>(self);
    // Expat may still deliver some events after XML_StopParser, hence the check of stopped_ in
    // each handler.
    if (x->stopped_ || !x->start) return;
    std::vector<Attr> attrs;
    // Expat passes names and values in turn, ended by a null pointer.
    for (int i = 0; atts[i]; i += 2) attrs.push_back({atts[i], atts[i + 1]});
    x->start(Local(name), attrs);
  }
  static void OnEnd(void* self, const XML_Char* name) {
    auto* x = static_cast<Xml*>(self);
    if (!x->stopped_ && x->end) x->end(Local(name));
  }
  static void OnText(void* self, const XML_Char* s, int len) {
    auto* x = static_cast<Xml*>(self);
    // One text may arrive in several pieces, so handlers have to append rather than assign.
    if (!x->stopped_ && x->text) x->text(std::string_view(s, static_cast<size_t>(len)));
  }

  XML_Parser p_;
  bool stopped_ = false;
  bool failed_ = false;
  std::string error_;
};

// The name must match in full; attributes without a prefix carry no namespace, so "r" or "t" is
// found directly. A missing attribute and an empty one look the same.
std::string_view AttrOf(const std::vector<Attr>& attrs, std::string_view name) {
  for (const auto& a : attrs) {
    if (a.name == name) return a.value;
  }
  return {};
}

// ---- Archive ----

struct ZipCloser {
  // zip_discard closes the archive without trying to write anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class Archive {
 public:
  static std::unique_ptr<Archive> Open(std::string_view bytes) {
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The 0 tells libzip that it does not own the buffer. Nothing is copied, so the bytes must
    // outlive the Archive.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
    if (!src) {
      zip_error_fini(&zerr);
      return nullptr;
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &zerr);
    zip_error_fini(&zerr);
    if (!z) {
      // zip_open_from_source takes over the source only when it succeeds; after a failure it has
      // to be freed here.
      zip_source_free(src);
      return nullptr;
    }
    auto a = std::make_unique<Archive>();
    a->zip_.reset(z);
    return a;
  }

  bool Has(std::string_view name) const { return zip_name_locate(zip_.get(), std::string(name).c_str(), 0) >= 0; }

  // The entry opened; nullptr and the archive's error when it does not open,
  // nullptr and no error when it is missing.
  std::unique_ptr<zip_file_t, ZipFileCloser> Entry(std::string_view name, std::string* err) const {
    zip_int64_t i = zip_name_locate(zip_.get(), std::string(name).c_str(), 0);
    if (i < 0) return nullptr;
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(i), 0));
    // The error is written only for an entry that exists but does not open. ReadRows relies on
    // this to tell it from a missing sheet.
    if (!f && err) *err = zip_strerror(zip_.get());
    return f;
  }

  // Streams the entry into the reader, up to `limit` bytes; false when the
  // entry is missing or does not open.
  bool Stream(std::string_view name, size_t limit, Xml& xml, std::string* open_err = nullptr) const {
    // A true result means only that the entry was opened. Whether it was read to its end is told
    // by failed() and stopped() of the reader.
    auto f = Entry(name, open_err);
    if (!f) return false;
    char buf[64 << 10];
    size_t total = 0;
    while (total < limit) {
      size_t want = std::min(sizeof buf, limit - total);
      zip_int64_t n = zip_fread(f.get(), buf, want);
      if (n < 0) {
        xml.Feed({}, true);  // a broken entry is a broken document
        // If expat takes the part as complete up to the broken spot, it reports no error; the stop
        // still marks the read as ended early.
        if (!xml.failed() && !xml.stopped()) xml.Stop();
        return true;
      }
      if (n == 0) break;
      total += static_cast<size_t>(n);
      if (!xml.Feed(std::string_view(buf, static_cast<size_t>(n)), false)) return true;
    }
    // The final empty piece makes expat check that the document is closed. A read that ended at
    // the limit comes here as well, so a part cut off in the middle counts as failed.
    xml.Feed({}, true);
    return true;
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
};

// ---- Workbook parts ----

struct SheetEntry {
  std::string name;
  std::string path;
};

std::map<std::string, std::string> ReadRelationships(const Archive& a) {
  std::map<std::string, std::string> rels;
  Xml x;
  x.start = [&](std::string_view local, const std::vector<Attr>& attrs) {
    if (local != "Relationship") return;
    rels[std::string(AttrOf(attrs, "Id"))] = std::string(AttrOf(attrs, "Target"));
  };
  // An empty map is no error: ReadSheetIndex then derives the paths from the order of the sheets.
  if (!a.Stream("xl/_rels/workbook.xml.rels", kRelsLimit, x) || x.failed()) return {};
  for (auto& [id, target] : rels) {
    // Targets are either absolute in the package or relative to xl/. Both
    // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" become "xl/worksheets/sheet1.xml",
    // the form of the archive's entry names.
    if (target.starts_with('/')) target.erase(0, 1);
    if (!target.empty() && !target.starts_with("xl/")) target = "xl/" + target;
  }
  return rels;
}

Result<std::vector<SheetEntry>> ReadSheetIndex(const Archive& a) {
  struct Raw {
    std::string name, id;
  };
  std::vector<Raw> raw;
  int depth_sheets = 0;
  Xml x;
  x.start = [&](std::string_view local, const std::vector<Attr>& attrs) {
    if (local == "sheets") {
      ++depth_sheets;
    } else if (local == "sheet" && depth_sheets > 0) {
      Raw r{std::string(AttrOf(attrs, "name")), {}};
      // The prefix bound to the namespace may vary, so the test goes by the namespace itself.
      // Looking for "relationships" in it takes both the transitional and the strict form of the
      // format.
      for (const auto& at : attrs) {
        // The relationship id lives in the relationships namespace.
        if (at.name.find('|') != std::string_view::npos && Local(at.name) == "id" &&
            at.name.find("relationships") != std::string_view::npos) {
          r.id = std::string(at.value);
        }
      }
      raw.push_back(std::move(r));
    }
  };
  x.end = [&](std::string_view local) {
    if (local == "sheets") --depth_sheets;
  };
  if (!a.Stream("xl/workbook.xml", kIndexLimit, x)) return Error::New("the workbook has no xl/workbook.xml");
  if (x.failed() || x.stopped()) {
    return Error::Wrapping("the workbook index is not readable: " + (x.failed() ? x.error() : std::string("declarations are not read")),
                           {Error::New(x.failed() ? x.error() : "declarations are not read")});
  }
  // PeekWorkbook takes the front of the returned list without a check, so an empty list must not
  // leave this function as a success.
  if (raw.empty()) return Error::New("the workbook holds no sheets");
  auto rels = ReadRelationships(a);
  std::vector<SheetEntry> out;
  for (size_t i = 0; i < raw.size(); ++i) {
    SheetEntry e{raw[i].name, {}};
    if (auto it = rels.find(raw[i].id); !raw[i].id.empty() && it != rels.end() && !it->second.empty()) {
      e.path = it->second;
    } else {
      // Without a usable relationship the position decides: the third sheet is looked for at
      // xl/worksheets/sheet3.xml.
      e.path = fmt::format("xl/worksheets/sheet{}.xml", i + 1);
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> ReadSharedStrings(const Archive& a) {
  // Cells point into this table by position, so each si adds exactly one entry, even when it has
  // no text.
  std::vector<std::string> table;
  int si = 0, r = 0, t = 0, rph = 0;
  bool has_runs = false;
  // own gathers text directly under si, runs the text of its formatted runs. An entry that has
  // runs uses only those: "Net " and "price" in two runs give "Net price".
  std::string own, runs;
  Xml x;
  x.start = [&](std::string_view local, const std::vector<Attr>&) {
    if (local == "si") {
      ++si;
      has_runs = false;
      own.clear();
      runs.clear();
    } else if (si > 0 && local == "r") {
      ++r;
      has_runs = true;
    } else if (si > 0 && local == "rPh") {
      ++rph;
    } else if (si > 0 && local == "t") {
      ++t;
    }
  };
  x.end = [&](std::string_view local) {
    if (local == "si" && si > 0) {
      --si;
      table.push_back(has_runs ? runs : own);
    } else if (local == "r" && r > 0) {
      --r;
    } else if (local == "rPh" && rph > 0) {
      --rph;
    } else if (local == "t" && t > 0) {
      --t;
    }
  };
  x.text = [&](std::string_view s) {
    // Phonetic readings (rPh) hold t elements of their own; they are skipped, or the reading would
    // be mixed into the text.
    if (si == 0 || t == 0 || rph > 0) return;
    std::string& into = r > 0 ? runs : own;
    // The size is checked before appending, so a string may pass the limit by one piece.
    if (into.size() < kCellTextLimit) into.append(s);
  };
  // The result is ignored because a workbook may have no shared strings. Cells that refer to a
  // missing entry then show their raw index.
  a.Stream("xl/sharedStrings.xml", kStringsLimit, x);
  return table;  // a fault ends the table where it happened
}

// Drops quoted text and bracketed parts and lowers the rest, so their letters are not taken for
// date parts: [Red]0.00"days" leaves "0.00". After a quote or bracket that is not closed, the
// remainder is dropped.
std::string StripFormatLiterals(std::string_view code) {
  std::string out;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '[') {
      size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
  }
  return out;
}

// Ids in these ranges count as dates without a look at any format code: 14 does, while 164 depends
// on the workbook's own formats.
bool BuiltinDate(int64_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// The whole text must be a number within 64 bits; "", "12a" and " 3" give nothing.
std::optional<int64_t> ParseInt(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The result is indexed by a cell's style number: entry i tells whether the i-th xf of cellXfs
// shows a date.
std::vector<bool> ReadDateFormats(const Archive& a) {
  std::map<int64_t, std::string> custom;
  std::vector<int64_t> xfs;
  int num_fmts = 0, cell_xfs = 0;
  Xml x;
  x.start = [&](std::string_view local, const std::vector<Attr>& attrs) {
    if (local == "numFmts") {
      ++num_fmts;
    } else if (local == "cellXfs") {
      ++cell_xfs;
    } else if (local == "numFmt" && num_fmts > 0) {
      if (auto id = ParseInt(AttrOf(attrs, "numFmtId"))) custom[*id] = std::string(AttrOf(attrs, "formatCode"));
    } else if (local == "xf" && cell_xfs > 0) {
      // An unreadable id is stored as 0 instead of being skipped, which keeps later entries at
      // their positions.
      xfs.push_back(ParseInt(AttrOf(attrs, "numFmtId")).value_or(0));
    }
  };
  x.end = [&](std::string_view local) {
    if (local == "numFmts") --num_fmts;
    if (local == "cellXfs") --cell_xfs;
  };
  // Without readable styles no cell counts as dated, and dates appear as their serial numbers.
  if (!a.Stream("xl/styles.xml", kStylesLimit, x) || x.failed() || x.stopped()) return {};
  std::vector<bool> dated;
  dated.reserve(xfs.size());
  // Done after the whole part is read, so the order of numFmts and cellXfs in it does not matter.
  for (int64_t id : xfs) {
    bool d = BuiltinDate(id);
    if (!d) {
      auto it = custom.find(id);
      if (it != custom.end() && !it->second.empty()) {
        std::string s = StripFormatLiterals(it->second);
        // "yyyy-mm-dd" qualifies by its y and d; "0.00" has none of these letters.
        d = s.find_first_of("ydhs") != std::string::npos;
      }
    }
    dated.push_back(d);
  }
  return dated;
}

// Turns a day count into ISO form: 45292 gives "2024-01-01" and 45292.5 gives
// "2024-01-01T12:00:00". Text that is not entirely a finite number gives nothing, and CellText
// then shows the value as it stands.
std::optional<std::string> SerialDate(std::string_view v) {
  double d = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  // 2958465 is 9999-12-31, so the year never needs more than four digits.
  if (d <= 0 || d > 2958465) return std::nullopt;
  // Rounding to whole seconds absorbs the inexact fraction of a binary number; cutting it off
  // could show a time one second early.
  int64_t secs = std::llround(d * 86400.0);
  using namespace std::chrono;
  // Spreadsheet serials count a 29 February 1900 that did not exist. Starting at 30 December 1899
  // makes up for it from serial 61 on, which is 1 March 1900.
  sys_seconds t = sys_days(year(1899) / December / 30) + seconds(secs);
  auto day = floor<days>(t);
  year_month_day ymd(day);
  auto tod = t - day;
  std::string out = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()));
  if (tod.count() != 0) {
    hh_mm_ss hms(tod);
    out += fmt::format("T{:02}:{:02}:{:02}", hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  }
  return out;
}

// The column of a cell reference (A1 gives 0); nothing when it does not
// begin with a letter. Columns far to the right are capped.
std::optional<int64_t> ColumnIndex(std::string_view ref) {
  int64_t n = 0;
  size_t i = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    // Letters are digits of base 26 running from 1 to 26: "AA7" gives 1, then 27, and 26 is
    // returned. The cap keeps a long run of letters from overflowing the multiplication.
    n = std::min<int64_t>(n * 26 + (c - 'A' + 1), int64_t{1} << 40);
  }
  if (i == 0) return std::nullopt;
  return n - 1;
}

// What ReadRows needs to turn a cell's raw value into the text shown: shared strings and date
// flags, both by index.
struct Workbook {
  std::vector<std::string> strings;
  std::vector<bool> dated;

  std::string CellText(std::string_view t, std::string_view s, const std::string& v, const std::string& inline_text) const {
    if (t == "b") return v == "1" ? "true" : "false";
    if (t == "e" || t == "str") return v;
    if (t == "s") {
      auto i = ParseInt(v);
      // An index outside the table is shown as it stands instead of failing the peek.
      if (i && *i >= 0 && static_cast<size_t>(*i) < strings.size()) return strings[static_cast<size_t>(*i)];
      return v;
    }
    if (t == "inlineStr") return inline_text;
    // What is left is mostly numbers. A date is stored as a plain number, and only the cell's
    // style tells the two apart.
    auto style = ParseInt(s);
    if (style && *style >= 0 && static_cast<size_t>(*style) < dated.size() && dated[static_cast<size_t>(*style)]) {
      if (auto date = SerialDate(v)) return *date;
    }
    return v;
  }
};

// The first `limit` rows of the sheet entry; *cut tells whether anything was
// left out.
std::vector<std::vector<std::string>> ReadRows(const Archive& a, const Workbook& wb, std::string_view path, int limit,
                                               bool* cut, Error* err) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  bool in_row = false, reached = false;
  std::optional<int64_t> col;
  bool in_cell = false;
  std::string t, s, v, inl;
  int in_v = 0, in_is = 0, in_t = 0;
  Xml x;
  // Called first by each handler. Once the last wanted row is complete, the next event stops the
  // parser, Stream returns, and the rest of the sheet is not unpacked.
  auto after_limit = [&]() {
    if (!reached) return false;
    *cut = true;
    x.Stop();
    return true;
  };
  x.start = [&](std::string_view local, const std::vector<Attr>& attrs) {
    if (after_limit()) return;
    if (local == "row") {
      in_row = true;
      row.clear();
    } else if (local == "c" && in_row) {
      in_cell = true;
      col = ColumnIndex(AttrOf(attrs, "r"));
      // These assignments copy the attribute values, which are needed until the end of the cell.
      t = AttrOf(attrs, "t");
      s = AttrOf(attrs, "s");
      // Cleared for each cell, so one without a value does not show that of the cell before it.
      v.clear();
      inl.clear();
    } else if (in_cell && local == "v") {
      ++in_v;
    } else if (in_cell && local == "is") {
      ++in_is;
    } else if (in_is > 0 && local == "t") {
      ++in_t;
    }
  };
  x.end = [&](std::string_view local) {
    if (after_limit()) return;
    if (local == "v" && in_v > 0) {
      --in_v;
    } else if (local == "t" && in_t > 0) {
      --in_t;
    } else if (local == "is" && in_is > 0) {
      --in_is;
    } else if (local == "c" && in_cell) {
      in_cell = false;
      if (!col) return;
      // Columns count from 0, so AN (39) is the last one shown and AO (40) is left out. The check
      // also bounds the resize below.
      if (*col >= kMaxPeekColumns) {
        *cut = true;
        return;
      }
      auto c = static_cast<size_t>(*col);
      // Empty cells may be absent from the file. With only A1 and D1 present, the row grows to
      // four cells and the two between stay empty, so values keep their column.
      if (row.size() <= c) row.resize(c + 1);
      row[c] = Cut(wb.CellText(t, s, v, inl), kCellChars);
    } else if (local == "row" && in_row) {
      in_row = false;
      while (!row.empty() && row.back().empty()) row.pop_back();
      // A row without content is kept as an empty list and counts towards the limit.
      rows.push_back(std::move(row));
      row = {};
      if (static_cast<int>(rows.size()) >= limit) reached = true;
    }
  };
  x.text = [&](std::string_view text) {
    if (after_limit()) return;
    // Text outside a value or an inline string, such as the formula of a cell, has no target and
    // is dropped.
    std::string* into = in_v > 0 ? &v : in_t > 0 ? &inl : nullptr;
    if (into && into->size() < kCellTextLimit) into->append(text);
  };
  std::string open_err;
  // False means that no row was read. The error left by Entry tells an entry that does not open
  // from one that is missing.
  if (!a.Stream(path, kSheetLimit, x, &open_err)) {
    *err = open_err.empty() ? Errorf("the workbook has no {}", path) : Error::New(open_err);
  }
  return rows;  // a fault of the XML ends the rows quietly
}

Result<Peek> PeekWorkbook(std::string_view name, const Archive& a, std::string_view sheet, int rows) {
  auto index = ReadSheetIndex(a);
  if (!index) return index.error();
  Peek p{.Name = std::string(name), .Kind = "workbook"};
  for (const auto& e : *index) p.Sheets.push_back(e.name);
  // A blank sheet name means the first sheet in workbook order.
  const SheetEntry* chosen = &index->front();
  if (!TrimSpace(sheet).empty()) {
    chosen = nullptr;
    for (const auto& e : *index) {
      if (e.name == sheet) {
        chosen = &e;
        break;
      }
    }
    if (!chosen) {
      std::string names;
      for (const auto& e : *index) names += (names.empty() ? "" : ", ") + e.name;
      // The message lists the sheets there are, so the caller can pick one, and ErrNoSuchSheet is
      // wrapped so that code can recognise the case.
      return Error::Wrapping(fmt::format("{} in {}; the sheets are {}", ErrNoSuchSheet.message(), Quote(name), names),
                             {ErrNoSuchSheet});
    }
  }
  p.Sheet = chosen->name;
  Workbook wb{ReadSharedStrings(a), ReadDateFormats(a)};
  bool cut = false;
  Error err;
  p.Rows = ReadRows(a, wb, chosen->path, rows, &cut, &err);
  if (err) return err;
  if (cut) p.Note = fmt::format("only the first {} rows and {} columns are shown", rows, kMaxPeekColumns);
  return p;
}

}  // namespace

// Parts that are empty get no key, so a text has no "sheets" or "rows" and a workbook has no
// "lines".
json::Value Peek::JSON() const {
  json::Value v = json::Object{{"name", Name}, {"kind", Kind}};
  if (!Sheets.empty()) v.Set("sheets", Texts(Sheets));
  if (!Sheet.empty()) v.Set("sheet", Sheet);
  if (!Rows.empty()) {
    json::Array a;
    for (const auto& r : Rows) a.push_back(Texts(r));
    v.Set("rows", std::move(a));
  }
  if (!Lines.empty()) v.Set("lines", Texts(Lines));
  if (!Note.empty()) v.Set("note", Note);
  return v;
}

Result<Peek> PeekFile(std::string_view name, std::string_view bytes, std::string_view sheet, int64_t rows) {
  // Clamped while still 64 bits wide, so the cast cannot lose anything: 0 and negative counts give
  // 12, 100 gives 40.
  int n = rows <= 0 ? kDefaultPeekRows : rows > kMaxPeekRows ? kMaxPeekRows : static_cast<int>(rows);
  if (bytes.size() > 3 && bytes.starts_with(std::string_view("PK\x03\x04", 4))) {
    if (auto archive = Archive::Open(bytes); archive && archive->Has("xl/workbook.xml")) {
      return PeekWorkbook(name, *archive, sheet, n);
    }
  }
  return PeekText(name, bytes, n);
}

}  // namespace daze::importagent
