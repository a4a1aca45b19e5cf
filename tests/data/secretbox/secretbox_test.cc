// Tests of the secret box: seal and open, the texts a key is given in, tampering
// that always ends in the authentication error, and a box not configured.
#include "data/secretbox/secretbox.h"

#include <gtest/gtest.h>

#include "base/core/base64.h"

namespace daze::secretbox {
namespace {

// Seals texts with a Box made from a 32-byte key, opens them again and pins which error each
// failure gives. A sealed value is text that starts with "v1.". Failures fall into two groups
// callers can tell apart: no key at all gives ErrNotConfigured, a value that does not open gives
// ErrAuth.
const std::string kKey(32, '\x42');

// Uses EXPECT_TRUE because a fatal ASSERT does a plain return, which does not compile in a
// function that returns a Box.
Box MustBox(const std::string& key = kKey) {
  auto b = Box::New(key);
  EXPECT_TRUE(b.ok());
  return *b;
}

TEST(Secretbox, SealAndOpen) {
  Box b = MustBox();
  auto s1 = b.Encrypt("hunter2");
  auto s2 = b.Encrypt("hunter2");
  ASSERT_TRUE(s1.ok() && s2.ok());
  // Equal texts seal differently, so sealed values cannot be compared to find equal secrets.
  EXPECT_NE(*s1, *s2);
  EXPECT_EQ(s1->rfind("v1.", 0), 0u);
  EXPECT_EQ(*b.Decrypt(*s1), "hunter2");
  EXPECT_EQ(*b.Decrypt(*s2), "hunter2");
  auto empty = b.Encrypt("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 3u + 38u);
  EXPECT_EQ(*b.Decrypt(*empty), "");
}

TEST(Secretbox, KeyTexts) {
  std::string raw = base64::EncodeRawURL(kKey);
  std::string std = base64::EncodeStd(kKey);
  // 32 bytes are 256 bits, which take 43 base64 characters, or 44 with the padding sign.
  ASSERT_EQ(raw.size(), 43u);
  ASSERT_EQ(std.size(), 44u);
  EXPECT_TRUE(Box::FromString("  " + raw + "\n").ok());
  EXPECT_TRUE(Box::FromString(std).ok());
  auto short_key = Box::FromString(base64::EncodeStd(std::string(16, 'k')));
  ASSERT_FALSE(short_key.ok());
  EXPECT_EQ(short_key.error().message(), "secretbox: NUV_SECRET_KEY must decode to exactly 32 bytes, got 16");
  EXPECT_EQ(Box::FromString("not base64!").error().message(), "secretbox: NUV_SECRET_KEY must be base64");
  // Blank text counts as no key, not as malformed base64.
  EXPECT_TRUE(Is(Box::FromString(" \t ").error(), ErrNotConfigured));
  EXPECT_TRUE(Is(Box::DecodeKey("").error(), ErrNotConfigured));
}

TEST(Secretbox, TamperingAlwaysGivesTheAuthenticationError) {
  Box b = MustBox();
  std::string sealed = *b.Encrypt("");
  std::string other_key(32, '\x43');
  // The second entry swaps the last character for one that is certain to differ, whatever it was.
  std::vector<std::string> bad = {
      "v2." + sealed.substr(3),
      sealed.substr(0, sealed.size() - 1) + (sealed.back() == 'A' ? "B" : "A"),
      sealed.substr(0, sealed.size() - 4),
      "v1.!!!",
      "v1.",
      "plain",
  };
  for (const auto& s : bad) {
    auto r = b.Decrypt(s);
    ASSERT_FALSE(r.ok()) << s;
    // Version, encoding and length problems all end in the same error, so it does not reveal which
    // check failed.
    EXPECT_EQ(r.error(), ErrAuth) << s;
  }
  EXPECT_EQ(MustBox(other_key).Decrypt(sealed).error(), ErrAuth);
  EXPECT_EQ(ErrAuth.message(),
            "secretbox: stored secret failed authentication (wrong NUV_SECRET_KEY or tampered value)");
}

TEST(Secretbox, MissingBoxIsNotConfigured) {
  // A default-constructed Box holds no key, and that is reported ahead of any problem with the
  // value.
  Box none;
  EXPECT_EQ(none.Encrypt("x").error(), ErrNotConfigured);
  EXPECT_EQ(none.Decrypt("v1.AAAA").error(), ErrNotConfigured);
  EXPECT_EQ(ErrNotConfigured.message(), "secretbox: NUV_SECRET_KEY is not configured");
}

}  // namespace
}  // namespace daze::secretbox
