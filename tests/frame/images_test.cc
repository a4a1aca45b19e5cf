// The office logo and the party photos over the whole API chain, on a
// migrated database and a temporary blob store: multipart reading and its
// limit, the problems of image failures, the renditions and their sizes,
// the backdrop, reframing, the reads with their entity tags, the employee's
// own-profile rule, and the blob rows.
#include <filesystem>
#include <thread>

#include "api.h"
#include "base/core/error.h"
#include "base/ids/ids.h"
#include "data/blob/blobrows/images.h"
#include "frame/images.h"
#include "services/imageintake/imageintake.h"
#include "services/imageintake/problems.h"

namespace daze::frame::test {
namespace {

namespace ii = imageintake;

// Builds a single-colour 8-bit picture, so a test can check any one pixel for the whole image.
// Rows hold four bytes a pixel in red, green, blue, alpha order. A failed encode is recorded as a
// test failure and gives an empty string, so the caller still runs on.
std::string PNG(int w, int h, std::array<uint8_t, 4> px = {20, 140, 220, 255}) {
  ii::Image img = ii::Image::New(w, h, 8);
  for (int y = 0; y < h; y++) {
    // Pixel x starts at byte 4 * x of its row, so x = 3 writes bytes 12 to 15.
    for (int x = 0; x < w; x++) std::copy(px.begin(), px.end(), img.Row8(y) + 4 * x);
  }
  auto bytes = ii::EncodePNG(img);
  EXPECT_TRUE(bytes.ok());
  return bytes.value_or("");
}

// A digest of nothing stored.
const std::string kFake(64, 'a');

// Form frames its bodies with this boundary and Upload names it in the Content-Type header. The
// two must agree or no part is found, and the text must not turn up inside a part's content.
constexpr std::string_view kBoundary = "imgBoundary7Mx";

std::string Form(const std::vector<FormPart>& parts) { return MultipartBody(kBoundary, parts); }
// Wraps the content as the one part named "file". The content need not be a picture: tests also
// send filler bytes and an empty string through here.
std::string FileForm(const std::string& content) {
  return Form({{R"(form-data; name="file"; filename="p.png")", content}});
}

// The size of an answered picture, {0, 0} when it does not decode.
std::pair<int, int> SizeOf(const std::string& bytes) {
  auto img = ii::DecodeStored(Context::Background(), bytes);
  if (!img.ok()) return {0, 0};
  return {img->width(), img->height()};
}
// Gives the red, green, blue and alpha bytes at (x, y). A failed decode or a depth other than 8
// gives four zeros, the same value as a fully transparent black pixel. The place is not range
// checked, so it must lie inside the picture.
std::array<uint8_t, 4> PixelOf(const std::string& bytes, int x, int y) {
  auto img = ii::DecodeStored(Context::Background(), bytes);
  if (!img.ok() || img->depth() != 8) return {};
  const uint8_t* p = img->Row8(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// Adds to the blob fixture the multipart upload, record creation and blob removal that the tests
// below share. Some records are made through the API and others written straight into the tables,
// where a test needs a state set up directly.
class ImagesAPI : public BlobAPITest {
 protected:
  // Goes through Raw because the body is multipart and needs its own Content-Type. Parsed then
  // turns the response into an Answer, so uploads can be compared by brief() like the JSON calls.
  Answer Upload(std::string_view target, const std::string& form) {
    return Parsed(
        Raw("PUT", target, form, {{"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}}));
  }
  Answer UploadFile(std::string_view target, const std::string& picture) { return Upload(target, FileForm(picture)); }

  // The fresh id in the name keeps companies made in one test distinct. A failed creation is
  // reported but does not stop the test; the id returned is then empty if the answer has none.
  std::string NewCompany() {
    Answer a = Call("POST", "/v1/companies", R"({"addressee":{"name":"Photo )" + ids::New() + R"("}})");
    EXPECT_EQ(a.status, 201) << a.detail();
    return std::string(a.body.Get("id").string_or(""));
  }
  std::string NewContact(const std::string& company) {
    Answer a = Call("POST", "/v1/contacts", R"({"companyId":")" + company + R"(","lastName":"Berger"})");
    EXPECT_EQ(a.status, 201) << a.detail();
    return std::string(a.body.Get("id").string_or(""));
  }
  // Writes the rows directly, the contact first because the employee row refers to it. The id
  // returned is the employee's; the photo columns sit on the contact, so tests reach them through
  // the employee's contact_id. The last name 'Staff' is checked again in the upload test at the
  // end.
  std::string NewEmployee() {
    const std::string person = ids::New(), employee = ids::New();
    Exec("INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + person +
         "', 'Staff', now(), now())");
    Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + employee + "', '" + person +
         "', now(), now())");
    return employee;
  }
  // The query must yield one whole number, since std::stoi throws on text that does not start with
  // one.
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }
  // Removes the stored file and leaves the blob row and the digests in the records as they were.
  // This is how the tests create a record that points to a lost picture. Removing a file that is
  // already gone is not an error.
  void DropBlob(const std::string& sha) { std::filesystem::remove(blob::Store(blobs_).PathOf(sha)); }
};

// ---------------------------------------------------------------------------
// The shared routines

TEST(ImageRoutines, EntityTagMatches) {
  const std::string tag = "\"abc\"";
  struct Case {
    std::string header;
    bool want;
  } cases[] = {
      {"*", true},          {" * ", true},         {"\"abc\"", true},        {"W/\"abc\"", true},
      {"\"x\", \"abc\"", true}, {"\"x\",W/\"abc\" ", true}, {"abc", false},         {"\"ABC\"", false},
      {"\"x\", *", false},  {"", false},           {"W/", false},            {"\"abcd\"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(blobrows::etagMatches(c.header, tag), c.want) << c.header;
}

// Takes most errors from real Normalize calls, so the test ties the intake reasons to the status
// and wording a client gets. The word passed in fills the gap in "the logo must be" or "the photo
// must be".
TEST(ImageRoutines, IntakeFailuresBecomeProblems) {
  const Context ctx = Context::Background();
  // The length 13 is given because the literal holds zero bytes; without it the string would end
  // at the first of them, after 7 bytes.
  const std::string gif = std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13) + std::string(40, '\0');
  std::string png = PNG(4, 4);
  // The first half still begins with the PNG signature, so the picture is recognised and then
  // fails in decoding, which gives the "damaged or incomplete" text instead of the wrong-type one.
  const std::string truncated = png.substr(0, png.size() / 2);
  // Some cases also pin the order of checks. The oversized input is plain filler, yet answers 413,
  // so size is judged before format. The wrapped error must still be recognised by its payload,
  // while an error with no intake payload becomes a 500.
  struct Case {
    std::string name;
    Error err;
    std::string word;
    int status;
    std::string detail;
  } cases[] = {
      {"empty", ii::Normalize(ctx, ii::kLogoSource, "").error(), "logo", 400, "the uploaded file is empty"},
      {"corrupt", ii::Normalize(ctx, ii::kLogoSource, truncated).error(), "logo", 400,
       "the image could not be read; it may be damaged or incomplete"},
      {"gif logo", ii::Normalize(ctx, ii::kLogoSource, gif).error(), "logo", 400,
       "the logo must be a PNG or JPEG image"},
      {"gif photo", Wrap(ii::Normalize(ctx, ii::kAvatarSource, gif).error(), "upload"), "photo", 400,
       "the photo must be a PNG or JPEG image"},
      {"wide", ii::Normalize(ctx, ii::kLogoSource, PNG(8000, 1)).error(), "logo", 400,
       "the image is larger than 6000 pixels on a side"},
      {"too large", ii::Normalize(ctx, ii::kLogoSource, std::string(ii::kMaxUploadBytes + 1, 'x')).error(), "logo",
       413, "the image is larger than 5 MB"},
      {"encode", Error::WithPayload("x", ii::Error{ii::Reason::EncodeFailed, "no encoder"}), "logo", 500, ""},
      {"other", Error::New("disk on fire"), "logo", 500, ""},
  };
  // For a 500 the detail text is not compared, but in each case it must not carry the internal
  // module name out to the client.
  for (const Case& c : cases) {
    problem::Problem p = imageintake::IntakeProblem(c.err, c.word);
    EXPECT_EQ(p.status, c.status) << c.name;
    if (c.status != 500) {
      EXPECT_EQ(p.detail, c.detail) << c.name;
    }
    EXPECT_EQ(p.detail.find("imageintake"), std::string::npos) << c.name << ": " << p.detail;
  }
}

// Sends whole request bodies through the logo route, so both the multipart reader and the picture
// intake take part. The two limit cases differ by one byte: kMaxUploadBytes passes the reader and
// fails as a non-picture, one byte more is 413.
TEST_F(ImagesAPI, MultipartFilePartAndItsLimit) {
  struct Case {
    std::string name;
    std::string form;
    std::string want;
  } cases[] = {
      {"no parts", Form({}), "400 multipart body has no \"file\" part"},
      {"other field", Form({{R"(form-data; name="note")", "hello"}}), "400 multipart body has no \"file\" part"},
      {"attachment", Form({{R"(attachment; name="file")", PNG(8, 8)}}), "400 multipart body has no \"file\" part"},
      // Exactly the limit is read (and then judged as a picture).
      {"at the limit", FileForm(std::string(ii::kMaxUploadBytes, 'x')), "400 the logo must be a PNG or JPEG image"},
      {"beyond", FileForm(std::string(ii::kMaxUploadBytes + 1, 'x')), "413 the image is larger than 5 MB"},
      {"empty", FileForm(""), "400 the uploaded file is empty"},
      {"broken framing", "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nab",
       "400 reading part \"file\": "},
  };
  // Compares just the start of the answer, because the broken framing case ends in a reader
  // message that is not spelled out here.
  for (const Case& c : cases) {
    Answer a = Upload("/v1/org/logo", c.form);
    EXPECT_EQ(a.brief().substr(0, c.want.size()), c.want) << c.name << ": " << a.brief();
  }
  // A field before the file is skipped.
  Answer a = Upload("/v1/org/logo", Form({{R"(form-data; name="note")", "x"}, {R"(form-data; name="file")", PNG(8, 8)}}));
  // This file part has no filename, so the field name "file" with the form-data disposition is
  // enough to select it.
  EXPECT_EQ(a.status, 200) << a.brief();
  EXPECT_EQ(Count("SELECT count(*) FROM setting WHERE org_logo_sha IS NOT NULL"), 1);
}

// ---------------------------------------------------------------------------
// The logo

TEST_F(ImagesAPI, LogoUploadBackdropAndRead) {
  EXPECT_EQ(Call("GET", "/v1/org/logo").brief(), "404 no office logo is set");
  EXPECT_EQ(Call("PUT", "/v1/org/logo/background", R"({"background":"#ffffff"})").brief(),
            "404 no office logo is set");
  // There is still no logo here, so the 400 shows that the colour is checked before the logo is
  // looked up. The three-digit short form is not accepted.
  EXPECT_EQ(Call("PUT", "/v1/org/logo/background", R"({"background":"#fa0"})").brief(),
            "400 a logo backdrop must be a colour written as #rrggbb");

  // A transparent picture, halved into the 1200 box.
  Answer up = UploadFile("/v1/org/logo", PNG(2400, 800, {0, 0, 0, 0}));
  // The 2400 px width is scaled by one half to meet the 1200 limit, and the height follows from
  // 800 to 400.
  ASSERT_EQ(up.status, 200) << up.brief();
  EXPECT_EQ(up.body.Get("orgLogo").Get("width").as_int64(), 1200);
  EXPECT_EQ(up.body.Get("orgLogo").Get("height").as_int64(), 400);
  EXPECT_TRUE(up.body.Get("orgLogo").Get("background").is_null());
  // The kept source has the reduced size too, not the uploaded 2400x800. Later backdrop changes
  // start from this picture.
  EXPECT_EQ(Scalar("SELECT org_logo_source_width || 'x' || org_logo_source_height FROM setting"), "1200x400");
  http::Response logo = Raw("GET", "/v1/org/logo");
  ASSERT_EQ(logo.status, 200);
  // The alpha byte is 0: with no backdrop set, transparency survives the upload.
  EXPECT_EQ(PixelOf(logo.body, 0, 0)[3], 0);

  // Upper case is stored in lower case, and the logo is flattened onto it.
  Answer bg = Call("PUT", "/v1/org/logo/background", R"({"background":"#FFAA00"})");
  ASSERT_EQ(bg.status, 200) << bg.brief();
  EXPECT_EQ(bg.body.Get("orgLogo").Get("background").string_or(""), "#ffaa00");
  // The hex pairs ff, aa and 00 are 255, 170 and 0, and the flattened pixel is fully opaque.
  EXPECT_EQ(PixelOf(Raw("GET", "/v1/org/logo").body, 0, 0), (std::array<uint8_t, 4>{255, 170, 0, 255}));
  EXPECT_EQ(Call("PUT", "/v1/org/logo/background", R"({"background":"#fa0"})").brief(),
            "400 a logo backdrop must be a colour written as #rrggbb");

  // A new upload is flattened onto the kept backdrop at once.
  Exec("UPDATE setting SET org_logo_background = '#ffffff'");
  // The backdrop was changed in the row alone, which leaves the stored logo as it was. White
  // pixels can therefore come just from this upload reading the column.
  Answer again = UploadFile("/v1/org/logo", PNG(300, 100, {0, 0, 0, 0}));
  ASSERT_EQ(again.status, 200) << again.brief();
  EXPECT_EQ(again.body.Get("orgLogo").Get("background").string_or(""), "#ffffff");
  EXPECT_EQ(PixelOf(Raw("GET", "/v1/org/logo").body, 5, 5), (std::array<uint8_t, 4>{255, 255, 255, 255}));

  // Null and blank remove the backdrop and give the transparent logo back.
  for (const char* body : {R"({"background":null})", R"({"background":"  "})"}) {
    // The transparent picture can come back because flattening works from the separate source and
    // leaves that source untouched. The blank string runs second, when the backdrop is already
    // gone, so clearing twice is covered as well.
    Answer clear = Call("PUT", "/v1/org/logo/background", body);
    ASSERT_EQ(clear.status, 200) << body << " " << clear.brief();
    EXPECT_TRUE(clear.body.Get("orgLogo").Get("background").is_null()) << body;
    EXPECT_EQ(PixelOf(Raw("GET", "/v1/org/logo").body, 5, 5)[3], 0) << body;
  }

  // A logo recorded without its source gets no backdrop.
  Exec("UPDATE setting SET org_logo_source_sha = NULL");
  // The backdrop needs the source digest and treats its absence as no logo at all, while the plain
  // read uses org_logo_sha and goes on answering 200.
  EXPECT_EQ(Call("PUT", "/v1/org/logo/background", R"({"background":"#000000"})").brief(),
            "404 no office logo is set");
  EXPECT_EQ(Raw("GET", "/v1/org/logo").status, 200);
}

// Checks the headers and conditional reads first, then removes files from the store, and deletes
// the logo last, since the earlier checks need the stored picture.
TEST_F(ImagesAPI, LogoReadHeadersConditionalsDeleteAndLostBlob) {
  ASSERT_EQ(UploadFile("/v1/org/logo", PNG(64, 32)).status, 200);
  const std::string sha = Scalar("SELECT org_logo_sha FROM setting");
  // The entity tag is the digest in double quotes. It changes exactly when the bytes do, apart
  // from a hash collision.
  const std::string tag = "\"" + sha + "\"";

  http::Response got = Raw("GET", "/v1/org/logo");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.headers.Get("Content-Type"), "image/png");
  // The logo's address stays the same when the logo is replaced, so a cached copy may be used for
  // 300 seconds and must then be checked again.
  EXPECT_EQ(got.headers.Get("Cache-Control"), "private, max-age=300, must-revalidate");
  EXPECT_EQ(got.headers.Get("ETag"), tag);
  EXPECT_EQ(got.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(got.headers.Get("Content-Length"), std::to_string(got.body.size()));
  // Hashing the body ties the tag to the bytes actually sent, not just to the column it was read
  // from.
  EXPECT_EQ(blob::Sha256Hex(got.body), sha);
  EXPECT_EQ(SizeOf(got.body), (std::pair{64, 32}));

  // Star, exact, weak and listed tags each give a 304, which has no body but repeats the tag and
  // the cache rule so that the client can refresh its copy.
  for (const std::string& inm : {std::string("*"), tag, "W/" + tag, "\"other\", " + tag}) {
    http::Response nm = Raw("GET", "/v1/org/logo", "", {{"If-None-Match", inm}});
    EXPECT_EQ(nm.status, 304) << inm;
    EXPECT_EQ(nm.headers.Get("ETag"), tag) << inm;
    EXPECT_EQ(nm.headers.Get("Cache-Control"), "private, max-age=300, must-revalidate");
    EXPECT_TRUE(nm.body.empty());
  }
  // The bare digest without quotes is not an entity tag, so the full picture is sent.
  EXPECT_EQ(Raw("GET", "/v1/org/logo", "", {{"If-None-Match", sha}}).status, 200);

  // Every rendition has its blob row.
  EXPECT_EQ(Count("SELECT count(*) FROM setting s WHERE EXISTS (SELECT 1 FROM blob WHERE sha256 = s.org_logo_sha "
                  "AND content_type = 'image/png') AND EXISTS (SELECT 1 FROM blob WHERE sha256 = "
                  "s.org_logo_source_sha AND content_type = 'image/png')"),
            1);

  DropBlob(sha);
  // The row still names the digest, so the answer differs from "no office logo is set": a lost
  // file is told apart from a logo that was never configured.
  EXPECT_EQ(Call("GET", "/v1/org/logo").brief(), "404 the configured office logo is missing from the blob store");
  // A matching tag still answers 304: the blob is not opened.
  EXPECT_EQ(Raw("GET", "/v1/org/logo", "", {{"If-None-Match", tag}}).status, 304);
  // A lost source fails the backdrop change alike.
  DropBlob(Scalar("SELECT org_logo_source_sha FROM setting"));
  EXPECT_EQ(Call("PUT", "/v1/org/logo/background", R"({"background":"#000000"})").brief(),
            "404 the configured office logo is missing from the blob store");

  // Counted before the delete so that the last check can show that no blob row went with the logo.
  const int blobs = Count("SELECT count(*) FROM blob");
  EXPECT_EQ(Raw("DELETE", "/v1/org/logo").status, 204);
  // Deleting when nothing is set answers 204 as well, so a repeated request does no harm.
  EXPECT_EQ(Raw("DELETE", "/v1/org/logo").status, 204);
  EXPECT_EQ(Call("GET", "/v1/org/logo").brief(), "404 no office logo is set");
  // The backdrop is cleared along with the digests and sizes, so a later logo does not inherit the
  // old colour.
  EXPECT_EQ(Scalar("SELECT count(*) FROM setting WHERE num_nonnulls(org_logo_sha, org_logo_width, org_logo_height, "
                   "org_logo_source_sha, org_logo_source_width, org_logo_source_height, org_logo_background) > 0"),
            "0");
  EXPECT_EQ(Count("SELECT count(*) FROM blob"), blobs);
}

// ---------------------------------------------------------------------------
// Party photos

TEST_F(ImagesAPI, PhotoUploadSizesAndFrames) {
  const std::string company = NewCompany();
  const std::string contact = NewContact(company);
  // The frame side is the shorter source side, and the photo and thumbnail are at most 512 and 128
  // px but never enlarged. For 3000x2000 the source is scaled to 1024 wide, and 2000 * 1024 / 3000
  // rounds to 683. The frame then starts at (1024 - 683) / 2 = 170.5, cut to 170.
  struct Case {
    int w, h;
    int source_w, source_h, x, y, size, photo, thumb;
  } cases[] = {
      {1000, 600, 1000, 600, 200, 0, 600, 512, 128},
      {100, 80, 100, 80, 10, 0, 80, 80, 80},
      {3000, 2000, 1024, 683, 170, 0, 683, 512, 128},
  };
  // Each case replaces the photo of the one before. The blob count after the loop needs three
  // different digests, so the last case must be one whose photo and thumbnail differ in size; in
  // the 100x80 case both are 80x80 and could share one blob.
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h);
    for (const std::string& base : {"/v1/contacts/" + contact, "/v1/companies/" + company}) {
      Answer a = UploadFile(base + "/photo", PNG(c.w, c.h));
      ASSERT_EQ(a.status, 200) << label << " " << base << " " << a.brief();
      const json::Value& photo = a.body.Get("photo");
      EXPECT_EQ(photo.Get("width").as_int64(), c.photo) << label;
      EXPECT_EQ(photo.Get("height").as_int64(), c.photo) << label;
      EXPECT_EQ(photo.Get("source").Get("width").as_int64(), c.source_w) << label;
      EXPECT_EQ(photo.Get("source").Get("height").as_int64(), c.source_h) << label;
      EXPECT_EQ(photo.Get("crop").Get("x").as_int64(), c.x) << label;
      EXPECT_EQ(photo.Get("crop").Get("y").as_int64(), c.y) << label;
      EXPECT_EQ(photo.Get("crop").Get("size").as_int64(), c.size) << label;
      EXPECT_EQ(SizeOf(Raw("GET", base + "/photo").body), (std::pair{c.photo, c.photo})) << label;
      EXPECT_EQ(SizeOf(Raw("GET", base + "/photo/thumb").body), (std::pair{c.thumb, c.thumb})) << label;
      EXPECT_EQ(SizeOf(Raw("GET", base + "/photo/source").body), (std::pair{c.source_w, c.source_h})) << label;
    }
  }
  // Every rendition is a JPEG with its blob row.
  EXPECT_EQ(Count("SELECT count(*) FROM contact c JOIN blob b ON b.sha256 IN (c.photo_sha, c.photo_thumb_sha, "
                  "c.photo_source_sha) WHERE c.id = '" + contact + "' AND b.content_type = 'image/jpeg'"),
            3);
  EXPECT_EQ(UploadFile("/v1/contacts/" + contact + "/photo", std::string("GIF89a") + std::string(40, '\0')).brief(),
            "400 the photo must be a PNG or JPEG image");
}

// Covers the three ways a party can be out of reach: an unknown id, a deleted company, and a
// contact that exists but whose company is deleted. All answer 404.
TEST_F(ImagesAPI, PhotoUploadToMissingRecords) {
  const std::string company = NewCompany();
  const std::string contact = NewContact(company);
  const std::string gone = NewCompany();
  ASSERT_EQ(Raw("DELETE", "/v1/companies/" + gone).status, 204);
  const std::string orphan = NewContact(NewCompany());
  Exec("UPDATE company SET deleted_at = now() WHERE id = (SELECT company_id FROM contact WHERE id = '" + orphan + "')");
  // Refused before the body is read: the body would be 400.
  const std::string bad = Form({});
  // The empty form would be a 400 for its lack of a file part, so the 404 proves that the record
  // is looked up first.
  EXPECT_EQ(Upload("/v1/contacts/" + ids::New() + "/photo", bad).brief(), "404 contact not found");
  EXPECT_EQ(Upload("/v1/contacts/" + orphan + "/photo", bad).brief(), "404 contact not found");
  EXPECT_EQ(Upload("/v1/companies/" + gone + "/photo", bad).brief(), "404 company not found");
  EXPECT_EQ(Upload("/v1/companies/" + ids::New() + "/photo", bad).brief(), "404 company not found");
  EXPECT_EQ(Call("PUT", "/v1/contacts/" + orphan + "/photo/crop", R"({"x":0,"y":0,"size":40})").brief(),
            "404 contact not found");
  EXPECT_EQ(Call("GET", "/v1/companies/" + gone + "/photo").brief(), "404 company not found");
  EXPECT_EQ(Call("DELETE", "/v1/contacts/" + ids::New() + "/photo").brief(), "404 contact not found");
  // Bodies of the wrong kind are refused by the request handling first.
  EXPECT_EQ(Call("PUT", "/v1/contacts/" + contact + "/photo").brief(),
            "400 request body has an error: form part \"file\" is required but missing");
  // The contact exists here, so the refusal comes from the content type and not from a missing
  // record.
  EXPECT_EQ(Call("PUT", "/v1/contacts/" + contact + "/photo", R"({"file":"x"})").brief(),
            "400 request body has an error: header Content-Type has unexpected value \"application/json\"");
  EXPECT_EQ(Call("PUT", "/v1/contacts/" + contact + "/photo/crop").brief(),
            "400 request body has an error: value is required but missing");
}

// Reframing cuts new renditions from the stored source. The test covers the limits of the frame, a
// valid frame in the far corner, and the two ways the source can be lost.
TEST_F(ImagesAPI, PhotoReframe) {
  const std::string company = NewCompany();
  const std::string base = "/v1/companies/" + company + "/photo";
  EXPECT_EQ(Call("PUT", base + "/crop", R"({"x":0,"y":0,"size":40})").brief(), "404 no photo is set");
  ASSERT_EQ(UploadFile(base, PNG(1000, 600)).status, 200);
  // Kept to show later that reframing records a new digest while the blob of the old one stays.
  const std::string photo_before = Scalar("SELECT photo_sha FROM company WHERE id = '" + company + "'");

  // A frame must end within the source: 500 + 501 = 1001 is one past the 1000 px width, while 400
  // + 600 = 1000 just fits. The size 4294967336 is 2^32 + 40, which would pass as 40 if cut to 32
  // bits, so the message must show the full number.
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"x":0,"y":0,"size":31})",
       "400 a 31x31 square at 0,0 does not fit inside the 1000x600 photo, or is smaller than the 32 px minimum"},
      // The request validation refuses a negative place first.
      {R"({"x":-1,"y":0,"size":100})", "400"},
      {R"({"x":500,"y":100,"size":501})",
       "400 a 501x501 square at 500,100 does not fit inside the 1000x600 photo, or is smaller than the 32 px minimum"},
      {R"({"x":0,"y":0,"size":4294967336})",
       "400 a 4294967336x4294967336 square at 0,0 does not fit inside the 1000x600 photo, or is smaller than the 32 "
       "px minimum"},
      {R"({"x":400,"y":0,"size":600})", "200"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("PUT", base + "/crop", c.body).brief().substr(0, c.want.size()), c.want) << c.body;
  }

  // The frame touches both far edges, as 936 + 64 = 1000 and 536 + 64 = 600. Its 64 px side is
  // below both rendition sizes, so photo and thumbnail stay 64 px.
  Answer a = Call("PUT", base + "/crop", R"({"x":936,"y":536,"size":64})");
  ASSERT_EQ(a.status, 200) << a.brief();
  EXPECT_EQ(a.body.Get("photo").Get("width").as_int64(), 64);
  EXPECT_EQ(a.body.Get("photo").Get("crop").Get("x").as_int64(), 936);
  // The source keeps its full width after a reframe, so the next frame is again measured in the
  // 1000x600 picture and not in the last cut.
  EXPECT_EQ(a.body.Get("photo").Get("source").Get("width").as_int64(), 1000);
  EXPECT_NE(Scalar("SELECT photo_sha FROM company WHERE id = '" + company + "'"), photo_before);
  EXPECT_EQ(SizeOf(Raw("GET", base + "/thumb").body), (std::pair{64, 64}));
  // The old renditions stay stored.
  EXPECT_EQ(Count("SELECT count(*) FROM blob WHERE sha256 = '" + photo_before + "'"), 1);

  DropBlob(Scalar("SELECT photo_source_sha FROM company WHERE id = '" + company + "'"));
  // The photo itself is still stored, but the cut is made from the source, so its loss alone stops
  // the reframing.
  EXPECT_EQ(Call("PUT", base + "/crop", R"({"x":0,"y":0,"size":64})").brief(),
            "404 the stored photo is missing from the blob store");
  // A photo recorded without its source cannot be reframed.
  Exec("UPDATE company SET photo_source_sha = NULL WHERE id = '" + company + "'");
  EXPECT_EQ(Call("PUT", base + "/crop", R"({"x":0,"y":0,"size":64})").brief(), "404 no photo is set");
}

// Runs the three renditions through the same header and conditional checks, then the thumbnail's
// fallback and a lost photo.
TEST_F(ImagesAPI, PhotoReadsCachingAndFallbacks) {
  const std::string contact = NewContact(NewCompany());
  const std::string base = "/v1/contacts/" + contact + "/photo";
  for (const char* r : {"", "/thumb", "/source"}) EXPECT_EQ(Call("GET", base + r).brief(), "404 no photo is set") << r;
  ASSERT_EQ(UploadFile(base, PNG(200, 100)).status, 200);

  // The photo and thumbnail may be cached for a year (31536000 seconds is 365 days) without asking
  // again. The source must be checked again after five minutes.
  struct Case {
    std::string rendition, column, cache;
  } cases[] = {
      {"", "photo_sha", "private, max-age=31536000, immutable"},
      {"/thumb", "photo_thumb_sha", "private, max-age=31536000, immutable"},
      {"/source", "photo_source_sha", "private, max-age=300, must-revalidate"},
  };
  for (const Case& c : cases) {
    const std::string sha = Scalar("SELECT " + c.column + " FROM contact WHERE id = '" + contact + "'");
    const std::string tag = "\"" + sha + "\"";
    http::Response got = Raw("GET", base + c.rendition);
    ASSERT_EQ(got.status, 200) << c.rendition;
    // The upload was a PNG; the renditions are stored and served as JPEG, the source included.
    EXPECT_EQ(got.headers.Get("Content-Type"), "image/jpeg");
    EXPECT_EQ(got.headers.Get("Cache-Control"), c.cache);
    EXPECT_EQ(got.headers.Get("ETag"), tag);
    EXPECT_EQ(got.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got.headers.Get("Content-Length"), std::to_string(got.body.size()));
    EXPECT_EQ(blob::Sha256Hex(got.body), sha) << c.rendition;
    for (const std::string& inm : {std::string("*"), tag, "W/" + tag, "\"x\", " + tag}) {
      http::Response nm = Raw("GET", base + c.rendition, "", {{"If-None-Match", inm}});
      EXPECT_EQ(nm.status, 304) << c.rendition << " " << inm;
      EXPECT_EQ(nm.headers.Get("ETag"), tag);
      EXPECT_EQ(nm.headers.Get("Cache-Control"), c.cache);
      EXPECT_TRUE(nm.body.empty());
    }
  }

  // Without a thumbnail digest the photo serves.
  const std::string photo = Scalar("SELECT photo_sha FROM contact WHERE id = '" + contact + "'");
  Exec("UPDATE contact SET photo_thumb_sha = NULL WHERE id = '" + contact + "'");
  // The tag must be the photo's digest, so the fallback serves under the identity of the picture
  // it really sends.
  EXPECT_EQ(Raw("GET", base + "/thumb").headers.Get("ETag"), "\"" + photo + "\"");

  DropBlob(photo);
  EXPECT_EQ(Call("GET", base).brief(), "404 the stored photo is missing from the blob store");
}

TEST_F(ImagesAPI, PhotoDeleteTwiceMovesTheVersionAndKeepsBlobs) {
  const std::string company = NewCompany();
  const std::string base = "/v1/companies/" + company + "/photo";
  ASSERT_EQ(UploadFile(base, PNG(64, 64)).status, 200);
  const int blobs = Count("SELECT count(*) FROM blob");
  // The second round deletes a photo that is already gone. It still answers 204 and still moves
  // updated_at, so the version changes with each call.
  for (int i = 0; i < 2; i++) {
    const std::string before = Scalar("SELECT updated_at FROM company WHERE id = '" + company + "'");
    EXPECT_EQ(Raw("DELETE", base).status, 204) << i;
    EXPECT_NE(Scalar("SELECT updated_at FROM company WHERE id = '" + company + "'"), before) << i;
  }
  // Expects all ten photo columns to be null, the frame and source sizes included, so nothing of
  // the old photo is left to be read with a later one.
  EXPECT_EQ(Count("SELECT count(*) FROM company WHERE id = '" + company + "' AND num_nonnulls(photo_sha, photo_width, "
                  "photo_height, photo_thumb_sha, photo_source_sha, photo_source_width, photo_source_height, "
                  "photo_crop_x, photo_crop_y, photo_crop_size) = 0"),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM blob"), blobs);
  EXPECT_TRUE(Call("GET", "/v1/companies/" + company).body.Get("photo").is_null());
}

// The actor is an employee, and the claims header narrows the request to people:read. The other
// employee's photo has a digest with no stored blob, which is enough here because deleting and
// matching a tag do not need the picture.
TEST_F(ImagesAPI, EmployeePhotoOwnProfileRule) {
  const std::string self = NewEmployee(), other = NewEmployee();
  Exec("UPDATE contact SET photo_sha = '" + kFake + "', photo_width = 1, photo_height = 1 WHERE id = (SELECT contact_id FROM "
       "employee WHERE id = '" + other + "')");
  actor = self;
  const std::vector<std::pair<std::string, std::string>> reader = {{"X-Nuv-Claims-View", "people:read"}};
  // Another employee's photo needs people:write, refused before anything is read.
  EXPECT_EQ(Parsed(Raw("DELETE", "/v1/employees/" + other + "/photo", "", reader)).brief(),
            "403 employees may only update their own profile");
  // An unknown employee gives the same 403 as an existing one, so a caller without the claim
  // cannot learn from the answer which ids exist.
  EXPECT_EQ(Parsed(Raw("DELETE", "/v1/employees/" + ids::New() + "/photo", "", reader)).brief(),
            "403 employees may only update their own profile");
  EXPECT_EQ(Count("SELECT count(*) FROM contact WHERE photo_sha = '" + kFake + "'"), 1);
  // The own photo may be removed without it.
  EXPECT_EQ(Raw("DELETE", "/v1/employees/" + self + "/photo", "", reader).status, 204);
  // With people:write another's goes too.
  EXPECT_EQ(Raw("DELETE", "/v1/employees/" + other + "/photo").status, 204);
  EXPECT_EQ(Count("SELECT count(*) FROM contact WHERE photo_sha = '" + kFake + "'"), 0);
  // Without the narrowing header the request passes the permission check and gets as far as the
  // lookup, which now answers 404.
  EXPECT_EQ(Call("DELETE", "/v1/employees/" + ids::New() + "/photo").brief(), "404 employee not found");

  // Reads: the employee's contact row carries the photo.
  Exec("UPDATE contact SET photo_sha = '" + kFake + "', photo_width = 1, photo_height = 1 WHERE id = (SELECT contact_id FROM "
       "employee WHERE id = '" + other + "')");
  // The matching tag gives 304 although no such blob is stored; the unconditional read below has
  // to open it and fails.
  EXPECT_EQ(Raw("GET", "/v1/employees/" + other + "/photo", "", {{"If-None-Match", "\"" + kFake + "\""}}).status, 304);
  EXPECT_EQ(Call("GET", "/v1/employees/" + other + "/photo").brief(),
            "404 the stored photo is missing from the blob store");
  // Just the photo digest was set, so the source counts as not set, which is a different answer
  // from a missing blob.
  EXPECT_EQ(Call("GET", "/v1/employees/" + other + "/photo/source").brief(), "404 no photo is set");
}

// Unlike the party routes, an employee upload or reframe answers the full employee, whose photo
// and note come from the contact row. The refusals run first, so that the count of zero photos
// after them means something.
TEST_F(ImagesAPI, EmployeePhotoUploadAndReframeAnswerTheEmployee) {
  const std::string self = NewEmployee(), other = NewEmployee();
  Exec("UPDATE contact SET note = 'own note' WHERE id = (SELECT contact_id FROM employee WHERE id = '" + self + "')");
  const std::string base = "/v1/employees/" + self + "/photo";
  const std::string type = "multipart/form-data; boundary=" + std::string(kBoundary);
  // Another employee without people:write is refused before the body is read.
  actor = other;
  // The body is not valid multipart, so a 403 instead of a 400 shows that the permission is
  // checked before the form is read.
  EXPECT_EQ(Parsed(Raw("PUT", base, "not a form", {{"Content-Type", type}, {"X-Nuv-Claims-View", "people:read"}})).brief(),
            "403 employees may only update their own profile");
  EXPECT_EQ(Parsed(Raw("PUT", base + "/crop", R"({"x":0,"y":0,"size":40})",
                       {{"Content-Type", "application/json"}, {"X-Nuv-Claims-View", "people:read"}}))
                .brief(),
            "403 employees may only update their own profile");
  EXPECT_EQ(Count("SELECT count(*) FROM contact WHERE photo_sha IS NOT NULL"), 0);

  // The employee changes their own photo with no people claim at all and is
  // answered their whole record.
  actor = self;
  Answer up = Parsed(Raw("PUT", base, FileForm(PNG(1000, 600)),
                         {{"Content-Type", type}, {"X-Nuv-Claims-View", "projects:read"}}));
  ASSERT_EQ(up.status, 200) << up.detail();
  EXPECT_EQ(up.body.Get("id").string_or(""), self);
  EXPECT_EQ(up.body.Get("note").string_or(""), "own note");
  EXPECT_EQ(up.body.Get("photo").Get("source").Get("width").as_int64(), 1000);
  // The first frame is centred: (1000 - 600) / 2 = 200. The reframe below moves it to 0, so the
  // two answers can be told apart.
  EXPECT_EQ(up.body.Get("photo").Get("crop").Get("x").as_int64(), 200);
  Answer crop = Parsed(Raw("PUT", base + "/crop", R"({"x":0,"y":0,"size":600})",
                           {{"Content-Type", "application/json"}, {"X-Nuv-Claims-View", "projects:read"}}));
  ASSERT_EQ(crop.status, 200) << crop.detail();
  EXPECT_EQ(crop.body.Get("photo").Get("crop").Get("x").as_int64(), 0);
  // The name set by NewEmployee is in the answer, so the reframe too returns the record and not
  // just the photo.
  EXPECT_EQ(crop.body.Get("lastName").string_or(""), "Staff");

  // An office with people:write changes it too.
  actor.reset();
  // The 100x80 picture gives an 80 px square, which also shows that this upload replaced the
  // employee's earlier photo.
  EXPECT_EQ(UploadFile(base, PNG(100, 80)).body.Get("photo").Get("width").as_int64(), 80);
  EXPECT_EQ(UploadFile("/v1/employees/" + ids::New() + "/photo", PNG(100, 80)).brief(), "404 employee not found");
}

}  // namespace
}  // namespace daze::frame::test
