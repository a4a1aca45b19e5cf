// Device credentials: generated user names and passwords, and the salted
// PBKDF2-SHA256 hash that is all the database keeps of a password.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>

#include "base/core/base64.h"
#include "base/ids/ids.h"
#include "directory/carddav/carddav.h"
#include "directory/carddav/sql/queries.h"

namespace daze::carddav {

namespace {

// Makes, stores and checks the credentials a device logs in with. NewCredential draws a name and a
// password and hashes the password through HashPassword; StoreCredential then writes the name and
// the hash, while the plain password exists just in the IssuedCredential handed back.
// VerifyPassword splits the stored string again and repeats the derivation with the salt,
// iteration count and length found there. The stored format is thus shared by HashPassword and
// VerifyPassword, and a change to one needs the other.
constexpr int kIterations = 10000;
// The count is read from the stored string, so this caps the work one verification can be made to
// do.
constexpr int kMaxIterations = 1000000;
constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;
// Written as the first field of a hash and compared on verification; with another value here,
// hashes already stored would no longer verify.
constexpr std::string_view kScheme = "pbkdf2-sha256";

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Error::New("carddav: random source failed");
  }
  return out;
}

// n symbols of the alphabet, each uniformly chosen (bytes beyond the largest
// multiple of the alphabet's size are drawn again).
Result<std::string> randomText(std::string_view alphabet, size_t n) {
  // For 62 symbols, 256 % 62 is 8 and the limit 248; for 36 symbols it is 252. The alphabet must
  // hold between 1 and 256 symbols.
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string out;
  while (out.size() < n) {
    auto bytes = randomBytes(n);
    if (!bytes.ok()) return bytes.error();
    for (unsigned char b : *bytes) {
      // Without the limit, bytes 248 to 255 would favour the first eight of 62 symbols. A further
      // round draws n bytes again even if one symbol is missing, so the size test drops the
      // surplus.
      if (b < limit && out.size() < n) out += alphabet[b % alphabet.size()];
    }
  }
  return out;
}

// An empty result means failure, so a caller must ask for at least one byte to tell the two apart.
std::string derive(std::string_view password, std::string_view salt, int iterations, size_t size) {
  std::string out(size, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(size),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return std::string();
  }
  return out;
}

}  // namespace

// The result reads scheme$iterations$salt$hash, the last two in base64, whose alphabet has no "$".
// Each call draws a new salt, so hashing the same password twice gives different strings.
Result<std::string> HashPassword(std::string_view password) {
  auto salt = randomBytes(kSaltSize);
  if (!salt.ok()) return salt.error();
  const std::string hash = derive(password, *salt, kIterations, kHashSize);
  if (hash.empty()) return Error::New("carddav: password hashing failed");
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + base64::EncodeStd(*salt) + "$" +
         base64::EncodeStd(hash);
}

// Iterations and hash length come from the stored string and not from the constants, so
// kIterations can change while older hashes still verify. Malformed input gives false, the same as
// a wrong password.
bool VerifyPassword(std::string_view password, std::string_view stored) {
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    const size_t sep = i < 3 ? stored.find('$') : std::string_view::npos;
    if (i < 3 && sep == std::string_view::npos) return false;
    // The first three fields end at a "$" and the fourth takes all that is left; a "$" in it means
    // a fifth field and is refused below.
    parts[i] = stored.substr(0, sep);
    if (i < 3) stored.remove_prefix(sep + 1);
  }
  if (parts[0] != kScheme || parts[3].find('$') != std::string_view::npos) return false;
  int iterations = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations, 10);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 ||
      iterations > kMaxIterations) {
    return false;
  }
  const auto salt = base64::DecodeStd(parts[2]);
  const auto want = base64::DecodeStd(parts[3]);
  // The empty test matters: a hash of no bytes would equal a derivation of no bytes, whatever the
  // password.
  if (!salt || !want || want->empty() || want->size() > 64) return false;
  const std::string got = derive(password, *salt, iterations, want->size());
  // CRYPTO_memcmp takes the same time wherever the bytes differ. The size test comes first because
  // a failed derivation is empty and must not be read past its end.
  return got.size() == want->size() && CRYPTO_memcmp(got.data(), want->data(), got.size()) == 0;
}

Result<IssuedCredential> NewCredential() {
  static constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::string_view kAll = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto name = randomText(kLower, 12);
  if (!name.ok()) return name.error();
  auto password = randomText(kAll, 24);
  if (!password.ok()) return password.error();
  auto hash = HashPassword(*password);
  if (!hash.ok()) return hash.error();
  return IssuedCredential{.Username = "dav-" + *name, .Password = std::move(*password), .SecretHash = *hash};
}

Result<std::string> StoreCredential(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                                    const IssuedCredential& made, SysTime now, SysTime unused_before) {
  const sql::Queries q(db);
  // The prune comes first, and its failure ends the call before a row is created. Both statements
  // go through the db handed in, so whether they take effect together is up to the caller.
  if (Error err = q.PruneStaleDAVCredentials(
          ctx, {.DeletedAt = now, .UpdatedAt = now, .EmployeeID = employee_id, .CreatedBefore = unused_before})) {
    return err;
  }
  DAZE_ASSIGN_OR_RETURN(sql::DavCredential row, q.CreateDAVCredential(ctx, {.ID = ids::New(),
                                                                           .EmployeeID = employee_id,
                                                                           .Username = made.Username,
                                                                           .SecretHash = made.SecretHash,
                                                                           .CreatedAt = now,
                                                                           .UpdatedAt = now}));
  return std::move(row.Username);
}

}  // namespace daze::carddav
