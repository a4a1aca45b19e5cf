// ZIP archives: a writer that streams front to back and a small reader.
//
// The writer never seeks: every entry is a local header (general-purpose bit 3,
// sizes and CRC zero), the data, then a data descriptor with the CRC-32 and
// the sizes; the central directory follows the last entry. ZIP64 records
// appear only where an entry or the archive needs them. Every entry carries
// the writer's modification time as MS-DOS date and time in UTC and as an
// extended-timestamp extra field (0x5455). No directory entries, no comment.
//
//   zipx::Writer w(sink, unix_seconds);
//   w.Create("manifest.json", zipx::Method::kDeflate);
//   w.Write(text);
//   w.Close();  // central directory; the sink is not closed
//
// The reader wraps libzip over a file; its header stays out of this one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::zipx {

// Where the archive's bytes go, front to back.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Error Write(std::string_view data) = 0;
};

// A sink that appends to a string (small archives, tests).
class StringSink final : public Sink {
 public:
  Error Write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

// A sink over an open file descriptor; the caller keeps and closes it.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override;

 private:
  int fd_;
};

enum class Method : uint16_t { kStore = 0, kDeflate = 8 };

// The deflate level of deflated entries.
inline constexpr int kDeflateLevel = 6;

class Writer {
 public:
  // `mtime` is the modification time of every entry, in Unix seconds.
  Writer(Sink& sink, int64_t mtime, int deflate_level = kDeflateLevel);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts an entry, ending the previous one. `size_hint` is the expected
  // size of the entry's content: when it could reach 4 GiB the entry is
  // written with ZIP64 sizes from its local header on. An entry without
  // such a hint that grows past 4 GiB fails ("zip: entry %s exceeds 4 GiB
  // without a size hint").
  Error Create(std::string_view name, Method method, std::optional<uint64_t> size_hint = std::nullopt);
  // Appends content to the current entry.
  Error Write(std::string_view data);
  // Ends the last entry, writes the central directory and hands every
  // buffered byte to the sink. The writer takes nothing after.
  Error Close();

  // Bytes handed to the sink or buffered so far.
  uint64_t Offset() const { return offset_; }

 private:
  struct Entry;
  struct Deflater;
  Error EndEntry();
  Error Emit(std::string_view data);
  Error Flush();
  Error Fail(Error e);

  Sink& sink_;
  int64_t mtime_;
  uint16_t dos_time_ = 0, dos_date_ = 0;
  int level_;
  std::string buf_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::unique_ptr<Entry> cur_;
  std::unique_ptr<Deflater> deflater_;
  std::string scratch_;
  Error err_;
  bool closed_ = false;
};

// What an archive holds cannot be read as asked: not a ZIP or cut short, an
// entry named twice, sizes that cannot be true or that the content belies, a
// bad CRC, broken compressed data, a method or encryption the reader does
// not take, an entry over the caller's limit. Failures of the file itself
// (reading, memory) do not match it. Tested anywhere in an error's chain.
extern const Error ErrBadArchive;  // "zip: bad archive"

// The largest factor by which deflate can shrink data (258 bytes from one
// code of at least two bits, and a little block overhead).
inline constexpr uint64_t kMaxDeflateRatio = 1032;

// One entry as the reader lists it.
struct EntryInfo {
  std::string name;
  uint64_t size = 0;             // uncompressed
  uint64_t compressed_size = 0;
  uint16_t method = 0;
};

// Reads archives through libzip, from a file or from bytes in memory. An
// archive that names an entry twice is refused at the open: which of the two
// counts would be a guess.
class Reader {
 public:
  static Result<Reader> OpenFile(const std::string& path);
  // Reads the archive through its own duplicate of `fd` (an open, seekable
  // file; an unlinked one works too). The caller keeps `fd`.
  static Result<Reader> OpenFd(int fd);
  Reader();  // no archive; only to be assigned
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The entries in central-directory order.
  size_t Count() const;
  Result<EntryInfo> Stat(size_t index) const;
  // Whether the entry's declared sizes can be true before a byte of it is
  // read: its data lies inside the archive, a stored entry declares as many
  // bytes as it stores, a deflated one no more than kMaxDeflateRatio times
  // its compressed bytes; methods other than store and deflate are not read.
  // Stream checks this first.
  Error Check(size_t index) const;
  // The whole content of an entry; an entry larger than `limit` fails
  // ("zip: %s is larger than %d bytes").
  Result<std::string> ReadAll(size_t index, uint64_t limit) const;
  // Hands the entry's content to `each` in pieces as libzip inflates it and
  // checks it: a bad CRC or data that ends early fails the read with
  // libzip's error, content longer or shorter than the entry declares with
  // "zip: %q holds more (fewer) bytes than its entry declares". An error from
  // `each` ends the read and is returned.
  Error Stream(size_t index, const std::function<Error(std::string_view)>& each) const;

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace daze::zipx
