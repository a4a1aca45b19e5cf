// File helpers, the worker run through the built executable, a job's work directory that
// compiles to PDF or PNG and answers probes, a PDF's fonts, a PNG's size and its pixels.
#include "testlib/typsttest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "print/typst/layout.h"
#include "print/typst/worker.h"
#include "sandbox/proc/proc.h"

namespace daze::typsttest {

// Gives tests a directory in which the typesetting worker can run, and reads back what it
// produced. WorkDir's constructor lays out fonts and program, Input writes the data, and then Pdf,
// Png or Probe build a command line from Head and pass it to Worker, which runs the daze
// executable. Input must come before those three, as none of them writes input.json itself. The
// remaining helpers inspect results through the file system, pdffonts, Pillow or the PNG header.
// ReadFile returns an empty string for a file that cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Outcome Worker(const std::vector<std::string>& engine_args, const std::vector<std::string>& env) {
  // The marker has to be argument 1, directly after the program, with the engine's own arguments
  // behind it.
  std::vector<std::string> argv = {Daze(), std::string(typst::kWorkerMarker)};
  argv.insert(argv.end(), engine_args.begin(), engine_args.end());
  return RunProgram(argv, env);
}

// Returns 0 when stat fails. The mask drops the file type but keeps setuid, setgid and sticky:
// 0100644 gives 0644.
unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare the list directly.
  // Directories are listed as well as files.
  std::sort(out.begin(), out.end());
  return out;
}

TempFolder::TempFolder() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/daze-typst-test.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempFolder::~TempFolder() { std::filesystem::remove_all(path_); }

WorkDir::WorkDir() {
  char tmpl[] = "/tmp/nuv-layout-test.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
  std::filesystem::create_directory(path_ + "/fonts");
  for (const char* face : {"Regular", "Bold", "Italic", "BoldItalic"}) {
    std::string name = std::string("LiberationSans-") + face + ".ttf";
    // copy_file throws when a face is not installed, so a test stops here and not later with a
    // different font.
    std::filesystem::copy_file("/usr/share/fonts/truetype/liberation2/" + name, path_ + "/fonts/" + name);
  }
  WriteFile(path_ + "/layout.typ", std::string(typst::LayoutProgram()));
}

WorkDir::~WorkDir() { std::filesystem::remove_all(path_); }

// Both JSON arguments are pasted in unchanged and must be valid JSON themselves. Input("{}", true)
// writes {"layout":{},"assets":{},"preview":true,"probe":false}. A further call replaces the file.
void WorkDir::Input(const std::string& layout_json, bool preview, bool probe, const std::string& assets_json) {
  WriteFile(path_ + "/input.json", "{\"layout\":" + layout_json + ",\"assets\":" + assets_json +
                                       ",\"preview\":" + (preview ? "true" : "false") +
                                       ",\"probe\":" + (probe ? "true" : "false") + "}");
}

// Fonts installed on the machine are ignored and both package directories point into the work
// directory, so the result does not depend on the user's setup.
std::vector<std::string> WorkDir::Head(const std::string& sub) const {
  return {sub, "--root", path_, "--font-path", path_ + "/fonts", "--ignore-system-fonts", "--package-path",
          path_ + "/packages", "--package-cache-path", path_ + "/package-cache"};
}

// Passing env replaces the default, including its fixed SOURCE_DATE_EPOCH. The outcome is returned
// unchecked, so tests can also examine failures.
Outcome WorkDir::Pdf(const std::vector<std::string>& env) const {
  std::vector<std::string> args = Head("compile");
  for (std::string a : {std::string("--pdf-standard"), std::string("a-2b"), path_ + "/layout.typ", path_ + "/out.pdf"}) {
    args.push_back(a);
  }
  return Worker(args, env);
}

// Pages count from 1. Just one is exported, so the plain name out.png suffices without a page
// number pattern.
Outcome WorkDir::Png(int page, int ppi) const {
  std::vector<std::string> args = Head("compile");
  for (std::string a : {std::string("--format"), std::string("png"), std::string("--ppi"), std::to_string(ppi),
                        std::string("--pages"), std::to_string(page), path_ + "/layout.typ", path_ + "/out.png"}) {
    args.push_back(a);
  }
  return Worker(args, {"SOURCE_DATE_EPOCH=0"});
}

// With --one the query fails unless exactly one element carries the label; that failure, like an
// answer that does not parse, is thrown with the worker's text.
json::Value WorkDir::Probe() const {
  std::vector<std::string> args = Head("query");
  for (std::string a : {path_ + "/layout.typ", std::string("<nuv-probe>"), std::string("--field"),
                        std::string("value"), std::string("--one"), std::string("--format"), std::string("json")}) {
    args.push_back(a);
  }
  Outcome o = Worker(args, {"SOURCE_DATE_EPOCH=0"});
  if (o.status != 0) throw std::runtime_error("query failed: " + o.err);
  Result<json::Value> v = json::Parse(o.out);
  if (!v) throw std::runtime_error("query answer is no JSON: " + o.out);
  return *v;
}

std::vector<std::string> JobDirs() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(proc::TempDir())) {
    std::string name = e.path().filename().string();
    // The prefix also fits a WorkDir's own name, nuv-layout-test.*, which shows up here if the
    // temporary directory is /tmp.
    if (name.starts_with("nuv-layout-")) out.push_back(name);
  }
  return out;
}

std::vector<std::string> PdfFonts(const std::string& pdf) {
  std::istringstream lines(RunProgram({"/usr/bin/pdffonts", pdf}).out);
  std::vector<std::string> out;
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i) {
    // The heading is two lines, the column names and a row of dashes, so fonts start at index 2.
    if (i >= 2) out.push_back(line);  // after the heading
  }
  return out;
}

// The path and coordinates travel as arguments, not inside the script, and need no quoting. Python
// prints four numbers such as "255 0 0 255"; if it prints nothing, the result is all zeros, the
// same as a transparent black pixel.
Rgba Pixel(const std::string& png, int x, int y) {
  Outcome o = RunProgram({"/usr/bin/python3", "-c",
                   "import sys\nfrom PIL import Image\n"
                   "p = Image.open(sys.argv[1]).convert('RGBA').getpixel((int(sys.argv[2]), int(sys.argv[3])))\n"
                   "print(*p)",
                   png, std::to_string(x), std::to_string(y)});
  Rgba px;
  std::istringstream(o.out) >> px.r >> px.g >> px.b >> px.a;
  return px;
}

std::pair<int, int> PngSize(const std::string& png) {
  std::string b = ReadFile(png);
  // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type, so
  // width lies at 16 to 19 and height at 20 to 23. Anything shorter gives {0, 0}.
  if (b.size() < 24) return {0, 0};
  auto be32 = [&](size_t at) {
    // The casts keep bytes from 0x80 up from being sign-extended into the higher bits. Bytes 00 00
    // 03 20 give 3 * 256 + 32 = 800.
    return (static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
           (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
  };
  return {be32(16), be32(20)};
}

}  // namespace daze::typsttest
