// The binder's work: a schema derived from a record's fields, file values, defaults,
// unknown keys refused, secrets from the environment, and the flags registered.
#include "config/conf/binder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/core/text.h"
#include "config/conf/ini.h"
#include "config/conf/values.h"

// Turns a record's field declarations into a Schema of typed slots, then fills records through
// those slots. DecodeInto drives the load: it parses the INI text, refuses undeclared names, then
// writes defaults, file values, free sections and lastly secrets, so a later source overwrites an
// earlier one. It returns at the first error, which can leave the record partly filled. Cached
// builds one Schema per key under a mutex and keeps it for the life of the process. Register and
// CopySlot use the same slots to tie flags to a record and to carry their values into another.
extern char** environ;

namespace daze::conf {

// An empty section yields the bare key, "listen" rather than ".listen"; with section "server" the
// result is "server.listen".
std::string Schema::LeafInfo::Name() const { return section.empty() ? key : section + "." + key; }

namespace {

// Explicit ASCII ranges keep the answer independent of the locale. A digit may not come first:
// "A1" passes, "1A" and "a1" do not.
bool ValidEnvName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool ValidFlagName(std::string_view name) {
  // The empty test has to come first, because front() and back() are undefined on an empty view.
  // "read-only" passes; "-x", "x-" and "Read_only" fail.
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kText: return "std::string";
    case Kind::kBool: return "bool";
    case Kind::kOptionalBool: return "std::optional<bool>";
    case Kind::kInt: return "int64_t";
    case Kind::kDuration: return "std::chrono::nanoseconds";
  }
  return "?";
}

// Parses a file value or default into the slot; the error names the value.
Error SetValue(const Slot& slot, std::string_view text) {
  // The pointer type held by the slot selects the parser at compile time, so each kind a Slot can
  // hold needs a branch below.
  return std::visit(
      [&](auto* p) -> Error {
        using V = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<V, std::string>) {
          p->assign(text);
        } else if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, std::optional<bool>>) {
          // The word is parsed into a local because the slot may point to an optional, and so that
          // a refused word leaves the field as it was. Assigning to an optional engages it, which
          // keeps "not given" distinct from false.
          bool b;
          if (!ParseWordBool(text, &b)) return Errorf("{} is not a boolean", Quote(text));
          *p = b;
        } else if constexpr (std::is_same_v<V, int64_t>) {
          if (!ParseLeadingInt(text, p)) return Errorf("{} is not a number", Quote(text));
        } else {
          auto d = ParseDuration(TrimSpace(text));
          if (!d) return Errorf("{} is not a duration", Quote(text));
          *p = *d;
        }
        return {};
      },
      slot);
}

// substr clamps to the length of s, so a name shorter than the prefix compares unequal instead of
// reading past its end. An empty prefix matches every name.
bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<Schema> DeriveSchema(const std::vector<Field>& fields) {
  Schema schema;
  for (const Field& f : fields) {
    if (f.is_map) {
      // A map's secret tag decides its source: with one it collects environment variables, without
      // one it mirrors a whole INI section.
      if (!f.tags.secret.empty()) {
        if (!f.tags.ini.empty()) return Errorf("conf: map {} carries both ini and secret tags", f.member);
        if (f.tags.secret.back() != '*') return Errorf("conf: map {} needs a secret prefix ending in *", f.member);
        // The star is dropped before storing, so "APP_*" is kept as "APP_". A lone "*" leaves an
        // empty prefix, which matches every variable.
        std::string_view prefix = f.tags.secret.substr(0, f.tags.secret.size() - 1);
        schema.env_maps.push_back({std::string(prefix), f.map});
      } else {
        if (f.tags.ini.empty() || f.tags.ini == "-") return Errorf("conf: map {} needs an ini or secret tag", f.member);
        schema.free_sections.push_back({std::string(f.tags.ini), f.map});
      }
      continue;
    }
    if (f.tags.ini.empty() || f.tags.ini == "-") return Errorf("conf: section {} needs an ini tag", f.member);
    for (const LeafDecl& l : f.leaves) {
      if (l.tags.ini.empty()) return Errorf("conf: {}.{} needs an ini tag", f.member, l.member);
      // The tags are views, so their text is copied into strings and the Schema does not depend on
      // the declarations' storage. The null slot is filled in below, once the leaf has passed its
      // checks.
      Schema::LeafInfo info{std::string(f.tags.ini), std::string(l.tags.ini), std::string(l.tags.flag),
                            std::string(l.tags.usage), std::string(l.tags.def), std::string(l.tags.secret),
                            l.kind, nullptr, l.tags.check};
      std::string name = info.Name();
      if (info.check && info.kind != Kind::kText) return Errorf("conf: {} has a check but is not text", name);
      // Presence alone counts here: an env tag set to empty text is refused too.
      if (l.tags.env) {
        return Errorf(
            "conf: {} carries a retired env tag; configuration comes from the ini file, secrets from a secret tag",
            name);
      }
      if (!info.secret.empty()) {
        if (!info.flag.empty()) return Errorf("conf: {} is a secret and cannot have a flag", name);
        if (!info.def.empty()) return Errorf("conf: {} is a secret and cannot have a default", name);
        if (info.kind != Kind::kText) return Errorf("conf: secret {} must be a string", name);
        if (!ValidEnvName(info.secret)) {
          return Errorf("conf: {} names an invalid environment variable {}", name, Quote(info.secret));
        }
        // Looking only at the leaves already accepted is enough, since the later leaf of a
        // clashing pair meets the earlier one here.
        for (const auto& other : schema.leaves) {
          if (other.secret == info.secret) {
            return Errorf("conf: {} and {} both claim {}", other.Name(), name, info.secret);
          }
        }
      }
      // Only the spelling is tested. Two leaves with the same flag name get through here and abort
      // later, in FlagSet::Define.
      if (!info.flag.empty() && !ValidFlagName(info.flag)) {
        return Errorf("conf: {} names an invalid flag {}", name, Quote(info.flag));
      }
      // Both functions are copied into the closure because it outlives the field list; Cached
      // passes a temporary one. The closure goes from record to section, then from section to
      // member, so one Schema serves any number of records.
      auto section = f.section;
      auto slot = l.slot;
      info.slot = [section, slot](void* record) { return slot(section(record)); };
      schema.leaves.push_back(std::move(info));
    }
  }
  return schema;
}

std::vector<std::string> ProcessEnviron() {
  std::vector<std::string> out;
  // environ itself can be null, for instance after clearenv, hence the test of e before it is
  // dereferenced.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

namespace {

// Reads a whole file; *opened tells whether the failure came after opening.
Result<std::string> ReadWhole(const std::string& path, bool* opened) {
  *opened = false;
  // O_CLOEXEC keeps the descriptor from leaking into a program that another thread may exec during
  // the read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errorf("open {}: {}", path, std::strerror(errno));
  *opened = true;
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read before any data arrives is no failure, so the read is
      // tried again.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it before the message is built.
      int e = errno;
      ::close(fd);
      return Errorf("read {}: {}", path, std::strerror(e));
    }
    if (n == 0) break;
    // Appending by count, not as a C string, preserves zero bytes in the content.
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  bool opened;
  return ReadWhole(path, &opened);
}

namespace detail {

Result<std::string> ReadConfigText(const std::string& path) {
  bool opened;
  Result<std::string> text = ReadWhole(path, &opened);
  // Only a failure after opening gets the prefix; an open error passes through unchanged, so
  // callers can tell the two apart by message.
  if (!text.ok() && opened) return Wrap(text.error(), "read config");
  return text;
}

void SchemaFault(const Error& err) {
  std::fprintf(stderr, "%s\n", err.message().c_str());
  std::abort();
}

// The key is an address that stands for one record type; SchemaOf supplies a static per type. The
// lock is held while fields() runs, so fields() must not ask for a schema itself: the mutex is not
// recursive and the call would hang.
const Schema& Cached(const void* key, const std::function<std::vector<Field>()>& fields) {
  static std::mutex mu;
  static std::map<const void*, std::unique_ptr<Schema>> cache;
  std::lock_guard<std::mutex> lock(mu);
  // operator[] inserts a null entry on first use. If fields() throws, the entry stays null and the
  // next call builds it again. The unique_ptr keeps the returned reference valid as the map grows.
  auto& slot = cache[key];
  if (!slot) {
    Result<Schema> schema = DeriveSchema(fields());
    if (!schema.ok()) SchemaFault(schema.error());
    slot = std::make_unique<Schema>(std::move(*schema));
  }
  return *slot;
}

Error DefaultsInto(const Schema& schema, void* record) {
  for (const auto& leaf : schema.leaves) {
    // An empty default means none, so the field keeps whatever the record was constructed with.
    if (leaf.def.empty()) continue;
    if (Error err = SetValue(leaf.slot(record), leaf.def)) {
      return Errorf("conf: {} has an unusable default: {}", leaf.Name(), err.message());
    }
  }
  return {};
}

namespace {

Error RejectUnknown(const Schema& schema, const IniFile& file) {
  for (const IniSection& s : file.sections) {
    if (s.name == kDefaultSection) {
      // An empty default section is accepted; otherwise only its first key is named.
      if (!s.keys.empty()) return Errorf("config: {} is not inside any section", Quote(s.keys.front().first));
      continue;
    }
    // Free sections are tested first because their keys are arbitrary and must skip the per-key
    // check below.
    bool free = std::any_of(schema.free_sections.begin(), schema.free_sections.end(),
                            [&](const Schema::MapInfo& m) { return m.name == s.name; });
    if (free) continue;
    // A section is known only through its leaves, so one declared without any leaf is refused as
    // unknown.
    bool known = std::any_of(schema.leaves.begin(), schema.leaves.end(),
                             [&](const Schema::LeafInfo& l) { return l.section == s.name; });
    if (!known) return Errorf("config: unknown section {}", Quote(s.name));
    for (const auto& [key, value] : s.keys) {
      bool declared = std::any_of(schema.leaves.begin(), schema.leaves.end(), [&](const Schema::LeafInfo& l) {
        return l.section == s.name && l.key == key;
      });
      if (!declared) return Errorf("config: unknown field {} in section {}", Quote(key), Quote(s.name));
    }
  }
  return {};
}

Error InjectSecrets(const Schema& schema, const Options& opts, void* record) {
  // An unset variable and an empty one both come back as "", so the code below treats them alike.
  auto lookup = [&](const std::string& name) -> std::string {
    if (opts.lookup_env) return opts.lookup_env(name);
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
  };
  for (const auto& leaf : schema.leaves) {
    if (leaf.secret.empty()) continue;
    // std::get throws on any other kind; DeriveSchema admits only text leaves as secrets, which is
    // what makes this hold.
    auto* field = std::get<std::string*>(leaf.slot(record));
    if (std::string v(TrimSpace(lookup(leaf.secret))); !v.empty()) {
      *field = std::move(v);
      continue;
    }
    // The _FILE variable is consulted only when the direct one is blank, so setting both never
    // reads the file.
    std::string path(TrimSpace(lookup(leaf.secret + "_FILE")));
    if (path.empty()) continue;
    Result<std::string> content = opts.read_file ? opts.read_file(path) : ReadFile(path);
    if (!content.ok()) return Wrapf(content.error(), "config: read {}_FILE", leaf.secret);
    field->assign(TrimSpace(*content));
  }
  if (schema.env_maps.empty()) return {};
  std::vector<std::string> env;
  if (opts.environ) {
    env = opts.environ();
  } else if (!opts.lookup_env) {
    env = ProcessEnviron();
  }
  for (const auto& m : schema.env_maps) {
    TextMap found;
    for (const std::string& entry : env) {
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string_view name(entry.data(), eq);
      if (!HasPrefix(name, m.name)) continue;
      // The split is at the first '=', so with prefix "APP_" the entry "APP_KEY=a=b" stores "a=b"
      // under "KEY". If a name repeats, the last entry wins.
      found[std::string(name.substr(m.name.size()))] = entry.substr(eq + 1);
    }
    if (!found.empty()) *m.map(record) = std::move(found);
  }
  return {};
}

}  // namespace

Error DecodeInto(const Schema& schema, std::string_view text, const Options& opts, void* record) {
  Result<IniFile> file = ParseIni(text);
  if (!file.ok()) return Wrap(file.error(), "decode config");
  // This runs before anything is written, so an undeclared name leaves the record untouched.
  DAZE_RETURN_IF_ERROR(RejectUnknown(schema, *file));
  // A default that does not parse is a fault of the schema, not of the input, so it aborts instead
  // of returning an error.
  if (Error err = DefaultsInto(schema, record)) SchemaFault(err);
  for (const auto& leaf : schema.leaves) {
    const IniSection* s = file->Find(leaf.section);
    const std::string* value = s ? s->Find(leaf.key) : nullptr;
    if (!value || TrimSpace(*value).empty()) continue;
    // The value is stored before its check runs, so after an error the record must be dropped, as
    // Decode does.
    if (Error err = SetValue(leaf.slot(record), *value)) return Wrapf(err, "config: {}", leaf.Name());
    if (leaf.check) {
      if (Error err = leaf.check(TrimSpace(*value))) return Wrapf(err, "config: {}", leaf.Name());
    }
  }
  for (const auto& m : schema.free_sections) {
    const IniSection* s = file->Find(m.name);
    if (!s) continue;
    TextMap values;
    // The map is replaced as a whole: a section that is present but empty clears it, while an
    // absent one leaves it alone.
    for (const auto& [k, v] : s->keys) values[k] = v;
    *m.map(record) = std::move(values);
  }
  return InjectSecrets(schema, opts, record);
}

Error CheckStrayEnv(const Schema& schema, const std::vector<std::string>& env, const std::vector<std::string>& allow) {
  std::vector<std::string> declared;
  std::vector<std::string> wildcards;
  for (const auto& leaf : schema.leaves) {
    if (leaf.secret.empty()) continue;
    declared.push_back(leaf.secret);
    declared.push_back(leaf.secret + "_FILE");
  }
  for (const auto& m : schema.env_maps) wildcards.push_back(m.name);
  for (const std::string& a : allow) {
    declared.push_back(a);
    // An entry such as "FOO_*" also becomes the prefix "FOO_". Its literal form stays in declared,
    // where it matches only a variable spelled with the star.
    if (!a.empty() && a.back() == '*') wildcards.push_back(a.substr(0, a.size() - 1));
  }
  std::vector<std::string> stray;
  for (const std::string& entry : env) {
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string_view name(entry.data(), eq);
    bool claimed = std::any_of(std::begin(kClaimedPrefixes), std::end(kClaimedPrefixes),
                               [&](std::string_view p) { return HasPrefix(name, p); });
    if (!claimed) continue;
    if (std::find(declared.begin(), declared.end(), name) != declared.end()) continue;
    if (std::any_of(wildcards.begin(), wildcards.end(), [&](const std::string& w) { return HasPrefix(name, w); })) {
      continue;
    }
    stray.emplace_back(name);
  }
  if (stray.empty()) return {};
  // Sorting must precede unique, which removes only adjacent repeats: B, A, B becomes A, B.
  std::sort(stray.begin(), stray.end());
  stray.erase(std::unique(stray.begin(), stray.end()), stray.end());
  std::string names;
  for (const auto& s : stray) {
    if (!names.empty()) names += ", ";
    names += s;
  }
  return Errorf("{} set in the environment but not a declared secret; configuration belongs in the ini file", names);
}

// Both slots must come from the same leaf, taken over two records. With different kinds std::get
// would throw.
void CopySlot(const Slot& from, const Slot& to) {
  std::visit(
      [&](auto* src) {
        using P = decltype(src);
        *std::get<P>(to) = *src;
      },
      from);
}

// Register has no branch for an optional boolean, so without this test such a flag would silently
// go unregistered.
Error CheckFlaggable(const Schema::LeafInfo& leaf) {
  if (leaf.kind == Kind::kOptionalBool) {
    return Errorf("conf: {} has a flag tag but type {} carries no flag", leaf.Name(), KindName(leaf.kind));
  }
  return {};
}

// The target's current value becomes the flag's default, so the record must already hold its
// defaults. The flag set keeps the pointer, so the record must stay at the same address while
// arguments are parsed.
void Register(FlagSet& fs, const Schema::LeafInfo& leaf, const Slot& target) {
  std::visit(
      [&](auto* p) {
        using V = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<V, std::string>) fs.String(leaf.flag, leaf.usage, p, *p, leaf.check);
        if constexpr (std::is_same_v<V, bool>) fs.Bool(leaf.flag, leaf.usage, p, *p);
        if constexpr (std::is_same_v<V, int64_t>) fs.Int(leaf.flag, leaf.usage, p, *p);
        if constexpr (std::is_same_v<V, Duration>) fs.Duration(leaf.flag, leaf.usage, p, *p);
      },
      target);
}

}  // namespace detail

}  // namespace daze::conf
