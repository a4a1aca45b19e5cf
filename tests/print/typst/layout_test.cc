// The fixed layout program on the real engine: fixtures of its edge cases,
// typeset by the built executable in worker mode.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "testlib/testpaths.h"
#include "testlib/typsttest.h"

namespace daze::typsttest {
namespace {

// Layouts give lengths in millimetres while the probe reports positions in points, so expected
// positions are multiplied by this before they are compared: a 20 mm margin is about 56.69 pt.
constexpr double kPtPerMm = 72.0 / 25.4;

// Holds page members without the enclosing braces, so a test can append further members such as
// firstMarginTop before closing the object. On A4 these margins leave a body 257 mm high, from 20
// mm to 277 mm below the top edge.
const std::string kA4 = R"("paper":"a4","marginTop":20,"marginBottom":20,"marginLeft":20,"marginRight":20)";

// Builds the node by plain concatenation, with no escaping: text must already be valid inside a
// JSON string, and place is a complete JSON object that goes in unquoted. An empty id or place
// leaves its member out altogether.
std::string Para(const std::string& text, const std::string& id = "", const std::string& place = "") {
  std::string s = R"({"k":"para")";
  if (!id.empty()) s += R"(,"id":")" + id + "\"";
  if (!place.empty()) s += R"(,"place":)" + place;
  return s + R"(,"spans":[{"k":"run","text":")" + text + R"("}]})";
}

// A region exactly `mm` high: an invisible divider after that much space.
std::string Spacer(double mm) {
  return R"({"k":"divider","place":{"spaceBefore":)" + std::to_string(mm) + "}}";
}

// One position the probe reports for a node, at its "start" or "end" edge. Pages count from 1, and
// x and y are in points, with y growing down the page.
struct Mark {
  std::string id, edge;
  int page = 0;
  double x = 0, y = 0;
};

// Keeps the order of the probe's array, which ProbeMarksEveryDrawingOfANode relies on. The array
// and the page, x and y of each mark must be present, since they are dereferenced directly; a
// missing id or edge becomes an empty string.
std::vector<Mark> Marks(const json::Value& probe) {
  std::vector<Mark> out;
  for (const json::Value& m : *probe["marks"].as_array()) {
    out.push_back({std::string(m["id"].string_or("")), std::string(m["edge"].string_or("")),
                   static_cast<int>(*m["page"].as_double()), *m["x"].as_double(), *m["y"].as_double()});
  }
  return out;
}

// Returns the first match, so for a node drawn on several pages this is the earliest mark in the
// list. The pointer refers into marks, so callers keep the vector in a named variable for as long
// as they use the result.
const Mark* Find(const std::vector<Mark>& marks, const std::string& id, const std::string& edge) {
  for (const Mark& m : marks) {
    if (m.id == id && m.edge == edge) return &m;
  }
  return nullptr;
}

// Page 0 extracts the whole document; any other page is given as both first and last, which limits
// pdftotext to that one page. The "-" sends the text to standard output. The callers first assert
// that w.Pdf() succeeded, so that out.pdf exists.
std::string Text(const std::string& pdf, int page = 0) {
  std::vector<std::string> argv = {"/usr/bin/pdftotext", "-layout"};
  if (page > 0) argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  argv.insert(argv.end(), {pdf, "-"});
  return RunProgram(argv).out;
}

TEST(LayoutProgram, EmptyLayoutIsOneEmptyA4Page) {
  WorkDir w;
  // The tests that call Probe all pass true as the third argument; those that only make a PDF or
  // PNG leave it out.
  w.Input(R"({"page":{"paper":"a4"}})", false, true);
  json::Value probe = w.Probe();
  EXPECT_EQ(*probe["pages"].as_double(), 1);
  EXPECT_NEAR(*probe["width"].as_double(), 595.276, 0.001);
  EXPECT_NEAR(*probe["height"].as_double(), 841.890, 0.001);
  EXPECT_EQ(probe["marks"].size(), 0u);
  ASSERT_EQ(w.Pdf().status, 0);
  std::string text = Text(w / "out.pdf");
  // The form feed is allowed because pdftotext ends each page with one, even an empty page.
  EXPECT_EQ(text.find_first_not_of(" \n\f"), std::string::npos) << text;
}

TEST(LayoutProgram, TopMarginFitsTheRunningHeader) {
  struct Case {
    double header_mm;
    std::string first_top;  // firstMarginTop member, or empty
    double body_y_mm;       // where the first body node starts
  } cases[] = {
      {18, "", (18 + 6) / 0.7},  // 34.29 mm = 97.2 pt
      {14, "", 20},
      {0, "", 20},
      {18, R"(,"firstMarginTop":0)", (18 + 6) / 0.7},
      {14, R"(,"firstMarginTop":20)", 20},
      {14, R"(,"firstMarginTop":50)", 50},
      {14, R"(,"firstMarginTop":10)", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.header_mm) + c.first_top);
    WorkDir w;
    // A height of 0 stands for a header with no nodes, not for a divider without space.
    std::string header = c.header_mm > 0 ? Spacer(c.header_mm) : "";
    w.Input(R"({"page":{)" + kA4 + c.first_top + R"(},"header":[)" + header + R"(],"body":[)" + Para("x", "b") + "]}",
            false, true);
    std::vector<Mark> marks = Marks(w.Probe());
    const Mark* body = Find(marks, "b", "start");
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR(body->y, c.body_y_mm * kPtPerMm, 0.01);
  }
}

TEST(LayoutProgram, FirstHeaderMovesWithTheFirstTopMargin) {
  // The first page's header moves down by 0.7 x (first top - marginTop).
  double y[2];
  for (int i = 0; i < 2; ++i) {
    WorkDir w;
    std::string first_top = i == 0 ? "" : R"(,"firstMarginTop":40)";
    w.Input(R"({"page":{)" + kA4 + first_top + R"(},"firstHeader":[)" + Para("Kopf", "fh") + "]}", false, true);
    const std::vector<Mark> marks = Marks(w.Probe());
    const Mark* m = Find(marks, "fh", "start");
    ASSERT_NE(m, nullptr);
    y[i] = m->y;
  }
  // Taking the difference of two runs cancels the header's own offset within the margin. The first
  // top margin goes from 20 to 40 mm, so the header moves 0.7 x 20 = 14 mm, about 39.69 pt.
  EXPECT_NEAR(y[1] - y[0], 0.7 * 20 * kPtPerMm, 0.01);
}

// The page count shows whether the break took effect. It does so directly in the body and in plain
// column boxes at any tested depth, giving 2 pages. In grid cells, row boxes, headers, and boxes
// that are kept or aligned, the same node must leave the document at 1 page.
TEST(LayoutProgram, BreakBeforeBreaksOnlyInThePageFlow) {
  const std::string brk = Para("danach", "", R"({"breakBefore":true})");
  struct Case {
    std::string name, layout;
    int pages;
  } cases[] = {
      {"grid cell", R"("body":[)" + Para("davor") +
                        R"(,{"k":"grid","columns":[{"width":{"unit":"fr","value":1}}],"rows":[{"cells":[[)" + brk +
                        "]]}]}]",
       1},
      {"row box", R"("body":[)" + Para("davor") + R"(,{"k":"box","dir":"row","children":[)" + Para("links") + "," +
                      brk + "]}]",
       1},
      {"header", R"("header":[)" + Para("davor") + "," + brk + R"(],"body":[)" + Para("x") + "]", 1},
      {"open column box", R"("body":[{"k":"box","children":[)" + Para("davor") + "," + brk + "]}]", 2},
      {"open boxes inside open boxes",
       R"("body":[{"k":"box","children":[{"k":"box","children":[)" + Para("davor") + "," + brk + "]}]}]", 2},
      {"body", R"("body":[)" + Para("davor") + "," + brk + "]", 2},
      {"kept column box", R"("body":[{"k":"box","place":{"keep":true},"children":[)" + Para("davor") + "," + brk +
                              "]}]",
       1},
      {"aligned column box", R"("body":[{"k":"box","place":{"align":"right"},"children":[)" + Para("davor") + "," +
                                 brk + "]}]",
       1},
      {"box in a row box", R"("body":[{"k":"box","dir":"row","children":[{"k":"box","children":[)" + Para("davor") +
                               "," + brk + "]}]}]",
       1},
  };
  for (const Case& c : cases) {
    WorkDir w;
    // A case supplies its whole "body" or "header" member, not only the nodes, so that the break
    // can also be tried outside the body.
    w.Input(R"({"page":{)" + kA4 + "}," + c.layout + "}", false, true);
    EXPECT_EQ(*w.Probe()["pages"].as_double(), c.pages) << c.name;
  }
}

// The styles are JSON objects for the head and the first two body rows; later rows get an empty
// style. The rows are numbered from 1 in their text, so a test can look for a particular one.
std::string Grid(int rows, const std::string& head_style, const std::string& first_style,
                 const std::string& second_style = "{}") {
  std::string g = R"({"k":"grid","id":"g","columns":[{"width":{"unit":"mm","value":20}},{"width":{"unit":"fr","value":1},"align":"right"}],)";
  g += R"("head":{"style":)" + head_style + R"(,"cells":[[)" + Para("Pos.") + "],[" + Para("Betrag") + "]]},";
  g += R"("rows":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) g += ",";
    // The last branch makes a temporary, so the whole expression yields a copy; binding it to a
    // const reference keeps that copy alive until the end of the iteration.
    const std::string& style = i == 0 ? first_style : i == 1 ? second_style : std::string("{}");
    g += R"({"style":)" + style + R"(,"cells":[[)" + Para("Zeile " + std::to_string(i + 1)) + "],[" + Para("1,00") +
         "]]}";
  }
  return g + "]}";
}

TEST(LayoutProgram, GridHeadRepeatsOnEveryPage) {
  WorkDir w;
  w.Input(R"({"page":{)" + kA4 + R"(},"body":[)" + Grid(100, "{}", "{}") + "]}", false, true);
  int pages = static_cast<int>(*w.Probe()["pages"].as_double());
  // Guards the loop below: on a single page, one head would prove nothing about repetition.
  ASSERT_GE(pages, 2);
  ASSERT_EQ(w.Pdf().status, 0);
  for (int p = 1; p <= pages; ++p) {
    std::string text = Text(w / "out.pdf", p);
    const std::regex head(R"(Pos\.)");
    // Counts the matches on this page. "Pos." occurs in the head alone, as the rows hold only
    // "Zeile n" and "1,00", so exactly one match means the head was drawn once.
    std::ptrdiff_t heads = std::distance(std::sregex_iterator(text.begin(), text.end(), head), std::sregex_iterator());
    EXPECT_EQ(heads, 1) << "page " << p;
  }
  EXPECT_NE(Text(w / "out.pdf").find("Zeile 100"), std::string::npos);
}

TEST(LayoutProgram, RowRulesCountTheHeadAsRowZero) {
  const std::string rule = R"({"ruleAbove":{"width":2,"color":"#ff0000"}})";
  const std::string below = R"({"ruleBelow":{"width":2,"color":"#ff0000"}})";
  auto render = [](const std::string& grid) {
    WorkDir w;
    w.Input(R"({"page":{)" + kA4 + R"(},"body":[)" + grid + "]}");
    // An EXPECT, since ASSERT macros return without a value and cannot be used in a lambda that
    // returns a string.
    EXPECT_EQ(w.Png(1, 72).status, 0);
    return ReadFile(w / "out.png");
  };
  // The first body row's rule above is the head's rule below: both lie on
  // the line between row 0 and row 1.
  std::string first_above = render(Grid(3, "{}", rule));
  EXPECT_EQ(first_above, render(Grid(3, below, "{}")));
  // These two inequalities give the equality above its meaning: if rules were not drawn at all, or
  // drawn on the wrong line, the pictures could still be equal to each other.
  EXPECT_NE(first_above, render(Grid(3, "{}", "{}", rule)));
  EXPECT_NE(first_above, render(Grid(3, "{}", "{}")));
}

TEST(LayoutProgram, KeptBoxMovesWhole) {
  // 245 mm of space leaves room for two short paragraphs on page 1 (257 mm of
  // body).
  auto pages_of = [](bool keep) {
    WorkDir w;
    std::string box = std::string(R"({"k":"box","place":{"keep":)") + (keep ? "true" : "false") +
                      R"(},"children":[)" + Para("eins", "a") + "," + Para("zwei", "b") + "," + Para("drei", "c") +
                      "]}";
    w.Input(R"({"page":{)" + kA4 + R"(},"body":[)" + Spacer(245) + "," + box + "]}", false, true);
    std::vector<Mark> marks = Marks(w.Probe());
    return std::make_pair(Find(marks, "a", "start")->page, Find(marks, "c", "start")->page);
  };
  // Without keep, the box must really straddle the page end, with "a" on page 1 and "c" on page 2.
  // This shows that the next result comes from keep and not from a lack of room for the first
  // paragraph.
  EXPECT_EQ(pages_of(false), std::make_pair(1, 2));
  EXPECT_EQ(pages_of(true), std::make_pair(2, 2));
}

// A link needs both a preview and an id: the first case has no ids, the last has an id but no
// preview, and both expect no link. The lists are compared whole, so a repeated link or a
// different order fails too.
TEST(LayoutProgram, PreviewLinksNodesWithIds) {
  struct Case {
    std::string body;
    bool preview;
    std::vector<std::string> urls;
  } cases[] = {
      {Para("ohne") + "," + Para("auch ohne"), true, {}},
      {Para("eins", "n1") + "," + R"({"k":"box","id":"n2.0","children":[)" + Para("zwei") + "]}", true,
       {"nuv-block://n1", "nuv-block://n2.0"}},
      {Para("eins", "n1"), false, {}},
  };
  for (const Case& c : cases) {
    WorkDir w;
    w.Input(R"({"page":{)" + kA4 + R"(},"body":[)" + c.body + "]}", c.preview);
    ASSERT_EQ(w.Pdf().status, 0);
    std::string report = RunProgram({"/usr/bin/pdfinfo", "-url", w / "out.pdf"}).out;
    std::vector<std::string> urls;
    // The match runs to the next white space, so an id with a dot such as "n2.0" is captured in
    // full.
    std::regex url(R"((nuv-block://\S+))");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), url); it != std::sregex_iterator(); ++it) {
      urls.push_back((*it)[1]);
    }
    EXPECT_EQ(urls, c.urls) << c.body;
  }
}

TEST(LayoutProgram, ProbeMarksEveryDrawingOfANode) {
  WorkDir w;
  // Three pages; the running header (pages 2 and 3) and the first header
  // (page 1) both draw the node "h".
  w.Input(R"({"page":{)" + kA4 + R"(},"firstHeader":[)" + Para("Kopf", "h") + R"(],"header":[)" + Para("Kopf", "h") +
              R"(],"body":[)" + Para("eins") + "," + Para("zwei", "", R"({"breakBefore":true})") + "," +
              Para("drei", "", R"({"breakBefore":true})") + "]}",
          false, true);
  json::Value probe = w.Probe();
  EXPECT_EQ(*probe["pages"].as_double(), 3);
  std::vector<Mark> marks = Marks(probe);
  ASSERT_EQ(marks.size(), 6u);
  // The three starts come first and then the three ends, each group in page order. For i = 4 the
  // edge is "end" and the page is 4 % 3 + 1 = 2.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(marks[i].id, "h");
    EXPECT_EQ(marks[i].edge, i < 3 ? "start" : "end");
    EXPECT_EQ(marks[i].page, i % 3 + 1);
    EXPECT_NEAR(marks[i].x, 20 * kPtPerMm, 0.01);
  }
  // Marks 0 and 3 are the start and end of the same drawing on page 1, so their y values can be
  // compared.
  EXPECT_LT(marks[0].y, marks[3].y);

  // Probing alone adds no marks: nodes without an id, in the header or the body, are not reported.
  WorkDir plain;
  plain.Input(R"({"page":{)" + kA4 + R"(},"header":[)" + Para("Kopf") + R"(],"body":[)" + Para("eins") + "]}", false,
              true);
  EXPECT_EQ(plain.Probe()["marks"].size(), 0u);
}

TEST(LayoutProgram, RunsPrintMarkupLiterally) {
  WorkDir w;
  // The raw string puts two backslashes into the JSON, which decode to one, so the expected text
  // below has a single backslash. The run mixes Typst code, emphasis, math, a label, a reference
  // and a comment, none of which may take effect.
  const std::string run = R"(#set text(red) *x* $y$ <a> _u_ @ref \\ // c)";
  w.Input(R"({"page":{)" + kA4 + R"(},"body":[)" + Para(run) + "]}");
  ASSERT_EQ(w.Pdf().status, 0);
  EXPECT_NE(Text(w / "out.pdf").find(R"(#set text(red) *x* $y$ <a> _u_ @ref \ // c)"), std::string::npos)
      << Text(w / "out.pdf");
}

// With equal top and bottom margins the middle of the body area is (20 + 277) / 2 = 148.5 mm, and
// its bottom edge is at 277 mm. Each case checks one of the two positions and turns the other off
// with -1.
TEST(LayoutProgram, PlacedBodySitsInTheBodyAreaOfPageOne) {
  struct Case {
    std::string align;
    double centre_mm;  // expected vertical centre of the node, or -1
    double bottom_mm;  // expected bottom of the node, or -1
  } cases[] = {
      {"middle", (20 + 297 - 20) / 2.0, -1},
      {"bottom", -1, 297 - 20},
  };
  for (const Case& c : cases) {
    WorkDir w;
    w.Input(R"({"page":{)" + kA4 + R"(,"bodyAlign":")" + c.align + R"("},"body":[)" + Para("Mitte", "m") + "]}",
            false, true);
    json::Value probe = w.Probe();
    EXPECT_EQ(*probe["pages"].as_double(), 1);
    std::vector<Mark> marks = Marks(probe);
    const Mark* s = Find(marks, "m", "start");
    const Mark* e = Find(marks, "m", "end");
    ASSERT_TRUE(s && e) << c.align;
    EXPECT_EQ(s->page, 1);
    EXPECT_NEAR(s->x, 20 * kPtPerMm, 0.01);
    if (c.centre_mm > 0) {
      EXPECT_NEAR((s->y + e->y) / 2, c.centre_mm * kPtPerMm, 0.5) << c.align;
    }
    if (c.bottom_mm > 0) {
      EXPECT_NEAR(e->y, c.bottom_mm * kPtPerMm, 0.5) << c.align;
    }
  }
}

TEST(LayoutProgram, PicturesOfEachTypeAndContainFitting) {
  WorkDir w;
  std::filesystem::create_directory(w / "assets");
  const std::string testdata = testpaths::Source("tests/services/imageintake/testdata/");
  std::string assets = "{";
  std::string body;
  int i = 0;
  for (const char* file : {"rgba.png", "colour.jpg", "still.webp"}) {
    std::string ext = std::filesystem::path(file).extension().string();
    // Each picture gets its own 64-character key, one repeated letter starting at 'a'. The same
    // key names the copied file, the entry in assets and the picture node, so all three must
    // agree. The wide picture uses 'f', which these three files do not reach.
    std::string sha = std::string(64, static_cast<char>('a' + i));
    std::filesystem::copy_file(testdata + file, w / ("assets/" + sha + ext));
    assets += (i ? "," : "") + ("\"" + sha + "\":\"assets/" + sha + ext + "\"");
    body += (i ? "," : "") + (R"({"k":"picture","id":"p)" + std::to_string(i) + R"(","sha":")" + sha +
                              R"(","width":15,"height":15})");
    ++i;
  }
  // A picture four times as wide as high, made here with Pillow.
  const std::string wide_sha(64, 'f');
  Outcome made = RunProgram({"/usr/bin/python3", "-c",
                      "import sys\nfrom PIL import Image\nImage.new('RGB', (40, 10), (200, 30, 30)).save(sys.argv[1])",
                      w / ("assets/" + wide_sha + ".png")});
  ASSERT_EQ(made.status, 0) << made.err;
  // Closes the assets object that the loop above left open, so no further entry can be added after
  // this.
  assets += ",\"" + wide_sha + "\":\"assets/" + wide_sha + ".png\"}";
  // Sizes are in millimetres and the picture is 4:1. In a 20 x 20 box it becomes 20 wide and 5
  // high; in a 100 x 10 box it becomes 40 wide and 10 high. Stretch and cover fill the given
  // height instead. A height of -1 means that only the drawing is counted, not its size.
  struct Fit {
    std::string id, size;
    double height_mm;
  } fits[] = {
      {"wide-in-square", R"("width":20,"height":20)", 5},      // the width limits
      {"wide-in-band", R"("width":100,"height":10)", 10},      // the height limits
      {"stretch", R"("width":20,"height":20,"fit":"stretch")", 20},
      {"cover", R"("width":20,"height":12,"fit":"cover")", 12},
      {"width-only", R"("width":20)", 5},
      {"natural", "", -1},
  };
  for (const Fit& f : fits) {
    // The comma depends on size, because the "natural" case adds no members and a trailing comma
    // would make the JSON invalid.
    body += R"(,{"k":"picture","id":")" + f.id + R"(","sha":")" + wide_sha + "\"" + (f.size.empty() ? "" : ",") +
            f.size + "}";
  }
  w.Input(R"({"page":{)" + kA4 + R"(},"body":[)" + body + "]}", false, true, assets);
  std::vector<Mark> marks = Marks(w.Probe());
  for (int p = 0; p < 3; ++p) {
    const Mark* s = Find(marks, "p" + std::to_string(p), "start");
    const Mark* e = Find(marks, "p" + std::to_string(p), "end");
    ASSERT_TRUE(s && e) << p;
    EXPECT_NEAR(e->y - s->y, 15 * kPtPerMm, 0.01) << p;  // square pictures in a square
  }
  for (const Fit& f : fits) {
    if (f.height_mm < 0) continue;
    const Mark* s = Find(marks, f.id, "start");
    const Mark* e = Find(marks, f.id, "end");
    ASSERT_TRUE(s && e) << f.id;
    EXPECT_NEAR(e->y - s->y, f.height_mm * kPtPerMm, 0.01) << f.id;
  }
  ASSERT_EQ(w.Pdf().status, 0);
  std::string list = RunProgram({"/usr/bin/pdfimages", "-list", w / "out.pdf"}).out;
  // The list has 2 heading lines, then a line for each of the 3 files and the 6 fits, 11 in all.
  // It is a lower bound because pdfimages lists a transparency mask as an image of its own.
  EXPECT_GE(std::count(list.begin(), list.end(), '\n'), 2 + 3 + 6) << list;
}

// The engine's nesting limit: 30 boxes nested in the body typeset, 31 stop
// the compilation with the engine's own diagnostic (its layout or show-rule
// depth).
TEST(LayoutProgram, SupportedBoxDepth) {
  for (int depth : {30, 31}) {
    std::string node = Para("tief");
    // Wraps from the inside out, so after the loop the paragraph lies within exactly depth boxes.
    for (int i = 0; i < depth; ++i) node = R"({"k":"box","children":[)" + node + "]}";
    WorkDir w;
    w.Input(R"({"page":{)" + kA4 + R"(},"body":[)" + node + "]}");
    Outcome o = w.Pdf();
    if (depth == 30) {
      EXPECT_EQ(o.status, 0) << o.err;
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_TRUE(std::regex_search(o.err, std::regex("^error: .*maximum (layout|show rule) depth exceeded"))) << o.err;
    }
  }
}

// Checks document-wide settings through the PDF tools. The page is 100 x 50 mm, which is 283.465 x
// 141.732 pt, and the layout names a title but no author, so no Author line may appear.
TEST(LayoutProgram, DocumentSetUp) {
  WorkDir w;
  w.Input(R"({"meta":{"title":"Rechnung 5"},"page":{"width":100,"height":50,"marginLeft":10},)"
          R"("body":[{"k":"para","spans":[{"k":"run","text":"fett","style":{"weight":"bold","italic":true,"underline":true,"color":"#336699","size":14}},)"
          R"({"k":"break"},{"k":"pageNo"},{"k":"run","text":"/"},{"k":"pageCount"},{"k":"run","text":"Link","href":"https://example.at/x"}]}]})");
  ASSERT_EQ(w.Pdf().status, 0);
  std::string info = RunProgram({"/usr/bin/pdfinfo", w / "out.pdf"}).out;
  EXPECT_NE(info.find("Title:           Rechnung 5"), std::string::npos) << info;
  EXPECT_EQ(info.find("Author:"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       283.465 x 141.732 pts"), std::string::npos) << info;
  std::string text = Text(w / "out.pdf");
  // The break puts the page number on a new line, and the runs after it join without spaces: page
  // 1, "/", 1 page in total, then the link's text.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(fett\s*\n\s*1/1Link)"))) << text;
  // Bold and italic together must select the one combined font face.
  EXPECT_NE(RunProgram({"/usr/bin/pdffonts", w / "out.pdf"}).out.find("LiberationSans-BoldItalic"), std::string::npos);
  EXPECT_NE(RunProgram({"/usr/bin/pdfinfo", "-url", w / "out.pdf"}).out.find("https://example.at/x"), std::string::npos);
  std::string meta = RunProgram({"/usr/bin/pdfinfo", "-meta", w / "out.pdf"}).out;
  // The layout sets no language, so de-AT in the metadata has to come from the program itself.
  EXPECT_NE(meta.find("de-AT"), std::string::npos);
}

}  // namespace
}  // namespace daze::typsttest
