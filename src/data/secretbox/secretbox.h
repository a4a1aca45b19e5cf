// Sealing of third-party credentials: AES-256-GCM under the process-wide key
// (NUV_SECRET_KEY); sealed text is "v1." + unpadded base64url of nonce,
// ciphertext and tag.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace daze::secretbox {

extern const Error ErrNotConfigured;  // "secretbox: NUV_SECRET_KEY is not configured"
extern const Error ErrAuth;           // the one error of every failed Decrypt

class Box {
 public:
  // An unconfigured box: every use fails with ErrNotConfigured.
  Box() = default;

  static Result<Box> FromString(std::string_view key_text);
  static Result<std::string> DecodeKey(std::string_view key_text);
  static Result<Box> New(std::string_view key);

  bool configured() const { return key_ != nullptr; }
  Result<std::string> Encrypt(std::string_view plaintext) const;
  Result<std::string> Decrypt(std::string_view sealed) const;

 private:
  std::shared_ptr<const std::string> key_;  // 32 bytes
};

}  // namespace daze::secretbox
