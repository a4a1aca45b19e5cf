// The logger's output: the level threshold, key=value records with quoting where
// a text needs it, the UTC time stamp, standard error or a replaceable writer.
#include "base/logging/logging.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/logsafe/logsafe.h"

namespace daze::logging {

namespace detail {
// Turns a log call into one finished line and hands it to the current writer or to standard error.
// The inline Log in the header compares the level with this atomic first, so a disabled record
// never reaches the formatting code. detail::Write then builds time, level, message and attributes
// in a local buffer and takes the output mutex just to emit the line. The same mutex guards the
// replaceable writer, while FormatRecord shares the record formatting but touches neither the
// mutex nor the threshold.
std::atomic<int> min_level{static_cast<int>(Level::kInfo)};
}  // namespace detail

namespace {

using Buffer = fmt::memory_buffer;

// Constructed on first use, so a log call made while other static objects are being initialized
// finds it ready.
std::mutex& OutputMutex() {
  static std::mutex mu;
  return mu;
}

// Access the returned writer only with OutputMutex held, as detail::Write and SetWriter do.
Writer& CurrentWriter() {
  static Writer writer;
  return writer;
}

void WriteStderr(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    // write may accept just part of the line; the loop goes on with the rest.
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Texts that would not survive as one bare token are quoted: empty texts,
// blanks, "=", quotes, backslashes and anything Quote would escape.
// Returns 0 for a bare token, 1 for quoting with ASCII escapes only, 2 for
// quoting that needs Quote's treatment of other characters.
int QuoteKind(std::string_view s) {
  // A bare empty text would leave nothing after the "=", so it is written as "".
  if (s.empty()) return 1;
  int kind = 0;
  bool ascii = true;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      ascii = false;
    } else if (c <= ' ' || c == 0x7F || c == '=' || c == '"' || c == '\\') {
      kind = 1;
    }
  }
  // For pure ASCII the scan has already seen every character that matters, which spares the call
  // to Quote.
  if (ascii) return kind;
  // Quote escapes exactly the characters that need it; it adds nothing else.
  if (kind == 0 && Quote(s).size() == s.size() + 2) return 0;
  // Reached by text with non-ASCII characters that either holds a character needing quotes or is
  // changed by Quote.
  return 2;
}

// Bare tokens are copied, ASCII text is escaped right here without a temporary string, and the
// rest goes through Quote.
void AppendText(Buffer& out, std::string_view s) {
  switch (QuoteKind(s)) {
    case 0:
      out.append(s.data(), s.data() + s.size());
      return;
    case 1:
      break;
    default: {
      std::string q = Quote(s);
      out.append(q.data(), q.data() + q.size());
      return;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= ' ' && c != 0x7F && c != '"' && c != '\\') {
      out.push_back(ch);
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\a': out.push_back('a'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      case '\v': out.push_back('v'); break;
      default:
        // Remaining control characters become two hex digits: 0x1B is written \x1b and 0x7F \x7f.
        out.push_back('x');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

void AppendKey(Buffer& out, std::string_view prefix, std::string_view key) {
  out.push_back(' ');
  if (prefix.empty()) {
    AppendText(out, key);
  } else if (QuoteKind(prefix) == 0 && QuoteKind(key) == 0) {
    out.append(prefix.data(), prefix.data() + prefix.size());
    out.push_back('.');
    out.append(key.data(), key.data() + key.size());
  } else {
    // If either part needs quoting, the quotes must enclose the joined key: "error" and "bad key"
    // become "error.bad key" in one pair of quotes, not a quoted piece after a dot.
    std::string joined;
    joined.reserve(prefix.size() + 1 + key.size());
    joined.append(prefix).push_back('.');
    joined.append(key);
    AppendText(out, joined);
  }
  out.push_back('=');
}

// One attribute usually gives one pair, but an error spreads into a pair for each of its safe
// fields, with the attribute's key as prefix. That is why the error case writes its own keys and
// returns before the common key is appended.
void AppendAttr(Buffer& out, const Attr& a) {
  const Value& v = a.value;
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
    case Value::Kind::kDuration:
      // Durations and instants both sit in the integer slot as nanosecond counts; the kind alone
      // tells them apart.
      AppendText(out, FormatDuration(std::chrono::nanoseconds(v.int_value())));
      break;
    case Value::Kind::kTime:
      out.append(FormatRFC3339Nano(SysTime(std::chrono::nanoseconds(v.int_value()))));
      break;
    // Handled above; listed so that the switch names each kind.
    case Value::Kind::kError:
      break;
  }
}

void AppendRecord(Buffer& out, Level level, std::string_view msg, Attrs attrs) {
  out.append(std::string_view("level="));
  out.append(LevelName(level));
  out.append(std::string_view(" msg="));
  AppendText(out, msg);
  for (const Attr& a : attrs) AppendAttr(out, a);
}

// "time=2026-05-01T12:00:00.123Z " in UTC with milliseconds. The text up to
// the seconds is kept per thread and redone only when the second changes.
void AppendTime(Buffer& out) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Being per thread, the cache needs no lock. The start value -1 makes a thread's first call fill
  // it.
  thread_local time_t cached_sec = -1;
  thread_local char cached[32];  // "time=2026-05-01T12:00:00."
  thread_local size_t cached_len = 0;
  if (ts.tv_sec != cached_sec) {
    struct tm tm;
    ::gmtime_r(&ts.tv_sec, &tm);
    auto r = fmt::format_to_n(cached, sizeof cached, "time={:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.",
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // format_to_n reports the untruncated length, so it is capped at the buffer size. The text has
    // no terminating zero, hence the stored length.
    cached_len = std::min(r.size, sizeof cached);
    cached_sec = ts.tv_sec;
  }
  out.append(cached, cached + cached_len);
  // Cuts off rather than rounds: 999,999,999 ns stays 999, where rounding up would need a fourth
  // digit.
  int ms = static_cast<int>(ts.tv_nsec / 1000000);
  char tail[5] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                  static_cast<char>('0' + ms % 10), 'Z', ' '};
  out.append(tail, tail + 5);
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
  // Reached by a number cast to Level that matches no enumerator.
  return "INFO";
}

// Formatting comes before the lock so that threads wait on each other just for the output.
void detail::Write(Level level, std::string_view msg, Attrs attrs) {
  Buffer out;
  AppendTime(out);
  AppendRecord(out, level, msg, attrs);
  out.push_back('\n');
  std::string_view line(out.data(), out.size());
  std::lock_guard<std::mutex> lock(OutputMutex());
  if (const Writer& w = CurrentWriter()) {
    // The mutex isn't recursive and is held here, so a writer must not log or call SetWriter
    // itself.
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
  // Quotes the text as given, not the trimmed, lower-cased name, so the message shows what was
  // configured.
  return Errorf("unknown log level {} (want debug, info, warn, or error)", Quote(text));
}

::daze::Error Configure(std::string_view level_text) {
  Result<Level> level = ParseLevel(level_text);
  if (!level.ok()) return level.error();
  SetLevel(*level);
  return {};
}

// Relaxed order is enough because no other data is published through the level; a thread may
// briefly still see the old one.
void SetLevel(Level level) { detail::min_level.store(static_cast<int>(level), std::memory_order_relaxed); }

Level CurrentLevel() { return static_cast<Level>(detail::min_level.load(std::memory_order_relaxed)); }

void SetWriter(Writer writer) {
  // Taking the output lock keeps a writer from being replaced while a line is passing through it.
  std::lock_guard<std::mutex> lock(OutputMutex());
  CurrentWriter() = std::move(writer);
}

}  // namespace daze::logging
