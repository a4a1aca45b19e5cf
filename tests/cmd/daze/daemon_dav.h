// Reading the answers of the CardDAV and profile tests: status, headers,
// body, JSON members, basic credentials and the host a signed profile names
// (internal to these tests).
#pragma once

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "base/core/base64.h"
#include "daemon.h"

namespace daze {
namespace {

namespace dav {

// The status code of an answer.
inline int Status(const std::string& answer) { return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0; }

// The value of a header of an answer, "" when absent.
inline std::string Header(const std::string& answer, const std::string& name) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    const size_t colon = head.find(':', at + 2);
    const size_t end = head.find("\r\n", at + 2);
    if (colon == std::string::npos || colon > end) continue;
    if (strcasecmp(head.substr(at + 2, colon - at - 2).c_str(), name.c_str()) == 0) {
      return head.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2);
    }
  }
  return "";
}

// The body of an answer, chunks joined.
inline std::string Body(const std::string& answer) {
  const size_t start = answer.find("\r\n\r\n");
  if (start == std::string::npos) return "";
  std::string body = answer.substr(start + 4);
  if (Header(answer, "Transfer-Encoding") != "chunked") return body;
  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    const size_t eol = body.find("\r\n", at);
    const size_t n = std::stoul(body.substr(at, eol - at), nullptr, 16);
    if (n == 0) break;
    out += body.substr(eol + 2, n);
    at = eol + 2 + n + 2;
  }
  return out;
}

// The value of a JSON text member of a flat answer.
inline std::string Member(const std::string& json, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\""))) return "";
  return m[1];
}

inline std::string Basic(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + base64::EncodeStd(user + ":" + password) + "\r\n";
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sets the firm's web address (null when empty, sharing on), fetches the
// signed profile and returns the host it names; the signing certificate is
// sign.pem in `work`.
template <class Run>
std::string ProfileHost(int port, const fs::path& work, Run& run, const std::string& web) {
  const std::string json = "Content-Type: application/json\r\n";
  auto settings = Send(port, "PUT", "/v1/org/settings", json,
                       R"({"orgName":"Holzbau Kern","orgStreet":null,"orgPostalCode":null,"orgCity":null,)"
                       R"("orgCountry":"Österreich","orgVatId":null,"orgEndpointScheme":null,"orgEndpointId":null,)"
                       R"("orgPhone":null,"orgEmail":null,"orgWeb":)" +
                           (web.empty() ? std::string("null") : "\"" + web + "\"") +
                           R"(,"orgIban":null,"orgBic":null,"mcpEnabled":false,"contactsSharingEnabled":true})");
  if (Status(settings) != 200) return "settings: " + settings;
  auto profile = Send(port, "GET", "/v1/sync/dav/carddav-profile");
  if (Status(profile) != 200) return "profile: " + profile.substr(0, 400);
  std::ofstream(work / "profile.p7", std::ios::binary) << Body(profile);
  if (run("openssl smime -verify -inform DER -in profile.p7 -CAfile sign.pem -purpose any -out profile.plist") != 0) {
    return "unsigned profile";
  }
  const std::string plist = ReadFile(work / "profile.plist");
  std::smatch m;
  if (!std::regex_search(plist, m, std::regex("<key>CardDAVHostName</key><string>([^<]*)</string>"))) return plist;
  return m[1];
}

}  // namespace dav

}  // namespace
}  // namespace daze
