// Render jobs: the built-in fonts, the pre-check, the work directory and whole
// jobs through the real worker (this binary in worker mode) in the sandbox.
#include "print/typst/job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "print/render/codec.h"
#include "sandbox/proc/proc.h"
#include "testlib/testpaths.h"
#include "testlib/typsttest.h"

namespace daze::typst {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using typsttest::FileMode;
using typsttest::ReadFile;
using typsttest::Tree;

// The eight signature bytes are enough for ImageExt and for the pre-check in Prepare, which go by
// the leading bytes. The engine cannot decode what follows, and the engine failure test below
// relies on that.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture";
const std::string kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10" fill="#c00"/></svg>)";

// Throws instead of using ASSERT, which cannot be used in a function that returns a value. Bad
// JSON in a test table thus ends the test with the offending text instead of going on with a
// half-filled layout.
render::Layout Parse(const std::string& json) {
  render::Layout l;
  if (Error err = render::Unmarshal(json, &l)) throw std::runtime_error(err.message() + ": " + json);
  return l;
}

// `more` is spliced in behind the last member, so it has to be empty or begin with a comma, as in
// `,"fit":"fill"`. It is not checked here; a slip shows up when Parse reads the result.
std::string Picture(const std::string& id, const std::string& sha, const std::string& more = "") {
  return R"({"k":"picture","id":")" + id + R"(","sha":")" + sha + R"(","width":20,"height":10)" + more + "}";
}

// `nodes` is the inside of a JSON array: nodes parted by commas, or empty for a document without
// content.
std::string Body(const std::string& nodes, const std::string& page = R"({"paper":"a6"})") {
  return R"({"page":)" + page + R"(,"body":[)" + nodes + "]}";
}

TEST(BuiltinFonts, FourFacesSortedBySha) {
  const Fonts& fonts = BuiltinFonts();
  // Same address on a second call: the set is handed out by reference and not built anew for each
  // caller.
  EXPECT_EQ(&fonts, &BuiltinFonts());
  // Italic, BoldItalic, Regular, Bold.
  EXPECT_THAT(SHAs(fonts), ElementsAre("01f559e5c501d3d5777647c6a92b3ff37a4523bcf4f3b6e97ae052af567618b1",
                                       "15c1068175252e4adee6d3721bf74064ffe437f679d9dbaeacd03fa7711a041b",
                                       "8d91388f1d3604b3b8ae0e3ee2d140e50cd6122f9214514f4aca772540a4076d",
                                       "ba0e0dc3f7aca5b0afbc31e800531ee43be3aa79ae35b2ef1f6470a9547765c4"));
  std::vector<size_t> sizes;
  for (const Font& f : fonts) {
    sizes.push_back(f.Data.size());
    // The digest is taken again from the bytes held. WriteFonts names files by SHA, so an entry
    // whose SHA and Data had drifted apart would be written under a false name.
    EXPECT_EQ(SHA256(f.Data), f.SHA);
  }
  EXPECT_THAT(sizes, ElementsAre(415816, 408996, 410712, 414456));
}

TEST(WriteFonts, NamedByShaAndType) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  // The first four bytes pick the extension: OTTO gives .otf, ttcf gives .ttc, and the rest falls
  // back to .ttf, even data shorter than four bytes such as `tiny`. `ttf` holds NUL bytes, so its
  // length of 8 is given; without it the string would end at the first NUL and be empty.
  const std::string otf = "OTTO....", ttc = "ttcf....", ttf = std::string("\0\1\0\0....", 8), tiny = "OT";
  Fonts fonts = {{a, otf}, {b, ttc}, {c, ttf}, {d, tiny}};
  typsttest::WorkDir w;
  // An Error converts to true when it holds a fault, so ASSERT_FALSE means success here. Nothing
  // in this test creates "new"; WriteFonts makes it along with fonts/ below it.
  ASSERT_FALSE(WriteFonts(w.path() + "/new", fonts));
  EXPECT_EQ(FileMode(w.path() + "/new/fonts"), 0755u);
  EXPECT_THAT(Tree(w.path() + "/new/fonts"), ElementsAre(a + ".otf", b + ".ttc", c + ".ttf", d + ".ttf"));
  EXPECT_EQ(ReadFile(w.path() + "/new/fonts/" + c + ".ttf"), ttf);
  EXPECT_EQ(FileMode(w.path() + "/new/fonts/" + a + ".otf"), 0644u);

  // The SHA becomes a file name, so it must be 64 lower-case hex digits. The last value has the
  // right length, 3 + 61 characters, but would lead out of the fonts folder if length were the
  // only test.
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(""), "../" + a.substr(3)}) {
    SCOPED_TRACE(bad);
    typsttest::WorkDir v;
    // The bad entry stands between two good ones to show that fonts are checked one at a time
    // while writing, not up front: the first file is already there and the third is not written. A
    // caller that gets an error is left with a partly filled folder.
    Error err = WriteFonts(v.path() + "/new", {{a, otf}, {bad, ttf}, {b, ttc}});
    EXPECT_EQ(err.message(), "typst: font sha " + Quote(bad) + " is not a sha256");
    EXPECT_THAT(Tree(v.path() + "/new/fonts"), ElementsAre(a + ".otf"));  // written before the fault
  }
}

TEST(ImageExt, ByTheBytes) {
  // The length is explicit because of the NUL bytes in the size field. The string is 4 (RIFF) + 4
  // (size) + 4 (WEBP) + 4 = 16 bytes, so the cuts to 13 and 12 in the table lie just behind and
  // just at the end of the WEBP mark.
  const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
  // The rows pin the edges. A PNG needs all 8 signature bytes, a WebP more than 12 bytes. For XML
  // the svg tag must come early: in the row with 1010 dashes it starts at offset 21 + 4 + 1010 + 3
  // = 1038, too late to be found. Leading blanks are skipped, but 512 of them are too many. An svg
  // inside html does not count.
  struct Case {
    std::string name, bytes, ext;
  } cases[] = {
      {"png", kPng, ".png"},
      {"png signature alone", kPng.substr(0, 8), ".png"},
      {"png cut short", kPng.substr(0, 7), ""},
      {"jpeg", "\xff\xd8\xff\xe0", ".jpg"},
      {"gif", "GIF89a", ".gif"},
      {"webp", webp.substr(0, 13), ".webp"},
      {"webp of 12 bytes", webp.substr(0, 12), ""},
      {"svg", kSvg, ".svg"},
      {"svg after blank lines", "\n\r\n \t\n" + kSvg, ".svg"},
      {"xml with svg", "<?xml version=\"1.0\"?>\n<!-- x -->\n" + kSvg, ".svg"},
      {"xml whose svg starts after byte 1024", "<?xml version=\"1.0\"?><!--" + std::string(1010, '-') + "-->" + kSvg, ""},
      {"svg after 512 blanks", std::string(512, ' ') + kSvg, ""},
      {"html", "<html><svg></svg></html>", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ImageExt(c.bytes), c.ext) << c.name;
}

// Prepare checks the whole layout against the assets first and returns the first fault it meets.
// The message names the id of the node at fault, the grid's own id for its rows and columns, and
// no id for a fault of the page.
TEST(Prepare, PreCheckBeforeAnythingIsWritten) {
  const std::string sha = SHA256(kPng);
  // Still 64 characters, and the asset map below has an entry under exactly this key. The "missing
  // asset" error therefore comes from the upper-case letters, not from a failed lookup.
  const std::string upper = "ABCDEF" + sha.substr(6);
  const std::string xml = "<?xml version=\"1.0\"?><!--" + std::string(1010, '-') + "-->" + kSvg;
  const std::string webp12 = std::string("RIFF\x04\0\0\0WEBP", 12);
  const Assets assets = {{sha, kPng}, {upper, kPng}, {SHA256(xml), xml}, {SHA256(webp12), webp12}};
  // Builds a grid of three columns with one row. `cells` is an array of cells, each itself an
  // array of nodes, so "[[],[],[],[]]" is a row of four empty cells and one too many. `head` goes
  // in before the rows and has to bring its own leading comma.
  auto grid = [](const std::string& cells, const std::string& head = "") {
    std::string cols = R"([{"width":{"unit":"fr","value":1}},{"align":"right"},{}])";
    return R"({"k":"grid","id":"g","columns":)" + cols + head + R"(,"rows":[{"cells":)" + cells + "}]}";
  };
  const std::string para = R"({"k":"para","id":"x","spans":[{"k":"run","text":"a"}]})";
  // Rows with two faults fix the order of the walk, since only the first is reported: fit before
  // sha, footer before body, firstHeader before header. For align, words of the same axis clash
  // ("middle top"), while a double blank between words is accepted. A row may have fewer cells
  // than there are columns, but not more.
  struct Case {
    std::string name, layout, err;  // empty: passes
  } cases[] = {
      {"upper-case sha", Body(Picture("p1", upper)), "typst: p1: missing asset " + Quote(upper)},
      {"sha without asset", Body(Picture("p1", std::string(64, 'e'))),
       "typst: p1: missing asset \"" + std::string(64, 'e') + "\""},
      {"xml whose svg starts late", Body(Picture("p1", SHA256(xml))),
       "typst: p1: asset " + SHA256(xml) + " is not a png, jpeg, gif, webp or svg image"},
      {"webp of 12 bytes", Body(Picture("p1", SHA256(webp12))),
       "typst: p1: asset " + SHA256(webp12) + " is not a png, jpeg, gif, webp or svg image"},
      {"fit", Body(Picture("x", sha, R"(,"fit":"fill")")), "typst: x: unknown fit \"fill\""},
      {"fit before the sha", Body(Picture("x", upper, R"(,"fit":"fill")")), "typst: x: unknown fit \"fill\""},
      {"picture placement", Body(Picture("x", sha, R"(,"place":{"align":"upper"})")),
       "typst: x: unknown align \"upper\""},
      {"two blanks", Body(R"({"k":"para","id":"x","place":{"align":"top  left"}})"), ""},
      {"axis twice", Body(R"({"k":"para","id":"x","place":{"align":"left right"}})"),
       "typst: x: align \"left right\" repeats an axis"},
      {"vertical twice", Body(R"({"k":"divider","id":"x","place":{"align":"top bottom center"}})"),
       "typst: x: align \"top bottom center\" repeats an axis"},
      {"unknown word", Body(R"({"k":"para","id":"x","place":{"align":"upper"}})"), "typst: x: unknown align \"upper\""},
      {"width unit", Body(R"({"k":"divider","id":"x","place":{"width":{"unit":"pt","value":3}}})"),
       "typst: x: unknown width unit \"pt\""},
      {"dir", Body(R"({"k":"box","id":"x","dir":"grid"})"), "typst: x: unknown dir \"grid\""},
      {"inside a box", Body(R"({"k":"box","id":"b","dir":"row","children":[)" + Picture("x", sha, R"(,"fit":"fill")") + "]}"),
       "typst: x: unknown fit \"fill\""},
      {"row with fewer cells", Body(grid("[[" + para + "]]")), ""},
      {"row with more cells", Body(grid("[[],[],[],[]]")), "typst: g: row has 4 cells for 3 columns"},
      {"head row", Body(grid("[]", R"(,"head":{"cells":[[],[],[],[]]})")), "typst: g: row has 4 cells for 3 columns"},
      {"in a cell", Body(grid("[[" + Picture("x", upper) + "]]")), "typst: x: missing asset " + Quote(upper)},
      {"column align", Body(R"({"k":"grid","id":"g","columns":[{"align":"middle top"}]})"),
       "typst: g: align \"middle top\" repeats an axis"},
      {"body align", Body("", R"({"bodyAlign":"center"})"), "typst: unknown body align \"center\""},
      {"body align middle", Body("", R"({"bodyAlign":"middle"})"), ""},
      {"footer before body", R"({"page":{},"footer":[)" + Picture("f", upper) + "],\"body\":[" + Picture("b", upper) + "]}",
       "typst: f: missing asset " + Quote(upper)},
      {"first header first", R"({"page":{},"firstHeader":[)" + Picture("h", upper) + "],\"header\":[" +
           Picture("b", std::string(64, 'e')) + "]}",
       "typst: h: missing asset " + Quote(upper)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one turn of the loop, so the directory of a passing case is removed before the
    // next case starts. The empty JobDirs() expected of a refused case depends on that.
    Result<WorkDir> dir = Prepare(assets, BuiltinFonts(), Parse(c.layout), false, false);
    if (c.err.empty()) {
      EXPECT_TRUE(dir.ok()) << dir.error().message();
    } else {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error().message(), c.err);
      EXPECT_THAT(typsttest::JobDirs(), ElementsAre());
    }
  }
  // Built by hand with no node inside. The check has to answer this with an error instead of
  // reaching into it, and there is no id to put in the message.
  render::Layout nothing;
  nothing.Body.push_back(render::LNode());
  Result<WorkDir> dir = Prepare(assets, BuiltinFonts(), nothing, false, false);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message(), "typst: unknown layout node <nil>");
}

TEST(Prepare, WorkDirectory) {
  // `unused` is named by no picture and is not even an image. Prepare accepts it and writes no
  // file for it: only assets the layout refers to are checked and copied.
  const std::string png = SHA256(kPng), svg = SHA256(kSvg), unused = SHA256("unused");
  // The expected input.json below lists the svg member before the png one. If an edit to kPng or
  // kSvg turns the order of their digests round, this says so before the long string compare
  // fails.
  ASSERT_LT(svg, png);
  const Assets assets = {{png, kPng}, {svg, kSvg}, {unused, "unused"}};
  const std::vector<std::string> fonts = {"fonts/01f559e5c501d3d5777647c6a92b3ff37a4523bcf4f3b6e97ae052af567618b1.ttf",
                                          "fonts/15c1068175252e4adee6d3721bf74064ffe437f679d9dbaeacd03fa7711a041b.ttf",
                                          "fonts/8d91388f1d3604b3b8ae0e3ee2d140e50cd6122f9214514f4aca772540a4076d.ttf",
                                          "fonts/ba0e0dc3f7aca5b0afbc31e800531ee43be3aa79ae35b2ef1f6470a9547765c4.ttf"};
  // `input_tail` is compared byte for byte, so the member order counts: assets, preview, then
  // probe. "probe" appears only when it is true, whereas "preview" is written in both cases.
  struct Case {
    std::string name, layout;
    bool preview, probe;
    std::vector<std::string> assets;  // the files under assets/
    std::string input_tail;           // input.json after the layout
  } cases[] = {
      {"no pictures", Body(R"({"k":"para","spans":[{"k":"run","text":"<&>"}]})"), false, false, {},
       R"(,"assets":{},"preview":false})"},
      {"one picture placed twice, another in the footer",
       R"({"page":{},"footer":[)" + Picture("f", svg) + R"(],"body":[)" + Picture("a", png) + "," + Picture("b", png) +
           "]}",
       false, false, {png + ".png", svg + ".svg"},
       // Members in SHA order.
       R"(,"assets":{")" + svg + R"(":"assets/)" + svg + R"(.svg",")" + png + R"(":"assets/)" + png +
           R"(.png"},"preview":false})"},
      {"preview", Body(""), true, false, {}, R"(,"assets":{},"preview":true})"},
      {"probe", Body(""), false, true, {}, R"(,"assets":{},"preview":false,"probe":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const render::Layout layout = Parse(c.layout);
    // Declared outside the inner block so that it outlives `dir`. The block's end destroys the
    // WorkDir, which must take the whole directory with it; the check after the block looks for
    // exactly that.
    std::string path;
    {
      Result<WorkDir> dir = Prepare(assets, BuiltinFonts(), layout, c.preview, c.probe);
      ASSERT_TRUE(dir.ok()) << dir.error().message();
      path = dir->path();
      EXPECT_THAT(path, StartsWith(proc::TempDir() + "/nuv-layout-"));
      // Only the owner can enter the top folder. The wider modes inside, 0755 and 0644, therefore
      // open nothing to other users of the machine.
      EXPECT_EQ(FileMode(path), 0700u);
      std::vector<std::string> want = {"fonts", "input.json", "layout.typ"};
      want.insert(want.end(), fonts.begin(), fonts.end());
      // Tree lists folders as well as files. assets/ is made only when a picture needs it, and a
      // picture placed twice, as in the second case, still gives one file.
      if (!c.assets.empty()) want.push_back("assets");
      for (const std::string& a : c.assets) {
        want.push_back("assets/" + a);
        EXPECT_EQ(FileMode(path + "/assets/" + a), 0644u);
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(Tree(path), want);
      EXPECT_EQ(FileMode(path + "/fonts"), 0755u);
      EXPECT_EQ(FileMode(path + "/input.json"), 0644u);
      // Relies on ReadFile giving an empty string for a file that does not exist, which is what
      // the cases without pictures expect.
      EXPECT_EQ(ReadFile(path + "/assets/" + png + ".png").size(), c.assets.empty() ? 0 : kPng.size());
      EXPECT_EQ(ReadFile(path + "/input.json"), R"({"layout":)" + *render::Marshal(layout) + c.input_tail);
      EXPECT_EQ(ReadFile(dir->Program()), ReadFile(testpaths::Source("src/print/typst/layout.typ")));
      // substr(6) drops the leading "fonts/". Index 2 is the regular face because the list is
      // sorted by SHA, not by style.
      EXPECT_EQ(ReadFile(path + "/fonts/" + fonts[2].substr(6)), ReadFile("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"));
    }
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(Render, RealLayoutThroughTheSandbox) {
  const std::string svg = SHA256(kSvg);
  // The second run is bold and starts with a blank, so the two runs must come out as one line of
  // text, and the document needs two of the four faces.
  const render::Layout layout = Parse(
      R"({"meta":{"title":"Probe","epoch":1767225600},"page":{"paper":"a5"},"body":[)"
      R"({"k":"para","spans":[{"k":"run","text":"Angebot Nr. 17"},{"k":"run","text":" fett","style":{"weight":"bold"}}]},)" +
      Picture("logo", svg) + "]}");
  Result<std::string> pdf = Render(Context::Background(), {{svg, kSvg}}, BuiltinFonts(), false, Format::PDF, layout);
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  // Render returns the output in memory; its work directory is gone by the time the caller has the
  // result.
  EXPECT_THAT(typsttest::JobDirs(), ElementsAre());
  typsttest::WorkDir w;
  typsttest::WriteFile(w / "out.pdf", *pdf);
  EXPECT_THAT(typsttest::RunProgram({"/usr/bin/pdftotext", w / "out.pdf", "-"}).out, HasSubstr("Angebot Nr. 17 fett"));
  std::vector<std::string> faces = typsttest::PdfFonts(w / "out.pdf");
  // Only the faces in use are embedded: regular and bold, although the italic ones are offered to
  // the engine too. The six capitals and the plus sign in the pattern are how PDF marks a font
  // subset.
  EXPECT_EQ(faces.size(), 2u);
  for (const std::string& line : faces) {
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^[A-Z]{6}\+LiberationSans(-Bold)?\s.*\syes\s+yes\s)"))) << line;
  }
  // The date comes from meta.epoch, not from the clock: 1767225600 / 86400 = 20454 days after
  // 1970-01-01, which is 2026-01-01 at midnight UTC.
  EXPECT_THAT(typsttest::RunProgram({"/usr/bin/pdfinfo", "-isodates", w / "out.pdf"}).out,
              HasSubstr("CreationDate:    2026-01-01T00:00:00"));

  // The same job as PNG: page 1 at 72 ppi (A5: 420 x 595 points).
  Result<std::string> png = Render(Context::Background(), {{svg, kSvg}}, BuiltinFonts(), false, Format::PNG, layout);
  ASSERT_TRUE(png.ok()) << png.error().message();
  typsttest::WriteFile(w / "out.png", *png);
  // A5 is 148 x 210 mm. At 72 ppi that is 148 / 25.4 * 72 = 419.5 and 210 / 25.4 * 72 = 595.3
  // pixels, rounded to 420 x 595.
  EXPECT_EQ(typsttest::PngSize(w / "out.png"), std::make_pair(420, 595));
}

TEST(Render, FailureInTheEngineLeavesNoWorkDirectory) {
  const std::string sha = SHA256(kPng);  // a PNG signature, then no picture
  // The signature gets this asset past the pre-check, so the fault shows only once the engine
  // decodes it. That makes it a way to fail after the work directory has been filled.
  Result<std::string> got = Render(Context::Background(), {{sha, kPng}}, BuiltinFonts(), false, Format::PDF,
                                   Parse(Body(Picture("p", sha))));
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), StartsWith("typst: compile failed (sandbox=bwrap): exit status 1: "));
  EXPECT_THAT(typsttest::JobDirs(), ElementsAre());

  // An ended context: the worker is killed, the directory removed all the same.
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  got = Render(ended, {}, BuiltinFonts(), false, Format::PDF, Parse(Body("")));
  ASSERT_FALSE(got.ok());
  // Only the start of the message is fixed. It names the compile and the sandbox, not the wait for
  // a worker, although the context had ended before Render was called.
  EXPECT_THAT(got.error().message(), StartsWith("typst: compile failed (sandbox=bwrap): "));
  EXPECT_THAT(typsttest::JobDirs(), ElementsAre());
}

}  // namespace
}  // namespace daze::typst

namespace daze::typst {
namespace {

// n paragraphs of one run each.
std::string Paras(int n, const std::string& text = "a") {
  std::string nodes;
  for (int i = 0; i < n; ++i) {
    if (i > 0) nodes += ",";
    // `text` goes into the JSON unescaped, so it must not hold quotes or backslashes. The result
    // counts as n blocks and n times the length of `text` in bytes, which the bounds tests below
    // build on.
    nodes += R"({"k":"para","spans":[{"k":"run","text":")" + text + R"("}]})";
  }
  return nodes;
}

TEST(Render, LayoutBeyondTheBoundsIsRefusedBeforeAnyWork) {
  // Bounds this small let each case sit exactly on the limit or one past it, with layouts short
  // enough to count by hand.
  typsttest::Limited limited([](Limits& l) {
    l.max_blocks = 6;
    l.max_text_bytes = 40;
  });
  const std::string row = R"({"cells":[[{"k":"para","spans":[{"k":"run","text":"a"}]}]]})";
  // A grid costs 1 for itself plus 2 for each row, the row and the paragraph in its cell. Three
  // rows make 1 + 3 + 3 = 7 blocks, one too many.
  auto grid = [&](int rows) {
    std::string all;
    for (int i = 0; i < rows; ++i) all += (i > 0 ? "," : "") + row;
    return R"({"k":"grid","columns":[{}],"rows":[)" + all + "]}";
  };
  // Shared by several cases, which all come to 7: seven paragraphs, a box around six, a header of
  // three with a footer of four. A layout whose count shifts no longer matches this text.
  const std::string blocks = "the document is too large to print: it lays out 7 blocks (paragraphs, table rows, "
                             "pictures; an invoice line or a protocol item takes several), at most 6 are printed "
                             "(print.max_blocks)";
  // The bounds are inclusive: 6 blocks and 4 * 10 = 40 bytes print, 3 * 10 + 11 = 41 bytes do not.
  // Both text cases use four paragraphs, so the block bound cannot be what refuses them.
  struct Case {
    std::string name, layout, err;  // empty: prints
  } cases[] = {
      {"six paragraphs", Body(Paras(6)), ""},
      {"seven paragraphs", Body(Paras(7)), blocks},
      {"a table: itself, each row and what its cells hold", Body(grid(3)), blocks},
      {"inside a box", Body(R"({"k":"box","children":[)" + Paras(6) + "]}"), blocks},
      {"headers and footers count", R"({"page":{},"header":[)" + Paras(3) + R"(],"footer":[)" + Paras(4) + "]}",
       blocks},
      {"forty bytes of text", Body(Paras(4, "0123456789")), ""},
      {"forty-one", Body(Paras(3, "0123456789") + "," + Paras(1, "01234567890")),
       "the document is too large to print: it holds 41 bytes of text, at most 40 are printed "
       "(print.max_text_bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> pdf = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Parse(c.layout));
    if (c.err.empty()) {
      EXPECT_TRUE(pdf.ok()) << pdf.error().message();
      continue;
    }
    ASSERT_FALSE(pdf.ok());
    EXPECT_EQ(pdf.error().message(), c.err);
    // Callers tell this refusal from other failures by its type, not its wording. `detail` equals
    // the whole message, which carries no "typst: " prefix, unlike the pre-check's other errors.
    const TooLarge* big = As<TooLarge>(pdf.error());
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->detail, c.err);
    // Refused by the pre-check: no work directory was made, no worker asked.
    EXPECT_THAT(typsttest::JobDirs(), ElementsAre());
  }
}

TEST(Render, WorkerBeyondItsMemoryIsRefusedAsTooLarge) {
  typsttest::Limited limited([](Limits& l) {
    // 160 << 20 is 167,772,160 bytes, the 160 MiB of the message below.
    l.worker_memory = int64_t{160} << 20;
    // Zero switches a bound off. With the block bound in force the 30,000 paragraphs could be
    // refused before a worker starts, and the memory limit would go untested.
    l.max_blocks = 0;
    l.max_text_bytes = 0;
  });
  // A small document prints within the bound; one of 30,000 paragraphs needs
  // more than it however many threads the worker runs (with fewer cores it
  // needs less: 8,000 fitted on eight).
  Result<std::string> small = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Parse(Body(Paras(20))));
  // Without this success the failure below would prove little: a limit too tight for the worker to
  // run at all would fail both.
  ASSERT_TRUE(small.ok()) << small.error().message();
  Result<std::string> big = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Parse(Body(Paras(30000))));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(),
            "the document needs more memory to print than a print may use (160 MiB, print.worker_memory_mib)");
  // The same type as the refusal before any work, so a caller can treat both alike, although here
  // the worker had started and ran out of memory.
  EXPECT_NE(As<TooLarge>(big.error()), nullptr);
  EXPECT_THAT(typsttest::JobDirs(), ElementsAre());
}

}  // namespace
}  // namespace daze::typst
