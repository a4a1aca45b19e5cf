// The per-thread JSON buffer an answer borrows, and the JSON, empty, file and
// not-modified writers.
#include "net/http/respond.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace daze::http {

namespace {

// Room beyond this is given back when an answer ends.
constexpr size_t kKeptJSONRoom = 256 << 10;

struct ThreadJSONBuffer {
  std::string text;
  bool taken = false;
};
thread_local ThreadJSONBuffer t_json;

}  // namespace

JSONBuffer::JSONBuffer() : text_(&own_) {
  if (t_json.taken) return;
  t_json.taken = true;
  t_json.text.clear();
  text_ = &t_json.text;
}

JSONBuffer::~JSONBuffer() {
  if (text_ != &t_json.text) return;
  if (t_json.text.capacity() > kKeptJSONRoom) std::string().swap(t_json.text);
  t_json.taken = false;
}

Error WriteJSON(ResponseWriter& w, int status, std::string_view encoded) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  std::string doc;
  doc.reserve(encoded.size() + 1);
  doc.append(encoded);
  doc.push_back('\n');
  return w.Write(doc);
}

Error WriteJSONValue(ResponseWriter& w, int status, const json::Value& v) {
  return WriteJSONWith(w, status, [&](json::Writer& jw) { jw.Write(v); }, {.order = json::Order::kSorted});
}

void WriteEmpty(ResponseWriter& w) { w.WriteHeader(204); }

Error WriteFile(ResponseWriter& w, FileResponse& f) {
  struct Closer {
    ByteStream* s;
    ~Closer() {
      if (s) s->Close();
    }
  } closer{f.body.get()};
  w.header().Set("Content-Type", f.content_type);
  if (f.content_length != 0) w.header().Set("Content-Length", std::to_string(f.content_length));
  for (const auto& [name, value] : f.headers) w.header().Set(name, value);
  w.WriteHeader(200);
  if (!f.body) return {};
  // A body read from a file of the declared length is sent from the file.
  if (const int fd = f.body->Descriptor(); fd >= 0 && f.content_length > 0) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (at >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size - at >= f.content_length) {
      return w.SendFile(fd, static_cast<uint64_t>(at), static_cast<uint64_t>(f.content_length));
    }
  }
  std::string buf(64 * 1024, '\0');
  while (true) {
    auto n = f.body->Read(buf.data(), buf.size());
    if (!n.ok()) {
      // The status line is out: only a cut connection tells the client.
      w.Abort();
      return n.error();
    }
    if (*n == 0) return {};
    if (Error err = w.Write(std::string_view(buf.data(), *n))) return err;
  }
}

void WriteNotModified(ResponseWriter& w, std::string_view cache_control, std::string_view etag) {
  w.header().Set("Cache-Control", std::string(cache_control));
  w.header().Set("ETag", std::string(etag));
  w.WriteHeader(304);
}

}  // namespace daze::http
