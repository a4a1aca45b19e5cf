// The wire form of updates: the checking reader, content and structs read and
// written, delete sets, merging, the state vector, the difference against one and the item writer.
#include "engines/yjs/yjs.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/core/text.h"

namespace daze::yjs {

namespace {

constexpr uint8_t kBit6 = 0x20;  // parentSub present
constexpr uint8_t kBit7 = 0x40;  // right origin present
constexpr uint8_t kBit8 = 0x80;  // origin present
constexpr uint8_t kRefMask = 0x1f;
constexpr uint8_t kRefGC = 0;
constexpr uint8_t kRefSkip = 10;

// Thrown inside this file only; the public functions turn it into an Error.
struct Fault {
  std::string what;
  size_t offset;
};

class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}

  size_t pos() const { return pos_; }
  size_t left() const { return d_.size() - pos_; }
  bool done() const { return pos_ == d_.size(); }

  [[noreturn]] void fail(std::string what, size_t at) const { throw Fault{std::move(what), at}; }
  [[noreturn]] void fail(std::string what) const { fail(std::move(what), pos_); }

  uint8_t byte() {
    if (pos_ >= d_.size()) fail("unexpected end of update");
    return static_cast<uint8_t>(d_[pos_++]);
  }

  uint64_t varUint() {
    size_t at = pos_;
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = byte();
      if (shift > 49) fail("number above 2^53-1", at);
      v |= uint64_t{b & 0x7fu} << shift;
      if (v > MaxNumber) fail("number above 2^53-1", at);
      if ((b & 0x80) == 0) return v;
    }
  }

  int64_t varInt() {
    size_t at = pos_;
    uint8_t b = byte();
    bool neg = (b & 0x40) != 0;
    uint64_t v = b & 0x3f;
    if (b & 0x80) {
      for (int shift = 6;; shift += 7) {
        uint8_t c = byte();
        if (shift > 48) fail("number above 2^53-1", at);
        v |= uint64_t{c & 0x7fu} << shift;
        if (v > MaxNumber) fail("number above 2^53-1", at);
        if ((c & 0x80) == 0) break;
      }
    }
    return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  }

  std::string_view bytes(uint64_t n) {
    if (n > left()) fail("length past the end of the update");
    std::string_view s = d_.substr(pos_, n);
    pos_ += n;
    return s;
  }

  std::string_view varBytes() {
    size_t at = pos_;
    uint64_t n = varUint();
    if (n > left()) fail("length past the end of the update", at);
    return bytes(n);
  }

  std::string_view varString() {
    size_t at = pos_;
    std::string_view s = varBytes();
    if (!ValidUtf8(s)) fail("invalid UTF-8", at);
    return s;
  }


  // Skips one "any" value, checking it.
  void any(int depth) {
    if (depth > MaxAnyDepth) fail("value nested deeper than 64");
    size_t at = pos_;
    uint8_t tag = byte();
    switch (tag) {
      case 127: case 126: case 121: case 120: return;
      case 125: varInt(); return;
      case 124: bytes(4); return;
      case 123: case 122: bytes(8); return;
      case 119: varString(); return;
      case 118: {
        uint64_t n = varUint();
        if (n > left() / 2) fail("length past the end of the update", at);
        for (uint64_t i = 0; i < n; ++i) {
          varString();
          any(depth + 1);
        }
        return;
      }
      case 117: {
        uint64_t n = varUint();
        if (n > left()) fail("length past the end of the update", at);
        for (uint64_t i = 0; i < n; ++i) any(depth + 1);
        return;
      }
      case 116: varBytes(); return;
      default: fail(fmt::format("unknown value kind {}", tag), at);
    }
  }

  std::string_view anyRaw() {
    size_t at = pos_;
    any(1);
    return d_.substr(at, pos_ - at);
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

void putVarUint(std::string& out, uint64_t v) {
  while (v > 0x7f) {
    out.push_back(static_cast<char>(0x80 | (v & 0x7f)));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void putVarInt(std::string& out, int64_t n) {
  bool neg = n < 0;
  uint64_t v = neg ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
  uint8_t first = static_cast<uint8_t>((v > 0x3f ? 0x80 : 0) | (neg ? 0x40 : 0) | (v & 0x3f));
  out.push_back(static_cast<char>(first));
  v >>= 6;
  while (v > 0) {
    out.push_back(static_cast<char>((v > 0x7f ? 0x80 : 0) | (v & 0x7f)));
    v >>= 7;
  }
}

void putString(std::string& out, std::string_view s) {
  putVarUint(out, s.size());
  out.append(s);
}

void putID(std::string& out, ID id) {
  putVarUint(out, id.client);
  putVarUint(out, id.clock);
}

uint64_t contentLength(const Content& c) {
  switch (c.kind) {
    case ContentKind::Deleted: return c.deleted;
    case ContentKind::JSON: case ContentKind::Any: return c.parts.size();
    case ContentKind::String: return UTF16Length(c.text);
    default: return 1;
  }
}

Content readContent(Reader& r, uint8_t ref) {
  Content c;
  c.kind = static_cast<ContentKind>(ref);
  switch (ref) {
    case 1: c.deleted = r.varUint(); break;
    case 2: case 8: {
      size_t at = r.pos();
      uint64_t n = r.varUint();
      if (n > r.left()) r.fail("length past the end of the update", at);
      c.parts.reserve(n);
      for (uint64_t i = 0; i < n; ++i) {
        c.parts.emplace_back(ref == 2 ? r.varString() : r.anyRaw());
      }
      break;
    }
    case 3: c.text = r.varBytes(); break;
    case 4: case 5: c.text = r.varString(); break;
    case 6: c.text = r.varString(); c.extra = r.varString(); break;
    case 7: {
      size_t at = r.pos();
      c.typeRef = r.varUint();
      if (c.typeRef > 6) r.fail(fmt::format("unknown type {}", c.typeRef), at);
      if (c.typeRef == 3 || c.typeRef == 5) c.text = r.varString();
      break;
    }
    case 9: c.text = r.varString(); c.extra = r.anyRaw(); break;
    default: r.fail(fmt::format("unknown content kind {}", ref), r.pos() - 1);
  }
  return c;
}

void writeContent(std::string& out, const Content& c, uint64_t offset) {
  switch (c.kind) {
    case ContentKind::Deleted: putVarUint(out, c.deleted - offset); break;
    case ContentKind::JSON:
      putVarUint(out, c.parts.size() - offset);
      for (size_t i = offset; i < c.parts.size(); ++i) putString(out, c.parts[i]);
      break;
    case ContentKind::Any:
      putVarUint(out, c.parts.size() - offset);
      for (size_t i = offset; i < c.parts.size(); ++i) out.append(c.parts[i]);
      break;
    case ContentKind::Binary: case ContentKind::String: case ContentKind::Embed: putString(out, c.text); break;
    case ContentKind::Format: putString(out, c.text); putString(out, c.extra); break;
    case ContentKind::Type:
      putVarUint(out, c.typeRef);
      if (c.typeRef == 3 || c.typeRef == 5) putString(out, c.text);
      break;
    case ContentKind::Doc: putString(out, c.text); out.append(c.extra); break;
  }
}

// The text after the first `units` UTF-16 units. A cut through a surrogate
// pair leaves its second half, which is written as U+FFFD.
std::string sliceUTF16(std::string_view s, uint64_t units) {
  size_t i = 0;
  while (units > 0 && i < s.size()) {
    unsigned c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : 4;
    if (len == 4) {
      if (units == 1) return "\xEF\xBF\xBD" + std::string(s.substr(i + 4));
      units -= 2;
    } else {
      units -= 1;
    }
    i += len;
  }
  return std::string(s.substr(i));
}

// The struct without its first `offset` clocks.
Struct slice(const Struct& s, uint64_t offset) {
  if (offset == 0) return s;
  Struct out = s;
  out.id.clock += offset;
  out.length -= offset;
  if (s.kind != StructKind::Item) return out;
  out.origin = ID{s.id.client, s.id.clock + offset - 1};
  out.info |= kBit8;
  Content& c = out.content;
  switch (c.kind) {
    case ContentKind::Deleted: c.deleted -= offset; break;
    case ContentKind::JSON: case ContentKind::Any:
      c.parts.erase(c.parts.begin(), c.parts.begin() + static_cast<ptrdiff_t>(offset));
      break;
    case ContentKind::String: c.text = sliceUTF16(c.text, offset); break;
    default: break;
  }
  return out;
}

void writeStruct(std::string& out, const Struct& s) {
  switch (s.kind) {
    case StructKind::GC:
      out.push_back(static_cast<char>(kRefGC));
      putVarUint(out, s.length);
      return;
    case StructKind::Skip:
      out.push_back(static_cast<char>(kRefSkip));
      putVarUint(out, s.length);
      return;
    case StructKind::Item: break;
  }
  uint8_t info = static_cast<uint8_t>((s.info & kBit6) | static_cast<uint8_t>(s.content.kind));
  if (s.origin) info |= kBit8;
  if (s.rightOrigin) info |= kBit7;
  out.push_back(static_cast<char>(info));
  if (s.origin) putID(out, *s.origin);
  if (s.rightOrigin) putID(out, *s.rightOrigin);
  if (!s.origin && !s.rightOrigin) {
    if (s.parentKey) {
      putVarUint(out, 1);
      putString(out, *s.parentKey);
    } else {
      putVarUint(out, 0);
      putID(out, s.parentItem.value_or(ID{}));
    }
    if (s.parentSub) putString(out, *s.parentSub);
  }
  writeContent(out, s.content, 0);
}

// With `keepContent` false every item's content is checked and then
// dropped (its kind stays): what the state vector and the checks need,
// without a copy of a large update's text.
Update decode(std::string_view data, bool keepContent = true) {
  Reader r(data);
  Update u;
  size_t at = r.pos();
  uint64_t nClients = r.varUint();
  if (nClients > r.left()) r.fail("length past the end of the update", at);
  u.clients.reserve(nClients);
  std::vector<uint64_t> seen;
  for (uint64_t ci = 0; ci < nClients; ++ci) {
    at = r.pos();
    uint64_t nStructs = r.varUint();
    if (nStructs > r.left()) r.fail("length past the end of the update", at);
    size_t clientAt = r.pos();
    ClientStructs cs;
    cs.client = r.varUint();
    if (std::find(seen.begin(), seen.end(), cs.client) != seen.end()) {
      r.fail(fmt::format("client {} listed twice", cs.client), clientAt);
    }
    seen.push_back(cs.client);
    uint64_t clock = r.varUint();
    cs.structs.reserve(nStructs);
    for (uint64_t si = 0; si < nStructs; ++si) {
      size_t structAt = r.pos();
      uint8_t info = r.byte();
      Struct s;
      s.id = ID{cs.client, clock};
      uint8_t ref = info & kRefMask;
      if (ref == kRefGC || ref == kRefSkip) {
        s.kind = ref == kRefGC ? StructKind::GC : StructKind::Skip;
        s.length = r.varUint();
      } else {
        if (ref > 9) r.fail(fmt::format("unknown content kind {}", ref), structAt);
        s.kind = StructKind::Item;
        s.info = info;
        if (info & kBit8) s.origin = ID{r.varUint(), r.varUint()};
        if (info & kBit7) s.rightOrigin = ID{r.varUint(), r.varUint()};
        if ((info & (kBit7 | kBit8)) == 0) {
          size_t pAt = r.pos();
          uint64_t isKey = r.varUint();
          if (isKey == 1) s.parentKey = std::string(r.varString());
          else if (isKey == 0) s.parentItem = ID{r.varUint(), r.varUint()};
          else r.fail("unknown parent kind", pAt);
          if (info & kBit6) s.parentSub = std::string(r.varString());
        }
        s.content = readContent(r, ref);
        s.length = contentLength(s.content);
        if (!keepContent) {
          Content kind;
          kind.kind = s.content.kind;
          s.content = std::move(kind);
        }
      }
      if (s.length == 0) r.fail("struct of length 0", structAt);
      if (s.length > MaxNumber - clock) r.fail("clock past 2^53-1", structAt);
      clock += s.length;
      cs.structs.push_back(std::move(s));
    }
    u.clients.push_back(std::move(cs));
  }
  at = r.pos();
  uint64_t nDs = r.varUint();
  if (nDs > r.left()) r.fail("length past the end of the update", at);
  u.deletes.reserve(nDs);
  for (uint64_t i = 0; i < nDs; ++i) {
    uint64_t client = r.varUint();
    at = r.pos();
    uint64_t n = r.varUint();
    if (n > r.left() / 2) r.fail("length past the end of the update", at);
    std::vector<DeleteRange> ranges;
    ranges.reserve(n);
    for (uint64_t k = 0; k < n; ++k) {
      at = r.pos();
      DeleteRange d{r.varUint(), r.varUint()};
      if (d.len > MaxNumber - d.clock) r.fail("clock past 2^53-1", at);
      ranges.push_back(d);
    }
    u.deletes.emplace_back(client, std::move(ranges));
  }
  if (!r.done()) r.fail("trailing bytes after the update");
  return u;
}

Error faultError(const Fault& f) { return Errorf("yjs: {} at offset {}", f.what, f.offset); }

// Delete sets by client, each sorted with touching ranges joined.
using DeleteMap = std::map<uint64_t, std::vector<DeleteRange>, std::greater<>>;

void normalise(DeleteMap& ds) {
  for (auto& [client, ranges] : ds) {
    std::sort(ranges.begin(), ranges.end(),
              [](const DeleteRange& a, const DeleteRange& b) { return a.clock < b.clock; });
    std::vector<DeleteRange> joined;
    for (const DeleteRange& d : ranges) {
      if (!joined.empty() && joined.back().clock + joined.back().len >= d.clock) {
        joined.back().len = std::max(joined.back().len, d.clock + d.len - joined.back().clock);
      } else {
        joined.push_back(d);
      }
    }
    ranges = std::move(joined);
  }
}

void writeDeletes(std::string& out, const DeleteMap& ds) {
  size_t n = 0;
  for (const auto& e : ds) n += e.second.empty() ? 0 : 1;
  putVarUint(out, n);
  for (const auto& [client, ranges] : ds) {
    if (ranges.empty()) continue;
    putVarUint(out, client);
    putVarUint(out, ranges.size());
    for (const DeleteRange& d : ranges) {
      putVarUint(out, d.clock);
      putVarUint(out, d.len);
    }
  }
}

void writeSections(std::string& out, const std::vector<ClientStructs>& sections) {
  size_t n = 0;
  for (const ClientStructs& cs : sections) n += cs.structs.empty() ? 0 : 1;
  putVarUint(out, n);
  for (const ClientStructs& cs : sections) {
    if (cs.structs.empty()) continue;
    putVarUint(out, cs.structs.size());
    putVarUint(out, cs.client);
    putVarUint(out, cs.structs.front().id.clock);
    for (const Struct& s : cs.structs) writeStruct(out, s);
  }
}

// Reads the structs of one update in wire order, Skips left out; the merge
// moves each one out as it takes it.
class Cursor {
 public:
  explicit Cursor(Update& u) : u_(&u) { settle(); }
  Struct* cur() const { return cur_; }
  Struct* next() {
    ++si_;
    settle();
    return cur_;
  }

 private:
  void settle() {
    cur_ = nullptr;
    while (ci_ < u_->clients.size()) {
      auto& structs = u_->clients[ci_].structs;
      for (; si_ < structs.size(); ++si_) {
        if (structs[si_].kind != StructKind::Skip) {
          cur_ = &structs[si_];
          return;
        }
      }
      ++ci_;
      si_ = 0;
    }
  }
  Update* u_;
  size_t ci_ = 0, si_ = 0;
  Struct* cur_ = nullptr;
};

uint64_t endOf(const Struct& s) { return s.id.clock + s.length; }

// Collects written structs into one section per client; whatever overlaps
// what a client's section already holds is cut, a gap becomes a Skip.
class SectionWriter {
 public:
  void write(Struct&& s) {
    auto [it, fresh] = index_.try_emplace(s.id.client, sections_.size());
    if (fresh) {
      sections_.push_back(ClientStructs{s.id.client, {}});
      sections_.back().structs.push_back(std::move(s));
      return;
    }
    auto& list = sections_[it->second].structs;
    uint64_t have = endOf(list.back());
    if (endOf(s) <= have) return;
    if (s.id.clock > have) {
      Struct skip;
      skip.kind = StructKind::Skip;
      skip.id = ID{s.id.client, have};
      skip.length = s.id.clock - have;
      list.push_back(std::move(skip));
    }
    if (s.id.clock < have) {
      list.push_back(slice(s, have - s.id.clock));
    } else {
      list.push_back(std::move(s));
    }
  }
  std::vector<ClientStructs> take() { return std::move(sections_); }

 private:
  std::map<uint64_t, size_t> index_;
  std::vector<ClientStructs> sections_;
};

// Higher clients first; of the structs at one clock the first update's
// wins, and a run of consecutive structs of one update is taken whole.
// Each struct is moved out of `updates` once taken (or copied when only a
// slice of it is).
std::vector<ClientStructs> mergeStructs(std::vector<Update>& updates) {
  std::vector<Cursor> cursors;
  cursors.reserve(updates.size());
  for (Update& u : updates) cursors.emplace_back(u);
  SectionWriter out;
  std::optional<Struct> cw;
  const auto before = [](const Cursor& a, const Cursor& b) {
    if (a.cur()->id.client != b.cur()->id.client) return a.cur()->id.client > b.cur()->id.client;
    return a.cur()->id.clock < b.cur()->id.clock;
  };
  std::erase_if(cursors, [](const Cursor& c) { return c.cur() == nullptr; });
  std::stable_sort(cursors.begin(), cursors.end(), before);
  bool first = true;
  while (true) {
    // Only the front cursor moves in a step: the others stay in order, and
    // it goes back before the first that is not before it, where a stable
    // sort of the whole list would put it.
    if (!first) {
      if (cursors.front().cur() == nullptr) {
        cursors.erase(cursors.begin());
      } else {
        auto at = std::lower_bound(cursors.begin() + 1, cursors.end(), cursors.front(), before);
        std::rotate(cursors.begin(), cursors.begin() + 1, at);
      }
    }
    first = false;
    if (cursors.empty()) break;
    Cursor& d = cursors.front();
    uint64_t firstClient = d.cur()->id.client;
    if (cw) {
      Struct* curr = d.cur();
      bool iterated = false;
      while (curr && endOf(*curr) <= endOf(*cw) && curr->id.client >= cw->id.client) {
        curr = d.next();
        iterated = true;
      }
      if (!curr || curr->id.client != firstClient || (iterated && curr->id.clock > endOf(*cw))) continue;
      if (firstClient != cw->id.client) {
        out.write(std::move(*cw));
        cw = std::move(*curr);
        d.next();
      } else if (endOf(*cw) < curr->id.clock) {
        if (cw->kind == StructKind::Skip) {
          cw->length = endOf(*curr) - cw->id.clock;
        } else {
          out.write(std::move(*cw));
          Struct skip;
          skip.kind = StructKind::Skip;
          skip.id = ID{firstClient, endOf(*cw)};
          skip.length = curr->id.clock - endOf(*cw);
          cw = std::move(skip);
        }
      } else {
        uint64_t diff = endOf(*cw) - curr->id.clock;
        const bool cut = diff > 0 && cw->kind != StructKind::Skip;
        Struct next = cut ? slice(*curr, diff) : std::move(*curr);
        if (diff > 0 && !cut) cw->length -= diff;
        out.write(std::move(*cw));
        cw = std::move(next);
        d.next();
      }
    } else {
      cw = std::move(*d.cur());
      d.next();
    }
    for (Struct* n = d.cur(); n && n->id.client == firstClient && n->id.clock == endOf(*cw); n = d.next()) {
      out.write(std::move(*cw));
      cw = std::move(*n);
    }
  }
  if (cw) out.write(std::move(*cw));
  return out.take();
}

}  // namespace

uint64_t UTF16Length(std::string_view s) {
  uint64_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) != 0x80) n += (c & 0xf8) == 0xf0 ? 2 : 1;
  }
  return n;
}

static Result<Update> decodeChecked(std::string_view data, bool keepContent) {
  try {
    return decode(data, keepContent);
  } catch (const Fault& f) {
    return faultError(f);
  } catch (const std::bad_alloc&) {
    return Errorf("yjs: out of memory decoding {} bytes", data.size());
  }
}

Result<Update> Decode(std::string_view data) { return decodeChecked(data, true); }

std::string Encode(const Update& u) {
  std::string out;
  putVarUint(out, u.clients.size());
  for (const ClientStructs& cs : u.clients) {
    putVarUint(out, cs.structs.size());
    putVarUint(out, cs.client);
    putVarUint(out, cs.structs.empty() ? 0 : cs.structs.front().id.clock);
    for (const Struct& s : cs.structs) writeStruct(out, s);
  }
  putVarUint(out, u.deletes.size());
  for (const auto& [client, ranges] : u.deletes) {
    putVarUint(out, client);
    putVarUint(out, ranges.size());
    for (const DeleteRange& d : ranges) {
      putVarUint(out, d.clock);
      putVarUint(out, d.len);
    }
  }
  return out;
}

Error Validate(std::string_view data) {
  auto u = decodeChecked(data, false);
  return u.ok() ? Error() : u.error();
}

std::string EmptyUpdate() { return std::string("\0\0", 2); }

Result<StateVector> StateVectorOf(std::string_view update) {
  DAZE_ASSIGN_OR_RETURN(Update u, decodeChecked(update, false));
  StateVector sv;
  for (const ClientStructs& cs : u.clients) {
    uint64_t clock = 0;
    for (const Struct& s : cs.structs) {
      if (s.kind == StructKind::Skip || s.id.clock != clock) break;
      clock = s.id.clock + s.length;
    }
    if (clock > 0) sv[cs.client] = clock;
  }
  return sv;
}

std::string EncodeStateVector(const StateVector& sv) {
  std::string out;
  putVarUint(out, sv.size());
  for (auto it = sv.rbegin(); it != sv.rend(); ++it) {
    putVarUint(out, it->first);
    putVarUint(out, it->second);
  }
  return out;
}

Result<StateVector> DecodeStateVector(std::string_view data) {
  try {
    Reader r(data);
    StateVector sv;
    size_t at = r.pos();
    uint64_t n = r.varUint();
    if (n > r.left() / 2) r.fail("length past the end of the state vector", at);
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t client = r.varUint();
      sv[client] = r.varUint();
    }
    if (!r.done()) r.fail("trailing bytes after the state vector");
    return sv;
  } catch (const Fault& f) {
    return faultError(f);
  }
}

Result<std::string> Merge(const std::vector<std::string_view>& updates) {
  if (updates.empty()) return EmptyUpdate();
  if (updates.size() == 1) {
    DAZE_RETURN_IF_ERROR(Validate(updates[0]));
    return std::string(updates[0]);
  }
  std::vector<Update> decoded;
  decoded.reserve(updates.size());
  size_t bytes = 0;
  for (std::string_view u : updates) {
    bytes += u.size();
    DAZE_ASSIGN_OR_RETURN(Update d, Decode(u));
    decoded.push_back(std::move(d));
  }
  DeleteMap ds;
  for (const Update& u : decoded) {
    for (const auto& [client, ranges] : u.deletes) {
      auto& list = ds[client];
      list.insert(list.end(), ranges.begin(), ranges.end());
    }
  }
  std::vector<ClientStructs> sections = mergeStructs(decoded);
  decoded.clear();
  normalise(ds);
  std::string out;
  // About what went in: merged sections share their headers.
  out.reserve(bytes);
  writeSections(out, sections);
  writeDeletes(out, ds);
  return out;
}

Result<std::string> Diff(std::string_view update, const StateVector& sv) {
  DAZE_ASSIGN_OR_RETURN(Update u, Decode(update));
  std::vector<ClientStructs> sections;
  for (const ClientStructs& cs : u.clients) {
    auto known = sv.find(cs.client);
    uint64_t have = known == sv.end() ? 0 : known->second;
    ClientStructs out{cs.client, {}};
    for (const Struct& s : cs.structs) {
      if (out.structs.empty()) {
        if (s.kind == StructKind::Skip || s.id.clock + s.length <= have) continue;
        out.structs.push_back(slice(s, have > s.id.clock ? have - s.id.clock : 0));
      } else {
        out.structs.push_back(s);
      }
    }
    sections.push_back(std::move(out));
  }
  std::string out;
  writeSections(out, sections);
  out.append(Encode(Update{{}, u.deletes}).substr(1));
  return out;
}

Result<std::string> DeleteAll(std::string_view update) {
  DAZE_ASSIGN_OR_RETURN(Update u, Decode(update));
  DeleteMap ds;
  for (const ClientStructs& cs : u.clients) {
    for (const Struct& s : cs.structs) {
      if (s.kind != StructKind::Skip) ds[cs.client].push_back(DeleteRange{s.id.clock, s.length});
    }
  }
  normalise(ds);
  std::string out;
  putVarUint(out, 0);
  writeDeletes(out, ds);
  return out;
}

ID Writer::add(const Parent& parent, std::optional<ID> left, std::optional<std::string> sub, Content content,
               uint64_t length) {
  Struct s;
  s.kind = StructKind::Item;
  s.id = ID{client_, clock_};
  s.length = length;
  s.origin = left;
  if (!left) {
    if (parent.item) s.parentItem = parent.item;
    else s.parentKey = parent.root;
    s.parentSub = std::move(sub);
  }
  if (s.parentSub) s.info = kBit6;
  s.content = std::move(content);
  clock_ += length;
  structs_.push_back(std::move(s));
  return ID{client_, clock_ - 1};
}

ID Writer::Element(const Parent& parent, std::optional<ID> left, std::string_view nodeName) {
  Content c;
  c.kind = ContentKind::Type;
  c.typeRef = static_cast<uint64_t>(TypeRef::XmlElement);
  c.text = nodeName;
  return add(parent, left, std::nullopt, std::move(c), 1);
}

ID Writer::XmlText(const Parent& parent, std::optional<ID> left) {
  Content c;
  c.kind = ContentKind::Type;
  c.typeRef = static_cast<uint64_t>(TypeRef::XmlText);
  return add(parent, left, std::nullopt, std::move(c), 1);
}

void Writer::Attribute(ID element, std::string_view name, const AnyValue& value) {
  Content c;
  c.kind = ContentKind::Any;
  std::string raw;
  if (const auto* n = std::get_if<int64_t>(&value)) {
    raw.push_back(static_cast<char>(125));
    putVarInt(raw, *n);
  } else {
    raw.push_back(static_cast<char>(119));
    putString(raw, std::get<std::string>(value));
  }
  c.parts.push_back(std::move(raw));
  add(Parent{{}, element}, std::nullopt, std::string(name), std::move(c), 1);
}

ID Writer::Format(ID text, std::optional<ID> left, std::string_view key, std::string_view jsonValue) {
  Content c;
  c.kind = ContentKind::Format;
  c.text = key;
  c.extra = jsonValue;
  return add(Parent{{}, text}, left, std::nullopt, std::move(c), 1);
}

ID Writer::String(ID text, std::optional<ID> left, std::string_view utf8) {
  Content c;
  c.kind = ContentKind::String;
  c.text = utf8;
  uint64_t n = UTF16Length(utf8);
  return add(Parent{{}, text}, left, std::nullopt, std::move(c), n);
}

std::string Writer::Encode() const {
  std::string out;
  writeSections(out, {ClientStructs{client_, structs_}});
  putVarUint(out, 0);
  return out;
}

}  // namespace daze::yjs
