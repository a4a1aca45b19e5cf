// The credential box: its key decoded and checked, and AES-256-GCM sealing and
// opening of "v1." texts.
#include "data/secretbox/secretbox.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/core/base64.h"
#include "base/core/text.h"

namespace daze::secretbox {

const Error ErrNotConfigured = Error::New("secretbox: NUV_SECRET_KEY is not configured");
const Error ErrAuth =
    Error::New("secretbox: stored secret failed authentication (wrong NUV_SECRET_KEY or tampered value)");

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kPrefix = "v1.";

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

Result<std::string> Box::DecodeKey(std::string_view key_text) {
  key_text = TrimSpace(key_text);
  if (key_text.empty()) return ErrNotConfigured;
  if (auto raw = base64::DecodeRawURL(key_text)) return *raw;
  if (auto std = base64::DecodeStd(key_text)) return *std;
  return Error::New("secretbox: NUV_SECRET_KEY must be base64");
}

Result<Box> Box::New(std::string_view key) {
  // AES-256 takes a key of exactly 32 bytes, so a longer or shorter one is refused here rather
  // than padded or cut. FromString comes through this check too, because DecodeKey looks only at
  // the encoding.
  if (key.size() != kKeySize) {
    return Errorf("secretbox: NUV_SECRET_KEY must decode to exactly {} bytes, got {}", kKeySize, key.size());
  }
  if (EVP_aes_256_gcm() == nullptr) return Wrap(Error::New("AES-256-GCM unavailable"), "secretbox: create GCM");
  Box b;
  // Copies of a Box share this one immutable key; a null pointer is what marks a box as
  // unconfigured.
  b.key_ = std::make_shared<const std::string>(key);
  return b;
}

Result<Box> Box::FromString(std::string_view key_text) {
  if (TrimSpace(key_text).empty()) return ErrNotConfigured;
  auto key = DecodeKey(key_text);
  if (!key) return key.error();
  return New(*key);
}

Result<std::string> Box::Encrypt(std::string_view plaintext) const {
  if (!key_) return ErrNotConfigured;
  // Laid out as nonce, ciphertext, tag. GCM ciphertext is as long as its plaintext, so 5 bytes of
  // text need 12 + 5 + 16 = 33 bytes, which become 44 base64 characters after the prefix.
  std::string buf(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(buf.data());
  // GCM loses its protection if a nonce repeats under one key, so each call draws a new one.
  // Sealing the same text twice therefore gives different results.
  if (RAND_bytes(out, kNonceSize) != 1) return Wrap(Error::New("random source failed"), "secretbox: random nonce");
  CipherCtx c;
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. The tag exists only once Final has run.
  if (!c.p || EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key_->data()), out) != 1 ||
      EVP_EncryptUpdate(c.p, out + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(c.p, out + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + plaintext.size()) != 1) {
    return Error::New("secretbox: seal failed");
  }
  return std::string(kPrefix) + base64::EncodeRawURL(buf);
}

Result<std::string> Box::Decrypt(std::string_view sealed) const {
  if (!key_) return ErrNotConfigured;
  if (sealed.substr(0, kPrefix.size()) != kPrefix) return ErrAuth;
  auto raw = base64::DecodeRawURL(sealed.substr(kPrefix.size()));
  // The shortest valid value is 28 bytes, an empty plaintext with nonce and tag. Without this
  // check the unsigned subtraction below would wrap around.
  if (!raw || raw->size() < kNonceSize + kTagSize) return ErrAuth;
  const auto* in = reinterpret_cast<const unsigned char*>(raw->data());
  size_t ct_len = raw->size() - kNonceSize - kTagSize;
  std::string plain(ct_len, '\0');
  CipherCtx c;
  int len = 0;
  std::string tag = raw->substr(kNonceSize + ct_len);
  // Final compares the tag, so it must be set before that call. Update has already written
  // unverified bytes into plain, which is returned only when Final succeeds.
  if (!c.p || EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key_->data()), in) != 1 ||
      EVP_DecryptUpdate(c.p, reinterpret_cast<unsigned char*>(plain.data()), &len, in + kNonceSize,
                        static_cast<int>(ct_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.p, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
    return ErrAuth;
  }
  return plain;
}

}  // namespace daze::secretbox
