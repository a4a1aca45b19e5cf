// The import program runner: runs one JavaScript import program in a fresh
// interpreter of the process-wide import sandbox, with the spreadsheet
// library and the bootstrap script loaded first, and gives it the globals
// `files` (the uploaded files), `api` (the target tenant's API over HTTP),
// `log` and `xlsx`. It returns what the program logged, every API call it
// made and why it failed, if it did; it stores nothing.
//
//   importrun::Input in{.script = program, .files = source, .base_url = url, .token = token};
//   auto [res, err] = importrun::Run(ctx, std::move(in));
//   if (err) ...                 // the run could not start or was cut off from outside
//   else if (res.failed) ...     // the program failed: res.failed->Text()
//
// At most two programs run at once per process; a third waits up to 2 s and
// then fails with "importrun: too many imports are already running".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/httpclient/httpclient.h"
#include "sandbox/jsbox/jsbox.h"

namespace daze::importrun {

// The largest program, request body and answer body.
inline constexpr size_t kMaxScriptBytes = 1048576;
inline constexpr size_t kMaxBodyBytes = 8388608;
inline constexpr int kDefaultMaxRequests = 2000;
inline constexpr int64_t kDefaultMaxLogBytes = 262144;

// One uploaded file as the source lists it.
struct File {
  std::string name;
  int64_t size = 0;
};

// The uploaded files of a run, implemented by the caller. Used by the run's
// one task only.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::vector<File> List() const = 0;
  // The whole content of the named file.
  virtual daze::Result<std::string> Open(const Context& ctx, std::string_view name) const = 0;
};

struct Input {
  std::string script;                    // the program, at most kMaxScriptBytes
  std::shared_ptr<const Source> files;   // absent: no files
  std::string base_url;                  // http(s) URL of the target; program paths are appended to its path
  std::string token;                     // bearer token of the target; may be empty
  const httpclient::Client* http = nullptr;  // absent: a client with 120 s per request
  Clock::duration timeout{};             // <= 0: the sandbox's 30 s
  int max_requests = 0;                  // <= 0: kDefaultMaxRequests
  int64_t max_log_bytes = 0;             // <= 0: kDefaultMaxLogBytes
};

// One API call of the program, in the order made.
struct Call {
  std::string method;
  std::string path;  // as the program wrote it, without the base URL and the query object
  int status = 0;    // 0: no answer arrived
  friend bool operator==(const Call&, const Call&) = default;
};

// The kinds of a failed program.
inline constexpr std::string_view kSyntax = "syntax";
inline constexpr std::string_view kThrow = "throw";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kMemory = "memory";
inline constexpr std::string_view kRequests = "requests";

// Why the program failed.
struct ScriptError {
  std::string kind;
  std::string message;
  // "<kind>: <message>".
  std::string Text() const { return kind + ": " + message; }
};

struct Result {
  std::vector<std::string> log;
  std::vector<Call> calls;
  std::optional<ScriptError> failed;  // absent: the program ran through
};

// Runs the program once. A returned error means the run could not start or
// ended for a reason outside the program (the caller's context among them);
// then `failed` is absent and the log and calls hold what was gathered. A
// failure of the program itself is never a returned error.
std::pair<Result, daze::Error> Run(const Context& ctx, Input input);

// Prepares import runs off the request path, for a process whose imports are
// on: a task of its own compiles the carried scripts (setting the
// interpreter up, its start image with it) and has the import sandbox keep a
// fresh context ready for the next run, and make the next once a run took
// it. Returns at once; a later call while it is under way does nothing. The
// preparation ends with `ctx` or StopPreparing; its failures are logged and
// leave the runs to do the work themselves. Without it the first run does
// that work, and the sandbox prepares contexts from then on.
void StartPreparing(const Context& ctx);
// Ends the preparation and waits for its tasks (a preparation under way ends
// first); the runs then make their own contexts.
void StopPreparing();

// How the import runs of the process found their contexts.
struct Preparation {
  bool started = false;   // StartPreparing ran and StopPreparing did not end it
  bool compiled = false;  // the carried scripts are compiled
  jsbox::Prepared contexts;
};
Preparation Prepared();
// For tests: every preparation of a context fails while set.
void FailPreparations(bool fail);

// "importrun: too many imports are already running": every slot of the
// sandbox stayed taken for the wait; Run returns it as it is.
extern const daze::Error ErrBusy;

// The text of a file's bytes: a UTF-8 mark dropped, UTF-16 after its mark
// (either order), else UTF-8 as it is, else Windows-1252; bytes that none of
// them decodes are handed over as they are.
std::string DecodeText(std::string_view bytes);

// Windows-1252 bytes as UTF-8; nothing when a byte is one of the five that
// the charset leaves undefined.
std::optional<std::string> DecodeWindows1252(std::string_view bytes);

}  // namespace daze::importrun
