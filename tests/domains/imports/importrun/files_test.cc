// The files and xlsx globals: decoding, the per-run cache, and workbooks
// written by openpyxl.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ids/ids.h"
#include "domains/imports/importrun/importrun.h"
#include "scripted.h"

namespace daze::importrun {
namespace {

namespace fs = std::filesystem;

// Checks text decoding directly through DecodeText, and the files and xlsx globals through scripts
// that RunWith runs over a given Source. The scripts log what they see, and those lines are
// compared with the expected ones. The tests keep their own pointer to the MemorySource, so after
// the run they can ask how often each file was opened, which shows what the run cached. Workbook
// supplies a real xlsx file by running Python.
std::pair<Result, daze::Error> RunWith(std::shared_ptr<const Source> files, std::string script) {
  return importrun::Run(Context::Background(),
             Input{.script = std::move(script), .files = std::move(files), .base_url = std::string(kBase)});
}

TEST(DecodeText, MarksCharsetsAndBytesThatDoNotDecode) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // Strings holding a zero byte are given with their length, since the literal alone would end
  // there. The surrogates D83D DE00 join into one character of four UTF-8 bytes. Where decoding
  // fails, as with a lone surrogate or the byte 81, the bytes come back undecoded, less a UTF-16
  // mark. The split literal before "A" keeps the A from being read as part of the hex escape.
  const std::vector<Case> cases = {
      {"utf-8 mark dropped", "\xEF\xBB\xBFK\xC3\xA4se", "K\xC3\xA4se"},
      {"utf-16le", std::string("\xFF\xFE\x41\x00", 4), "A"},
      {"utf-16be", std::string("\xFE\xFF\x00\x41", 4), "A"},
      {"utf-16le pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"utf-16 second mark kept", std::string("\xFF\xFE\xFF\xFE\x41\x00", 6), "\xEF\xBB\xBF" "A"},
      {"utf-16 unpaired surrogate: bytes after the mark", std::string("\xFF\xFE\x00\xD8\x41\x00", 6),
       std::string("\x00\xD8\x41\x00", 4)},
      {"windows-1252", "K\xE4se \x80", "K\xC3\xA4se \xE2\x82\xAC"},
      {"utf-8 mark then windows-1252", "\xEF\xBB\xBF\xE4", "\xC3\xA4"},
      {"valid utf-8 kept", "K\xC3\xA4se", "K\xC3\xA4se"},
      {"undefined windows-1252 byte: bytes", "a\x81\xE4", "a\x81\xE4"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeText(c.bytes), c.text) << c.name;
}

TEST(Files, ListsReadsAndCachesTheUploadedFiles) {
  auto src = std::make_shared<MemorySource>(std::vector<std::pair<std::string, std::string>>{
      {"a.csv", "\xEF\xBB\xBFname;city\nKern;Wien\n"},
      {"b.txt", std::string("\xFF\xFE\x41\x00", 4)},
      {"empty.bin", ""},
      {"null", "the file named null"},
  });
  auto [res, err] = RunWith(src, R"(
    log(files.list());
    log(files.text("a.csv").split("\n")[0], files.text("b.txt"));
    const one = files.bytes("b.txt"), two = files.bytes("b.txt");
    one[0] = 7;
    log(one !== two, one instanceof Uint8Array, Array.from(two).join(","), files.bytes("empty.bin").length);
    for (const args of [[], [undefined], [""]]) {
      try { files.text(...args); } catch (e) { log(e.message); }
    }
    try { files.bytes(); } catch (e) { log(e.message); }
    log(files.text(null));
    for (let i = 0; i < 2; i++) {
      try { files.text("x.csv"); } catch (e) { log(e.message); }
    }
  )");
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(res.failed) << res.failed->Text();
  // Sizes count the raw bytes: a.csv has 3 for its mark and 10 for each of its two lines, 23 in
  // all, though its text comes without the mark. Writing to one byte array leaves the other
  // unchanged, so each call returns its own. A null name is read as "null" and finds that file,
  // while undefined and the empty name are refused.
  EXPECT_EQ(res.log, (std::vector<std::string>{
                         R"([{"name":"a.csv","size":23},{"name":"b.txt","size":4},{"name":"empty.bin","size":0},)"
                         R"({"name":"null","size":19}])",
                         "name;city A",
                         "true true 255,254,65,0 0",
                         "a file name is required",
                         "a file name is required",
                         "a file name is required",
                         "a file name is required",
                         "the file named null",
                         R"(cannot read "x.csv": no file named "x.csv" was uploaded)",
                         R"(cannot read "x.csv": no file named "x.csv" was uploaded)",
                     }));
  // Text and bytes share one cached read, so b.txt is opened once for three calls. A failed open
  // is not cached: the second try for x.csv asks the source again.
  EXPECT_EQ(src->Opens("a.csv"), 1);
  EXPECT_EQ(src->Opens("b.txt"), 1);
  EXPECT_EQ(src->Opens("x.csv"), 2);
}

TEST(Files, ARunWithoutSourceHasNoFiles) {
  auto [res, err] = RunWith(nullptr, R"(
    log(files.list());
    try { files.text("a.csv"); } catch (e) { log(e.message); }
  )");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(res.log, (std::vector<std::string>{"[]", R"(cannot read "a.csv": no files were uploaded)"}));
}

// A workbook written by openpyxl: sheets "Kunden" (a header and a row with a
// date), "Zweite" and "1".
std::string Workbook() {
  fs::path path = fs::temp_directory_path() / ("importrun-" + ids::New() + ".xlsx");
  // The Python program is in single quotes for the shell, so it must not contain any itself. The
  // path follows as its first argument.
  std::string cmd = "/usr/bin/python3 -c '\n"
                    "import datetime, sys, openpyxl\n"
                    "wb = openpyxl.Workbook()\n"
                    "ws = wb.active\n"
                    "ws.title = \"Kunden\"\n"
                    "ws.append([\"Name\", \"Seit\", \"Umsatz\"])\n"
                    "ws.append([\"Kern Bau\", datetime.datetime(2024, 3, 1, 7, 30), 1234.5])\n"
                    "wb.create_sheet(\"Zweite\").append([\"second\"])\n"
                    "wb.create_sheet(\"1\").append([\"named one\"])\n"
                    "wb.save(sys.argv[1])\n"
                    "' " +
                    path.string();
  int rc = std::system(cmd.c_str());
  std::string bytes;
  // std::system returns after Python has ended, so on success the file is complete. On failure the
  // string stays empty, and the caller's assertion ends the test.
  if (rc == 0) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    bytes = s.str();
  }
  std::error_code ec;
  // Removal runs after a failure as well, and the error_code form does not throw. The check below
  // is an EXPECT because ASSERT cannot be used in a function that returns a value.
  fs::remove(path, ec);
  EXPECT_EQ(rc, 0) << "python3 with openpyxl (scripts/setup.sh) writes the test workbook";
  return bytes;
}

TEST(Xlsx, ReadsSheetsByPositionAndNameWithDatesInUTC) {
  std::string book = Workbook();
  ASSERT_FALSE(book.empty());
  auto src = std::make_shared<MemorySource>(std::vector<std::pair<std::string, std::string>>{
      {"b.xlsx", book},
      {"broken.xlsx", std::string("PK\x03\x04\x14\x00 cut short", 16)},
  });
  auto [res, err] = RunWith(src, R"(
    log(xlsx.sheets("b.xlsx"));
    const rows = xlsx.rows("b.xlsx");
    log(rows[0], rows[1][0], rows[1][1] instanceof Date, rows[1][1].toISOString(), rows[1][2]);
    log(xlsx.rows("b.xlsx", 1)[0][0], xlsx.rows("b.xlsx", "1")[0][0], xlsx.rows("b.xlsx", null)[0][0]);
    for (const sheet of ["nope", 7]) {
      try { xlsx.rows("b.xlsx", sheet); } catch (e) { log(e.message); }
    }
    try { xlsx.sheets(); } catch (e) { log(e.message); }
    try { xlsx.rows("broken.xlsx"); log("read"); } catch (e) { log("not a workbook"); }
    const names = xlsx.sheets("b.xlsx");
    names.push("changed");
    log(xlsx.sheets("b.xlsx").length, typeof XLSX.utils.sheet_to_json);
  )");
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(res.failed) << res.failed->Text();
  // A number picks a sheet by position from zero, so 1 reads "Zweite", while the string "1" reads
  // the sheet of that name and null reads the first. Position 7 has no sheet, hence the name
  // undefined in its message. The workbook's 07:30 is taken as UTC. The final 3 shows that pushing
  // to a returned list does not change the next one.
  EXPECT_EQ(res.log, (std::vector<std::string>{
                         R"(["Kunden","Zweite","1"])",
                         R"(["Name","Seit","Umsatz"] Kern Bau true 2024-03-01T07:30:00.000Z 1234.5)",
                         "second named one Name",
                         "no sheet named nope",
                         "no sheet named undefined",
                         "a file name is required",
                         "not a workbook",
                         "3 function",
                     }));
  // One open serves all the sheets and rows calls of the run.
  EXPECT_EQ(src->Opens("b.xlsx"), 1);
}

}  // namespace
}  // namespace daze::importrun
