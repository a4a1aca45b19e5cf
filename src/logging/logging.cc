/*
 * Turns a level, a message and attributes into one line of key=value tokens and passes it to the
 * installed writer, or to standard error when none is set. detail::Write builds the whole line in
 * a local buffer before taking the output mutex, so threads wait only for the output and their
 * lines do not interleave. It does not look at the level threshold, so filtering has to happen
 * before the call. FormatRecord shares the record formatting but adds neither time nor newline.
 */
#include "logging/logging.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "logsafe/logsafe.h"

namespace daze::logging {

namespace detail {
// Holds a Level as an int, so it can be read without taking the output mutex.
std::atomic<int> min_level{static_cast<int>(Level::kInfo)};
}  // namespace detail

namespace {

using Buffer = fmt::memory_buffer;

std::mutex& OutputMutex() {
  static std::mutex mu;
  return mu;
}

// Hands out a reference to unguarded state: hold OutputMutex for as long as the reference is used.
Writer& CurrentWriter() {
  static Writer writer;
  return writer;
}

// write may accept only part of the line: if 60 of 100 bytes go out, the loop continues with the
// remaining 40.
void WriteStderr(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Texts that would not survive as one bare token are quoted: empty texts,
// blanks, "=", quotes, backslashes and anything Quote would escape.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  bool ascii = true;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // Keep scanning after a non-ASCII byte, since a later blank or "=" still forces quotes.
    if (c >= 0x80) {
      ascii = false;
      continue;
    }
    if (c <= ' ' || c == 0x7F || c == '=' || c == '"' || c == '\\') return true;
  }
  // For the rest, the size tells: quote marks add two bytes, so 5 bytes coming back as 7 had
  // nothing escaped.
  if (ascii) return false;
  // Quote escapes exactly the characters that need it; it adds nothing else.
  return Quote(s).size() != s.size() + 2;
}

void AppendText(Buffer& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    std::string q = Quote(s);
    out.append(q.data(), q.data() + q.size());
  } else {
    out.append(s.data(), s.data() + s.size());
  }
}

// Prefix "err" and key "code" give " err.code=". The parts are joined before quoting so that one
// pair of quotes encloses the whole key.
void AppendKey(Buffer& out, std::string_view prefix, std::string_view key) {
  out.push_back(' ');
  if (prefix.empty()) {
    AppendText(out, key);
  } else {
    std::string joined;
    joined.reserve(prefix.size() + 1 + key.size());
    joined.append(prefix).push_back('.');
    joined.append(key);
    AppendText(out, joined);
  }
  out.push_back('=');
}

void AppendAttr(Buffer& out, const Attr& a) {
  const Value& v = a.value;
  // Errors go first because one attribute can become several pairs, each with its own prefixed
  // key; an error without fields adds nothing.
  if (v.kind() == Value::Kind::kError) {
    const ::daze::Error& err = v.error();
    if (!err) {
      AppendKey(out, {}, a.key);
      out.append(std::string_view("<nil>"));
      return;
    }
    for (const auto& [k, field] : logsafe::Fields(err)) {
      AppendKey(out, a.key, k);
      AppendText(out, field);
    }
    return;
  }
  AppendKey(out, {}, a.key);
  switch (v.kind()) {
    case Value::Kind::kText:
      AppendText(out, v.text());
      break;
    case Value::Kind::kInt:
      fmt::format_to(std::back_inserter(out), "{}", v.int_value());
      break;
    case Value::Kind::kUint:
      fmt::format_to(std::back_inserter(out), "{}", v.uint_value());
      break;
    case Value::Kind::kBool:
      out.append(std::string_view(v.bool_value() ? "true" : "false"));
      break;
    case Value::Kind::kDouble:
      fmt::format_to(std::back_inserter(out), "{}", v.double_value());
      break;
    // Durations and times both travel as a nanosecond count in int_value.
    case Value::Kind::kDuration:
      AppendText(out, FormatDuration(std::chrono::nanoseconds(v.int_value())));
      break;
    case Value::Kind::kTime:
      out.append(FormatRFC3339Nano(SysTime(std::chrono::nanoseconds(v.int_value()))));
      break;
    case Value::Kind::kError:
      break;
  }
}

// Gives, for example, level=INFO msg="job done" n=3. There is no leading space, because AppendTime
// already ends with one.
void AppendRecord(Buffer& out, Level level, std::string_view msg, Attrs attrs) {
  out.append(std::string_view("level="));
  out.append(LevelName(level));
  out.append(std::string_view(" msg="));
  AppendText(out, msg);
  for (const Attr& a : attrs) AppendAttr(out, a);
}

// "time=2026-05-01T12:00:00.123Z " in UTC with milliseconds.
void AppendTime(Buffer& out) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  ::gmtime_r(&ts.tv_sec, &tm);
  // tm_year counts from 1900 and tm_mon from 0. Milliseconds are cut, not rounded: 123999999 ns
  // prints as 123.
  fmt::format_to(std::back_inserter(out), "time={:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z ", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached only by a value outside the enumerators, such as one cast from an int.
  return "INFO";
}

void detail::Write(Level level, std::string_view msg, Attrs attrs) {
  Buffer out;
  AppendTime(out);
  AppendRecord(out, level, msg, attrs);
  out.push_back('\n');
  std::string_view line(out.data(), out.size());
  // Held while the writer runs, and std::mutex is not recursive: a writer must not log or call
  // SetWriter itself.
  std::lock_guard<std::mutex> lock(OutputMutex());
  if (const Writer& w = CurrentWriter()) {
    w(line);
  } else {
    WriteStderr(line);
  }
}

std::string FormatRecord(Level level, std::string_view msg, Attrs attrs) {
  Buffer out;
  AppendRecord(out, level, msg, attrs);
  return fmt::to_string(out);
}

Result<Level> ParseLevel(std::string_view text) {
  std::string name = ToLowerASCII(TrimSpace(text));
  if (name == "debug") return Level::kDebug;
  if (name == "info" || name.empty()) return Level::kInfo;
  if (name == "warn" || name == "warning") return Level::kWarn;
  if (name == "error") return Level::kError;
  return Errorf("unknown log level {} (want debug, info, warn, or error)", Quote(text));
}

::daze::Error Configure(std::string_view level_text) {
  Result<Level> level = ParseLevel(level_text);
  // A bad text returns here, leaving the current level unchanged.
  if (!level.ok()) return level.error();
  SetLevel(*level);
  return {};
}

// Relaxed order suffices because the level publishes no other data.
void SetLevel(Level level) { detail::min_level.store(static_cast<int>(level), std::memory_order_relaxed); }

Level CurrentLevel() { return static_cast<Level>(detail::min_level.load(std::memory_order_relaxed)); }

// An empty writer restores standard error. Once this returns, the previous writer is no longer
// running, since calls to it hold the same mutex.
void SetWriter(Writer writer) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  CurrentWriter() = std::move(writer);
}

}  // namespace daze::logging
