// The release artifact store: unpacked release archives on the local disk,
// one directory per archive named by the archive's SHA-256. Ensure brings a
// missing one in (download with bounded attempts, size and digest checked,
// gzip-compressed tar unpacked into a temporary directory that is renamed
// into place whole); Prune removes unwanted releases and the leftovers of
// interrupted work. The store holds no state; everything lives on disk.
//
//   artifact::Store store{.root = dir, .client = client};
//   auto path = store.Ensure(ctx, {.url = rel.url, .digest = rel.digest});
//   auto pruned = store.Prune({rel.digest});
//
// Entries under the root: <digest>/ (a release, mode 0755), .download-<random>
// (an archive being downloaded), .tmp-<12 digest characters>-<random>/ (an
// archive being unpacked).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/httpclient/httpclient.h"

namespace daze::artifact {

// The archive as downloaded and its decompressed tar stream.
inline constexpr int64_t kMaxArchiveBytes = 536'870'912;
inline constexpr int64_t kMaxTarBytes = 536'870'912;
inline constexpr int kMaxEntries = 20'000;
// Bytes of a refused answer read into its error.
inline constexpr size_t kMaxErrorBody = 512;
inline constexpr std::string_view kDefaultRoot = "/var/lib/nuv/releases";

struct Ref {
  std::string url;     // http(s) (plain http only to a loopback address) or file://
  std::string digest;  // SHA-256, 64 hex digits; white space and upper case accepted
};

struct Pruned {
  std::vector<std::string> removed;  // release directories removed, in name order
  Error error;                       // every failure, one per line
};

struct Store {
  std::string root;  // blank: kDefaultRoot
  // Absent: a client with a 5-minute limit per request.
  std::shared_ptr<const httpclient::Client> client;
  std::string token;  // blank: no Authorization header
  int attempts = 0;   // zero or less: 3
  std::chrono::nanoseconds retry_delay{0};  // zero or less: 2 s, the same before every retry
  // The wait before a retry; absent: sleeping until the delay passes or the
  // context ends (its error).
  std::function<Error(const Context&, std::chrono::nanoseconds)> wait;

  // The release directory of a digest; "artifact digest must be 64 hex
  // characters, got %q" otherwise.
  Result<std::string> Path(std::string_view digest) const;
  // Whether the release directory exists (an entry that is no directory is no).
  Result<bool> Present(std::string_view digest) const;
  // The release directory, downloaded and unpacked when it is missing; an
  // existing one gets its mode repaired to 0755.
  Result<std::string> Ensure(const Context& ctx, const Ref& ref) const;
  // Removes every release not in `keep` and every temporary entry; other
  // names are left alone.
  Pruned Prune(const std::set<std::string>& keep) const;
};

// The target path of an archive entry below `dest` (a clean absolute path):
// empty, absolute and escaping names are refused.
Result<std::string> SafeJoin(const std::string& dest, std::string_view name);

// Unpacks the gzip-compressed tar at `archive` into the existing directory
// `dest`: regular files and directories only, within the limits above.
Error Unpack(const std::string& archive, const std::string& dest);

}  // namespace daze::artifact
