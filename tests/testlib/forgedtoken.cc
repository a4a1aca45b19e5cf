// HS256 signing of a token's header and payload through OpenSSL's HMAC.
#include "testlib/forgedtoken.h"

#include <openssl/evp.h>

#include "base/core/base64.h"

namespace daze::tokentest {

// The MAC covers the two encoded parts with their dot, just as they stand in the token. Neither
// header nor payload is parsed, so malformed JSON gets signed too.
std::string ForgeHS256(std::string_view header, std::string_view payload, std::string_view secret) {
  std::string input = base64::EncodeRawURL(header) + "." + base64::EncodeRawURL(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t n = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, sizeof mac, &n) == nullptr) {
    return "";
  }
  // Takes n bytes, 32 for SHA-256, since the rest of mac was not written.
  return input + "." + base64::EncodeRawURL(std::string_view(reinterpret_cast<const char*>(mac), n));
}

}  // namespace daze::tokentest
