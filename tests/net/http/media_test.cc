// Tests of media types and multipart bodies: parsing and formatting of types and their
// parameters, parts read across every split of the stream, the content type checked.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/http/media.h"

namespace daze::http {
namespace {

// An empty type marks a case that must fail, so only then is error compared. The table pins what
// is normalised and what is kept: the type comes back in lower case, while a value keeps its case,
// and a quoted value may hold a semicolon, as in "a b;c". A semicolon at the end is accepted, and
// "a=1; A=2" counts as a duplicate because parameter names are compared without regard to case.
TEST(Media, ParseMediaType) {
  struct Case {
    std::string in;
    std::string type;  // "" when it fails
    std::string params;
    std::string error;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=xyz", "multipart/form-data", "boundary=xyz", ""},
      {"Multipart/Form-Data;Boundary=\"a b;c\"", "multipart/form-data", "boundary=a b;c", ""},
      {"text/plain; charset=utf-8; format=flowed;", "text/plain", "charset=utf-8 format=flowed", ""},
      {"application/json", "application/json", "", ""},
      {"  image/png  ", "image/png", "", ""},
      {"text/plain; q=\"a\\\"b\"", "text/plain", "q=a\"b", ""},
      {"", "", "", "mime: no media type"},
      {"text", "", "", "mime: expected slash after first token"},
      {"text/", "", "", "mime: expected token after slash"},
      {"text/plain; charset", "", "", "mime: invalid media parameter"},
      {"text/plain; charset=", "", "", "mime: invalid media parameter"},
      {"text/plain; q=\"open", "", "", "mime: invalid media parameter"},
      {"text/plain x", "", "", "mime: invalid media parameter"},
      {"text/plain; a=1; A=2", "", "", "mime: duplicate parameter name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<MediaType> mt = ParseMediaType(c.in);
    if (c.type.empty()) {
      ASSERT_FALSE(mt);
      EXPECT_EQ(mt.error().message(), c.error);
      // Leaves before mt is dereferenced, since a failed Result holds no media type to look at.
      continue;
    }
    ASSERT_TRUE(mt) << mt.error().message();
    EXPECT_EQ(mt->type, c.type);
    std::string params;
    // Flattens the parameters into one string with a space between pairs, so that "charset=utf-8;
    // format=flowed;" is compared as "charset=utf-8 format=flowed". The first pair gets no space
    // in front.
    for (const auto& [k, v] : mt->params) params += (params.empty() ? "" : " ") + k + "=" + v;
    EXPECT_EQ(params, c.params);
  }
}

// Hands out its bytes a few at a time, so every boundary falls across reads.
class Trickle : public ByteStream {
 public:
  // The step must be above zero: with zero, the first Read would return 0 and look like the end of
  // the stream.
  Trickle(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Takes the least of the caller's room, the step and what is left. Ten bytes at step 3 come as
    // 3, 3, 3, 1 and then 0, which marks the end. As pos_ never passes the size, the unsigned
    // subtraction cannot wrap.
    n = std::min({n, step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
};

// Reads every part whole ("name=content;" each) or the error that stopped it.
std::string ReadParts(const std::string& body, size_t step, bool skip_first = false) {
  // The boundary is fixed here, so each body in the tests has to be delimited by "--xyz".
  MultipartReader r(std::make_unique<Trickle>(body, step), "xyz");
  std::string out;
  for (int i = 0;; ++i) {
    // NextPart has three outcomes: an error, a null pointer after the last part, or a part. The
    // Result has to be tested before the pointer in it.
    Result<Part*> p = r.NextPart();
    // What was read before the failure stays in front of the error text, so a case can tell a
    // failure in the first part from one in a later part.
    if (!p) return out + "error: " + p.error().message();
    if (!*p) return out;
    // Goes on without reading the content, which leaves it to the next NextPart call to get past
    // the unread bytes.
    if (skip_first && i == 0) continue;
    // The limit of 64 bytes is what the case with 65 times 'x' runs into.
    Result<std::string> content = (*p)->ReadAll(64);
    if (!content) return out + "error: " + content.error().message();
    out += std::string((*p)->FormName()) + "[" + std::string((*p)->FileName()) + "]=" + *content + ";";
  }
}

// The value decides among three forms. A plain token is written bare; a space, a tab or a
// separator calls for quotes, with a backslash before each quote and backslash; a non-ASCII byte,
// a line feed, NUL or 0x7f calls for the extended form, where "ü" (C3 BC) becomes %C3%BC. The NUL
// case gives its length, 5, because a string built from the bare literal would end at the NUL.
TEST(Media, FormatMediaParam) {
  struct Case {
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"befund.pdf", "filename=befund.pdf"},
      {"Befund-2024_05.v2.PDF", "filename=Befund-2024_05.v2.PDF"},
      {"Befund Mai.pdf", "filename=\"Befund Mai.pdf\""},
      {"a\"b\\c;d=e.pdf", "filename=\"a\\\"b\\\\c;d=e.pdf\""},
      {"tab\there", "filename=\"tab\there\""},
      {"", "filename=\"\""},
      {"Bef\xc3\xbcnd.pdf", "filename*=utf-8''Bef%C3%BCnd.pdf"},
      // Every byte outside the token set, and the three the extended form
      // reserves, is escaped once a value needs that form.
      {"\xc3\xa4 *'%\"/(x).pdf", "filename*=utf-8''%C3%A4%20%2A%27%25%22%2F%28x%29.pdf"},
      {"line\nbreak", "filename*=utf-8''line%0Abreak"},
      {std::string("nul\0x", 5), "filename*=utf-8''nul%00x"},
      {"del\x7f", "filename*=utf-8''del%7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatMediaParam("filename", c.value), c.want) << c.value;

  EXPECT_EQ(FormatMediaType("attachment", {{"filename", "Befund Mai.pdf"}}), "attachment; filename=\"Befund Mai.pdf\"");
  EXPECT_EQ(FormatMediaType("text/plain", {{"charset", "utf-8"}, {"format", "flowed"}}),
            "text/plain; charset=utf-8; format=flowed");
  EXPECT_EQ(FormatMediaType("inline", {}), "inline");
  // What is written reads back as the value.
  for (std::string value : {"Befund Mai.pdf", "a\"b\\c", "x=y"}) {
    // The "x/y; " in front turns the lone parameter into a whole media type, which is what
    // ParseMediaType accepts. The values hold a space, a quote with a backslash, and an equals
    // sign.
    Result<MediaType> mt = ParseMediaType("x/y; " + FormatMediaParam("n", value));
    ASSERT_TRUE(mt.ok()) << value;
    EXPECT_EQ(mt->Param("n"), value);
  }
}

TEST(Media, MultipartParts) {
  // The preamble and the epilogue belong to no part, and blanks after a boundary are allowed. The
  // second part's content holds "\r\n--xy\r\n-", which starts like the delimiter but breaks off,
  // so those bytes must come out as content.
  const std::string two =
      "preamble\r\n--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n"
      "--xyz  \r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "two\r\n--xy\r\n-\r\n--xyz--\r\nepilogue";
  struct Case {
    std::string name;
    std::string body;
    std::string want;
    bool skip_first = false;
  };
  // Offsets in the UTF-8 errors count from the start of the part's content: in "Gr\xFC" the bad
  // byte is at 2, and a sequence cut short is reported where it begins. Some literals are split,
  // as in "\x9F" "e", because a hex escape takes in every hex digit after it and "e" is one. The
  // oversized header block exceeds the limit by the three bytes of "X: ".
  const Case cases[] = {
      {"two parts, a partial delimiter inside", two, "a[]=one;f[x.txt]=two\r\n--xy\r\n-;"},
      {"an unread part is skipped", two, "f[x.txt]=two\r\n--xy\r\n-;", true},
      {"no headers, empty content", "--xyz\r\n\r\n\r\n--xyz--", "[]=;"},
      {"no parts", "--xyz--\r\n", ""},
      {"cut off inside a part", "--xyz\r\n\r\nabc", "error: multipart: unexpected end of body"},
      {"cut off in the headers", "--xyz\r\nContent-Type: x", "error: multipart: unexpected end of body"},
      {"no boundary at all", "hello", "error: multipart: unexpected end of body"},
      {"garbage after the boundary", "--xyz!\r\n\r\na\r\n--xyz--", "error: multipart: malformed boundary line"},
      {"header without colon", "--xyz\r\nnonsense\r\n\r\na\r\n--xyz--", "error: multipart: malformed part header"},
      {"part larger than the reader's limit", "--xyz\r\n\r\n" + std::string(65, 'x') + "\r\n--xyz--",
       "error: multipart: part too large"},
      {"header block too large", "--xyz\r\nX: " + std::string(MultipartReader::kMaxHeaderBytes, 'h'),
       "error: multipart: part headers too large"},
      // A text field (no file name, no type or text/plain) is UTF-8 without NUL, checked as it is read,
      // whatever pieces the stream comes in.
      {"text field in UTF-8", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nGr\xC3\xBC\xC3\x9F" "e\xF0\x9F\x8F\x97\r\n--xyz--",
       "a[]=Gr\xC3\xBC\xC3\x9F" "e\xF0\x9F\x8F\x97;"},
      {"text field in Latin-1", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nGr\xFC\xDF" "e\r\n--xyz--",
       "error: text must be valid UTF-8 (the byte at offset 2 is not)"},
      {"text field cut at its end", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nGr\xF0\x9F\x8F\r\n--xyz--",
       "error: text must be valid UTF-8 (the byte at offset 2 is not)"},
      {"declared text field", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: Text/Plain; charset=latin1\r\n\r\n\xE4\r\n--xyz--",
       "error: text must be valid UTF-8 (the byte at offset 0 is not)"},
      {"NUL in a text field", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx" + std::string(1, '\0') + "\r\n--xyz--",
       "error: text cannot hold a NUL character"},
      {"a binary part is no text field",
       "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: application/octet-stream\r\n\r\n\xE4" + std::string(1, '\0') +
           "\r\n--xyz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.csv\"\r\n\r\n\xE4\r\n--xyz--",
       "a[]=\xE4" + std::string(1, '\0') + ";f[x.csv]=\xE4;"},
      {"an unread text field is not checked", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\xE4\r\n--xyz\r\n\r\nb\r\n--xyz--",
       "[]=b;", true},
      // Names are text wherever the part stands.
      {"NUL in a file name", "--xyz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a" + std::string(1, '\0') + ".pdf\"\r\n\r\nx\r\n--xyz--",
       "error: multipart: part \"f\": file name: text cannot hold a NUL character"},
      {"Latin-1 file name", "--xyz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\xE4.pdf\"\r\n\r\nx\r\n--xyz--",
       "error: multipart: part \"f\": file name: text must be valid UTF-8"},
      {"Latin-1 part name", "--xyz\r\nContent-Disposition: form-data; name=\"\xE4\"\r\n\r\nx\r\n--xyz--",
       "error: multipart: part name \"\\xe4\": text must be valid UTF-8"},
  };
  for (const Case& c : cases) {
    // Every body must give the same result byte by byte, in threes, and with a step larger than
    // any body here, where only the reader's own request size limits a read.
    for (size_t step : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      EXPECT_EQ(ReadParts(c.body, step, c.skip_first), c.want);
    }
  }
}

// "boundary=" with nothing after it already fails in the media type parser, so its error differs
// from that for a type with no boundary parameter. The type is matched without regard to case, and
// multipart/mixed opens as well.
TEST(Media, OpenMultipartChecksTheContentType) {
  struct Case {
    std::string content_type;  // "" for none
    std::string error;         // "" when it opens
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=xyz", ""},
      {"MULTIPART/MIXED; boundary=\"xyz\"", ""},
      {"", "request Content-Type isn't multipart/form-data"},
      {"text/plain; boundary=xyz", "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data", "no multipart boundary param in Content-Type"},
      {"multipart/form-data; boundary=", "mime: invalid media parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    Result<Request> req = Request::Make("PUT", "/x");
    ASSERT_TRUE(req);
    // Left unset for the empty case, so that the request has no Content-Type at all rather than an
    // empty one.
    if (!c.content_type.empty()) req->headers.Set("Content-Type", c.content_type);
    Result<MultipartReader> r = OpenMultipart(*req, std::make_unique<StringStream>("--xyz\r\n\r\nv\r\n--xyz--"));
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    Result<Part*> p = r->NextPart();
    // Checks both that no error came and that the pointer is not null, before the part is read.
    ASSERT_TRUE(p && *p);
    EXPECT_EQ((*p)->ReadAll(10).value(), "v");
  }
}

}  // namespace
}  // namespace daze::http
