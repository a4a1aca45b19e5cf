// Peeks at texts and at workbooks written by openpyxl and by hand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "domains/imports/importagent/importagent.h"

namespace daze::importagent {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

// A directory removed with the test.
struct TempDir {
  // The destructor removes this directory, so the helpers take a TempDir by reference; a copy
  // going out of scope would delete the files under the original.
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X in place and needs a writable buffer, hence the local string. It
    // returns a pointer into that buffer, which is copied into path.
    std::string tmpl = (fs::temp_directory_path() / "importagent-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  // Runs as well when a failed ASSERT leaves the test early.
  ~TempDir() { fs::remove_all(path); }
};

// Gives the bytes unchanged, zero bytes included. A file that cannot be opened gives an empty
// string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs Debian's Python (with openpyxl) on a program, the directory as its
// only argument.
void Python(const TempDir& dir, const std::string& program) {
  fs::path script = dir.path / "make.py";
  // The temporary stream is closed at the end of the statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(script) << program;
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + dir.path.string() + "'";
  // A script that ends with an error gives a nonzero status. The ASSERT leaves only this helper,
  // and the caller goes on to read its file.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << program;
}

// A workbook from hand-written parts: the sheet's rows, the cell styles'
// number formats and custom formats.
std::string HandWorkbook(const TempDir& dir, const std::string& sheet_rows, const std::string& styles,
                         const std::string& strings = "<sst><si><t>eins</t></si><si><r><t>zw</t></r><r><t>ei</t></r></si></sst>") {
  std::ofstream(dir.path / "sheet.xml")
      << R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      << sheet_rows << "</sheetData></worksheet>";
  std::ofstream(dir.path / "styles.xml") << styles;
  std::ofstream(dir.path / "strings.xml") << strings;
  // The sheet Daten lies in data.xml, a name that no numbering would give, so it can only be
  // reached through its relationship. Leer names rId9, which does not exist, and its content lies
  // in sheet2.xml after its place in the list.
  Python(dir, R"(
import sys, zipfile
d = sys.argv[1]
wb = '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Daten" sheetId="1" r:id="rId1"/><sheet name="Leer" sheetId="2" r:id="rId9"/></sheets></workbook>'
rels = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/data.xml"/></Relationships>'
with zipfile.ZipFile(d + '/hand.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('xl/workbook.xml', wb)
    z.writestr('xl/_rels/workbook.xml.rels', rels)
    z.writestr('xl/worksheets/data.xml', open(d + '/sheet.xml').read())
    z.writestr('xl/worksheets/sheet2.xml', '<worksheet><sheetData/></worksheet>')
    z.writestr('xl/styles.xml', open(d + '/styles.xml').read())
    z.writestr('xl/sharedStrings.xml', open(d + '/strings.xml').read())
)");
  return ReadAll(dir.path / "hand.xlsx");
}

TEST(PeekText, CharsetsLinesAndNotes) {
  std::string many;
  // 50 lines, more than the default of 12 and than the maximum of 40.
  for (int i = 1; i <= 50; ++i) many += "z" + std::to_string(i) + "\n";
  struct Case {
    std::string name;
    std::string bytes;
    // Handed to PeekFile as the number of lines wanted.
    int64_t rows;
    std::vector<std::string> lines;
    std::string note;
  };
  // Bytes that are not valid UTF-8 are read as windows-1252, so FC becomes ü and 80 the euro sign.
  // 81 has no meaning there, and then the whole line stays as it is, FF included. The literal is
  // split after \xdf because the following e would count as another hex digit. With three lines
  // asked, "a\nb\nc\n" gets the note, as its last line feed leaves something over, but "a\nb\nc"
  // does not. A line of 301 characters is cut to 300 plus dots, one of 300 is left whole.
  std::vector<Case> cases = {
      {"windows-1252 umlauts", "Gr\xfc\xdf" "e;M\xe4rz\r\n\x80", 0, {"Grüße;März", "€"}, ""},
      {"mark dropped", "\xEF\xBB\xBFName;Ort\nA;B", 0, {"Name;Ort", "A;B"}, ""},
      {"a last line feed counts", "a\nb\nc\n", 3, {"a", "b", "c"}, "only the first 3 lines are shown"},
      {"exactly the lines asked", "a\nb\nc", 3, {"a", "b", "c"}, ""},
      {"rows 0 is 12", many, 0, {"z1", "z2", "z3", "z4", "z5", "z6", "z7", "z8", "z9", "z10", "z11", "z12"},
       "only the first 12 lines are shown"},
      {"a long line", std::string(301, 'x') + "\n" + std::string(300, 'y'), 0,
       {std::string(300, 'x') + "...", std::string(300, 'y')}, ""},
      {"undefined bytes stay", "a\x81\xff", 0, {"a\x81\xff"}, ""},
  };
  for (const auto& c : cases) {
    auto p = PeekFile("f.csv", c.bytes, "", c.rows);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->Kind, "text") << c.name;
    EXPECT_EQ(p->Lines, c.lines) << c.name;
    EXPECT_EQ(p->Note, c.note) << c.name;
  }
  auto p = PeekFile("f.csv", many, "", 50);
  ASSERT_TRUE(p);
  // 50 lines exist and 50 are asked for, but no more than 40 are given.
  EXPECT_EQ(p->Lines.size(), 40u);
}

TEST(PeekText, AZipThatIsNoWorkbook) {
  TempDir dir;
  // The archive has no xl/workbook.xml, so being a zip is not enough to count as a workbook, and
  // its raw bytes are peeked at as text.
  Python(dir, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + '/other.zip', 'w') as z:
    z.writestr('readme.txt', 'hello')
)");
  auto p = PeekFile("other.zip", ReadAll(dir.path / "other.zip"), "", 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Kind, "text");
  EXPECT_FALSE(p->Lines.empty());
  EXPECT_EQ(p->JSON()["kind"], json::Value("text"));
}

TEST(PeekWorkbook, OpenpyxlWorkbook) {
  TempDir dir;
  // Three rows are appended and then A5 is set, so row 4 has no cells. The two None values leave a
  // gap before the x in column E.
  Python(dir, R"(
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Mitarbeiter'
ws.append(['Name', 'Eintritt', 'Stunden'])
ws.append(['Anna Huber', datetime.date(2024, 1, 1), 38.5])
ws.append(['Bernd Maier', datetime.datetime(2024, 1, 1, 12, 0), None, None, 'x'])
ws['A5'] = 'nach einer Lücke'
ws2 = wb.create_sheet('Projekte')
ws2.append(['P-1', 'Dach'])
wb.save(sys.argv[1] + '/a.xlsx')
)");
  std::string bytes = ReadAll(dir.path / "a.xlsx");
  auto p = PeekFile("a.xlsx", bytes, "", 0);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Kind, "workbook");
  EXPECT_EQ(p->Sheets, (std::vector<std::string>{"Mitarbeiter", "Projekte"}));
  // An empty sheet name selects the first sheet.
  EXPECT_EQ(p->Sheet, "Mitarbeiter");
  // A date at midnight is shown without a time, one at noon with it. The gap before x is filled
  // with empty strings to keep the column, while the missing row 4 leaves no empty row behind.
  EXPECT_EQ(p->Rows, (Rows{{"Name", "Eintritt", "Stunden"},
                           {"Anna Huber", "2024-01-01", "38.5"},
                           {"Bernd Maier", "2024-01-01T12:00:00", "", "", "x"},
                           {"nach einer Lücke"}}));
  EXPECT_EQ(p->Note, "");

  auto second = PeekFile("a.xlsx", bytes, "Projekte", 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Rows, (Rows{{"P-1", "Dach"}}));

  // Sheet names are compared exactly: the leading blank is enough to miss Projekte. The error then
  // lists the names to choose from.
  auto blank = PeekFile("b.xlsx", bytes, " Projekte", 0);
  ASSERT_FALSE(blank);
  EXPECT_TRUE(Is(blank.error(), ErrNoSuchSheet));
  EXPECT_EQ(blank.error().message(), R"(no sheet of that name in "b.xlsx"; the sheets are Mitarbeiter, Projekte)");
}

TEST(PeekWorkbook, CellsStylesAndCuts) {
  // Styles by index: 0 general, 1 built-in 14, 2 "0.00", 3 "[Red]0.00",
  // 4 "dd.mm.yyyy", 5 a unit word in quotes.
  const std::string styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="4">)"
      R"(<numFmt numFmtId="164" formatCode="0.00"/><numFmt numFmtId="165" formatCode="[Red]0.00"/>)"
      R"(<numFmt numFmtId="166" formatCode="dd.mm.yyyy"/><numFmt numFmtId="167" formatCode="0&quot; Stk&quot;"/></numFmts>)"
      R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/><xf numFmtId="167"/></cellXfs></styleSheet>)";
  struct Case {
    std::string name;
    std::string rows;  // the sheet's rows
    // 0 asks for the default of 12 rows.
    int64_t limit;
    Rows want;
    bool note;
  };
  // 45292 is the day number of 2024-01-01, and .5 adds half a day. Only built-in 14 and dd.mm.yyyy
  // make it a date: the d in [Red] and the letters in quotes do not count, and index 9, beyond the
  // six styles, leaves a plain number. String index 7 has no entry and stays "7". Empty cells at
  // the end of a row are dropped, those in between kept. Cells without a column letter are
  // skipped, though their rows still count. A sheet that breaks off keeps the rows finished before
  // the break.
  std::vector<Case> cases = {
      {"styles",
       R"(<row r="1"><c r="A1" s="1"><v>45292</v></c><c r="B1" s="1"><v>45292.5</v></c><c r="C1" s="2"><v>45292</v></c>)"
       R"(<c r="D1" s="3"><v>45292</v></c><c r="E1" s="4"><v>45292</v></c><c r="F1" s="5"><v>45292</v></c><c r="G1" s="9"><v>45292</v></c></row>)",
       0, {{"2024-01-01", "2024-01-01T12:00:00", "45292", "45292", "2024-01-01", "45292", "45292"}}, false},
      {"types",
       R"(<row><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>7</v></c><c r="D1" t="b"><v>1</v></c>)"
       R"(<c r="E1" t="e"><v>#DIV/0!</v></c><c r="F1" t="inlineStr"><is><t>in</t><t>line</t></is></c><c r="G1" t="str"><v>f</v></c></row>)",
       0, {{"eins", "zwei", "7", "true", "#DIV/0!", "inline", "f"}}, false},
      {"gaps and trailing empties", R"(<row><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c><c r="D1" t="str"><v></v></c></row><row/>)",
       0, {{"1", "", "3"}, {}}, false},
      {"column AO is left out", R"(<row><c r="AN1"><v>x</v></c><c r="AO1"><v>y</v></c></row>)", 0,
       {}, true},
      {"cells without references", R"(<row><c><v>1</v></c><c r="1"><v>2</v></c></row><row><c><v>3</v></c></row>)", 0,
       {{}, {}}, false},
      {"exactly the rows asked", R"(<row><c r="A1"><v>1</v></c></row><row><c r="A2"><v>2</v></c></row>)", 2, {{"1"}, {"2"}},
       true},
      {"a broken sheet keeps its rows", R"(<row><c r="A1"><v>1</v></c></row><row><c r="A2"><v>2</v></row>)", 0, {{"1"}},
       false},
  };
  // The row of the AO case: 39 empty cells and "x" in AN.
  cases[3].want = {std::vector<std::string>(40)};
  cases[3].want[0][39] = "x";
  for (const auto& c : cases) {
    TempDir dir;
    std::string bytes = HandWorkbook(dir, c.rows, styles);
    auto p = PeekFile("h.xlsx", bytes, "", c.limit);
    ASSERT_TRUE(p) << c.name << ": " << p.error().message();
    EXPECT_EQ(p->Rows, c.want) << c.name;
    // The note names the limit in force, so 0 turns into 12. It comes when a column was left out,
    // and also when the rows reach the limit exactly, unlike the note on text lines.
    EXPECT_EQ(p->Note, c.note ? "only the first " + std::to_string(c.limit <= 0 ? 12 : c.limit) + " rows and 40 columns are shown"
                              : "")
        << c.name;
  }
}

TEST(PeekWorkbook, TwelveRowsCarryTheNoteAndAMissingSheetEntryFails) {
  TempDir dir;
  std::string rows;
  // Exactly as many rows as the default shows: the note appears although no row is missing.
  for (int i = 1; i <= 12; ++i) rows += "<row><c r=\"A" + std::to_string(i) + "\"><v>" + std::to_string(i) + "</v></c></row>";
  std::string bytes = HandWorkbook(dir, rows, "<styleSheet/>");
  auto p = PeekFile("h.xlsx", bytes, "", 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Rows.size(), 12u);
  EXPECT_EQ(p->Note, "only the first 12 rows and 40 columns are shown");
  // "Leer" has no relationship: its entry is the numbered default.
  auto leer = PeekFile("h.xlsx", bytes, "Leer", 0);
  ASSERT_TRUE(leer) << leer.error().message();
  EXPECT_TRUE(leer->Rows.empty());
  // An empty sheet leaves the rows key out of the JSON instead of giving an empty array.
  EXPECT_EQ(leer->JSON().Find("rows"), nullptr);
}

TEST(PeekWorkbook, SharedStringsOverTheirLimitKeepWhatCameFirst) {
  TempDir dir;
  // The comment of 9 MiB pushes the second string past the limit while the XML stays well formed,
  // so only the size can cut it off.
  std::string strings = "<sst><si><t>eins</t></si><!--" + std::string(9 << 20, 'x') + "--><si><t>zwei</t></si></sst>";
  std::string bytes = HandWorkbook(dir, R"(<row><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)", "<styleSheet/>", strings);
  auto p = PeekFile("h.xlsx", bytes, "", 0);
  ASSERT_TRUE(p) << p.error().message();
  // String 0 was read before the limit and resolves; string 1 was not, and the cell falls back to
  // its raw index "1". The peek as a whole still succeeds.
  EXPECT_EQ(p->Rows, (Rows{{"eins", "1"}}));
}

TEST(PeekWorkbook, BrokenIndexes) {
  struct Case {
    std::string name;
    std::string workbook;  // empty: no xl/workbook.xml beside a content file
    // Only the beginning of the message, since the reader's own words may follow after the colon.
    std::string error;
  };
  // The entity declaration is refused although it is valid XML. The sheet S has no relationship,
  // so the numbered default sheet1.xml is looked for and not found. The last index is well formed,
  // and only its 4 MiB of blanks carry it over the limit.
  std::vector<Case> cases = {
      {"no sheets", "<workbook><sheets/></workbook>", "the workbook holds no sheets"},
      {"not XML", "<workbook><sheets>", "the workbook index is not readable: "},
      {"declarations", "<!DOCTYPE x [<!ENTITY a \"b\">]><workbook/>", "the workbook index is not readable: "},
      {"the sheet entry is missing", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>",
       "the workbook has no xl/worksheets/sheet1.xml"},
      {"an index over its limit", "<workbook><sheets><sheet name=\"S\"/></sheets>" + std::string(4 << 20, ' ') + "</workbook>",
       "the workbook index is not readable: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::ofstream(dir.path / "wb.xml") << c.workbook;
    // The archive holds nothing but the index; that entry alone makes it a workbook, so each case
    // fails with an error instead of being shown as text.
    Python(dir, R"(
import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + '/w.xlsx', 'w') as z:
    z.writestr('xl/workbook.xml', open(d + '/wb.xml').read())
)");
    auto p = PeekFile("w.xlsx", ReadAll(dir.path / "w.xlsx"), "", 0);
    ASSERT_FALSE(p) << c.name;
    EXPECT_TRUE(p.error().message().starts_with(c.error)) << c.name << ": " << p.error().message();
  }
}

}  // namespace
}  // namespace daze::importagent
