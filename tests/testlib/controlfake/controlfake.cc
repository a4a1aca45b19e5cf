// The fake control plane's server: scripted, stalled and dropped answers, the token
// check, and the routes for backups, their archives, snapshot instances and versions.
#include "testlib/controlfake/controlfake.h"

#include <chrono>
#include <utility>

#include "base/json/json.h"
#include "net/httpserver/server.h"

namespace daze::controlfake {

namespace {

// Handle answers 404 for a raw path that does not start with this, unless that path is scripted.
constexpr std::string_view kSelf = "/v1/self/";

// The type is set before WriteHeader, because headers go out with the status. An answer without a
// body, such as a 204, gets no Content-Type even if it names one. A failed write is ignored, as
// the client may already have gone.
void Reply(http::ResponseWriter& w, const Answer& a) {
  if (!a.ContentType.empty() && !a.Body.empty()) w.header().Set("Content-Type", a.ContentType);
  w.WriteHeader(a.Status);
  if (!a.Body.empty()) (void)w.Write(a.Body);
}

// A value that does not encode gives the body null rather than a failure.
Answer JSON(int status, const json::Value& v) { return {.Status = status, .Body = json::Encode(v).value_or("null")}; }

// Pads the counter to twelve digits, which gives an id in UUID form: 7 becomes
// 00000000-0000-4000-8000-000000000007.
std::string NewID(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Empty when the text does not parse or holds no string id. AddBackup and AddInstance store and
// list such an object all the same, under the empty id.
std::string IDOf(const std::string& object_json) {
  auto v = json::Parse(object_json);
  return v ? std::string(v->Get("id").string_or("")) : "";
}

// The list answer {"items":[...]} of stored objects.
Answer Items(const std::vector<std::pair<std::string, std::string>>& list) {
  // The stored texts are joined as they are, so a test gets its own object back byte for byte, and
  // one that is not valid JSON spoils the whole list. Objects A and B give {"items":[A,B]}; an
  // empty list gives {"items":[]}.
  std::string body = "{\"items\":[";
  for (size_t i = 0; i < list.size(); i++) {
    if (i) body += ',';
    body += list[i].second;
  }
  return {.Body = body + "]}"};
}

}  // namespace

Answer Problem(int status, std::string title, std::string detail) {
  json::Object o;
  if (!title.empty()) o.emplace_back("title", title);
  if (!detail.empty()) o.emplace_back("detail", detail);
  Answer a = JSON(status, json::Value(std::move(o)));
  a.ContentType = "application/problem+json";
  return a;
}

Result<std::unique_ptr<Fake>> Fake::Start(std::string token) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<Fake> f(new Fake());
  f->token_ = std::move(token);
  // The handler keeps a plain pointer, which stays valid when the unique_ptr is moved to the
  // caller: the object itself does not move.
  Fake* self = f.get();
  // Port 0 lets the system pick a free port, so several fakes can run side by side. The 16 is
  // widened before the shift because 16 << 30 (16 GiB) does not fit in an int.
  auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}, .max_body_bytes = uint64_t{16} << 30},
                                        [self](http::ResponseWriter& w, http::Request& req) { self->Serve(w, req); });
  if (!srv) return srv.error();
  f->server_ = std::move(*srv);
  // The port is known only after Listen. The URL is stored before Start and not changed later, so
  // URL() can read it without the lock.
  f->url_ = "http://" + f->server_->Addresses().at(0);
  f->server_->Start();
  return f;
}

Fake::~Fake() {
  {
    // Set under the mutex, so that a stalled handler cannot test the flag, find it false and then
    // miss the notification.
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
  }
  // Stalled handlers have to wake before the shutdown below, or it would meet requests still
  // waiting on cv_.
  cv_.notify_all();
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  (void)server_->Shutdown(ctx);
  cancel();
}

void Fake::AddBackup(std::string object_json, std::string archive) {
  std::lock_guard<std::mutex> l(mu_);
  // Read before object_json is moved away below. An id added twice is listed twice, while
  // archives_ keeps only the last non-empty archive given for it.
  std::string id = IDOf(object_json);
  if (!archive.empty()) archives_[id] = std::move(archive);
  backups_.emplace_back(std::move(id), std::move(object_json));
}

void Fake::AddInstance(std::string object_json) {
  std::lock_guard<std::mutex> l(mu_);
  std::string id = IDOf(object_json);
  instances_.emplace_back(std::move(id), std::move(object_json));
}

void Fake::OnTake(std::function<Result<std::string>()> take) {
  std::lock_guard<std::mutex> l(mu_);
  take_ = std::move(take);
}

void Fake::DiscardUploads(bool discard) {
  std::lock_guard<std::mutex> l(mu_);
  discard_ = discard;
}

void Fake::Script(std::string method, std::string path, Answer a) {
  std::lock_guard<std::mutex> l(mu_);
  // Holds one answer per method and path: a later call replaces the earlier one, and the answer is
  // repeated until Unscript removes it.
  script_[method + " " + path] = std::move(a);
}

void Fake::Unscript(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  script_.erase(method + " " + path);
}

std::vector<Seen> Fake::Requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_;
}

std::vector<Seen> Fake::Requests(std::string_view path) const {
  std::vector<Seen> out;
  // Walks the copy that the other overload returns, so entries can be moved out. That overload
  // takes mu_ itself; taking it here as well would deadlock, since std::mutex is not recursive.
  for (Seen& s : Requests()) {
    if (s.Path == path) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> Fake::Uploads() const {
  std::lock_guard<std::mutex> l(mu_);
  return uploads_;
}

bool Fake::WaitFor(std::string_view path, size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(mu_);
  // The wait releases mu_ while it sleeps, which lets Serve add entries and notify. Requests that
  // came before this call count too, so `count` is a total since the start of the fake.
  return cv_.wait_for(l, limit, [&] {
    size_t n = 0;
    for (const Seen& s : seen_) n += s.Path == path;
    return n >= count;
  });
}

void Fake::Serve(http::ResponseWriter& w, http::Request& req) {
  Seen seen{.Method = req.method, .Target = req.target, .Path = req.raw_path, .Headers = req.headers};
  seen.BodySize = req.body.size();
  // Every body but an archive upload's is kept with the request.
  if (!req.raw_path.ends_with("/backups/archive")) {
    // A body that cannot be read is recorded as empty, and the request is still answered. The
    // limit passed is 1 MiB.
    auto body = req.body.ReadAll(1 << 20);
    seen.Body = body ? *body : "";
  }
  // Handle runs before the request is recorded, so once WaitFor sees a request, its effect on the
  // stored state is in place, though its answer may not have been sent. Stalled and dropped
  // requests are recorded too, as both cases come later.
  Answer a = Handle(req);
  {
    std::lock_guard<std::mutex> l(mu_);
    seen_.push_back(std::move(seen));
  }
  cv_.notify_all();
  // Tested before Drop, so an answer with both set stalls.
  if (a.Stall) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return stopping_ || req.ctx.Err(); });
    return;
  }
  if (a.Drop) {
    // Takes the connection over from the server and closes it, so no status or header is written.
    auto conn = w.Hijack();
    if (conn) (*conn)->Close();
    return;
  }
  Reply(w, a);
}

Answer Fake::Handle(const http::Request& req) {
  std::unique_lock<std::mutex> l(mu_);
  const std::string path = req.raw_path;
  // Scripted answers come before the token and prefix checks, so they also reach requests without
  // the token and paths outside kSelf. The key is the exact method and raw path. An upload
  // answered this way is not read or stored here.
  if (auto it = script_.find(req.method + " " + path); it != script_.end()) return it->second;
  // With an empty token_ every request that is not scripted is refused, even one whose header is
  // empty as well.
  if (req.headers.Get("X-Nuv-Control-Token") != token_ || token_.empty()) return Problem(401, "Unauthorized");
  if (!path.starts_with(kSelf)) return Problem(404, "Not found");
  // Segments after "/v1/self/", decoded.
  std::vector<std::string> segs(req.segments.begin() + std::min<size_t>(2, req.segments.size()), req.segments.end());
  const std::string& m = req.method;
  // Reads backups_, so it may be called only while mu_ is held.
  auto backup_known = [&](const std::string& id) {
    for (const auto& [bid, obj] : backups_) {
      if (bid == id) return true;
    }
    return false;
  };

  if (segs == std::vector<std::string>{"backups"} && m == "GET") return Items(backups_);
  if (segs == std::vector<std::string>{"backups"} && m == "POST") {
    std::string archive;
    if (take_) {
      // The function is copied and run without the lock: it may take long, and if it called the
      // fake while mu_ was held it would deadlock. The copy also stays intact if OnTake replaces
      // take_ meanwhile.
      auto take = take_;
      l.unlock();
      auto got = take();
      l.lock();
      if (!got) return Problem(500, "Backup failed", got.error().message());
      archive = std::move(*got);
    }
    // Advanced only after the function succeeded, so a failed backup uses up no id. Backups and
    // instances share the counter, so generated ids do not repeat between them.
    std::string id = NewID(++next_);
    // The size has to be taken here, before the archive is moved into archives_. Nothing updates
    // the stored object later, so lists go on showing the status running.
    std::string obj = json::Encode(json::Object{{"id", id},
                                                {"takenAt", NowMillis()},
                                                {"sizeBytes", static_cast<int64_t>(archive.size())},
                                                {"kind", "manual"},
                                                {"status", "running"},
                                                {"bootable", false},
                                                {"restoreTested", false}})
                          .value();
    if (!archive.empty()) archives_[id] = std::move(archive);
    backups_.emplace_back(id, obj);
    return {.Status = 201, .Body = obj};
  }
  if (segs == std::vector<std::string>{"backups", "archive"} && m == "POST") {
    // The lock stays held until the upload ends, so discard_ has one value for both the loop and
    // the storing below.
    auto stream = req.body.Open();
    std::string kept;
    uint64_t n = 0;
    char buf[64 << 10];
    for (;;) {
      auto got = stream->Read(buf, sizeof buf);
      // A broken upload returns before anything is stored or an id is used.
      if (!got) return Problem(400, "Bad upload", got.error().message());
      if (*got == 0) break;
      // Counted even when the bytes are discarded, so sizeBytes gives the size received.
      n += *got;
      if (!discard_) kept.append(buf, *got);
    }
    std::string id = NewID(++next_);
    std::string obj = json::Encode(json::Object{{"id", id},
                                                {"takenAt", NowMillis()},
                                                {"sizeBytes", static_cast<int64_t>(n)},
                                                {"kind", "push"},
                                                {"status", "ok"},
                                                {"bootable", true},
                                                {"restoreTested", false}})
                          .value();
    if (!discard_) {
      // Copied here because the next line moves the same bytes into archives_, from which the
      // upload can be downloaded again by its id.
      uploads_.push_back(kept);
      archives_[id] = std::move(kept);
    }
    backups_.emplace_back(id, obj);
    return {.Status = 201, .Body = obj};
  }
  if (segs.size() == 3 && segs[0] == "backups" && segs[2] == "archive" && m == "GET") {
    auto it = archives_.find(segs[1]);
    // Both cases answer 404; only the detail tells a known backup without an archive from an
    // unknown id.
    if (it == archives_.end()) return Problem(404, "Not found", backup_known(segs[1]) ? "this backup has no archive" : "");
    return {.Body = it->second, .ContentType = "application/zip"};
  }
  if (segs.size() == 3 && segs[0] == "backups" && segs[2] == "snapshot-instance" && m == "POST") {
    if (!backup_known(segs[1])) return Problem(404, "Not found");
    // Allows one instance per backup. Instances given through AddInstance count as well if their
    // object has a matching backupId.
    for (const auto& [iid, obj] : instances_) {
      auto v = json::Parse(obj);
      if (v && v->Get("backupId").string_or("") == segs[1]) return Problem(409, "Conflict", "an instance already runs");
    }
    std::string id = NewID(++next_);
    // Uses the number just given to the id: if a taken backup got 1, the instance created next
    // gets 2 and the host snap-2.example.test.
    std::string host = "snap-" + std::to_string(next_) + ".example.test";
    std::string obj = json::Encode(json::Object{{"id", id},
                                                {"backupId", segs[1]},
                                                {"purpose", std::string(req.query.Get("purpose"))},
                                                {"host", host},
                                                {"url", "https://" + host},
                                                {"state", "starting"},
                                                {"expiresAt", NowMillis() + 3600 * 1000},
                                                {"token", "instance-token-" + id},
                                                {"tokenExpiresAt", NowMillis() + 3600 * 1000}})
                          .value();
    instances_.emplace_back(id, obj);
    return {.Status = 201, .Body = obj};
  }
  if (segs == std::vector<std::string>{"snapshot-instances"} && m == "GET") return Items(instances_);
  if (segs.size() >= 2 && segs[0] == "snapshot-instances") {
    // An iterator is kept because DELETE erases through it. An unknown id answers 404 before the
    // method is looked at.
    auto it = instances_.begin();
    while (it != instances_.end() && it->first != segs[1]) ++it;
    if (it == instances_.end()) return Problem(404, "Not found");
    if (segs.size() == 2 && m == "DELETE") {
      instances_.erase(it);
      return {.Status = 204, .ContentType = ""};
    }
    // Reset and promote only check that the instance exists; the stored object stays as it was.
    if (segs.size() == 3 && segs[2] == "reset" && m == "POST") return {.Body = it->second};
    if (segs.size() == 3 && segs[2] == "promote" && m == "POST") return {.Status = 204, .ContentType = ""};
  }
  if (segs == std::vector<std::string>{"version"} && m == "POST") {
    return {.Status = 204, .ContentType = ""};
  }
  // Also reached by a known path with another method, which therefore gets 404 and not 405.
  return Problem(404, "Not found");
}

}  // namespace daze::controlfake
