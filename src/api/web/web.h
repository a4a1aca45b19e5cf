// Serves the embedded single-page web application: every path that names no
// file answers the index page (so the application's own routes survive a
// reload), the index page gets the request's host and the build's revision
// and time filled in, content-hashed assets are cached for a year and
// everything else is revalidated with its entity tag.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/web/embedded.h"
#include "net/http/http.h"

namespace daze::web {

class App {
 public:
  App(std::vector<EmbeddedFile> files, std::string revision, std::string built);
  void Serve(http::ResponseWriter& w, http::Request& req) const;

 private:
  void ServeIndex(http::ResponseWriter& w, http::Request& req) const;
  std::unordered_map<std::string_view, EmbeddedFile> files_;
  std::unordered_map<std::string_view, std::string> etags_;
  std::vector<std::string> dirs_;
  std::string revision_, built_;
};

// The application over the embedded files and this build's information.
http::Handler Handler();
// The same over other files (tests).
http::Handler HandlerFor(std::vector<EmbeddedFile> files, std::string revision, std::string built);

// "\"" + the first 16 bytes of the SHA-256 in hex + "\"".
std::string EntityTag(std::string_view content);
// & ' < > " replaced by their HTML character references.
std::string EscapeHTML(std::string_view s);
// The media type of a file name by its extension, or "" when unknown.
std::string_view MediaType(std::string_view name);

// Answers `content` for a GET or HEAD with the conditional and range
// handling of a static file server: a matching If-None-Match gives 304, a
// single byte range 206 (an unsatisfiable one 416). Headers the caller set
// (ETag, Cache-Control, Content-Type) are kept.
void ServeContent(http::ResponseWriter& w, const http::Request& req, std::string_view content);

}  // namespace daze::web
