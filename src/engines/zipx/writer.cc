// The streaming writer: local headers, deflated or stored data with CRC-32, data
// descriptors, ZIP64 records where needed, the central directory, and the file descriptor sink.
#include <errno.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <ctime>

#include "engines/zipx/zipx.h"

namespace daze::zipx {
namespace {

// Each entry is written as it arrives: Create writes a local header, Write checksums the content
// and passes it on stored or deflated, and EndEntry adds the descriptor. Everything goes through
// Emit, which gathers small pieces in buf_ and advances offset_, the archive position that Create
// and Close record. Finished entries wait in entries_ until Close turns them into the central
// directory. The first failure stays in err_, and later calls to Create, Write and Close return it
// at once.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;
constexpr uint16_t kMadeByUnix = 3 << 8;
// Doubles as the marker in a 32-bit field that the real value is in a ZIP64 record, so limits are
// tested with >=, not >.
constexpr uint32_t kMax32 = 0xffffffffu;
constexpr uint16_t kMax16 = 0xffff;
constexpr size_t kFlushAt = 64 * 1024;

// ZIP fields are little-endian: 0x5455 is appended as 55 54.
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Decides the UTF-8 name flag, which Create and Close must set alike for the same entry.
bool Ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Deflate may grow incompressible data a little; an entry whose hint comes
// this close to 4 GiB is written as ZIP64.
bool NeedsZip64(uint64_t hint) { return hint + hint / 1000 + 4096 >= kMax32; }

}  // namespace

// Loops because write may take fewer bytes than offered; the rest is offered again from where it
// stopped.
Error FdSink::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      // A signal interrupted the call before any byte was taken, so the same data is retried.
      if (errno == EINTR) continue;
      return Errorf("write: {}", strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Lives in cur_ while its content is written, then moves to entries_, where Close reads the final
// CRC, sizes and offset.
struct Writer::Entry {
  std::string name;
  Method method = Method::kStore;
  bool zip64 = false;  // ZIP64 sizes from the local header on
  uint64_t offset = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  uint64_t csize = 0;
};

// One zlib stream serves the deflated entries in turn; `live` records that deflateInit2 succeeded,
// so deflateEnd runs only on an initialised stream.
struct Writer::Deflater {
  z_stream zs{};
  bool live = false;
  ~Deflater() {
    if (live) deflateEnd(&zs);
  }
};

Writer::Writer(Sink& sink, int64_t mtime, int deflate_level)
    : sink_(sink), mtime_(mtime), level_(deflate_level) {
  std::time_t t = static_cast<std::time_t>(mtime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The DOS year has seven bits counted from 1980, so times outside 1980 to 2107 are clamped to
  // the nearest end.
  if (tm.tm_year < 80) tm = std::tm{.tm_mday = 1, .tm_year = 80};
  if (tm.tm_year > 207) tm = std::tm{.tm_sec = 58, .tm_min = 59, .tm_hour = 23, .tm_mday = 31, .tm_mon = 11, .tm_year = 207};
  // Packs year, month and day: 1980-01-01 gives 0 << 9 | 1 << 5 | 1 = 33.
  dos_date_ = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // Seconds are kept in steps of two, so an odd second is rounded down.
  dos_time_ = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  buf_.reserve(kFlushAt + 1024);
}

// Defined here because the unique_ptr members need Entry and Deflater complete. It does not call
// Close, so bytes still in buf_ never reach the sink.
Writer::~Writer() = default;

// Keeps the first error for later calls but returns the one just passed in.
Error Writer::Fail(Error e) {
  if (!err_) err_ = e;
  return e;
}

// offset_ counts bytes as soon as they are accepted, buffered or not, so it can serve as an
// archive position before any flush.
Error Writer::Emit(std::string_view data) {
  offset_ += data.size();
  if (buf_.size() + data.size() < kFlushAt) {
    buf_.append(data);
    return {};
  }
  // Older bytes must leave first to keep the order. With 60000 buffered, a piece of 10000 would
  // pass 65536, so the buffer is flushed and the piece starts it anew; pieces of 65536 or more
  // skip the buffer.
  if (Error e = Flush()) return e;
  if (data.size() >= kFlushAt) {
    if (Error e = sink_.Write(data)) return Fail(e);
    return {};
  }
  buf_.append(data);
  return {};
}

Error Writer::Flush() {
  if (buf_.empty()) return {};
  Error e = sink_.Write(buf_);
  buf_.clear();
  if (e) return Fail(e);
  return {};
}

Error Writer::Create(std::string_view name, Method method, std::optional<uint64_t> size_hint) {
  if (err_) return err_;
  if (closed_) return Fail(Error::New("zip: writer is closed"));
  // Must come before offset_ is read below, since the previous entry's remaining data and
  // descriptor still move it.
  if (Error e = EndEntry()) return e;
  if (name.empty() || name.size() > kMax16) return Fail(Errorf("zip: bad entry name length {}", name.size()));
  if (name.front() == '/' || name.back() == '/') return Fail(Errorf("zip: bad entry name {}", name));
  if (method != Method::kStore && method != Method::kDeflate) return Fail(Error::New("zip: unknown method"));

  auto ent = std::make_unique<Entry>();
  ent->name = std::string(name);
  ent->method = method;
  ent->zip64 = size_hint && NeedsZip64(*size_hint);
  ent->offset = offset_;

  std::string h;
  Put32(h, kLocalSig);
  Put16(h, ent->zip64 ? kVersion45 : kVersion20);
  Put16(h, kFlagDescriptor | (Ascii(name) ? 0 : kFlagUtf8));
  Put16(h, static_cast<uint16_t>(method));
  Put16(h, dos_time_);
  Put16(h, dos_date_);
  Put32(h, 0);                          // CRC-32, in the descriptor
  Put32(h, ent->zip64 ? kMax32 : 0);    // sizes, in the descriptor
  Put32(h, ent->zip64 ? kMax32 : 0);
  Put16(h, static_cast<uint16_t>(name.size()));
  // Length of the extra fields: the timestamp takes 2 + 2 + 1 + 4 = 9 bytes, the ZIP64 field 2 + 2
  // + 8 + 8 = 20.
  Put16(h, static_cast<uint16_t>(9 + (ent->zip64 ? 20 : 0)));
  h.append(name);
  Put16(h, 0x5455);
  Put16(h, 5);
  // Flag bit 0: only the modification time follows.
  h.push_back(1);
  Put32(h, static_cast<uint32_t>(mtime_));
  if (ent->zip64) {
    Put16(h, 0x0001);
    Put16(h, 16);
    Put64(h, 0);
    Put64(h, 0);
  }
  if (Error e = Emit(h)) return e;

  if (method == Method::kDeflate) {
    if (!deflater_) deflater_ = std::make_unique<Deflater>();
    if (!deflater_->live) {
      // Negative window bits make zlib emit raw deflate data without its own header and trailer,
      // as ZIP requires.
      if (deflateInit2(&deflater_->zs, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return Fail(Error::New("zip: deflate init failed"));
      }
      deflater_->live = true;
    } else if (deflateReset(&deflater_->zs) != Z_OK) {
      return Fail(Error::New("zip: deflate reset failed"));
    }
  }
  // Set last, so a failed header or deflate setup leaves no current entry.
  cur_ = std::move(ent);
  return {};
}

Error Writer::Write(std::string_view data) {
  if (err_) return err_;
  if (!cur_) return Fail(Error::New("zip: write before an entry was created"));
  if (data.empty()) return {};
  Entry& ent = *cur_;
  // zlib's crc32 takes an unsigned length: feed it in pieces.
  for (size_t pos = 0; pos < data.size();) {
    size_t n = std::min<size_t>(data.size() - pos, 1u << 30);
    ent.crc = static_cast<uint32_t>(
        crc32(ent.crc, reinterpret_cast<const Bytef*>(data.data() + pos), static_cast<uInt>(n)));
    pos += n;
  }
  ent.size += data.size();
  // Checked before any of this piece is emitted, because the 32-bit descriptor could not hold the
  // size.
  if (!ent.zip64 && ent.size >= kMax32) {
    return Fail(Errorf("zip: entry {} exceeds 4 GiB without a size hint", ent.name));
  }
  if (ent.method == Method::kStore) {
    ent.csize += data.size();
    return Emit(data);
  }
  z_stream& zs = deflater_->zs;
  if (scratch_.size() < kFlushAt) scratch_.resize(kFlushAt);
  for (size_t pos = 0; pos < data.size();) {
    size_t n = std::min<size_t>(data.size() - pos, 1u << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    zs.avail_in = static_cast<uInt>(n);
    // deflate may consume input without producing output, or fill scratch_ before the input is
    // used up; what zlib still holds comes out in later calls or in EndEntry.
    while (zs.avail_in > 0) {
      zs.next_out = reinterpret_cast<Bytef*>(scratch_.data());
      zs.avail_out = static_cast<uInt>(scratch_.size());
      if (deflate(&zs, Z_NO_FLUSH) == Z_STREAM_ERROR) return Fail(Error::New("zip: deflate failed"));
      size_t out = scratch_.size() - zs.avail_out;
      ent.csize += out;
      if (Error e = Emit(std::string_view(scratch_.data(), out))) return e;
    }
    pos += n;
  }
  if (!ent.zip64 && ent.csize >= kMax32) {
    return Fail(Errorf("zip: entry {} exceeds 4 GiB without a size hint", ent.name));
  }
  return {};
}

// Does nothing without a current entry, so Create and Close can call it unconditionally.
Error Writer::EndEntry() {
  if (!cur_) return {};
  Entry& ent = *cur_;
  if (ent.method == Method::kDeflate) {
    z_stream& zs = deflater_->zs;
    if (scratch_.size() < kFlushAt) scratch_.resize(kFlushAt);
    zs.next_in = nullptr;
    zs.avail_in = 0;
    // Z_FINISH is repeated with fresh output space until zlib reports the end of the stream.
    for (;;) {
      zs.next_out = reinterpret_cast<Bytef*>(scratch_.data());
      zs.avail_out = static_cast<uInt>(scratch_.size());
      int rc = deflate(&zs, Z_FINISH);
      if (rc == Z_STREAM_ERROR) return Fail(Error::New("zip: deflate failed"));
      size_t out = scratch_.size() - zs.avail_out;
      ent.csize += out;
      if (Error e = Emit(std::string_view(scratch_.data(), out))) return e;
      if (rc == Z_STREAM_END) break;
    }
    // Finishing can add output, so the compressed size is tested once more before it is narrowed.
    if (!ent.zip64 && ent.csize >= kMax32) {
      return Fail(Errorf("zip: entry {} exceeds 4 GiB without a size hint", ent.name));
    }
  }
  std::string d;
  Put32(d, kDescriptorSig);
  Put32(d, ent.crc);
  // The width must match the local header: 24 bytes in all for a ZIP64 entry, 16 otherwise.
  if (ent.zip64) {
    Put64(d, ent.csize);
    Put64(d, ent.size);
  } else {
    Put32(d, static_cast<uint32_t>(ent.csize));
    Put32(d, static_cast<uint32_t>(ent.size));
  }
  if (Error e = Emit(d)) return e;
  // Moves the entry out of *cur_, so `ent` must not be used afterwards.
  entries_.push_back(std::move(ent));
  cur_.reset();
  return {};
}

Error Writer::Close() {
  if (err_) return err_;
  if (closed_) return Fail(Error::New("zip: writer is closed"));
  if (Error e = EndEntry()) return e;
  closed_ = true;

  const uint64_t cd_start = offset_;
  for (const Entry& ent : entries_) {
    const bool big_size = ent.size >= kMax32 || ent.csize >= kMax32;
    const bool big_offset = ent.offset >= kMax32;
    // An entry written with ZIP64 sizes keeps them in the central directory,
    // so readers that compare the two records see the same shape.
    const bool sizes64 = big_size || ent.zip64;
    std::string extra;
    if (sizes64 || big_offset) {
      std::string z;
      // Uncompressed size comes first here, the reverse of the descriptor. Only values whose
      // 32-bit field holds the marker are listed: a far offset alone gives 8 bytes, all three 24.
      if (sizes64) {
        Put64(z, ent.size);
        Put64(z, ent.csize);
      }
      if (big_offset) Put64(z, ent.offset);
      Put16(extra, 0x0001);
      Put16(extra, static_cast<uint16_t>(z.size()));
      extra.append(z);
    }
    Put16(extra, 0x5455);
    Put16(extra, 5);
    extra.push_back(1);
    Put32(extra, static_cast<uint32_t>(mtime_));

    std::string h;
    const bool v45 = sizes64 || big_offset;
    Put32(h, kCentralSig);
    Put16(h, kMadeByUnix | kVersion45);
    Put16(h, v45 ? kVersion45 : kVersion20);
    Put16(h, kFlagDescriptor | (Ascii(ent.name) ? 0 : kFlagUtf8));
    Put16(h, static_cast<uint16_t>(ent.method));
    Put16(h, dos_time_);
    Put16(h, dos_date_);
    Put32(h, ent.crc);
    Put32(h, sizes64 ? kMax32 : static_cast<uint32_t>(ent.csize));
    Put32(h, sizes64 ? kMax32 : static_cast<uint32_t>(ent.size));
    Put16(h, static_cast<uint16_t>(ent.name.size()));
    Put16(h, static_cast<uint16_t>(extra.size()));
    Put16(h, 0);  // comment
    Put16(h, 0);  // disk
    Put16(h, 0);  // internal attributes
    // The upper half holds the Unix mode: a regular file, rw-r--r--.
    Put32(h, 0100644u << 16);
    Put32(h, big_offset ? kMax32 : static_cast<uint32_t>(ent.offset));
    h.append(ent.name);
    h.append(extra);
    if (Error e = Emit(h)) return e;
  }
  const uint64_t cd_size = offset_ - cd_start;
  const uint64_t n = entries_.size();
  std::string t;
  if (n >= kMax16 || cd_size >= kMax32 || cd_start >= kMax32) {
    // `t` is not emitted yet, so offset_ is still where the ZIP64 end record will start; the
    // locator points there.
    const uint64_t end64 = offset_;
    Put32(t, kEnd64Sig);
    // Bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    Put64(t, 44);
    Put16(t, kMadeByUnix | kVersion45);
    Put16(t, kVersion45);
    Put32(t, 0);
    Put32(t, 0);
    Put64(t, n);
    Put64(t, n);
    Put64(t, cd_size);
    Put64(t, cd_start);
    Put32(t, kLocator64Sig);
    Put32(t, 0);
    Put64(t, end64);
    Put32(t, 1);
  }
  Put32(t, kEndSig);
  Put16(t, 0);
  Put16(t, 0);
  // Saturates to the marker: 70000 entries give 65535 here and the true count in the ZIP64 record.
  Put16(t, static_cast<uint16_t>(std::min<uint64_t>(n, kMax16)));
  Put16(t, static_cast<uint16_t>(std::min<uint64_t>(n, kMax16)));
  Put32(t, static_cast<uint32_t>(std::min<uint64_t>(cd_size, kMax32)));
  Put32(t, static_cast<uint32_t>(std::min<uint64_t>(cd_start, kMax32)));
  Put16(t, 0);
  if (Error e = Emit(t)) return e;
  entries_.clear();
  entries_.shrink_to_fit();
  return Flush();
}

}  // namespace daze::zipx
