// Content-addressed file store: every object is named by the lower-case hex
// SHA-256 of its bytes and lies at <root>/<first two hex digits>/<key>.
// Objects are written through a temporary file, flushed and renamed into
// place, so readers see either nothing or the whole object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // PutFile whose temporary file is named ".tmp-<tag>-<random>", so that
  // what a killed writer left can be told from other writers' files.
  Result<PutResult> PutFile(const Context& ctx, const std::string& path, std::string_view tag) const;
  Result<Reader> Open(const Context& ctx, std::string_view key) const;
  Result<int64_t> Stat(const Context& ctx, std::string_view key) const;

  // The object's path (root/ab/abcdef...).
  std::string PathOf(std::string_view key) const;

 private:
  std::string root_;
};

// Objects added to a store by work that takes them back unless it finishes
// (a restore). Every new object's key, and every directory made for it, is
// recorded in a journal in the store's root (".additions-<id>") and flushed
// to disk before the object is written; the journal is locked for as long as
// its owner lives, so one whose lock is free was left by a process that died.
// A new object lies in its place read-only until it is kept; a put of the
// same content by any other writer (another server on the same store
// included) claims it, and a roll-back never takes back a claimed object.
//
//   auto added = blob::Additions::Begin(store);
//   added->PutFile(ctx, path, key);   // recorded, then stored
//   added->Keep();                    // or RollBack(); the destructor rolls back
class Additions {
 public:
  static Result<std::unique_ptr<Additions>> Begin(const Store& store);
  Additions(const Additions&) = delete;
  Additions& operator=(const Additions&) = delete;
  ~Additions();  // RollBack unless kept

  // Stores the file, whose content hashes to `key`, unless the store holds
  // that object already; a new object is recorded before it is written.
  Result<PutResult> PutFile(const Context& ctx, const std::string& path, std::string_view key);
  // How many objects it has added so far.
  int64_t Added() const { return added_; }
  // What was added stays; the journal goes.
  Error Keep();
  // Removes what was added (objects, this writer's temporary files, the
  // directories made for them, emptied) and then the journal.
  void RollBack();

 private:
  Additions(const Store& store, std::string id, int fd, bool made_root);
  Error Record(std::string_view line);
  const Store& store_;
  std::string id_;
  int fd_;
  bool made_root_;
  int64_t added_ = 0;
  std::vector<std::string> placed_;  // the keys of what it added
  bool done_ = false;
};

// Rolls back every journal in the store's root whose owner died: its objects
// are removed unless `keep` says the key is in use (an error leaves that
// journal for a later call) or another writer has put the object since the
// journal named it, then its temporary files and the directories it made,
// when empty, and the journal. Journals of living owners, and every object
// no journal records, stay. Returns the number of objects removed.
Result<int64_t> RollBackAbandoned(const Store& store,
                                  const std::function<Result<bool>(std::string_view key)>& keep);

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view data);

// True when `key` is 64 lower-case hexadecimal digits, the form of every key.
bool ValidKey(std::string_view key);

}  // namespace daze::blob
