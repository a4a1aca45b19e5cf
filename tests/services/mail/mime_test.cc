// Tests of the MIME writer: plain and multipart bytes, dates, headers and encoded words,
// bodies and attachments, refusals, Python's reader, folding, no header injection.
#include "services/mail/mime.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/core/base64.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "sandbox/proc/proc.h"

namespace daze::mail {
namespace {

using std::chrono::minutes;

// Reads the parts as UTC; a zone offset is added separately through ZonedTime. Nothing here checks
// the date, so the parts must form a real one.
SysTime At(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days(year{y} / month{mo} / day{d}) + hours{h} + std::chrono::minutes{mi} + seconds{s};
}

// Splits at CRLF only. A lone CR or LF stays inside its line, and the injection test relies on
// that to find one.
std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i; (i = bytes.find("\r\n", start)) != std::string_view::npos; start = i + 2) {
    out.emplace_back(bytes.substr(start, i - start));
  }
  // What follows the last CRLF is always added, even when empty: "a\r\n" gives "a" and "", and
  // empty input gives one empty line.
  out.emplace_back(bytes.substr(start));
  return out;
}

// The value of a top-level header, unfolded.
std::string Header(std::string_view bytes, std::string_view name) {
  // Cuts at the first blank line, so headers of the parts inside a multipart body are not found.
  const std::string head(bytes.substr(0, bytes.find("\r\n\r\n")));
  const std::string prefix = "\r\n" + std::string(name) + ": ";
  // The CRLF put in front lets the first header match like the others, and ties the name to the
  // start of a line, so "To" does not match inside "Reply-To".
  const size_t at = ("\r\n" + head).find(prefix);
  if (at == std::string::npos) return "";
  std::string value;
  const std::string rest = head.substr(at + prefix.size() - 2);
  for (const std::string& line : Lines(rest)) {
    // A continuation line begins with a blank; the first line that does not is the next header.
    // Only the CRLF is dropped in unfolding, the blank stays.
    if (!value.empty() && !line.starts_with(" ")) break;
    value += line;
  }
  return value;
}

// Gives 64 lower-case hex digits, the same form as Python's hexdigest, so attachment contents can
// be compared without carrying raw bytes through JSON.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

// A small but complete PDF with one page of text.
std::string Pdf() {
  const std::string content = "BT /F1 24 Tf 72 770 Td (Pruefbericht) Tj ET";
  // The order matters: object numbers are index plus one, and references such as "4 0 R" rely on
  // it.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, because the table must point at its first
    // byte. The two header lines take 9 and 6 bytes, so the first object is at 15.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = pdf.size();
  // The count is one higher than the number of objects because entry 0 heads the free list: five
  // objects give "0 6".
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry is exactly 20 bytes, with the blank before the newline counted in; PDF readers
  // index the table by that width.
  for (size_t off : offsets) pdf += fmt::format("{:010d} 00000 n \n", off);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

Message Simple() {
  Message m;
  m.From = {"", "a@b.at"};
  m.To = {{"Büro", "x@y.at"}};
  // A Reply-To with a name but a blank address, which the writer has to leave out.
  m.ReplyTo = Address{"Name", "  "};
  m.Subject = "Hallo";
  m.TextBody = "x";
  // The epoch at 330 minutes behind UTC, which falls on the evening of the day before: 31 December
  // 1969, 18:30.
  m.Date = {SysTime{}, minutes(-330)};
  return m;
}

// Shared by several tests. Changing its Message-ID, subject, file name or attachment content
// changes the boundary, and with it the literal that two tests expect.
Message WithAttachment() {
  Message m;
  m.From = {"Büro Muster", "buero@muster.at"};
  m.To = {{"", "a@b.at"}, {"Müller, Hans", "hans@x.de"}};
  m.ReplyTo = Address{"", "reply@muster.at"};
  m.Subject = "Protokoll Nr. 7: Baustelle (Nord)";
  m.TextBody = "Guten Tag,\nanbei das Protokoll.\n";
  m.Attachments = {{"p.txt", "text/plain", "abc"}};
  m.MessageID = "<m1@muster.at>";
  // 08:09:10.9 UTC at +120 minutes is written as 10:09:10; the 900 milliseconds are dropped, not
  // rounded up.
  m.Date = {At(2024, 5, 6, 8, 9, 10) + std::chrono::milliseconds(900), minutes(120)};
  return m;
}

TEST(MIME, PlainMessageBytes) {
  auto out = BuildMIME(Simple());
  ASSERT_TRUE(out.ok()) << out.error().message();
  // Fixes header order as well as content. The blank Reply-To and the empty Message-ID leave no
  // line, and the body "x" gains the line end it lacked.
  EXPECT_EQ(*out,
            "From: <a@b.at>\r\n"
            "To: =?utf-8?q?B=C3=BCro?= <x@y.at>\r\n"
            "Subject: Hallo\r\n"
            "Date: Wed, 31 Dec 1969 18:30:00 -0530\r\n"
            "MIME-Version: 1.0\r\n"
            "Auto-Submitted: auto-generated\r\n"
            "Content-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "x\r\n");
}

TEST(MIME, MultipartMessageBytes) {
  auto out = BuildMIME(WithAttachment());
  ASSERT_TRUE(out.ok()) << out.error().message();
  const std::string b = "nuv-2b4d1b498628817088157a104c66e9f0";
  // The body already ends in a line break, yet an empty line precedes the next delimiter: the CRLF
  // before "--" belongs to the delimiter, so the text keeps its own. The outer header names no
  // transfer encoding; each part states its own.
  EXPECT_EQ(*out,
            "From: =?utf-8?q?B=C3=BCro_Muster?= <buero@muster.at>\r\n"
            "To: <a@b.at>, =?utf-8?q?M=C3=BCller=2C_Hans?= <hans@x.de>\r\n"
            "Reply-To: <reply@muster.at>\r\n"
            "Subject: Protokoll Nr. 7: Baustelle (Nord)\r\n"
            "Date: Mon, 06 May 2024 10:09:10 +0200\r\n"
            "Message-ID: <m1@muster.at>\r\n"
            "MIME-Version: 1.0\r\n"
            "Auto-Submitted: auto-generated\r\n"
            "Content-Type: multipart/mixed; boundary=\"" +
                b +
                "\"\r\n"
                "\r\n"
                "--" +
                b +
                "\r\n"
                "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n"
                "\r\n"
                "Guten Tag,\r\n"
                "anbei das Protokoll.\r\n"
                "\r\n"
                "--" +
                b +
                "\r\n"
                "Content-Type: text/plain; name=\"p.txt\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"p.txt\"\r\n"
                "\r\n"
                "YWJj\r\n"
                "\r\n"
                "--" +
                b + "--\r\n");
}

TEST(MIME, DateHeader) {
  // The offset can move the day, the month and the year: 29 February 23:59:59 UTC at +60 minutes
  // is 1 March. The last row lies half a second before the epoch, so seconds must be rounded down;
  // rounding toward zero would give 1 January 1970.
  struct Case {
    ZonedTime date;
    std::string want;
  } cases[] = {
      {{SysTime{}, minutes(0)}, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {{At(2024, 2, 29, 23, 59, 59), minutes(60)}, "Fri, 01 Mar 2024 00:59:59 +0100"},
      {{At(2024, 3, 1, 0, 0, 0), minutes(-600)}, "Thu, 29 Feb 2024 14:00:00 -1000"},
      {{At(1969, 12, 31, 23, 59, 59) + std::chrono::milliseconds(500), minutes(0)},
       "Wed, 31 Dec 1969 23:59:59 +0000"},
  };
  for (const auto& c : cases) {
    Message m = Simple();
    m.Date = c.date;
    EXPECT_EQ(Header(BuildMIME(m).value(), "Date"), c.want);
  }
}

TEST(MIME, SameMessageSameBytesAndBoundary) {
  const Message base = WithAttachment();
  // Building twice must give equal bytes, so neither a clock nor a random source may enter the
  // output.
  EXPECT_EQ(BuildMIME(base).value(), BuildMIME(base).value());
  const std::string b = BoundaryFor(base);
  EXPECT_EQ(b, "nuv-2b4d1b498628817088157a104c66e9f0");
  // The last four rows show what the boundary is derived from: Message-ID, subject, file name and
  // attachment content. Text body, date and recipients leave it alone.
  struct Case {
    const char* change;
    void (*apply)(Message*);
    bool moves;
  } cases[] = {
      {"body", [](Message* m) { m->TextBody = "other"; }, false},
      {"date", [](Message* m) { m->Date.At += std::chrono::hours(1); }, false},
      {"recipients", [](Message* m) { m->To.push_back({"", "c@d.at"}); }, false},
      {"message id", [](Message* m) { m->MessageID = "<m2@muster.at>"; }, true},
      {"subject", [](Message* m) { m->Subject += "!"; }, true},
      {"file name", [](Message* m) { m->Attachments[0].Filename = "q.txt"; }, true},
      {"content", [](Message* m) { m->Attachments[0].Bytes = "abd"; }, true},
  };
  for (const auto& c : cases) {
    // A fresh copy per row, so each change is judged on its own against the base boundary.
    Message m = base;
    c.apply(&m);
    EXPECT_EQ(BoundaryFor(m) != b, c.moves) << c.change;
    const std::string bytes = BuildMIME(m).value();
    // BoundaryFor must agree with what BuildMIME writes, which lets other tests call it to find
    // the delimiters.
    EXPECT_NE(bytes.find("boundary=\"" + BoundaryFor(m) + "\""), std::string::npos) << c.change;
  }
}

TEST(MIME, NoAttachmentNoBoundary) {
  const std::string bytes = BuildMIME(Simple()).value();
  EXPECT_EQ(bytes.find("boundary"), std::string::npos);
  EXPECT_EQ(bytes.find("nuv-"), std::string::npos);
  size_t count = 0;
  // The bool adds 0 or 1. A single Content-Type line means that the text was not wrapped in a
  // part.
  for (const auto& line : Lines(bytes)) count += line.starts_with("Content-Type:");
  EXPECT_EQ(count, 1u);
}

TEST(MIME, OptionalHeaders) {
  Message m = WithAttachment();
  m.MessageID = "";
  // Present but blank, so it is the address and not the optional that decides; the reset further
  // down covers the other way to have none.
  m.ReplyTo = Address{"Someone", " \t"};
  std::string bytes = BuildMIME(m).value();
  EXPECT_EQ(bytes.find("Message-ID"), std::string::npos);
  EXPECT_EQ(bytes.find("Reply-To"), std::string::npos);
  m.ReplyTo.reset();
  EXPECT_EQ(BuildMIME(m).value().find("Reply-To"), std::string::npos);
  m.ReplyTo = Address{"Jörg Huber", "j@x.at"};
  EXPECT_EQ(Header(BuildMIME(m).value(), "Reply-To"), "=?utf-8?q?J=C3=B6rg_Huber?= <j@x.at>");
}

TEST(MIME, AddressForms) {
  struct Case {
    Address a;
    std::string want;
  } cases[] = {
      {{"", "x@y.at"}, "<x@y.at>"},
      {{"  ", "x@y.at"}, "<x@y.at>"},
      {{"Anna Berger", " X@Y.at"}, "Anna Berger < X@Y.at>"},  // the address as given
      {{"Büro", "x@y.at"}, "=?utf-8?q?B=C3=BCro?= <x@y.at>"},
      {{"Büro Nord", "x@y.at"}, "=?utf-8?q?B=C3=BCro_Nord?= <x@y.at>"},
      {{"Müller, Hans", "x@y.at"}, "=?utf-8?q?M=C3=BCller=2C_Hans?= <x@y.at>"},
      {{"Ü <x@y> (1); [2] \"q\"_=?", "x@y.at"},
       "=?utf-8?q?=C3=9C_=3Cx=40y=3E_=281=29=3B_=5B2=5D_=22q=22=5F=3D=3F?= <x@y.at>"},
      {{"a, b", "x@y.at"}, "\"a, b\" <x@y.at>"},
      {{"Say \"hi\" \\o/", "x@y.at"}, "\"Say \\\"hi\\\" \\\\o/\" <x@y.at>"},
      {{"Firma: Bau", "x@y.at"}, "\"Firma: Bau\" <x@y.at>"},
      {{"Anna\r\nBerger", "x@y.at"}, "AnnaBerger <x@y.at>"},
      {{"Anna\r\nBcc: e@x.at", "x@y.at"}, "\"AnnaBcc: e@x.at\" <x@y.at>"},
      {{"Tab\tName", "x@y.at"}, "Tab\tName <x@y.at>"},
      {{"Tab\t(1)", "x@y.at"}, "\"Tab\t(1)\" <x@y.at>"},
      {{"", "x@y.at\r\nBcc: e@x.at"}, "<x@y.atBcc: e@x.at>"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.a), c.want) << c.a.Name;
}

TEST(MIME, SubjectAndFileNameForms) {
  // A subject is free text, so ASCII punctuation needs no quotes. In an encoded subject only
  // characters with a meaning there, "_", "=" and "?", are escaped beside the non-ASCII ones,
  // while a display name also escapes commas, brackets and the like.
  struct Case {
    std::string in, want;
  } subjects[] = {
      {"Protokoll: Nr. (7) <a@b> \"x\"", "Protokoll: Nr. (7) <a@b> \"x\""},
      {"", ""},
      {"a\tb", "a\tb"},
      {"Grüße", "=?utf-8?q?Gr=C3=BC=C3=9Fe?="},
      {"Ü: a_b=c? (x), <y>", "=?utf-8?q?=C3=9C:_a=5Fb=3Dc=3F_(x),_<y>?="},
  };
  for (const auto& c : subjects) EXPECT_EQ(EncodeHeaderText(c.in), c.want) << c.in;
  // In file names quotes and backslashes are dropped, not escaped. One character outside ASCII
  // turns the whole name into a base64 word, still inside the quotes.
  Case files[] = {
      {"Bericht 7.pdf", "\"Bericht 7.pdf\""},
      {"a\"b\\c.pdf", "\"abc.pdf\""},
      {"x\r\ny.pdf", "\"xy.pdf\""},
      {"Prüfbericht.pdf", "\"=?utf-8?b?UHLDvGZiZXJpY2h0LnBkZg==?=\""},
      {"", "\"\""},
  };
  for (const auto& c : files) EXPECT_EQ(QuoteParam(c.in), c.want) << c.in;
  // The blank and the tilde are the two ends of the printable range; a tab lies outside it.
  EXPECT_TRUE(IsASCIIPrintable(" ~abc"));
  EXPECT_FALSE(IsASCIIPrintable("a\tb"));
  EXPECT_FALSE(IsASCIIPrintable("ü"));
}

// Decodes one Q or B encoded word back into its bytes.
std::string DecodeWord(std::string_view w) {
  EXPECT_TRUE(w.starts_with("=?utf-8?") && w.ends_with("?=")) << w;
  const char form = w[8];
  // The text starts after the 8 characters of "=?utf-8?", the form letter and a "?", and ends
  // before "?=", so 12 characters are framing. "=?utf-8?q?=C3=BC?=" has 18 characters and leaves
  // the 6 of "=C3=BC".
  std::string_view text = w.substr(10, w.size() - 12);
  // Bad base64 yields a marker text, which then fails the caller's comparison.
  if (form == 'b') return base64::DecodeStd(text).value_or("<bad base64>");
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // In the Q form an underscore stands for a blank; a real underscore arrives as "=5F".
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=') {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Skips the two hex digits; the loop's own step passes the "=".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(MIME, LongTextsSplitIntoWholeCharacterWords) {
  std::string subject, filename;
  const char* chars[] = {"ü", "€", "𝄞", "a", " "};
  // The subject cycles through characters of 2, 3 and 4 bytes, so possible split points fall at
  // shifting offsets. Steps of 7 modulo 5 visit indexes 0, 2, 4, 1, 3, which mixes a letter and a
  // blank into the file name.
  for (int i = 0; i < 200; ++i) {
    subject += chars[i % 3];
    filename += chars[(i * 7) % 5];
  }
  // The file name row strips the surrounding quotes first, since the loop below expects nothing
  // but words separated by single blanks.
  struct Case {
    std::string encoded, original;
  } cases[] = {
      {EncodeHeaderText(subject), subject},
      {EncodeDisplayName(subject), subject},
      {QuoteParam(filename).substr(1, QuoteParam(filename).size() - 2), filename},
  };
  for (const auto& c : cases) {
    std::string decoded;
    size_t words = 0;
    size_t start = 0;
    // The last word has no blank after it, so end becomes the size and start then moves one past
    // it, which ends the loop.
    while (start <= c.encoded.size()) {
      size_t end = c.encoded.find(' ', start);
      if (end == std::string::npos) end = c.encoded.size();
      const std::string_view w = std::string_view(c.encoded).substr(start, end - start);
      // RFC 2047 allows an encoded word at most 75 characters, framing included.
      EXPECT_LE(w.size(), 75u) << w;
      const std::string bytes = DecodeWord(w);
      EXPECT_TRUE(ValidUtf8(bytes)) << w;  // never split inside a character
      // The blank between two words is not part of the text, so the pieces are joined without it.
      decoded += bytes;
      ++words;
      start = end + 1;
    }
    // Makes sure that splitting took place. A word has room for 63 characters, or 45 bytes in
    // base64, so the 440 bytes of the file name need at least ten.
    EXPECT_GT(words, 5u);
    EXPECT_EQ(decoded, c.original);
  }
}

TEST(MIME, QuotedPrintableBody) {
  // A line may hold 76 characters including the "=" of a soft break, so 75 are left for text.
  // These two strings end at that edge and one short of it.
  const std::string a75(75, 'a');
  const std::string a74(74, 'a');
  // Text always ends in exactly one added line end unless it has one: "end" and "end\n" come out
  // alike. CRLF counts as one break, but a lone CR is data and becomes "=0D". Blanks and tabs are
  // escaped only at the end of a line. After 74 letters a three-character escape no longer fits
  // and moves whole to the next line, whereas a plain blank before "x" still fits as the 75th.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"x", "x\r\n"},
      {"", "\r\n"},
      {"end\n", "end\r\n"},
      {"end\n\n", "end\r\n\r\n"},
      {"a\r\nb\nc", "a\r\nb\r\nc\r\n"},
      {"a b \nc\t", "a b=20\r\nc=09\r\n"},
      {"a\tb", "a\tb\r\n"},
      {"1+1=2", "1+1=3D2\r\n"},
      {"ü", "=C3=BC\r\n"},
      {"a\rb\x7f\x01", "a=0Db=7F=01\r\n"},
      {a75, a75 + "\r\n"},
      {a75 + "abcde", a75 + "=\r\nabcde\r\n"},
      {a74 + "ü", a74 + "=\r\n=C3=BC\r\n"},
      {a74 + " ", a74 + "=\r\n=20\r\n"},
      {a74 + " x", a74 + " =\r\nx\r\n"},
      {std::string(160, 'b'), std::string(75, 'b') + "=\r\n" + std::string(75, 'b') + "=\r\n" + "bbbbbbbbbb\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedPrintable(c.in), c.want) << Quote(c.in);
}

TEST(MIME, AttachmentParts) {
  Message m = Simple();
  std::string hundred;
  // The cast keeps the low byte of values up to 693, giving binary content with a zero byte and
  // bytes above 127.
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>(i * 7);
  // The second and third attachments have a blank and an empty type; both must fall back to
  // application/octet-stream.
  m.Attachments = {{"Prüfbericht.pdf", "application/pdf", hundred}, {"e.bin", " ", ""}, {"n.txt", "", "z"}};
  const std::string bytes = BuildMIME(m).value();
  const std::string b = BoundaryFor(m);
  const std::string first =
      "Content-Type: application/pdf; name=\"=?utf-8?b?UHLDvGZiZXJpY2h0LnBkZg==?=\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"=?utf-8?b?UHLDvGZiZXJpY2h0LnBkZg==?=\"\r\n"
      "\r\n";
  const size_t at = bytes.find(first);
  ASSERT_NE(at, std::string::npos) << bytes;
  // Starts right after the part's headers, so lines[0] is the first line of base64.
  const auto lines = Lines(bytes.substr(at + first.size()));
  // 100 bytes make 34 groups of three, the last one padded, so 136 characters: one full line of 76
  // and one of 60.
  EXPECT_EQ(lines[0].size(), 76u);
  EXPECT_EQ(lines[1].size(), 60u);
  EXPECT_EQ(base64::DecodeStd(lines[0] + lines[1]), hundred);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "--" + b);
  // An attachment without bytes has no content line at all; the delimiter follows the blank line
  // that ends its headers.
  EXPECT_NE(bytes.find("Content-Type: application/octet-stream; name=\"e.bin\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "Content-Disposition: attachment; filename=\"e.bin\"\r\n"
                       "\r\n"
                       "\r\n--" +
                       b + "\r\n"
                           "Content-Type: application/octet-stream; name=\"n.txt\"\r\n"),
            std::string::npos)
      << bytes;
  // The closing delimiter carries a trailing "--" and ends the message; "eg==" is the single byte
  // "z".
  EXPECT_TRUE(bytes.ends_with("\r\neg==\r\n\r\n--" + b + "--\r\n")) << bytes;
}

TEST(MIME, Refusals) {
  // The second row breaks two rules and fixes which is reported first: the sender, then the
  // recipients. A line break in the subject is refused wherever it stands, even as the last
  // character, while names and addresses have theirs removed.
  struct Case {
    void (*apply)(Message*);
    std::string want;
  } cases[] = {
      {[](Message* m) { m->From.Email = " \t"; }, "mail: message has no From address"},
      {[](Message* m) { m->From.Email = ""; m->To.clear(); }, "mail: message has no From address"},
      {[](Message* m) { m->To.clear(); }, "mail: message has no recipients"},
      {[](Message* m) { m->Subject = "a\r\nBcc: e@x.at"; }, "mail: subject must not contain a line break"},
      {[](Message* m) { m->Subject = "a\rb"; }, "mail: subject must not contain a line break"},
      {[](Message* m) { m->Subject = "a\n"; }, "mail: subject must not contain a line break"},
  };
  for (const auto& c : cases) {
    // Starts from a message that builds, so the refusal can only come from the one change applied.
    Message m = WithAttachment();
    c.apply(&m);
    auto out = BuildMIME(m);
    ASSERT_FALSE(out.ok()) << c.want;
    EXPECT_EQ(out.error().message(), c.want);
  }
}

// Runs Python's email package over the bytes and returns what it read.
json::Value ReadWithPython(const std::string& bytes) {
  // The default policy makes Python parse addresses and decode encoded words, so the script
  // reports what a recipient's program would see. Line ends of the body are turned back to "\n" to
  // compare with TextBody. Bcc is looked for both at the top and in each part.
  static const char* kScript = R"(
import sys, json, hashlib, email, email.policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
def addrs(h):
    return [[a.display_name, a.addr_spec] for a in m[h].addresses] if m[h] is not None else []
print(json.dumps({
  "from": addrs("From"), "to": addrs("To"), "replyTo": addrs("Reply-To"),
  "subject": str(m["Subject"]), "bcc": m["Bcc"] is not None, "messageId": str(m["Message-ID"]),
  "body": m.get_body(("plain",)).get_content().replace("\r\n", "\n"),
  "attachments": [[p.get_filename(), p.get_content_type(), hashlib.sha256(p.get_payload(decode=True)).hexdigest()]
                  for p in m.iter_attachments()],
  "partBcc": any(p["Bcc"] is not None for p in m.walk()),
}))
)";
  proc::Command cmd{.path = "/usr/bin/python3", .args = {"-c", kScript}, .env = {}, .dir = "", .input = bytes};
  auto out = proc::Run(Context::Background(), cmd);
  // EXPECT and not ASSERT, because a fatal GoogleTest assertion can only be used in a function
  // returning void.
  EXPECT_FALSE(out.err) << out.err.message() << "\n" << out.output;
  auto v = json::Parse(out.output);
  EXPECT_TRUE(v.ok()) << out.output;
  return v.ok() ? *v : json::Value();
}

std::vector<std::vector<std::string>> Texts(const json::Value& list) {
  std::vector<std::vector<std::string>> out;
  // Anything other than a list gives no rows, so a missing field fails the comparison.
  if (!list.as_array()) return out;
  for (const auto& row : *list.as_array()) {
    out.emplace_back();
    // A cell that is not a string, such as the null Python gives for an absent file name, stays
    // distinct from an empty one.
    for (const auto& cell : *row.as_array()) out.back().push_back(std::string(cell.string_or("<null>")));
  }
  return out;
}

TEST(MIME, PythonReadsWholeMessage) {
  const std::string pdf = Pdf();
  Message m;
  m.From = {"Büro Müller", "buero@mueller.at"};
  m.To = {{"Müller, Hans", "hans@x.de"}, {"Anna \"Anni\" Berger", "anna@y.at"}, {"", "c@z.ch"}};
  m.ReplyTo = Address{"Jörg Weiß", "joerg@mueller.at"};
  m.Subject = "Protokoll Nr. 7 – Baustelle Größing: Begehung (Teil 2)";
  // Holds what the transfer encoding could damage: letters outside ASCII, an equals sign, a blank
  // before a line break and a line of 120 characters that needs a soft break.
  m.TextBody = "Grüß Gott,\n\nanbei der Prüfbericht; 1+1=2. \n" + std::string(120, 'x') + "\nLiebe Grüße\n";
  m.Attachments = {{"Prüfbericht.pdf", "application/pdf", pdf}, {"notiz \"1\".txt", "text/plain", "hallo\n"},
                   {"leer.bin", "", ""}};
  m.MessageID = "<abc.123@mueller.at>";
  m.Date = {At(2024, 5, 6, 8, 0, 0), minutes(120)};
  const json::Value got = ReadWithPython(BuildMIME(m).value());
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(Texts(got["from"]), (Rows{{"Büro Müller", "buero@mueller.at"}}));
  // The quotes inside the second name must survive, since display names escape them.
  EXPECT_EQ(Texts(got["to"]),
            (Rows{{"Müller, Hans", "hans@x.de"}, {"Anna \"Anni\" Berger", "anna@y.at"}, {"", "c@z.ch"}}));
  EXPECT_EQ(Texts(got["replyTo"]), (Rows{{"Jörg Weiß", "joerg@mueller.at"}}));
  EXPECT_EQ(got["subject"].string_or(""), m.Subject);
  EXPECT_EQ(got["messageId"].string_or(""), m.MessageID);
  EXPECT_EQ(got["body"].string_or(""), m.TextBody);
  // The quotes around the 1 are gone from the second file name because QuoteParam drops them, and
  // the empty type reads back as application/octet-stream.
  EXPECT_EQ(Texts(got["attachments"]), (Rows{{"Prüfbericht.pdf", "application/pdf", Sha256Hex(pdf)},
                                             {"notiz 1.txt", "text/plain", Sha256Hex("hallo\n")},
                                             {"leer.bin", "application/octet-stream", Sha256Hex("")}}));
}

TEST(MIME, LongHeadersFoldBelowTheLineLimit) {
  Message m = Simple();
  m.To.clear();
  for (int i = 0; i < 20; ++i) {
    // Each name fits one encoded word: Python's reader keeps the blank between
    // two encoded words of a display name, which RFC 2047 says to drop.
    m.To.push_back({fmt::format("Maximilian Österreicher-Großglockner, Süd {}", i),
                    fmt::format("maximilian.oesterreicher.{}@baufirma-grossglockner-suedtirol.at", i)});
  }
  // 200 letters of two bytes each, every byte written as three characters, make 1200 characters:
  // too long for one line.
  for (int i = 0; i < 200; ++i) m.Subject += i % 2 ? "ä" : "ß";
  // The single "ö" forces all of the long name into encoded words.
  m.Attachments = {{std::string(300, 'x') + "ö.pdf", "application/pdf", "%PDF"}};
  const std::string bytes = BuildMIME(m).value();
  // The limit of 998 octets does not count the CRLF, which Lines has already removed.
  for (const auto& line : Lines(bytes)) EXPECT_LE(line.size(), 998u) << line.substr(0, 40);
  EXPECT_NE(bytes.substr(0, bytes.find("\r\n\r\n")).find("\r\n "), std::string::npos);  // folded, not cut
  const json::Value got = ReadWithPython(bytes);
  std::vector<std::vector<std::string>> want;
  for (const auto& a : m.To) want.push_back({a.Name, a.Email});
  // Reading the values back shows that folding changed the layout and not the content.
  EXPECT_EQ(Texts(got["to"]), want);
  EXPECT_EQ(got["subject"].string_or(""), m.Subject);
  EXPECT_EQ(Texts(got["attachments"]),
            (std::vector<std::vector<std::string>>{{m.Attachments[0].Filename, "application/pdf", Sha256Hex("%PDF")}}));
}

// Inputs of the kind a fuzzer finds: runs without a blank far past a line.
// What can fold or be encoded comes out in lines of at most 998 octets and
// reads back the same; what cannot (an address, a Message-ID, a content
// type) is refused, never written past the limit.
TEST(MIME, OverlongHeaderPiecesFoldOrAreRefused) {
  // Longer than a line may be, and without a blank at which it could be folded.
  const std::string run(1500, 'w');
  struct Case {
    std::string what;
    // The run is passed in because only lambdas without captures convert to plain function
    // pointers.
    void (*apply)(Message*, const std::string&);
    std::string refusal;  // empty: built
  } cases[] = {
      {"display name without a blank", [](Message* m, const std::string& r) { m->To[0].Name = r; }, ""},
      {"quoted display name with blanks",
       [](Message* m, const std::string& r) { m->To[0].Name = "Bau, " + r.substr(0, 700) + " " + r.substr(0, 700); },
       ""},
      {"ASCII subject without a blank", [](Message* m, const std::string& r) { m->Subject = r; }, ""},
      {"ASCII subject of many words",
       [](Message* m, const std::string&) {
         // Over 2200 characters, but with many blanks to fold at. The text ends in a blank, which
         // must also survive the round trip.
         for (int i = 0; i < 300; ++i) m->Subject += "Wort" + std::to_string(i) + " ";
       },
       ""},
      {"file name without a blank",
       [](Message* m, const std::string& r) { m->Attachments[0].Filename = r + ".pdf"; }, ""},
      {"content type with long parameters",
       [](Message* m, const std::string& r) {
         // Together the parameters exceed a line, but each fits alone, and the blank after the
         // semicolon gives a place to fold. The refused content type further down has no such
         // place.
         m->Attachments[0].ContentType = "text/plain; a=" + r.substr(0, 600) + "; b=" + r.substr(0, 600);
       },
       ""},
      {"address past a line", [](Message* m, const std::string& r) { m->To[0].Email = r + "@example.com"; },
       "mail: the To header cannot be written in lines of at most 998 octets"},
      {"From address past a line", [](Message* m, const std::string& r) { m->From.Email = r + "@example.com"; },
       "mail: the From header cannot be written in lines of at most 998 octets"},
      {"Message-ID past a line", [](Message* m, const std::string& r) { m->MessageID = "<" + r + "@example.com>"; },
       "mail: the Message-ID header cannot be written in lines of at most 998 octets"},
      {"content type without a blank", [](Message* m, const std::string& r) { m->Attachments[0].ContentType = r; },
       "mail: the Content-Type header cannot be written in lines of at most 998 octets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Message m = WithAttachment();
    c.apply(&m, run);
    auto out = BuildMIME(m);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().message(), c.refusal);
      // A refused message has no bytes to read back.
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error().message();
    for (const auto& line : Lines(*out)) EXPECT_LE(line.size(), 998u) << line.substr(0, 40);
    const json::Value got = ReadWithPython(*out);
    // The cases change only the first of the two recipients, so only that row is compared.
    std::vector<std::string> to = Texts(got["to"])[0];
    // Python's reader keeps the blanks between the encoded words of a
    // display name; the name had none.
    if (m.To[0].Name.find(' ') == std::string::npos) std::erase(to[0], ' ');
    EXPECT_EQ(to, (std::vector<std::string>{m.To[0].Name, m.To[0].Email}));
    EXPECT_EQ(got["subject"].string_or(""), m.Subject);
    EXPECT_EQ(Texts(got["attachments"])[0][0], m.Attachments[0].Filename);
    // Folding and splitting must be repeatable too, not just the boundary.
    EXPECT_EQ(BuildMIME(m).value(), *out) << "deterministic";
  }
}

TEST(MIME, NoHeaderCanBeInjected) {
  Message m = WithAttachment();
  // Breaks appear as CRLF, lone LF and lone CR, spread over names, addresses, Message-ID, file
  // name and content type. The subject is not among them because a break there refuses the
  // message.
  m.From = {"Büro\r\nBcc: e@x.at", "buero@muster.at\r\nBcc: e@x.at"};
  m.To = {{"Anna\nBcc: e@x.at", "a@b.at\nBcc: e@x.at"}};
  m.ReplyTo = Address{"", "r@b.at\rBcc: e@x.at"};
  m.MessageID = "<m@x>\r\nBcc: e@x.at";
  m.Attachments = {{"f\r\nBcc: e.pdf", "text/plain\r\nBcc: e@x.at", "abc"}};
  // The build succeeds: the breaks are removed, and the text after them stays on as part of the
  // same header.
  const std::string bytes = BuildMIME(m).value();
  for (const auto& line : Lines(bytes)) {
    EXPECT_FALSE(line.starts_with("Bcc")) << line;
    // Catches a lone CR or LF left inside a line, which some readers would take for the end of the
    // header.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  // A second opinion from a real parser, for the top-level headers and for every part.
  const json::Value got = ReadWithPython(bytes);
  EXPECT_EQ(got["bcc"], json::Value(false));
  EXPECT_EQ(got["partBcc"], json::Value(false));
}

}  // namespace
}  // namespace daze::mail
