// Content-addressed file store: every object is named by the lower-case hex
// SHA-256 of its bytes and lies at <root>/<first two hex digits>/<key>.
// Objects are written through a temporary file, flushed and renamed into
// place, so readers see either nothing or the whole object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::blob {

extern const Error ErrNotFound;  // "blob: object not found"

// An open object. Closes its descriptor when destroyed.
class Reader {
 public:
  Reader() = default;
  explicit Reader(int fd) : fd_(fd) {}
  Reader(Reader&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Reader& operator=(Reader&& o) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  int fd() const { return fd_; }
  // Reads up to n bytes; 0 at the end.
  Result<size_t> Read(char* buf, size_t n);
  // Reads everything that is left.
  Result<std::string> ReadAll();
  void Close();

 private:
  int fd_ = -1;
};

struct PutResult {
  std::string key;
  int64_t size = 0;
};

class Store {
 public:
  explicit Store(std::string root) : root_(std::move(root)) {}
  static Store New(std::string root) { return Store(std::move(root)); }

  const std::string& Root() const { return root_; }

  Result<PutResult> Put(const Context& ctx, std::string_view content) const;
  // Streams a file in: hashed on a first read, copied on a second one only
  // when the object is new.
  Result<PutResult> PutFile(const Context& ctx, const std::string& path) const;
  Result<Reader> Open(const Context& ctx, std::string_view key) const;
  Result<int64_t> Stat(const Context& ctx, std::string_view key) const;

  // The object's path (root/ab/abcdef...).
  std::string PathOf(std::string_view key) const;

 private:
  std::string root_;
};

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view data);

// True when `key` is 64 lower-case hexadecimal digits, the form of every key.
bool ValidKey(std::string_view key);

}  // namespace daze::blob
