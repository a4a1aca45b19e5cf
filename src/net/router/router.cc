// Pattern parsing, clean paths and safe redirect targets, the segment tree of
// routes, the most specific match with 405 and redirects, and serving through it.
#include "net/router/router.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace daze::router {

namespace {

// Letters of either case, "-" and "_" pass; an empty method fails, which also rejects a pattern
// that begins with a space.
bool ValidMethod(std::string_view m) {
  if (m.empty()) return false;
  for (char c : m) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_')) return false;
  }
  return true;
}

// True when CleanPath would return the path unchanged: it begins with "/"
// and has no "//", "." or ".." segment.
bool IsClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  size_t i = 1;
  // "<=" lets the loop see the empty segment after a trailing slash: for "/a/" the last round has
  // i = 3 = size, and an empty segment that ends the path is allowed. An empty one before the end
  // means "//".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "." || seg == ".." || (seg.empty() && j != path.size())) return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

// The result is a view into the pattern and lives no longer than it does. Without a space the
// pattern comes back whole; "GET  /x " gives "/x".
std::string_view PatternPath(std::string_view pattern) {
  size_t sp = pattern.find(' ');
  if (sp == std::string_view::npos) return pattern;
  std::string_view p = pattern.substr(sp + 1);
  while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
  while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
  return p;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // skip
    } else if (seg == "..") {
      // ".." at the root has nothing to remove and is dropped, so the result never climbs above
      // "/".
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string r;
  for (auto s : out) {
    r.push_back('/');
    r.append(s);
  }
  // Read from the original path, because the loop has dropped the last empty or dot segment:
  // "/a/b/.." names a directory and becomes "/a/", while "/a/b" stays without a slash. An empty
  // result becomes "/".
  const bool trailing = path.back() == '/' || path.ends_with("/.") || path.ends_with("/..");
  if (r.empty() || trailing) r.push_back('/');
  return r;
}

std::string SafeLocation(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (char c : target) {
    if (c == '\\') out.append("%5C");
    else out.push_back(c);
  }
  // "//host" (and "/\host", now encoded) would name another host.
  size_t slashes = std::min(out.find_first_not_of('/'), out.size());
  // Keeps one leading slash: for "//host/x" slashes is 2, one character goes and "/host/x" is
  // left. A target made of slashes alone gives npos above, which min turns into its length, so
  // "///" becomes "/".
  if (slashes > 1) out.erase(0, slashes - 1);
  return out;
}

// Parses the pattern into a Route, compares it with the registered ones, then adds it to the tree.
// Each error returns before routes_ or the tree is touched, so a failed call leaves the router as
// it was.
Error Router::Handle(std::string_view pattern, http::Handler handler) {
  Route r;
  r.pattern = std::string(pattern);
  r.handler = std::move(handler);
  std::string_view path = pattern;
  size_t sp = pattern.find(' ');
  if (sp != std::string_view::npos) {
    r.method = std::string(pattern.substr(0, sp));
    path = PatternPath(pattern);
    if (!ValidMethod(r.method)) return Errorf("router: bad method in pattern {:?}", std::string(pattern));
  }
  if (path.empty() || path[0] != '/') return Errorf("router: pattern {:?} does not begin with /", std::string(pattern));
  std::string_view rest = path.substr(1);
  if (!rest.empty() && rest.back() == '/') {
    r.subtree = true;
    rest.remove_suffix(1);
  } else if (rest.empty()) {
    r.subtree = true;  // "/"
  }
  std::vector<std::string> names;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty()) return Errorf("router: empty segment in pattern {:?}", std::string(pattern));
    Segment s;
    if (seg.front() == '{') {
      // Three characters are the least a named wildcard needs, so "{}" is refused, as is text
      // after the brace, as in "{id}.json".
      if (seg.size() < 3 || seg.back() != '}') return Errorf("router: bad wildcard in {:?}", std::string(pattern));
      s.wildcard = true;
      s.text = std::string(seg.substr(1, seg.size() - 2));
      if (std::find(names.begin(), names.end(), s.text) != names.end()) {
        return Errorf("router: wildcard {:?} twice in {:?}", s.text, std::string(pattern));
      }
      names.push_back(s.text);
    } else {
      if (seg.find_first_of("{}") != std::string_view::npos) {
        return Errorf("router: bad segment in pattern {:?}", std::string(pattern));
      }
      s.text = std::string(seg);
    }
    r.wildcards += s.wildcard;
    r.segments.push_back(std::move(s));
  }
  // Wildcard names do not count here: "GET /a/{x}" and "GET /a/{y}" match the same requests and
  // conflict. A different method, or exact against subtree, is no conflict; MoreSpecific and
  // registration order settle those.
  for (const Route& o : routes_) {
    if (o.method != r.method || o.subtree != r.subtree || o.segments.size() != r.segments.size()) continue;
    bool same = true;
    for (size_t i = 0; i < o.segments.size() && same; ++i) {
      same = o.segments[i].wildcard == r.segments[i].wildcard &&
             (o.segments[i].wildcard || o.segments[i].text == r.segments[i].text);
    }
    if (same) return Errorf("router: pattern {:?} conflicts with {:?}", r.pattern, o.pattern);
  }
  Node* node = root_.get();
  for (const Segment& s : r.segments) {
    std::unique_ptr<Node>* next = nullptr;
    if (s.wildcard) {
      next = &node->wildcard;
    } else {
      next = &node->literal[s.text];
    }
    // operator[] leaves a null child for a new literal. It has to be filled at once, since
    // Candidates follows literal children without a null test.
    if (!*next) *next = std::make_unique<Node>();
    node = next->get();
  }
  (r.subtree ? node->subtree : node->exact).push_back(routes_.size());
  // The node has just stored routes_.size() as this route's index, so the push must come after
  // that and with no other push between.
  routes_.push_back(std::move(r));
  return {};
}

void Router::MustHandle(std::string_view pattern, http::Handler handler) {
  if (Error err = Handle(pattern, std::move(handler))) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    std::abort();
  }
}

// A route's path matches when each of its segments matches the request's
// segment at the same place (a literal by its text, a wildcard any non-empty
// segment) and the request has exactly as many segments (an exact path) or
// more (a subtree). The walk keeps the nodes the first d segments reach; the
// subtree routes of a node at depth d < n match, as do the exact routes of a
// node at depth n.
//
// The lists of a lookup are kept per thread and reused: a lookup allocates
// nothing once they have grown to the route table's needs. A lookup never
// runs another (the handler is called after it).
struct Router::Scratch {
  // level holds several nodes when a segment fits both a literal and a wildcard child. matching
  // and subtree_roots hold indexes into routes_, and allowed holds views of method names, so it is
  // good only while the routes stay in place.
  std::vector<const Node*> level, next;
  std::vector<size_t> matching, subtree_roots;
  std::vector<std::string_view> allowed;
};

// With "/" (0), "/v1/" (1) and "/v1/{id}" (2) registered, the segments "v1", "7" collect 0 at the
// root, 1 at the "v1" node and 2 as an exact route at depth 2. For "v1" alone, matching gets 0 and
// subtree_roots gets 1.
void Router::Candidates(const std::vector<std::string>& segs, Scratch& s) const {
  std::vector<const Node*>& level = s.level;
  std::vector<const Node*>& next = s.next;
  std::vector<size_t>* matching = &s.matching;
  std::vector<size_t>* subtree_roots = &s.subtree_roots;
  level.clear();
  level.push_back(root_.get());
  matching->clear();
  subtree_roots->clear();
  for (size_t d = 0;; ++d) {
    if (d == segs.size()) {
      for (const Node* n : level) {
        matching->insert(matching->end(), n->exact.begin(), n->exact.end());
        subtree_roots->insert(subtree_roots->end(), n->subtree.begin(), n->subtree.end());
      }
      break;
    }
    next.clear();
    const std::string& seg = segs[d];
    for (const Node* n : level) {
      // A subtree route counts as soon as the walk stands on its node with segments left over, so
      // it stays a match even if the walk finds no child further down.
      matching->insert(matching->end(), n->subtree.begin(), n->subtree.end());
      if (auto it = n->literal.find(seg); it != n->literal.end()) next.push_back(it->second.get());
      if (n->wildcard && !seg.empty()) next.push_back(n->wildcard.get());
    }
    if (next.empty()) break;
    level.swap(next);
  }
  // The walk collects by depth; sorting the indexes restores registration order, which Find relies
  // on to settle ties.
  std::sort(matching->begin(), matching->end());
  std::sort(subtree_roots->begin(), subtree_roots->end());
}

bool Router::MethodMatches(const Route& r, std::string_view method) {
  // The comparison is case-sensitive. HEAD is accepted for GET routes only, not the other way
  // round.
  return r.method.empty() || r.method == method || (r.method == "GET" && method == "HEAD");
}

// Both routes must match the same request path. Literals at the same place then have equal text,
// so only the wildcard flags need comparing. For "/a/b", "/a/{x}" beats "/{y}/b" at the first
// segment.
bool Router::MoreSpecific(const Route& a, const Route& b) {
  const size_t n = std::min(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.segments[i].wildcard != b.segments[i].wildcard) return !a.segments[i].wildcard;
  }
  if (a.subtree != b.subtree) return !a.subtree;
  // Reached with differing lengths only for two subtrees, since two exact routes matching one path
  // have as many segments as it has.
  if (a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
  if (a.method.empty() != b.method.empty()) return !a.method.empty();
  // GET before a HEAD-only pattern never matters; keep registration order.
  return false;
}

Router::Match Router::Find(const http::Request& req) const {
  Match m;
  if (req.method != "CONNECT" && !IsClean(req.raw_path)) {
    std::string clean = CleanPath(req.raw_path);
    // Redirects only to a different path; a redirect to the same one would loop.
    if (clean != req.raw_path) {
      m.status = 301;
      m.location = clean + (req.raw_query.empty() ? "" : "?" + req.raw_query);
      return m;
    }
  }
  // The references below alias this thread's lists, which the next Find on the thread overwrites.
  // The Match therefore keeps none of them: allow and params are copied out.
  thread_local Scratch scratch;
  Candidates(req.segments, scratch);
  const std::vector<size_t>& matching = scratch.matching;
  const std::vector<size_t>& subtree_roots = scratch.subtree_roots;
  const Route* best = nullptr;
  for (size_t i : matching) {
    const Route& r = routes_[i];
    // Methods are filtered before specificity is compared, so "POST /a/b" does not hide "GET
    // /a/{x}" from a GET of "/a/b". A tie keeps the earlier route, as MoreSpecific is then false.
    if (!MethodMatches(r, req.method)) continue;
    if (!best || MoreSpecific(r, *best)) best = &r;
  }
  const bool path_matched = !matching.empty();
  // The methods the path allows, needed only when none of them matched.
  std::vector<std::string_view>& allowed = scratch.allowed;
  allowed.clear();
  if (!best && path_matched) {
    for (size_t i : matching) {
      const Route& r = routes_[i];
      if (MethodMatches(r, req.method)) continue;
      // r.method is not empty here: a route without a method matches any request and would have
      // become best.
      allowed.push_back(r.method);
      if (r.method == "GET") allowed.push_back("HEAD");
    }
  }
  // "/v1" names the subtree "/v1/": redirect when nothing more specific than
  // a shorter subtree matches it.
  if (req.method != "CONNECT" && !req.segments.empty() && !req.segments.back().empty()) {
    for (size_t i : subtree_roots) {
      const Route& r = routes_[i];
      if (!MethodMatches(r, req.method)) continue;
      // Each r here has as many segments as the request, while a subtree in matching has fewer.
      // With "/" and "/v1/" registered, "/v1" has best "/" (0 against 1 segments) and is
      // redirected; an exact "/v1" stops the redirect.
      if (best && (!best->subtree || best->segments.size() >= r.segments.size())) break;
      m.status = 301;
      m.location = req.raw_path + "/" + (req.raw_query.empty() ? "" : "?" + req.raw_query);
      return m;
    }
  }
  if (!best) {
    if (path_matched && !allowed.empty()) {
      // unique drops only neighbours, so the sort must come first; it also fixes the header's
      // order. Matching POST, GET and GET routes give "GET, HEAD, POST".
      std::sort(allowed.begin(), allowed.end());
      allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
      m.status = 405;
      for (const auto& a : allowed) {
        if (!m.allow.empty()) m.allow += ", ";
        m.allow += a;
      }
      return m;
    }
    m.status = 404;
    return m;
  }
  // handler and pattern point into routes_, so a Match must not be used after a later Handle,
  // which may move the routes, or after the router is gone.
  m.handler = &best->handler;
  m.pattern = best->pattern;
  m.params.reserve(best->wildcards);
  for (size_t i = 0; i < best->segments.size(); ++i) {
    // A matching route never has more segments than the request, so index i is in range. The value
    // is the request's decoded segment.
    if (best->segments[i].wildcard) m.params.emplace_back(best->segments[i].text, req.segments[i]);
  }
  return m;
}

void Router::Serve(http::ResponseWriter& w, http::Request& req) const {
  Match m = Find(req);
  if (!m.handler) {
    if (m.status == 301) {
      // Both kinds of redirect from Find pass here, and location still holds the request's own
      // path, so SafeLocation is applied at this one place.
      w.header().Set("Location", SafeLocation(m.location));
      w.WriteHeader(301);
      return;
    }
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.header().Set("X-Content-Type-Options", "nosniff");
    if (m.status == 405) {
      w.header().Set("Allow", m.allow);
      w.WriteHeader(405);
      (void)w.Write("Method Not Allowed\n");
      return;
    }
    w.WriteHeader(404);
    (void)w.Write("404 page not found\n");
    return;
  }
  req.pattern = m.pattern;
  if (label_routes_) req.route = std::string(PatternPath(m.pattern));
  // Pattern, label and parameters are all set before the handler runs, because it reads them from
  // req.
  req.path_params = std::move(m.params);
  (*m.handler)(w, req);
}

http::Handler Router::AsHandler() const {
  // The handler keeps a bare pointer to this router, which must outlive it and stay at the same
  // address.
  return [this](http::ResponseWriter& w, http::Request& req) { Serve(w, req); };
}

}  // namespace daze::router
