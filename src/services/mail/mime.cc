// Header lines within their limits, names and texts as folding encoded words,
// dates, quoted-printable and base64 bodies, and the whole multipart message.
#include "services/mail/mime.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/core/base64.h"
#include "base/core/text.h"
#include "base/core/unicode.h"

namespace daze::mail {

namespace {

// RFC 5322's limit of a header line, CR LF not counted.
constexpr size_t kMaxLine = 998;
// RFC 2047's limit of one encoded word.
constexpr size_t kMaxWord = 75;
// The longest run without a blank a name or text is written in as it is;
// a longer one is written as encoded words, which fold. Leaves room for the
// header name and the quotes and delimiters around the run on its line.
constexpr size_t kMaxPlainRun = 800;
// Output characters of a quoted-printable line before the soft break "=".
constexpr size_t kMaxQPLine = 75;
constexpr size_t kBase64Line = 76;
constexpr std::string_view kHex = "0123456789ABCDEF";
constexpr std::string_view kLowerHex = "0123456789abcdef";

// A header value with the blanks at which its line may be folded. Line
// breaks never enter it: that is what keeps one header from starting another.
class HeaderValue {
 public:
  void Add(std::string_view s) {
    for (char c : s) {
      if (c != '\r' && c != '\n') text_.push_back(c);
    }
  }
  // A blank that may become the start of a continuation line.
  void Space() {
    folds_.push_back(text_.size());
    text_.push_back(' ');
  }
  const std::string& text() const { return text_; }
  const std::vector<size_t>& folds() const { return folds_; }

 private:
  std::string text_;
  std::vector<size_t> folds_;
};

// "Name: value" CR LF, folded before a fold blank only when the line would
// pass kMaxLine otherwise. False (nothing written) when a piece between two
// fold blanks is too long for any line.
bool WriteHeader(std::string* out, std::string_view name, const HeaderValue& v) {
  std::string text(name);
  text.append(": ");
  size_t line = name.size() + 2;
  size_t start = 0;
  bool fits = true;
  auto segment = [&](size_t end) {
    const std::string_view seg = std::string_view(v.text()).substr(start, end - start);
    if (start > 0 && line + seg.size() > kMaxLine) {
      text.append("\r\n");
      line = 0;
    }
    text.append(seg);
    line += seg.size();
    fits = fits && line <= kMaxLine;
    start = end;
  };
  for (size_t f : v.folds()) segment(f);
  segment(v.text().size());
  if (!fits) return false;
  out->append(text);
  out->append("\r\n");
  return true;
}

bool WriteHeader(std::string* out, std::string_view name, std::string_view value) {
  HeaderValue v;
  v.Add(value);
  return WriteHeader(out, name, v);
}

// The refusal of a header that cannot be written within the line limit.
Error Unfoldable(std::string_view name) {
  return Error::New(fmt::format("mail: the {} header cannot be written in lines of at most {} octets", name, kMaxLine));
}

// The longest run of bytes without a blank.
size_t LongestRun(std::string_view s) {
  size_t longest = 0, run = 0;
  for (char c : s) {
    run = c == ' ' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// Text written as it is, each blank a place where the line may be folded
// (folding white space: unfolding gives the same text back).
void AddFoldable(HeaderValue* v, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ') continue;
    v->Add(text.substr(start, i - start));
    v->Space();
    start = i + 1;
  }
  v->Add(text.substr(start));
}

std::string WithoutLineBreaks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// Whether the text needs encoded words: a character outside printable ASCII
// other than a tab.
bool NeedsEncoding(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return true;
  }
  return false;
}

enum class WordForm {
  kQ,       // Q form for unstructured text (the subject)
  kPhrase,  // Q form restricted to what RFC 2047 allows in a display name
  kB,       // B form
};

bool QLiteral(unsigned char c, WordForm form) {
  if (form == WordForm::kPhrase) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '!' || c == '*' ||
           c == '+' || c == '-' || c == '/';
  }
  return c >= '!' && c <= '~' && c != '=' && c != '?' && c != '_';
}

void AppendQ(std::string* out, std::string_view bytes, WordForm form) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out->push_back('_');
    } else if (QLiteral(c, form)) {
      out->push_back(ch);
    } else {
      out->push_back('=');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

// Encoded words with the charset "utf-8", each at most kMaxWord characters,
// each holding whole characters; separated by fold blanks.
void AddEncodedWords(HeaderValue* v, std::string_view text, WordForm form) {
  const std::string_view prefix = form == WordForm::kB ? "=?utf-8?b?" : "=?utf-8?q?";
  const size_t room = kMaxWord - prefix.size() - 2;
  std::vector<std::string> words;
  std::string raw;      // the bytes of the current word (B form)
  std::string encoded;  // the encoded text of the current word
  auto flush = [&] {
    if (form == WordForm::kB) encoded = base64::EncodeStd(raw);
    words.push_back(std::string(prefix) + encoded + "?=");
    raw.clear();
    encoded.clear();
  };
  for (size_t i = 0; i < text.size();) {
    uint32_t r;
    size_t len = DecodeRune(text, i, &r);
    if (len == 0) len = 1;  // an ill-formed byte goes alone
    const std::string_view ch = text.substr(i, len);
    i += len;
    if (form == WordForm::kB) {
      if (!raw.empty() && (raw.size() + ch.size() + 2) / 3 * 4 > room) flush();
      raw.append(ch);
    } else {
      std::string piece;
      AppendQ(&piece, ch, form);
      if (!encoded.empty() && encoded.size() + piece.size() > room) flush();
      encoded += piece;
    }
  }
  if (!raw.empty() || !encoded.empty()) flush();
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) v->Space();
    v->Add(words[i]);
  }
}

void AddHeaderText(HeaderValue* v, std::string_view text) {
  if (NeedsEncoding(text) || LongestRun(text) > kMaxPlainRun) {
    AddEncodedWords(v, text, WordForm::kQ);
  } else {
    AddFoldable(v, text);
  }
}

void AddDisplayName(HeaderValue* v, std::string_view name) {
  const std::string n = WithoutLineBreaks(name);
  if (NeedsEncoding(n) || LongestRun(n) > kMaxPlainRun) {
    AddEncodedWords(v, n, WordForm::kPhrase);
    return;
  }
  if (n.find_first_of("\"\\(),:;<>@[]") == std::string::npos) {
    AddFoldable(v, n);
    return;
  }
  std::string quoted = "\"";
  for (char c : n) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  AddFoldable(v, quoted);
}

void AddAddress(HeaderValue* v, const Address& a) {
  if (!TrimUnicodeSpace(a.Name).empty()) {
    AddDisplayName(v, a.Name);
    v->Space();
  }
  v->Add("<");
  v->Add(a.Email);
  v->Add(">");
}

void AddParam(HeaderValue* v, std::string_view filename) {
  std::string name;
  for (char c : filename) {
    if (c != '\r' && c != '\n' && c != '"' && c != '\\') name.push_back(c);
  }
  v->Add("\"");
  if (NeedsEncoding(name) || LongestRun(name) > kMaxPlainRun) {
    AddEncodedWords(v, name, WordForm::kB);
  } else {
    AddFoldable(v, name);
  }
  v->Add("\"");
}

std::string FormatDate(const ZonedTime& t) {
  const DateFields f = FieldsOf(t);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", f.Weekday, f.Day, f.Month, f.Year,
                     f.Hour, f.Minute, f.Second, f.Sign, f.OffsetHours, f.OffsetMinutes);
}

std::string QuotedPrintableLine(std::string_view line) {
  std::string out;
  size_t width = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    char piece[3];
    size_t n = 1;
    if (c != '=' && !((c == ' ' || c == '\t') && last) && ((c >= 32 && c <= 126) || c == '\t')) {
      piece[0] = static_cast<char>(c);
    } else {
      piece[0] = '=';
      piece[1] = kHex[c >> 4];
      piece[2] = kHex[c & 15];
      n = 3;
    }
    if (width + n > kMaxQPLine) {
      out.append("=\r\n");
      width = 0;
    }
    out.append(piece, n);
    width += n;
  }
  return out;
}

void WriteBase64Lines(std::string* out, std::string_view content) {
  const std::string b64 = base64::EncodeStd(content);
  for (size_t i = 0; i < b64.size(); i += kBase64Line) {
    out->append(std::string_view(b64).substr(i, kBase64Line));
    out->append("\r\n");
  }
}

void WriteTextPartHeaders(std::string* out) {
  WriteHeader(out, "Content-Type", "text/plain; charset=\"utf-8\"");
  WriteHeader(out, "Content-Transfer-Encoding", "quoted-printable");
}

}  // namespace

DateFields FieldsOf(const ZonedTime& t) {
  using namespace std::chrono;
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto local = floor<seconds>(t.At) + t.Offset;
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(local - day);
  const int64_t off = t.Offset.count();
  const int64_t abs_off = off < 0 ? -off : off;
  return DateFields{kDays[weekday(day).c_encoding()],
                    kMonths[static_cast<unsigned>(ymd.month()) - 1],
                    static_cast<unsigned>(ymd.day()),
                    static_cast<int>(ymd.year()),
                    time.hours().count(),
                    time.minutes().count(),
                    time.seconds().count(),
                    off < 0 ? '-' : '+',
                    abs_off / 60,
                    abs_off % 60};
}

std::string String(const Address& a) {
  HeaderValue v;
  AddAddress(&v, a);
  return v.text();
}

bool IsASCIIPrintable(std::string_view s) {
  for (char c : s) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

std::string EncodeDisplayName(std::string_view name) {
  HeaderValue v;
  AddDisplayName(&v, name);
  return v.text();
}

std::string EncodeHeaderText(std::string_view text) {
  HeaderValue v;
  AddHeaderText(&v, text);
  return v.text();
}

std::string QuoteParam(std::string_view filename) {
  HeaderValue v;
  AddParam(&v, filename);
  return v.text();
}

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += QuotedPrintableLine(line);
    if (end == std::string_view::npos) break;
    out += "\r\n";
    start = end + 1;
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

std::string BoundaryFor(const Message& msg) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx.get(), msg.MessageID.data(), msg.MessageID.size());
  EVP_DigestUpdate(ctx.get(), msg.Subject.data(), msg.Subject.size());
  for (const Attachment& a : msg.Attachments) {
    EVP_DigestUpdate(ctx.get(), a.Filename.data(), a.Filename.size());
    EVP_DigestUpdate(ctx.get(), a.Bytes.data(), a.Bytes.size());
  }
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string out = "nuv-";
  for (int i = 0; i < 16; ++i) {
    out.push_back(kLowerHex[digest[i] >> 4]);
    out.push_back(kLowerHex[digest[i] & 15]);
  }
  return out;
}

Result<std::string> BuildMIME(const Message& msg) {
  if (TrimUnicodeSpace(msg.From.Email).empty()) return Error::New("mail: message has no From address");
  if (msg.To.empty()) return Error::New("mail: message has no recipients");
  if (msg.Subject.find_first_of("\r\n") != std::string::npos) {
    return Error::New("mail: subject must not contain a line break");
  }

  std::string out;
  {
    HeaderValue from;
    AddAddress(&from, msg.From);
    if (!WriteHeader(&out, "From", from)) return Unfoldable("From");
  }
  {
    HeaderValue to;
    for (size_t i = 0; i < msg.To.size(); ++i) {
      if (i > 0) {
        to.Add(",");
        to.Space();
      }
      AddAddress(&to, msg.To[i]);
    }
    if (!WriteHeader(&out, "To", to)) return Unfoldable("To");
  }
  if (msg.ReplyTo && !TrimUnicodeSpace(msg.ReplyTo->Email).empty()) {
    HeaderValue reply;
    AddAddress(&reply, *msg.ReplyTo);
    if (!WriteHeader(&out, "Reply-To", reply)) return Unfoldable("Reply-To");
  }
  {
    HeaderValue subject;
    AddHeaderText(&subject, msg.Subject);
    if (!WriteHeader(&out, "Subject", subject)) return Unfoldable("Subject");
  }
  WriteHeader(&out, "Date", FormatDate(msg.Date));
  if (!msg.MessageID.empty() && !WriteHeader(&out, "Message-ID", msg.MessageID)) return Unfoldable("Message-ID");
  WriteHeader(&out, "MIME-Version", "1.0");
  WriteHeader(&out, "Auto-Submitted", "auto-generated");

  if (msg.Attachments.empty()) {
    WriteTextPartHeaders(&out);
    out += "\r\n";
    out += QuotedPrintable(msg.TextBody);
    return out;
  }

  const std::string boundary = BoundaryFor(msg);
  WriteHeader(&out, "Content-Type", "multipart/mixed; boundary=\"" + boundary + "\"");
  out += "\r\n--" + boundary + "\r\n";
  WriteTextPartHeaders(&out);
  out += "\r\n";
  out += QuotedPrintable(msg.TextBody);
  for (const Attachment& a : msg.Attachments) {
    out += "\r\n--" + boundary + "\r\n";
    const std::string_view type =
        TrimSpace(a.ContentType).empty() ? std::string_view("application/octet-stream") : a.ContentType;
    HeaderValue content_type;
    AddFoldable(&content_type, WithoutLineBreaks(type));
    content_type.Add(";");
    content_type.Space();
    content_type.Add("name=");
    AddParam(&content_type, a.Filename);
    if (!WriteHeader(&out, "Content-Type", content_type)) return Unfoldable("Content-Type");
    WriteHeader(&out, "Content-Transfer-Encoding", "base64");
    HeaderValue disposition;
    disposition.Add("attachment;");
    disposition.Space();
    disposition.Add("filename=");
    AddParam(&disposition, a.Filename);
    if (!WriteHeader(&out, "Content-Disposition", disposition)) return Unfoldable("Content-Disposition");
    out += "\r\n";
    WriteBase64Lines(&out, a.Bytes);
  }
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}

}  // namespace daze::mail
