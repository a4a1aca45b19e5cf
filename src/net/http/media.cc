// Parsing and formatting media types with their parameters, and the multipart
// reader: boundaries, part headers and names, bounded parts and text checked as UTF-8.
#include "net/http/media.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/core/text.h"

namespace daze::http {

namespace {

// RFC 2045 token characters.
bool IsTokenChar(char c) {
  // Both comparisons are needed whether char is signed or not: a byte from 0x80 up is negative and
  // falls under the first when it is signed, and meets the second when it is not. NUL has to be
  // refused here too, because strchr would find it as the terminator of its list.
  if (c <= ' ' || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// Cuts the longest run of token characters off the front of s. The result is empty when the first
// character is not one, and s then stays as it was; callers test for that.
std::string_view Token(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A quoted string at the front of s (quotes and escapes removed); false when
// it does not end.
bool Quoted(std::string_view& s, std::string* out) {
  // Drops the opening quote without looking at it, so the caller must have seen it at the front.
  // On success s begins right after the closing quote.
  s.remove_prefix(1);
  while (!s.empty()) {
    char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return true;
    // The character after a backslash is taken as it stands, so `\"` adds a quote and does not end
    // the string.
    if (c == '\\') {
      if (s.empty()) return false;
      c = s.front();
      s.remove_prefix(1);
    }
    out->push_back(c);
  }
  return false;
}

Error MultipartError(std::string_view what) {
  return Error::Wrapping("multipart: " + std::string(what), {ErrMultipartBody});
}

// What is wrong with a name of a part, "" when nothing.
std::string_view nameFault(std::string_view name) {
  // NUL is a valid UTF-8 character, so the second test would let it pass.
  if (name.find('\0') != std::string_view::npos) return ErrNULInText.message();
  if (!ValidUtf8(name)) return ErrInvalidUTF8.message();
  return "";
}

// Whether the bytes, which do not decode, are the start of a well-formed
// sequence that the end of the piece cut.
bool cutSequence(std::string_view tail) {
  // Pads the tail with three continuation bytes and asks whether the decoder then takes more than
  // the tail itself. One fill is not enough, because some lead bytes narrow the second byte: 0xE0
  // needs 0xA0 or more, 0xF0 needs 0x90 or more, 0xED stays below 0xA0 and 0xF4 below 0x90. With
  // the tail E2 82, the fill 0x80 gives a sequence of 3 bytes, more than 2, so the tail is a cut
  // one.
  if (tail.empty() || tail.size() > 3) return false;
  for (const char fill : {'\x80', '\x90', '\xA0'}) {
    const std::string whole = std::string(tail) + std::string(3, fill);
    uint32_t r = 0;
    if (DecodeRune(whole, 0, &r) > tail.size()) return true;
  }
  return false;
}

}  // namespace

const Error ErrPartTooLarge = Error::New("multipart: part too large");
const Error ErrMultipartBody = Error::New("multipart: malformed body");

// Compares exactly, so `name` must be in lower case to match what ParseMediaType stored. The view
// points into `params` and holds only while that entry lives unchanged.
std::string_view MediaType::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

// Tells `filename=""` from no filename at all, which Param answers alike with an empty view.
bool MediaType::Has(std::string_view name) const {
  return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

Result<MediaType> ParseMediaType(std::string_view text) {
  std::string_view s = text;
  SkipBlanks(s);
  std::string_view major = Token(s);
  if (major.empty()) return Error::New("mime: no media type");
  // No blanks are skipped around the slash, so `text / plain` fails.
  if (s.empty() || s.front() != '/') return Error::New("mime: expected slash after first token");
  s.remove_prefix(1);
  std::string_view minor = Token(s);
  if (minor.empty()) return Error::New("mime: expected token after slash");
  MediaType mt;
  mt.type = LowerText(major) + "/" + LowerText(minor);
  while (true) {
    SkipBlanks(s);
    if (s.empty()) break;
    if (s.front() != ';') return Error::New("mime: invalid media parameter");
    s.remove_prefix(1);
    SkipBlanks(s);
    if (s.empty()) break;  // a trailing ";" is tolerated
    // `*` is a token character, so `filename*=utf-8''a` is kept under the name `filename*` with
    // its value undecoded.
    std::string name = LowerText(Token(s));
    SkipBlanks(s);
    if (name.empty() || s.empty() || s.front() != '=') return Error::New("mime: invalid media parameter");
    s.remove_prefix(1);
    SkipBlanks(s);
    std::string value;
    // Only the quoted form may carry an empty value: `a=""` passes and `a=` fails.
    if (!s.empty() && s.front() == '"') {
      if (!Quoted(s, &value)) return Error::New("mime: invalid media parameter");
    } else {
      value = std::string(Token(s));
      if (value.empty()) return Error::New("mime: invalid media parameter");
    }
    // The name is already in lower case, so `a=1; A=2` counts as a duplicate.
    if (mt.Has(name)) return Error::New("mime: duplicate parameter name");
    mt.params.emplace_back(std::move(name), std::move(value));
  }
  return mt;
}

std::string FormatMediaParam(std::string_view name, std::string_view value) {
  // An empty value is no token, so `token` starts false for it and it comes out as `name=""`.
  bool token = !value.empty(), plain = true;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!IsTokenChar(c)) token = false;
    if ((u < 0x20 && c != '\t') || u >= 0x7f) plain = false;
  }
  std::string out(name);
  if (token) return out + "=" + std::string(value);
  if (plain) {
    out += "=\"";
    for (char c : value) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\"";
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "*=utf-8''";
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // `*`, `'` and `%` pass as token characters but belong to the syntax of the extended form, so
    // left bare they could be misread.
    if (IsTokenChar(c) && c != '*' && c != '\'' && c != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The shift needs the unsigned copy: 0xC3 gives the indexes 12 and 3, hence `%C3`, while a
      // negative char would index before the table.
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
    }
  }
  return out;
}

std::string FormatMediaType(std::string_view type, const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out(type);
  for (const auto& [name, value] : params) out += "; " + FormatMediaParam(name, value);
  return out;
}

MultipartReader::MultipartReader(std::unique_ptr<ByteStream> body, std::string boundary)
    : body_(std::move(body)), dash_boundary_("--" + boundary), delimiter_("\r\n--" + boundary) {}
MultipartReader::MultipartReader(MultipartReader&& o) noexcept { *this = std::move(o); }
MultipartReader& MultipartReader::operator=(MultipartReader&& o) noexcept {
  body_ = std::move(o.body_);
  dash_boundary_ = std::move(o.dash_boundary_);
  delimiter_ = std::move(o.delimiter_);
  buf_ = std::move(o.buf_);
  pos_ = o.pos_;
  eof_ = o.eof_;
  started_ = o.started_;
  in_part_ = o.in_part_;
  done_ = o.done_;
  part_ = std::move(o.part_);
  // The part lives on the heap, so a pointer from NextPart stays good when its reader is moved.
  // Its back pointer must follow, or Part::Read would go on using the moved-from reader, whose
  // stream is gone.
  if (part_) part_->reader_ = this;
  return *this;
}
MultipartReader::~MultipartReader() = default;

// Appends up to 32 KiB to the unread bytes. It also succeeds at the end of the stream, so a loop
// must test eof_ before calling it or would spin. Erasing and resizing invalidate views into buf_,
// which is why both callers take `avail` anew on each round.
Error MultipartReader::Fill() {
  if (!body_) eof_ = true;
  if (eof_) return {};
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const size_t old = buf_.size();
  buf_.resize(old + (32 << 10));
  Result<size_t> n = body_->Read(buf_.data() + old, buf_.size() - old);
  if (!n) {
    // Takes back the room added for the read, so that its unused bytes are not taken for content
    // later.
    buf_.resize(old);
    return n.error();
  }
  buf_.resize(old + *n);
  // An empty read marks the end of the stream; bytes already in buf_ may still be waiting to be
  // parsed.
  if (*n == 0) eof_ = true;
  return {};
}

// Gives out content up to the next delimiter. An n of 0 also returns 0, so a caller can take 0 as
// the end of the part only when it asked for at least one byte.
Result<size_t> MultipartReader::ReadBody(char* out, size_t n) {
  if (!in_part_ || n == 0) return size_t{0};
  while (true) {
    std::string_view avail = std::string_view(buf_).substr(pos_);
    size_t at = avail.find(delimiter_);
    if (at != std::string_view::npos) {
      if (at == 0) {
        in_part_ = false;  // the delimiter stays for NextPart
        return size_t{0};
      }
      const size_t k = std::min(n, at);
      std::memcpy(out, avail.data(), k);
      pos_ += k;
      return k;
    }
    // Everything but a possible start of the delimiter is content.
    const size_t safe = avail.size() >= delimiter_.size() ? avail.size() - delimiter_.size() + 1 : 0;
    // With the boundary `abc` the delimiter has 7 bytes: of 20 bytes without a match 14 may go
    // out, and the last 6 stay because they could be its beginning.
    if (safe > 0) {
      const size_t k = std::min(n, safe);
      std::memcpy(out, avail.data(), k);
      pos_ += k;
      return k;
    }
    // Fewer bytes than a delimiter are left and no more will come, so the part was never closed.
    if (eof_) return MultipartError("unexpected end of body");
    if (Error err = Fill()) return err;
  }
}

Result<Part*> MultipartReader::NextPart() {
  if (done_ || !body_) return static_cast<Part*>(nullptr);
  char skip[4096];
  // Runs the current part to its delimiter, where ReadBody clears in_part_. This goes past
  // Part::Read, so skipped text is not checked.
  while (in_part_) {
    Result<size_t> n = ReadBody(skip, sizeof skip);
    if (!n) return n.error();
  }
  // Find the boundary line: the first one may follow a preamble.
  while (true) {
    std::string_view avail = std::string_view(buf_).substr(pos_);
    size_t at;
    if (!started_) {
      at = avail.starts_with(dash_boundary_) ? 0 : avail.find(delimiter_);
      if (at != std::string_view::npos && at != 0) at += 2;
      if (at == std::string_view::npos && avail.starts_with(dash_boundary_)) at = 0;
    } else {
      // After the first part the reader stands exactly on the delimiter that ReadBody left, so
      // there is no search; the 2 steps over its line break to the dashes.
      at = avail.starts_with(delimiter_) ? 2 : std::string_view::npos;
      if (at == std::string_view::npos && avail.size() >= delimiter_.size()) {
        return MultipartError("expected boundary");
      }
    }
    // The boundary, then "--" (the end) or blanks and a line break.
    if (at != std::string_view::npos) {
      std::string_view rest = avail.substr(at + dash_boundary_.size());
      size_t i = 0;
      // The closing boundary ends the reading for good: later calls return nullptr at once and
      // what follows it is not looked at. Dropping part_ invalidates the pointer from the last
      // call.
      if (rest.size() >= 2 && rest.substr(0, 2) == "--") {
        done_ = true;
        started_ = true;
        part_.reset();
        return static_cast<Part*>(nullptr);
      }
      while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
      // Two bytes are needed to judge the line break. With fewer, the round falls through to Fill
      // and starts over; pos_ does not move past the boundary until the whole header block is
      // there, so parsing again loses nothing.
      if (i + 2 <= rest.size()) {
        if (rest.substr(i, 2) != "\r\n") return MultipartError("malformed boundary line");
        // Headers up to the blank line.
        std::string_view after = rest.substr(i + 2);
        // A line break right here means a part without headers, which has one break to find and
        // not two.
        size_t end = after.starts_with("\r\n") ? 0 : after.find("\r\n\r\n");
        if (end != std::string_view::npos) {
          std::string_view block = after.substr(0, end);
          auto part = std::make_unique<Part>();
          part->reader_ = this;
          while (!block.empty()) {
            size_t nl = block.find("\r\n");
            std::string_view line = block.substr(0, nl);
            block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 2);
            size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0) return MultipartError("malformed part header");
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            part->headers_.Add(line.substr(0, colon), std::string(value));
          }
          bool file = false;
          if (const std::string* cd = part->headers_.Find("Content-Disposition")) {
            // The `x/` lets the media type parser read a disposition: `form-data; name="a"`
            // becomes `x/form-data; name="a"`. One that does not parse is no error; both names
            // stay empty and the part does not count as a file.
            if (Result<MediaType> d = ParseMediaType(std::string("x/") + *cd); d && d->type == "x/form-data") {
              part->form_name_ = std::string(d->Param("name"));
              part->file_name_ = std::string(d->Param("filename"));
              // An empty `filename` still marks a file, so its content is not checked as text.
              file = d->Has("filename");
            }
          }
          // The name comes first because the message about the file name quotes it. On either
          // failure pos_ has not moved, so another call meets the same headers and fails again.
          if (std::string_view fault = nameFault(part->form_name_); !fault.empty()) {
            return MultipartError(fmt::format("part name {}: {}", Quote(part->form_name_), fault));
          }
          if (std::string_view fault = nameFault(part->file_name_); !fault.empty()) {
            return MultipartError(fmt::format("part {}: file name: {}", Quote(part->form_name_), fault));
          }
          const std::string* type = part->headers_.Find("Content-Type");
          Result<MediaType> mt = type ? ParseMediaType(*type) : Result<MediaType>(MediaType{});
          // Only the type is compared, so `text/plain; charset=utf-8` counts as text. A
          // Content-Type that does not parse leaves the content unchecked.
          part->text_ = !file && (!type || (mt && mt->type == "text/plain"));
          // Steps over boundary, headers and blank line at once. For the boundary `b` and
          // `--b\r\nA: 1\r\n\r\nhi` the headers begin at 5 and `end` is 4, so 5 + 4 + 4 = 13 lands
          // on the `h`.
          pos_ += static_cast<size_t>(after.data() - avail.data()) + end + (end == 0 ? 2 : 4);
          // The content starts after the blank line; the delimiter before the
          // next part includes its line break.
          started_ = true;
          in_part_ = true;
          // Destroys the previous part, so a pointer from the last call dangles from here on.
          part_ = std::move(part);
          return part_.get();
        }
        // The blank line is not in sight yet; without this limit, headers that never end would be
        // buffered whole.
        if (after.size() > kMaxHeaderBytes) return MultipartError("part headers too large");
      }
    } else if (!started_ && avail.size() > kMaxHeaderBytes + dash_boundary_.size()) {
      // Drop preamble we have looked at, keeping a possible start of the boundary.
      pos_ += avail.size() - delimiter_.size();
    }
    if (eof_) return MultipartError("unexpected end of body");
    if (Error err = Fill()) return err;
  }
}

Result<size_t> Part::Read(char* buf, size_t n) {
  Result<size_t> got = reader_->ReadBody(buf, n);
  // An n of 0 is kept from checkText, because an empty piece tells it that the content has ended,
  // and a sequence still waiting in text_tail_ would be reported as cut.
  if (!got.ok() || !text_ || n == 0) return got;
  if (Error err = checkText(std::string_view(buf, *got))) return err;
  return got;
}

// Checks the held-back bytes together with the new piece, `base` being the content offset of the
// first joined byte. For `ab` E2 82 and then AC, the first call keeps E2 82 and leaves text_read_
// at 2; the second joins three valid bytes and moves it to 5. Were the second piece `x`, the error
// would name offset 2.
Error Part::checkText(std::string_view piece) {
  const std::string joined = text_tail_ + std::string(piece);
  const uint64_t base = text_read_;
  text_read_ += joined.size();
  text_tail_.clear();
  if (const size_t nul = joined.find('\0'); nul != std::string::npos) return ErrNULInText;
  const size_t bad = InvalidUtf8At(joined);
  if (bad == std::string::npos) return Error();
  // A sequence the end of this piece cut is checked with the next one; at
  // the end of the content it is a cut one.
  if (!piece.empty() && joined.size() - bad <= 3 && cutSequence(std::string_view(joined).substr(bad))) {
    text_tail_ = joined.substr(bad);
    // The held-back bytes are counted when they are joined again; counted twice, they would shift
    // later offsets.
    text_read_ -= text_tail_.size();
    return Error();
  }
  return Error::Wrapping(fmt::format("{} (the byte at offset {} is not)", ErrInvalidUTF8.message(), base + bad),
                         {ErrInvalidUTF8});
}

Result<std::string> Part::ReadAll(size_t max) {
  std::string out;
  char buf[8192];
  while (true) {
    Result<size_t> n = Read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) return out;
    // Tested before the append, so `out` stays within `max`. Content of exactly `max` bytes
    // passes, as the next read gives 0 and returns it.
    if (out.size() + *n > max) return ErrPartTooLarge;
    out.append(buf, *n);
  }
}

// Takes the stream over: when a check fails it is destroyed with the parameter. Nothing is read
// from it before the first NextPart.
Result<MultipartReader> OpenMultipart(const Request& req, std::unique_ptr<ByteStream> body) {
  const std::string* ct = req.headers.Find("Content-Type");
  if (!ct) return Error::New("request Content-Type isn't multipart/form-data");
  Result<MediaType> mt = ParseMediaType(*ct);
  if (!mt) return mt.error();
  if (mt->type != "multipart/form-data" && mt->type != "multipart/mixed") {
    return Error::New("request Content-Type isn't multipart/form-data");
  }
  // Param answers an absent and an empty boundary alike, so both fail here.
  if (mt->Param("boundary").empty()) return Error::New("no multipart boundary param in Content-Type");
  return MultipartReader(std::move(body), std::string(mt->Param("boundary")));
}

}  // namespace daze::http
