// The process-wide structured logger.
//
// One line per record on standard error, key=value pairs separated by blanks:
//
//   time=2026-05-01T12:00:00.123Z level=INFO msg="database ready" count=3
//   time=... level=ERROR msg="database open failed" error.class=db_connection_exception error.op="open pool"
//
// Use:
//
//   logging::Info("database ready");
//   logging::Info("tunnel listening", {{"addr", addr}, {"edge", cfg.tunnel.edge_endpoint}});
//   logging::Warn("version report failed", {logging::Err(err)});
//   logging::Error("database open failed", {logging::Err(err)});
//
// Rules of the house:
// - Messages are lower-case sentences without a trailing period.
// - An error is always logged with logging::Err(err): the attribute `error`
//   written as the group of logsafe::Fields (error.class=..., error.op=...,
//   error.text=...), never as the raw message. A nil error is written
//   error=<nil>.
// - Secrets are never passed as attribute values.
//
// Attributes are views: an Attr and its Value borrow the key, text and error
// they were built from, so build them inside the logging call (as above) and
// never keep them. A disabled level costs one relaxed atomic load (the
// initializer list of attributes is still built, which copies nothing).
//
// Values: text (const char*, std::string, std::string_view), integers, bool,
// double, durations (written like "1.5s"), instants (RFC 3339 in UTC) and
// errors (the group above). Texts that are empty or hold blanks, "=", quotes,
// backslashes or characters that are not printable are written quoted and
// escaped, so one record is always one line.
//
// Thread-safe: each line is formatted on the calling thread and written whole
// under a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/error.h"

namespace daze::logging {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level level);

// One attribute value; borrows what it was built from.
class Value {
 public:
  enum class Kind : uint8_t { kText, kInt, kUint, kBool, kDouble, kDuration, kTime, kError };

  Value(const char* s) : kind_(Kind::kText), text_(s ? std::string_view(s) : std::string_view()) {}  // NOLINT
  Value(std::string_view s) : kind_(Kind::kText), text_(s) {}                                       // NOLINT
  Value(const std::string& s) : kind_(Kind::kText), text_(s) {}                                     // NOLINT
  Value(bool b) : kind_(Kind::kBool) { u_.b = b; }                                                  // NOLINT
  template <std::signed_integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I i) : kind_(Kind::kInt) {  // NOLINT
    u_.i = i;
  }
  template <std::unsigned_integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I i) : kind_(Kind::kUint) {  // NOLINT
    u_.u = i;
  }
  Value(double d) : kind_(Kind::kDouble) { u_.d = d; }  // NOLINT
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d) : kind_(Kind::kDuration) {  // NOLINT
    u_.i = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  Value(SysTime t) : kind_(Kind::kTime) { u_.i = t.time_since_epoch().count(); }  // NOLINT
  Value(const ::daze::Error& err) : kind_(Kind::kError) { u_.err = &err; }        // NOLINT

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t int_value() const { return u_.i; }
  uint64_t uint_value() const { return u_.u; }
  bool bool_value() const { return u_.b; }
  double double_value() const { return u_.d; }
  const ::daze::Error& error() const { return *u_.err; }

 private:
  Kind kind_;
  std::string_view text_;
  union {
    int64_t i;
    uint64_t u;
    bool b;
    double d;
    const ::daze::Error* err;
  } u_{};
};

struct Attr {
  std::string_view key;
  Value value;
};

using Attrs = std::initializer_list<Attr>;

// The attribute `error` for err: the safe group, or <nil>.
inline Attr Err(const ::daze::Error& err) { return Attr{"error", Value(err)}; }

namespace detail {
extern std::atomic<int> min_level;
void Write(Level level, std::string_view msg, Attrs attrs);
}  // namespace detail

// Whether records at `level` are written.
inline bool Enabled(Level level) {
  return static_cast<int>(level) >= detail::min_level.load(std::memory_order_relaxed);
}

inline void Log(Level level, std::string_view msg, Attrs attrs = {}) {
  if (Enabled(level)) detail::Write(level, msg, attrs);
}
inline void Debug(std::string_view msg, Attrs attrs = {}) { Log(Level::kDebug, msg, attrs); }
inline void Info(std::string_view msg, Attrs attrs = {}) { Log(Level::kInfo, msg, attrs); }
inline void Warn(std::string_view msg, Attrs attrs = {}) { Log(Level::kWarn, msg, attrs); }
inline void Error(std::string_view msg, Attrs attrs = {}) { Log(Level::kError, msg, attrs); }

// The level a `server.log_level` text names: "debug", "info" or empty,
// "warn" or "warning", "error"; surrounding white space and letter case are
// ignored. Anything else: `unknown log level "<text>" (want debug, info, warn,
// or error)` with the text as given.
Result<Level> ParseLevel(std::string_view text);

// Parses the level and, when it is valid, makes it the process's level.
// Returns the parse error unchanged and changes nothing on failure. Until it
// is called the level is INFO.
::daze::Error Configure(std::string_view level_text);

void SetLevel(Level level);
Level CurrentLevel();

// Where finished lines go (each with its trailing newline). An empty writer
// restores standard error. For tests; the writer is called under the
// logger's lock.
using Writer = std::function<void(std::string_view line)>;
void SetWriter(Writer writer);

// A record as it is written, without the time and the newline:
// "level=INFO msg=\"database ready\" count=3".
std::string FormatRecord(Level level, std::string_view msg, Attrs attrs = {});

}  // namespace daze::logging
