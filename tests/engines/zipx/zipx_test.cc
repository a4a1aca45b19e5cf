// Tests of the streaming ZIP writer and reader: archives read back by Python's zipfile,
// unzip and libzip, ZIP64 sizes and ends, errors that stick, bad archives refused.
#include "engines/zipx/zipx.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "data/blob/blob.h"
#include "sandbox/proc/proc.h"
#include "testlib/fdtest.h"
#include "testlib/proctest.h"
#include "testlib/testpaths.h"

namespace daze::zipx {
namespace {

namespace fs = std::filesystem;

// 2025-03-01 14:30:05 UTC: MS-DOS keeps even seconds.
constexpr int64_t kMtime = 1740839405;
// The years since 1980 sit from bit 9, the month from bit 5 and the day below: 45 * 512 + 3 * 32 +
// 1 = 23137.
constexpr uint16_t kDosDate = ((2025 - 1980) << 9) | (3 << 5) | 1;
// The seconds are stored halved, so 5 becomes 2 and the time reads back as 14:30:04.
constexpr uint16_t kDosTime = (14 << 11) | (30 << 5) | (5 / 2);

// Each test works in a temporary directory of its own. TearDown removes it with everything in it,
// also after a failed assertion.
class ZipxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = proc::MakeTempDir("zipx-test-");
    ASSERT_TRUE(d.ok()) << d.error().message();
    dir_ = *d;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // when the function returns.
  void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // What Python's zipfile reads from the archive.
  json::Value PyCheck(const std::string& path, bool read = true) {
    // The checks in this helper are EXPECT, not ASSERT: gtest's fatal assertions return without a
    // value and so do not compile in a function that returns one.
    std::vector<std::string> argv = {"/usr/bin/python3", testpaths::Source("tests/engines/zipx/zipcheck.py"), path};
    if (!read) argv.push_back("--no-read");
    auto r = proctest::RunProgram(argv, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto v = json::Parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out << r.err;
    // Output that is no JSON has been recorded as a failure above; the empty value lets the caller
    // go on without dereferencing a failed result.
    return v.ok() ? *v : json::Value();
  }

  // With no members named, unzip tests the whole archive; otherwise it tests just the named ones.
  proctest::Outcome UnzipTest(const std::string& path, const std::vector<std::string>& members = {}) {
    std::vector<std::string> argv = {"/usr/bin/unzip", "-tq", path};
    argv.insert(argv.end(), members.begin(), members.end());
    return proctest::RunProgram(argv, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  }

  std::string dir_;
};

struct Item {
  std::string name;
  Method method;
  std::string content;
};

// Deterministic noise that deflate can hardly shrink: the same length and seed give the same
// bytes, so a failure can be repeated. The arithmetic wraps modulo 2^32. The byte is taken from
// the top of x, because the low bits of such a generator repeat in short cycles; the lowest byte
// would start over after at most 256 steps.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Text that compresses well, as the counterpart of Pattern: the rows differ just in the index and
// in a number that starts over after 97 rows. The umlaut makes the byte count larger than the
// character count.
std::string Csvish(size_t rows) {
  std::string s = "id,name,note\n";
  for (size_t i = 0; i < rows; ++i) s += fmt::format("{},\"Firma {}\",Zeile mit \"\"Anführung\"\"\n", i, i % 97);
  return s;
}

// Archives of several shapes, each read back by zipfile, unzip and libzip.
TEST_F(ZipxTest, ArchivesReadBackInEveryReader) {
  struct Case {
    std::string label;
    std::vector<Item> items;
    size_t chunk;  // writes are split into pieces of this size
  };
  const std::vector<Case> cases = {
      {"no entries", {}, 1},
      {"one empty stored and one empty deflated",
       {{"empty.bin", Method::kStore, ""}, {"data/empty.csv", Method::kDeflate, ""}}, 1},
      {"mixed, written in one piece",
       {{"manifest.json", Method::kDeflate, "{\n  \"a\": 1\n}\n"},
        {"db.dump", Method::kStore, Pattern(300000, 7)},
        {"blobs/ab/abcdef", Method::kStore, Pattern(70000, 9)},
        {"data/item.csv", Method::kDeflate, Csvish(20000)},
        {"data/raw.csv", Method::kDeflate, Pattern(200000, 3)}},
       1 << 30},
      {"mixed, written in odd small pieces",
       {{"data/ä-name.csv", Method::kDeflate, Csvish(3000)}, {"x/y.bin", Method::kStore, Pattern(150001, 5)}},
       997},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Path("a.zip");
    {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      FdSink sink(fd);
      Writer w(sink, kMtime);
      for (const Item& it : c.items) {
        // An Error is true when it holds an error, so ASSERT_FALSE means success. No call ends an
        // entry: the next Create or the Close does.
        ASSERT_FALSE(w.Create(it.name, it.method, it.content.size())) << it.name;
        // Empty content makes no Write call at all, so an entry must also be complete without one.
        // With pieces of 997 bytes, the 150001 bytes of x/y.bin take 151 writes, the last one of
        // 451 bytes; substr cuts that piece to what is left.
        for (size_t pos = 0; pos < it.content.size(); pos += c.chunk) {
          ASSERT_FALSE(w.Write(std::string_view(it.content).substr(pos, c.chunk)));
        }
      }
      ASSERT_FALSE(w.Close());
      // The writer's own count must agree with the descriptor's position, which equals the bytes
      // written because the file started empty. This has to run before the descriptor is closed.
      EXPECT_EQ(w.Offset(), static_cast<uint64_t>(::lseek(fd, 0, SEEK_CUR)));
      ::close(fd);
    }

    json::Value got = PyCheck(path);
    const json::Value& entries = got["entries"];
    // Fatal on purpose of the loop below, which indexes the entries by the position of the items.
    ASSERT_EQ(entries.size(), c.items.size());
    EXPECT_EQ(*got["comment"].as_string(), "");
    for (size_t i = 0; i < c.items.size(); ++i) {
      const Item& it = c.items[i];
      const json::Value& e = entries.At(i);
      SCOPED_TRACE(it.name);
      EXPECT_EQ(*e["name"].as_string(), it.name);
      EXPECT_EQ(*e["size"].as_int64(), static_cast<int64_t>(it.content.size()));
      EXPECT_EQ(*e["method"].as_int64(), static_cast<int>(it.method));
      EXPECT_EQ(*e["local_method"].as_int64(), static_cast<int>(it.method));
      EXPECT_EQ(*e["sha256"].as_string(), blob::Sha256Hex(it.content));
      EXPECT_TRUE(*e["local_sig"].as_bool());
      // Bit 3 of the flags says that the CRC and the sizes follow the content in a data
      // descriptor. The writer streams, so the CRC is not known yet when the local header goes
      // out.
      EXPECT_TRUE(*e["local_flags"].as_int64() & 0x8);
      EXPECT_EQ(*e["local_time"].as_int64(), kDosTime);
      EXPECT_EQ(*e["local_date"].as_int64(), kDosDate);
      // The MS-DOS time has lost the odd second, 5 stored as 2 and read as 4, while the two mtime
      // fields below still give kMtime to the second.
      EXPECT_EQ(e["date_time"], json::Parse("[2025,3,1,14,30,4]").value());
      EXPECT_EQ(*e["local_mtime"].as_int64(), kMtime);
      EXPECT_EQ(*e["central_mtime"].as_int64(), kMtime);
      EXPECT_FALSE(*e["is_dir"].as_bool());
    }

    auto unzip = UnzipTest(path);
    if (c.items.empty()) {
      // unzip reports an empty archive as a warning (status 1).
      EXPECT_EQ(unzip.status, 1) << unzip.out << unzip.err;
    } else {
      EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    }

    auto r = Reader::OpenFile(path);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->Count(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) {
      auto st = r->Stat(i);
      ASSERT_TRUE(st.ok());
      EXPECT_EQ(st->name, c.items[i].name);
      auto body = r->ReadAll(i, 1 << 30);
      ASSERT_TRUE(body.ok()) << body.error().message();
      // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of several hundred
      // thousand bytes.
      EXPECT_TRUE(*body == c.items[i].content);
    }
  }
}

// Writes what it is given, but skips blocks of zeros by leaving a hole, so a
// multi-gigabyte archive of zeros costs no disk.
class SparseSink final : public Sink {
 public:
  explicit SparseSink(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override {
    // All zeros: the first byte is one and every byte equals the one before
    // it (memcmp stays fast where the test's own code is built unoptimised,
    // over the 4 GiB of the entry below).
    if (data.empty() || (data[0] == '\0' && std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0)) {
      // The seek moves the position on without writing, and the range skipped reads back as zeros
      // once the file extends past it. An empty piece also ends here, as a seek by 0; it is tested
      // first because size() - 1 would wrap around for it.
      if (::lseek(fd_, static_cast<off_t>(data.size()), SEEK_CUR) < 0) return Error::New("lseek");
      return {};
    }
    // Writes at the descriptor's current position, which any skipped zeros have already moved on.
    // So the sink needs no offset of its own.
    return FdSink(fd_).Write(data);
  }

 private:
  int fd_;
};

// An entry over 4 GiB and an entry that starts beyond 4 GiB get their ZIP64
// sizes and offset; the archive's end gets the ZIP64 records.
TEST_F(ZipxTest, LargeEntryUsesZip64) {
  const std::string path = Path("big.zip");
  // 4294979641 bytes, above the 4294967295 that a 32-bit size field can hold.
  const uint64_t big = (uint64_t{1} << 32) + 12345;
  const std::string tail = "after the big one\n";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    SparseSink sink(fd);
    Writer w(sink, kMtime);
    ASSERT_FALSE(w.Create("first.txt", Method::kDeflate, 5));
    ASSERT_FALSE(w.Write("first"));
    // The size is passed before any content. The local header is written first, and its form has
    // to suit an entry of this size.
    ASSERT_FALSE(w.Create("blobs/00/zeros", Method::kStore, big));
    const std::string zeros(1 << 20, '\0');
    uint64_t left = big;
    // Writes 4096 full pieces of 1 MiB and then one of 12345 bytes. The pieces are views of the
    // same buffer, so memory use stays at 1 MiB.
    while (left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      ASSERT_FALSE(w.Write(std::string_view(zeros).substr(0, n)));
      left -= n;
    }
    ASSERT_FALSE(w.Create("after.txt", Method::kDeflate, tail.size()));
    ASSERT_FALSE(w.Write(tail));
    ASSERT_FALSE(w.Close());
    // A seek alone does not lengthen a file: if the last piece were zeros, the file would end
    // before Offset(). Setting the length makes it right in either case.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(w.Offset())), 0);
    ::close(fd);
  }
  json::Value got = PyCheck(path, false);
  const json::Value& entries = got["entries"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(*entries.At(1)["size"].as_int64(), static_cast<int64_t>(big));
  // A stored entry is not compressed, so both sizes are the same and both need more than 32 bits.
  EXPECT_EQ(*entries.At(1)["csize"].as_int64(), static_cast<int64_t>(big));
  // The entry after the big one starts behind all its bytes, so its offset in the central
  // directory no longer fits 32 bits either.
  EXPECT_GT(*entries.At(2)["offset"].as_int64(), static_cast<int64_t>(big));
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(*entries.At(i)["local_flags"].as_int64() & 0x8);

  // Naming the two small members keeps unzip from working through the 4 GiB of zeros. They lie on
  // either side of the big entry, so the second one is found only with the right large offset.
  auto unzip = UnzipTest(path, {"after.txt", "first.txt"});
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;

  auto r = Reader::OpenFile(path);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Count(), 3u);
  EXPECT_EQ(r->Stat(1)->size, big);
  auto body = r->ReadAll(2, 1024);
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, tail);
  EXPECT_EQ(*r->ReadAll(0, 1024), "first");
}

// More entries than the classic end record can count.
TEST_F(ZipxTest, ManyEntriesUseZip64End) {
  const std::string path = Path("many.zip");
  // The classic end record counts entries in 16 bits, at most 65535. Cut to 16 bits, 65537 would
  // read as 1.
  const size_t n = 65537;
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    FdSink sink(fd);
    Writer w(sink, kMtime);
    for (size_t i = 0; i < n; ++i) {
      // Here Create gets no size, unlike in the tests above. The content of each entry is its own
      // index, so a mixed-up offset shows as a wrong number.
      ASSERT_FALSE(w.Create(fmt::format("blobs/{:02x}/{:08d}", i % 256, i), Method::kStore));
      ASSERT_FALSE(w.Write(fmt::format("{}", i)));
    }
    ASSERT_FALSE(w.Close());
    ::close(fd);
  }
  json::Value got = PyCheck(path, false);
  ASSERT_EQ(got["entries"].size(), n);
  // The last entry has index 65536, which gives the name blobs/00/00065536; reaching it takes a
  // count beyond 16 bits.
  EXPECT_EQ(*got["entries"].At(n - 1)["name"].as_string(), fmt::format("blobs/{:02x}/{:08d}", (n - 1) % 256, n - 1));

  auto unzip = UnzipTest(path);
  EXPECT_EQ(unzip.status, 0) << unzip.err;

  auto r = Reader::OpenFile(path);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Count(), n);
  EXPECT_EQ(*r->ReadAll(n - 1, 64), fmt::format("{}", n - 1));
}

// Takes whole pieces as long as they fit what is left. A piece that is too large is refused
// without using up the allowance, so a smaller one could still succeed afterwards.
class FailingSink final : public Sink {
 public:
  explicit FailingSink(size_t allow) : allow_(allow) {}
  Error Write(std::string_view data) override {
    if (data.size() > allow_) return Error::New("sink full");
    allow_ -= data.size();
    return {};
  }

 private:
  size_t allow_;
};

// A failing sink or a misuse stops the writer; every later call repeats the
// first error.
TEST_F(ZipxTest, ErrorsStick) {
  {
    // 100 bytes are enough for the header of the entry "a", so Create succeeds and the failure
    // comes from the content.
    FailingSink sink(100);
    Writer w(sink, kMtime);
    ASSERT_FALSE(w.Create("a", Method::kStore));
    Error e = w.Write(Pattern(1 << 20, 1));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "sink full");
    // The sink has room left for small writes, so the same error coming back shows that the writer
    // remembers it and does not just run into the sink again.
    EXPECT_EQ(w.Create("b", Method::kStore), e);
    EXPECT_EQ(w.Close(), e);
  }
  // Each case gets a fresh writer on a sink that does not fail; run returns the error of its last
  // call, which must be the misuse itself.
  struct Misuse {
    std::string label;
    std::function<Error(Writer&)> run;
    std::string want;
  };
  const std::vector<Misuse> cases = {
      {"write before create", [](Writer& w) { return w.Write("x"); }, "zip: write before an entry was created"},
      {"empty name", [](Writer& w) { return w.Create("", Method::kStore); }, "zip: bad entry name length 0"},
      {"directory name", [](Writer& w) { return w.Create("dir/", Method::kStore); }, "zip: bad entry name dir/"},
      {"absolute name", [](Writer& w) { return w.Create("/etc/x", Method::kStore); }, "zip: bad entry name /etc/x"},
      {"create after close",
       [](Writer& w) {
         (void)w.Close();
         // The Close before has succeeded or failed without being looked at; what counts is that
         // Create afterwards names the closed writer.
         return w.Create("x", Method::kStore);
       },
       "zip: writer is closed"},
  };
  for (const Misuse& m : cases) {
    SCOPED_TRACE(m.label);
    StringSink sink;
    Writer w(sink, kMtime);
    Error e = m.run(w);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), m.want);
  }
}

// No program this process starts inherits an open archive: every
// descriptor of it that a reader holds is close-on-exec, whether the reader
// opened the file or took a descriptor of it.
TEST_F(ZipxTest, AnOpenArchiveIsCloseOnExec) {
  StringSink sink;
  {
    Writer w(sink, kMtime);
    ASSERT_FALSE(w.Create("a.txt", Method::kDeflate));
    ASSERT_FALSE(w.Write("inhalt"));
    ASSERT_FALSE(w.Close());
  }
  const std::string path = Path("open.zip");
  // The archive is built in memory and its file is closed again before a reader opens it, so the
  // descriptors listed below belong to the reader or to this test's own open.
  WriteFile(path, sink.out);
  // The archive's descriptors of this process and whether each is
  // close-on-exec.
  auto held = [&path] {
    // Matches descriptors by the path they point to. If the flag cannot be read, the descriptor
    // counts as not close-on-exec, so the test fails instead of passing unnoticed.
    std::vector<std::pair<int, bool>> out;
    for (const auto& [fd, name] : fdtest::Open(::getpid())) {
      if (name == path) out.emplace_back(fd, fdtest::CloseOnExec(::getpid(), fd).value_or(false));
    }
    return out;
  };
  {
    auto r = Reader::OpenFile(path);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(*r->ReadAll(0, 100), "inhalt");
    for (const auto& [fd, cloexec] : held()) EXPECT_TRUE(cloexec) << "file, descriptor " << fd;
  }
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The caller's descriptor is closed right after the open. The read still works and exactly one
    // descriptor is left, so the reader holds its own and the caller keeps the duty to close the
    // one it passed.
    auto r = Reader::OpenFd(fd);
    ::close(fd);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(*r->ReadAll(0, 100), "inhalt");
    const auto fds = held();
    EXPECT_EQ(fds.size(), 1u);
    for (const auto& [fd, cloexec] : fds) EXPECT_TRUE(cloexec) << "descriptor " << fd;
  }
  // Both readers have gone out of scope, and each has closed its descriptor with it.
  EXPECT_TRUE(held().empty());
}

// An archive whose content cannot be read as it says is refused as a bad
// archive, naming the cause: at the open (a cut container, a name twice),
// before the entry's first byte (sizes that cannot be true, a method the
// reader does not take) or while it is read (content longer or shorter than
// declared, a bad CRC). A file that is not there is no bad archive.
TEST_F(ZipxTest, BadArchivesRefusedWithTheirCause) {
  // The one good archive that each case below alters: "a" stored with 1100 bytes, "b" deflated
  // from 5000 bytes that hardly compress.
  const std::string source = Path("source.zip");
  {
    StringSink sink;
    Writer w(sink, kMtime);
    ASSERT_FALSE(w.Create("a", Method::kStore));
    ASSERT_FALSE(w.Write(std::string(1100, 'a')));
    ASSERT_FALSE(w.Create("b", Method::kDeflate));
    ASSERT_FALSE(w.Write(Pattern(5000, 7)));
    ASSERT_FALSE(w.Close());
    WriteFile(source, sink.out);
  }
  // The call that must refuse the archive: OpenFile, Check or Stream. The calls before it must
  // succeed.
  enum Stage { kOpen, kCheck, kStream };
  // entry is empty where the open itself fails. want is the start of the message, with @ in place
  // of the archive's path, which is known only at run time.
  struct Case {
    std::string name, edits;
    Stage stage;
    std::string entry, want;
  };
  const std::vector<Case> cases = {
      {"cut", R"({"truncate": -10})", kOpen, "", "zip: open @: Not a zip archive"},
      {"name twice", R"({"duplicate": ["b"]})", kOpen, "", "zip: entry \"b\" appears twice"},
      {"stored, declaring 4 GiB", R"({"declare": ["a", 4294967296]})", kCheck, "a",
       "zip: stored entry \"a\" declares 4294967296 bytes but stores 1100"},
      {"deflated, declaring more than deflate gives", R"({"declare": ["b", 900000000]})", kCheck, "b",
       "zip: entry \"b\" declares 900000000 bytes, more than its "},
      {"bzip2", R"({"method": {"a": "bzip2"}})", kCheck, "a",
       "zip: entry \"a\" uses compression method 12, not store or deflate"},
      {"longer than declared", R"({"set_size": ["a", 10]})", kStream, "a",
       "zip: \"a\" holds more bytes than its entry declares"},
      {"shorter than declared", R"({"declare": ["b", "+1"]})", kStream, "b",
       "zip: \"b\" holds fewer bytes than its entry declares"},
      {"bad CRC", R"({"bad_crc": ["a"]})", kStream, "a", "zip: read a: CRC error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("crafted.zip");
    auto py = proctest::RunProgram(
        {"/usr/bin/python3", testpaths::Source("tests/domains/tenantbackup/backup/craft.py"), source, path, c.edits},
        {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    ASSERT_EQ(py.status, 0) << py.err;
    std::string want = c.want;
    if (size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, path);

    auto r = Reader::OpenFile(path);
    // err carries the first refusal through the steps below; each step runs only while it is still
    // empty.
    Error err = r.ok() ? Error() : r.error();
    size_t index = 0;
    // r.ok() is tested first, so a failed open never reaches Count(). Without a match index ends
    // at Count(), which the assertion below catches; that also fails an archive that should have
    // been refused at the open, as no entry has an empty name.
    for (; r.ok() && index < r->Count(); ++index) {
      if (r->Stat(index)->name == c.entry) break;
    }
    if (!err) {
      ASSERT_LT(index, r->Count());
      err = r->Check(index);
      // Works in both directions: a kCheck case must fail here, and a kStream case must pass, or
      // its error would come too early.
      EXPECT_EQ(static_cast<bool>(err), c.stage == kCheck);
    }
    uint64_t handed = 0;
    if (!err) {
      err = r->Stream(index, [&](std::string_view piece) -> Error {
        handed += piece.size();
        return {};
      });
    }
    ASSERT_TRUE(err);
    // Only the start is compared, since the message about deflate goes on with figures that the
    // case leaves out.
    EXPECT_TRUE(err.message().starts_with(want)) << err.message();
    EXPECT_TRUE(Is(err, ErrBadArchive));
    // Content may be handed out before the fault shows, but no more than the entry declares: with
    // "a" set to 10 bytes, the callback may get at most 10 of the 1100.
    if (c.stage == kStream) {
      EXPECT_LE(handed, r->Stat(index)->size);
    }
    // Streaming again gives the same message. For a kCheck case this is the first Stream call, so
    // it shows that Stream refuses such an entry by itself, without Check being called before.
    if (c.stage != kOpen) {
      EXPECT_EQ(r->Stream(index, [](std::string_view) { return Error(); }).message(), err.message());
    }
  }

  // The error must not match ErrBadArchive, so a caller can tell a missing file from a damaged
  // one.
  auto missing = Reader::OpenFile(Path("nothing.zip"));
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(Is(missing.error(), ErrBadArchive)) << missing.error().message();
  auto fine = Reader::OpenFile(source);
  ASSERT_TRUE(fine.ok());
  // The unaltered source passes, so the refusals above come from the edits.
  for (size_t i = 0; i < fine->Count(); ++i) EXPECT_FALSE(fine->Check(i));
}

}  // namespace
}  // namespace daze::zipx
