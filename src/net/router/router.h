// Method-and-pattern request router.
//
// A pattern is "[METHOD ]PATH". PATH is a sequence of segments; a segment is
// a literal or a wildcard "{name}" that matches one non-empty segment. A
// PATH ending in "/" also covers everything below it ("/v1/" matches
// "/v1/projects/7"); "/" covers every path. A pattern with a method matches
// only that method, and a GET pattern also answers HEAD. Of several matching
// patterns the most specific wins: at the first segment where they differ a
// literal beats a wildcard, an exact path beats a subtree, a longer subtree
// beats a shorter one, and a pattern with a method beats one without.
//
// Paths are matched on the request's segments, each decoded once, so
// "/files/a%2Fb" has the two segments "files" and "a/b". A path that is not
// clean ("//", "." or ".." segments) is redirected to its clean form, and a
// subtree root named without its trailing slash ("/v1") to the form with it
// when nothing else matches it. A path that matches only patterns of other
// methods answers 405 with "Allow".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::router {

class Router {
 public:
  Router() = default;
  // A router that leaves the metrics route label alone: the routes set it
  // themselves once a request has got far enough (the API's routes, after
  // their parameters are bound).
  struct NoRouteLabel {};
  explicit Router(NoRouteLabel) : label_routes_(false) {}

  // Registers a handler; an error for a malformed pattern or one that is
  // already registered (a programming error: stop the start).
  Error Handle(std::string_view pattern, http::Handler handler);
  // Handle, aborting the process on error; for fixed route tables.
  void MustHandle(std::string_view pattern, http::Handler handler);

  struct Match {
    const http::Handler* handler = nullptr;  // null when none
    std::string_view pattern;                // as registered (held by the router)
    std::vector<std::pair<std::string, std::string>> params;
    // Without a handler: 301 with `location`, 405 with `allow`, or 404.
    int status = 0;
    std::string location;
    std::string allow;
  };
  // Finds the handler for a request without serving it.
  Match Find(const http::Request& req) const;

  // Serves the request: sets req.pattern, req.path_params and (unless made
  // with NoRouteLabel) the route label, then calls the handler (or answers 301/404/405 itself).
  void Serve(http::ResponseWriter& w, http::Request& req) const;
  http::Handler AsHandler() const;

 private:
  struct Segment {
    std::string text;  // literal, or the wildcard's name
    bool wildcard = false;
  };
  struct Route {
    std::string pattern;
    std::string method;  // empty: any
    std::vector<Segment> segments;
    bool subtree = false;
    size_t wildcards = 0;
    http::Handler handler;
  };
  // The routes by their segments: a literal child per text, one wildcard
  // child; each node lists the routes (by registration index) whose path ends
  // there, exact and subtree apart. A lookup walks the request's segments and
  // sees only the routes whose path can match.
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
    std::unique_ptr<Node> wildcard;
    std::vector<size_t> exact, subtree;
  };
  // The routes whose path matches `segs`, and those subtree routes whose
  // segments are all of `segs` (the candidates for the trailing-slash
  // redirect); each in registration order.
  struct Scratch;
  void Candidates(const std::vector<std::string>& segs, Scratch& s) const;
  static bool MoreSpecific(const Route& a, const Route& b);
  static bool MethodMatches(const Route& r, std::string_view method);

  std::vector<Route> routes_;
  std::unique_ptr<Node> root_ = std::make_unique<Node>();
  bool label_routes_ = true;
};

// The path with "//", "." and ".." segments resolved ("/a/../b/" is "/b/");
// a trailing slash is kept.
std::string CleanPath(std::string_view path);

// A redirect target that stays on this host: backslashes percent-encoded
// and no leading "//".
std::string SafeLocation(std::string_view target);

// The path part of a pattern: "GET /v1/x/{id}" gives "/v1/x/{id}".
std::string_view PatternPath(std::string_view pattern);

}  // namespace daze::router
